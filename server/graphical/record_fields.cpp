/*
 * Converts records between their bytes in memory and JSON objects keyed by field name, using
 * tables that modules register for a descriptor array. add_fields checks a module's list once and
 * files it in the layer's shared state under the array's address, where fields_for finds it when a
 * request or reply uses that array. record_to_object and record_from_object walk the table, with
 * get and put converting one field each. They rely on the sizes and ranges checked at
 * registration, and a client's object is taken only if it has exactly the table's fields.
 */
#include "server/graphical/record_fields.h"

#include "server/graphical/clients.h"
#include "server/graphical/graphical_state.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/text/text.h"

namespace karven::host::graphical {

namespace {

using nlohmann::json;

std::map<const fda_entry *, FieldTable> &tables()
{
    return graphical_state().field_tables;
}

// Fields one table may have. It also ends the walk over a list that has no end entry.
constexpr int field_limit = 64;

// For a text or date, size is the whole width; for the other kinds it is that of one number, so
// size 4 with count 3 takes 12 bytes.
std::size_t width_of(const Field &f)
{
    switch (f.kind) {
    case CS_FIELD_TEXT:
    case CS_FIELD_DATE:
        return f.size;
    default:
        return static_cast<std::size_t>(f.size) * f.count;
    }
}

long long read_int(const unsigned char *p, std::size_t width)
{
    if (width == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The unsigned counterpart of read_int: FF FF is 65535 here and -1 there.
unsigned long long read_word(const unsigned char *p, std::size_t width)
{
    unsigned long long v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<unsigned long long>(p[i]) << (8 * i);
    return v;
}

void write_word(unsigned char *p, std::size_t width, unsigned long long v)
{
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

std::string text_at(const unsigned char *p, std::size_t size)
{
    const char *c = reinterpret_cast<const char *>(p);
    return std::string(c, strnlen(c, size));
}

// "MM/DD/YY" as the host writes dates, two-digit years from 1980 on.
std::string iso_date(const std::string &host)
{
    int m = 0, d = 0, y = 0;
    char tail = 0;
    // The %c catches anything behind the date and makes the count 4. A text in another form, an
    // empty one included, is passed on unchanged.
    if (std::sscanf(host.c_str(), "%2d/%2d/%2d%c", &m, &d, &y, &tail) != 3) return host;
    char out[16];
    // 12/31/99 becomes 1999-12-31, and 01/05/24 becomes 2024-01-05.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", y >= 80 ? 1900 + y : 2000 + y, m, d);
    return out;
}

bool host_date(const std::string &iso, std::string &out)
{
    // An empty date is valid and leaves the field zeroed.
    if (iso.empty()) {
        out.clear();
        return true;
    }
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The length check refuses short forms such as 2024-1-5, which sscanf alone would take.
    if (iso.size() != 10 || std::sscanf(iso.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    // These are the hundred years two digits can tell apart: 2080 would be stored as 80 and read
    // back as 1980.
    if (y < 1980 || y > 2079 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
    out = buf;
    return true;
}

bool has_control(const std::string &t)
{
    // The bytes must be unsigned here: as signed values, those of UTF-8 characters from 0x80 up
    // would be below 0x20 and be refused.
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string range_text(const Field &f)
{
    return std::to_string(f.min) + " to " + std::to_string(f.max);
}

// Needs a zeroed record: texts and dates are not padded here, and a flag only sets its bits. On
// false, why names the field and what it expects.
bool put(const json &v, const Field &f, unsigned char *p, std::string &why)
{
    auto number = [&](const json &n, unsigned char *at) {
        if (!n.is_number_integer()) return false;
        const long long x = n.get<long long>();
        // A number above the range of long long turns negative in x: in a field from -5 to 100,
        // 18446744073709551615 would pass as -1. Comparing it unsigned first refuses it.
        if (n.is_number_unsigned() && n.get<unsigned long long>() > static_cast<unsigned long long>(f.max))
            return false;
        if (x < f.min || x > f.max) return false;
        write_word(at, f.size, static_cast<unsigned long long>(x));
        return true;
    };
    switch (f.kind) {
    case CS_FIELD_TEXT: {
        if (!v.is_string()) {
            why = f.name + ": a text is expected";
            return false;
        }
        const std::string &t = v.get_ref<const std::string &>();
        if (t.size() > f.size) {
            why = f.name + ": at most " + std::to_string(f.size) + " bytes (UTF-8)";
            return false;
        }
        if (has_control(t)) {
            why = f.name + ": control characters are not allowed";
            return false;
        }
        std::memcpy(p, t.data(), t.size());
        return true;
    }
    case CS_FIELD_DATE: {
        std::string host;
        // A date takes 8 bytes in the host's form, so a smaller field can hold only the empty one.
        if (!v.is_string() || !host_date(v.get_ref<const std::string &>(), host) || host.size() > f.size) {
            why = f.name + ": a date YYYY-MM-DD from 1980 to 2079 is expected";
            return false;
        }
        std::memcpy(p, host.data(), host.size());
        return true;
    }
    case CS_FIELD_INT:
        if (f.count == 1) {
            if (!number(v, p)) {
                why = f.name + ": an integer from " + range_text(f) + " is expected";
                return false;
            }
            return true;
        } else {
            bool ok = v.is_array() && v.size() == f.count;
            for (uint32_t k = 0; ok && k < f.count; ++k) ok = number(v[k], p + k * f.size);
            if (!ok) {
                why = f.name + ": " + std::to_string(f.count) + " integers from " + range_text(f) + " are expected";
                return false;
            }
            return true;
        }
    case CS_FIELD_FLAG:
        if (!v.is_boolean()) {
            why = f.name + ": true or false is expected";
            return false;
        }
        // Several flags may share one number, so the bit is added to what is there: mask 4 on a
        // value of 1 gives 5. For false nothing is written, as the record starts zeroed.
        if (v.get<bool>()) write_word(p, f.size, read_word(p, f.size) | f.mask);
        return true;
    case CS_FIELD_CHOICE:
        // A choice is stored as its position: of "low|mid|high", "mid" is stored as 1. A value
        // that is not a text skips the loop and gets the same message as an unknown one.
        for (std::size_t i = 0; v.is_string() && i < f.choices.size(); ++i) {
            if (v.get_ref<const std::string &>() != f.choices[i]) continue;
            write_word(p, f.size, i);
            return true;
        }
        why = f.name + ": one of";
        for (const auto &c : f.choices) why += " \"" + c + "\"";
        why += " is expected";
        return false;
    }
    why = f.name + ": a field the host cannot convert";
    return false;
}

json get(const unsigned char *p, const Field &f)
{
    switch (f.kind) {
    case CS_FIELD_TEXT:
        return text_at(p, f.size);
    case CS_FIELD_DATE:
        return iso_date(text_at(p, f.size));
    case CS_FIELD_INT: {
        // A field whose range has no negative values holds them unsigned.
        auto one = [&](const unsigned char *at) -> json {
            if (f.min >= 0) return read_word(at, f.size);
            return read_int(at, f.size);
        };
        if (f.count == 1) return one(p);
        json numbers = json::array();
        for (uint32_t k = 0; k < f.count; ++k) numbers.push_back(one(p + k * f.size));
        return numbers;
    }
    case CS_FIELD_FLAG:
        return (read_word(p, f.size) & f.mask) != 0;
    case CS_FIELD_CHOICE: {
        const long long v = read_int(p, f.size);
        // A stored number without a choice is given as it is, so the client sees it; put would not
        // take such a number back.
        if (v >= 0 && static_cast<std::size_t>(v) < f.choices.size()) return f.choices[static_cast<std::size_t>(v)];
        return v;
    }
    }
    return nullptr;
}

}  // namespace

// The address is the key, not the contents: a copy of a registered array has no table.
const FieldTable *fields_for(const fda_entry *fda)
{
    auto it = tables().find(fda);
    return it == tables().end() ? nullptr : &it->second;
}

// All or nothing: the table takes its place only after the last field has passed. A refused list
// leaves an earlier table of the same array as it was, and an accepted one replaces it.
bool add_fields(const fda_entry *fda, const cs_field *fields)
{
    if (!fda || !fields) return false;
    const std::size_t size = record_size(fda);
    FieldTable table;
    std::set<std::string> names;
    for (int i = 0; fields[i].name; ++i) {
        const cs_field &c = fields[i];
        Field f;
        f.name = c.name;
        f.kind = c.kind;
        f.offset = c.offset;
        f.size = c.size;
        f.count = c.count == 0 ? 1 : c.count;
        f.mask = c.mask;
        const bool numeric = c.kind == CS_FIELD_INT || c.kind == CS_FIELD_FLAG || c.kind == CS_FIELD_CHOICE;
        const long long lo = c.size == 2 ? -32768 : -2147483648LL;
        // Both limits 0 mean that no range is given, which yields the full signed range: -32768 to
        // 32767 for size 2. A range from 0 to 100 stays as given, and a minimum of 0 or more lets
        // the maximum go up to 65535.
        f.min = c.min == 0 && c.max == 0 ? lo : c.min;
        const long long hi = f.min >= 0 ? (c.size == 2 ? 65535 : 4294967295LL) : (c.size == 2 ? 32767 : 2147483647LL);
        f.max = c.min == 0 && c.max == 0 ? hi : c.max;
        if (c.kind == CS_FIELD_CHOICE && c.choices) {
            std::string all = c.choices;
            for (std::size_t start = 0;;) {
                const std::size_t bar = all.find('|', start);
                f.choices.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
        }
        std::string fault;
        // Only the first fault is reported. The place is checked last, when size and count are
        // known to suit the kind.
        if (i >= field_limit)
            fault = "too many fields";
        else if (f.name.empty() || !names.insert(f.name).second)
            fault = "an empty or repeated name";
        else if (c.kind < CS_FIELD_TEXT || c.kind > CS_FIELD_CHOICE)
            fault = "an unknown kind";
        else if (numeric && c.size != 2 && c.size != 4)
            fault = "a number of neither 2 nor 4 bytes";
        else if (c.kind != CS_FIELD_INT && c.count > 1)
            fault = "a count on a field that is not a number";
        else if (c.kind == CS_FIELD_FLAG && c.mask == 0)
            fault = "no bit";
        else if (c.kind == CS_FIELD_CHOICE && f.choices.empty())
            fault = "no choices";
        else if (f.min > f.max || f.min < lo || f.max > hi)
            fault = "a range the field cannot hold";
        else if (c.size == 0 || c.offset + width_of(f) > size)
            fault = "a place outside the record";
        if (!fault.empty()) {
            gprintf("register_fields: field \"%s\" has %s; the table is not registered\n", log_text(f.name).c_str(),
                    fault.c_str());
            return false;
        }
        table.push_back(std::move(f));
    }
    tables()[fda] = std::move(table);
    return true;
}

json record_to_object(const unsigned char *record, std::size_t size, const FieldTable &fields)
{
    json object = json::object();
    // A field that would reach beyond size is left out of the object rather than read.
    for (const Field &f : fields)
        if (f.offset + width_of(f) <= size) object[f.name] = get(record + f.offset, f);
    return object;
}

// On false the record may be partly filled and must not be used.
bool record_from_object(const json &object, const FieldTable &fields, unsigned char *record, std::size_t size,
                        std::string &why)
{
    std::memset(record, 0, size);
    if (!object.is_object()) {
        why = "the payload must be an object of the record's fields";
        return false;
    }
    // Unknown names are looked for before missing ones, so a misspelt field is reported under the
    // name the client sent.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const Field &f : fields) known = known || f.name == it.key();
        if (!known) {
            why = "no field \"" + log_text(it.key()) + "\" in this record";
            return false;
        }
    }
    for (const Field &f : fields) {
        auto v = object.find(f.name);
        if (v == object.end()) {
            why = f.name + ": missing";
            return false;
        }
        if (f.offset + width_of(f) > size || !put(*v, f, record + f.offset, why)) {
            // put gives a reason for each failure, so an empty why means the field's place was at
            // fault. This needs why to be empty on entry.
            if (why.empty()) why = f.name + ": outside the record";
            return false;
        }
    }
    return true;
}

}  // namespace karven::host::graphical

// Returns 1 when the table is taken. The array must be the very one later passed to
// register_dpkfda or to a reply, since tables go by address.
extern "C" int register_fields(const struct fda_entry *fda, const struct cs_field *fields)
{
    return karven::host::graphical::add_fields(fda, fields) ? 1 : 0;
}
