// Full-screen forms.  A module prepares one form at a time for the current
// user (fsdroom .. fsdego); once started it belongs to its channel until the
// user leaves it, when the module's done routine runs and the form goes.
//
// Full screen: the layout is drawn with cursor addressing (never a line
// end, so the screen pause has nothing to count), the current field in
// reverse video, and row 24 for the host's own remarks.  The channel hands
// raw keys, which the form's key decoder turns into the keys it acts on.
//
// Line mode: one field after the other, each prompt being the layout line
// that holds the field with its current value in place; an empty line keeps
// the value.  Locked fields are shown and passed over.
#include "server/engine/forms.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "module_api/services.h"
#include "server/common/host_messages.h"
#include "server/engine/engine.h"
#include "server/engine/engine_state.h"
#include "server/engine/form_keys.h"

namespace karven::host::forms {

namespace {

constexpr int default_text_width = 30;
constexpr int answer_area_size = 4096;
constexpr int remark_row = 24;

}  // namespace

// Named where the engine's state holds the forms.
struct Field {
    std::string name;
    std::vector<std::string> alts;
    bool multichoice = false;
    bool ranged = false;
    long min = 0, max = 0;
    int row = 0, col = 0, width = 0;  // place in the layout; row 0 = not placed
    std::string value;
};

// A layout line: text and the fields placed in it, in order.
struct Segment {
    // Empty for a field segment; the field's width or value is put in when the line is drawn.
    std::string text;
    int field = -1;  // -1: text
};

struct Form {
    int chan = -1;
    bool ansi = false;
    std::string heading;
    std::string layout;
    std::vector<std::vector<Segment>> lines;
    std::vector<Field> fields;
    // One per field, in the same order. The module reaches them through fsdscb, and locked() reads
    // the flag here at the moment it is asked, so a lock set after fsdroom takes effect.
    std::vector<fsd_field> descriptors;
    fsd_control control{};
    // The area vdaptr shows to the module. Field values live in fields and are not read back from
    // here, except when fsdapr is given this area to fill.
    std::vector<char> answers = std::vector<char>(answer_area_size, 0);
    int (*verify)(int, char *) = nullptr;
    void (*done)(int) = nullptr;

    int current = 0;
    std::string edit;  // the current text field as typed, not yet taken
    bool editing = false;
    FormKeyDecoder keys;
    std::string held;  // injected text for after the form
    // Backs the pointer fsdnan returns, so that pointer holds until the next fsdnan on this form.
    std::string answer_text;

    bool locked(int i) const { return (descriptors[static_cast<std::size_t>(i)].flags & FSD_LOCKED) != 0; }
    int last() const { return static_cast<int>(fields.size()) - 1; }
};

namespace {

// Where vdatmp points: the module API's scratch text.
char g_scratch[VDATMPSIZ];

engine::EngineState::Forms &forms_state()
{
    return engine::engine_state().forms;
}

std::string upper(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Widths on the screen are characters, not bytes: an umlaut takes one place.
bool continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

std::size_t characters(const std::string &s)
{
    std::size_t n = 0;
    for (char c : s) n += continuation_byte(c) ? 0 : 1;
    return n;
}

// The last character of s has had its first byte and still lacks some.
bool character_open(const std::string &s)
{
    std::size_t at = s.size(), tail = 0;
    while (at > 0 && continuation_byte(s[at - 1])) --at, ++tail;
    if (at == 0) return false;
    const unsigned char lead = static_cast<unsigned char>(s[at - 1]);
    const std::size_t length = (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 1;
    return tail + 1 < length;
}

// The first `n` characters of s, padded with blanks to n.
std::string fit_characters(const std::string &s, std::size_t n)
{
    std::size_t at = 0, taken = 0;
    while (at < s.size() && (taken < n || continuation_byte(s[at]))) {
        if (!continuation_byte(s[at])) ++taken;
        ++at;
    }
    return s.substr(0, at) + std::string(n - std::min(n, taken), ' ');
}

// Takes digits alone, so a sign or a blank is refused, and so is an empty string. The limit of 18
// digits keeps the result within a 64-bit long, whose largest value has 19.
bool parse_number(const std::string &s, long &out)
{
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

// NAME or NAME(OPTION OPTION ...), blank separated.
bool parse_template(const char *text, std::vector<Field> &fields)
{
    // "AGE(MIN=18 MAX=99) SEX(ALT=M ALT=F MULTICHOICE)" gives two fields: AGE, ranged from 18 to
    // 99, and SEX with two alternatives. An option that is unknown or has a bad value fails the
    // whole template.
    std::string t = text ? text : "";
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == ' ') {
            ++i;
            continue;
        }
        Field f;
        while (i < t.size() && t[i] != ' ' && t[i] != '(') f.name += t[i++];
        if (i < t.size() && t[i] == '(') {
            const std::size_t close = t.find(')', i);
            if (close == std::string::npos) return false;
            std::string opts = t.substr(i + 1, close - i - 1);
            i = close + 1;
            std::size_t p = 0;
            while (p < opts.size()) {
                if (opts[p] == ' ') {
                    ++p;
                    continue;
                }
                std::size_t e = opts.find(' ', p);
                if (e == std::string::npos) e = opts.size();
                const std::string opt = opts.substr(p, e - p);
                p = e;
                const std::string key = upper(opt.substr(0, opt.find('=')));
                const std::string val = opt.find('=') == std::string::npos ? "" : opt.substr(opt.find('=') + 1);
                if (key == "ALT" && !val.empty()) {
                    f.alts.push_back(val);
                } else if (key == "MULTICHOICE") {
                    f.multichoice = true;
                } else if (key == "MIN" && parse_number(val, f.min)) {
                    f.ranged = true;
                } else if (key == "MAX" && parse_number(val, f.max)) {
                    f.ranged = true;
                } else {
                    return false;
                }
            }
        }
        if (f.name.empty() || (f.multichoice && f.alts.empty())) return false;
        // A bound left out stays 0: MAX=99 alone means 0 to 99, while MIN=5 alone is refused
        // because 0 is less than 5.
        if (f.ranged && f.max < f.min) return false;
        fields.push_back(std::move(f));
    }
    return !fields.empty();
}

// No control characters, and bytes above 0x7F only as whole UTF-8
// characters (a lone 0x9B is a CSI to many terminals).
bool printable_utf8(const std::string &s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the character's length, and 0 marks a byte that cannot start one. C3
        // A9 passes as one character of two bytes; a lone 9B gets 0 and is refused.
        std::size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        if (n == 1 && (c < 0x20 || c == 0x7f)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false;  // U+0080..U+009F
        i += n;
    }
    return true;
}

// The first match wins. A second field of the same name is therefore never placed, keeps row 0,
// and makes parse_layout refuse the form.
int find_field(const Form &form, const std::string &name)
{
    for (std::size_t i = 0; i < form.fields.size(); ++i)
        if (sameas(form.fields[i].name.c_str(), name.c_str())) return static_cast<int>(i);
    return -1;
}

int natural_width(const Field &f)
{
    if (f.multichoice) {
        std::size_t w = 1;
        for (const auto &a : f.alts) w = std::max(w, characters(a));
        return static_cast<int>(w);
    }
    if (f.ranged) return static_cast<int>(std::to_string(f.max).size());
    return default_text_width;
}

// {NAME} or {NAME:width} places a field; {{ is a brace.
bool parse_layout(Form &form, int first_row)
{
    std::string text = form.layout;
    std::size_t start = 0;
    int row = first_row;
    while (start <= text.size()) {
        // Message texts end their lines with CR (the host's line end) or LF.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        std::vector<Segment> segs;
        std::string plain;
        int col = 1;
        for (std::size_t i = 0; i < line.size();) {
            if (line.compare(i, 2, "{{") == 0) {
                plain += '{';
                ++col;
                i += 2;
                continue;
            }
            if (line[i] != '{') {
                if (!continuation_byte(line[i])) ++col;
                plain += line[i++];
                continue;
            }
            const std::size_t close = line.find('}', i);
            if (close == std::string::npos) return false;
            const int placeholder = static_cast<int>(close - i + 1);
            std::string spec = line.substr(i + 1, close - i - 1);
            i = close + 1;
            std::string name = spec.substr(0, spec.find(':'));
            const int f = find_field(form, name);
            if (f < 0) return false;
            Field &field = form.fields[static_cast<std::size_t>(f)];
            long width = natural_width(field);
            if (spec.find(':') != std::string::npos && !parse_number(spec.substr(spec.find(':') + 1), width))
                return false;
            if (width < 1 || width > 200) return false;
            if (!plain.empty()) segs.push_back({plain, -1});
            plain.clear();
            segs.push_back({"", f});
            field.row = row;
            field.col = col;
            field.width = static_cast<int>(width);
            col += field.width;
            // On the screen a field narrower than its placeholder keeps the
            // placeholder's columns, so what follows stands where the layout
            // text puts it and columns written one under the other line up.
            if (form.ansi && placeholder > field.width) {
                plain.assign(static_cast<std::size_t>(placeholder - field.width), ' ');
                col += placeholder - field.width;
            }
        }
        if (!plain.empty()) segs.push_back({plain, -1});
        form.lines.push_back(std::move(segs));
        ++row;
        start = end + 1;
    }
    for (const auto &f : form.fields)
        if (f.row == 0) return false;
    return true;
}

Form *active_form()
{
    if (forms_state().ending) return forms_state().ending;
    if (forms_state().preparing && forms_state().preparing->chan == usrnum) return forms_state().preparing.get();
    auto it = forms_state().open.find(usrnum);
    return it == forms_state().open.end() ? nullptr : it->second.get();
}

// A heading takes row 1 and leaves row 2 blank, moving the layout down by two. Field rows are
// stored without this, since fsdrhd may set the heading after the layout was parsed.
int row_offset(const Form &form)
{
    return form.heading.empty() ? 0 : 2;
}

std::string cup(int row, int col)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// The value as the screen shows it: cut or padded to the field's width.
std::string shown_value(const Form &form, int i)
{
    const Field &f = form.fields[static_cast<std::size_t>(i)];
    const std::string &v = (i == form.current && form.editing) ? form.edit : f.value;
    return fit_characters(v, static_cast<std::size_t>(f.width));
}

std::string draw_field(const Form &form, int i)
{
    const Field &f = form.fields[static_cast<std::size_t>(i)];
    const bool here = i == form.current;
    return cup(f.row + row_offset(form), f.col) + (here ? "\x1b[7m" : "") + shown_value(form, i) +
           (here ? "\x1b[0m" : "");
}

std::string place_cursor(const Form &form)
{
    const Field &f = form.fields[static_cast<std::size_t>(form.current)];
    const std::size_t len = form.editing ? characters(form.edit) : 0;
    const int col = f.col + static_cast<int>(std::min<std::size_t>(len, static_cast<std::size_t>(f.width - 1)));
    return cup(f.row + row_offset(form), col);
}

std::string remark(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (characters(t) > 79) t = fit_characters(t, 79);
    return cup(remark_row, 1) + "\x1b[K" + t;
}

void send(Form &form, const std::string &text)
{
    send_text(form.chan, text);
}

void draw_background(Form &form)
{
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    if (!form.heading.empty()) {
        const std::string h = fit_characters(form.heading, std::min<std::size_t>(characters(form.heading), 80));
        s += cup(1, static_cast<int>((80 - characters(h)) / 2) + 1) + h;
    }
    const int first_row = form.heading.empty() ? 1 : 3;
    for (std::size_t r = 0; r < form.lines.size(); ++r) {
        std::string line;
        for (const Segment &seg : form.lines[r])
            line += seg.field < 0
                        ? seg.text
                        : std::string(static_cast<std::size_t>(form.fields[static_cast<std::size_t>(seg.field)].width),
                                      ' ');
        if (!line.empty()) s += cup(first_row + static_cast<int>(r), 1) + line;
    }
    send(form, s);
}

void draw_all_fields(Form &form)
{
    std::string s;
    for (int i = 0; i <= form.last(); ++i) s += draw_field(form, i);
    // The cursor is placed last, since drawing the fields leaves it behind the last one drawn.
    send(form, s + place_cursor(form));
}

// The layout line that holds field i, with every field's value in place.
std::string line_prompt(const Form &form, int i)
{
    const Field &f = form.fields[static_cast<std::size_t>(i)];
    const int first_row = 1;
    // parse_layout numbers rows from 1, so row 1 is lines[0]. The heading plays no part here.
    const auto &segs = form.lines[static_cast<std::size_t>(f.row - first_row)];
    std::string s;
    for (const Segment &seg : segs)
        s += seg.field < 0 ? seg.text : form.fields[static_cast<std::size_t>(seg.field)].value;
    return s;
}

// vfyadn, then the module's verify routine; a MULTICHOICE answer becomes
// the alternative as the template spells it.
bool accept(Form &form, int i, std::string &answer)
{
    // The checks get a copy in g_scratch because they take a writable buffer. What they write
    // there is not read back: the value stored is answer, in the template's spelling for a
    // MULTICHOICE field.
    std::strncpy(g_scratch, answer.c_str(), sizeof g_scratch - 1);
    g_scratch[sizeof g_scratch - 1] = '\0';
    if (!vfyadn(i, g_scratch)) return false;
    Field &f = form.fields[static_cast<std::size_t>(i)];
    if (f.multichoice)
        for (const auto &a : f.alts)
            if (sameas(a.c_str(), g_scratch)) answer = a;
    if (form.verify) {
        // Copied afresh, so that the module's routine sees the alternative as the template spells
        // it and not as the user typed it.
        std::strncpy(g_scratch, answer.c_str(), sizeof g_scratch - 1);
        if (!form.verify(i, g_scratch)) return false;
    }
    // Reached only when both checks passed; after a refusal the field still has its former value.
    f.value = answer;
    return true;
}

void finish(Form &form, bool save);

void ask_line(Form &form)
{
    // Locked fields are shown with their value and passed over.
    while (form.current < form.last() && form.locked(form.current)) {
        send(form, line_prompt(form, form.current) + "\r");
        ++form.current;
    }
    send(form, line_prompt(form, form.current));
}

// Looks for the next field that is not locked, going round the ends in either direction. The last
// field counts as open even when locked, because the form is left from there.
int next_open(const Form &form, int from, int step)
{
    const int n = static_cast<int>(form.fields.size());
    for (int k = 1; k <= n; ++k) {
        // Adding n keeps the index from going negative: with 4 fields, one step back from field 0
        // gives (-1 % 4 + 4) % 4 = 3.
        const int i = ((from + step * k) % n + n) % n;
        if (!form.locked(i) || i == form.last()) return i;
    }
    return form.last();
}

// Takes what was typed into the current text field; false (with a remark)
// when the checks refuse it, and the user stays there.
bool leave_field(Form &form)
{
    // Nothing has been typed, so the stored value stands and needs no new check.
    if (!form.editing) return true;
    std::string answer = form.edit;
    if (!accept(form, form.current, answer)) {
        send(form, remark(host_text(form.chan, hostmsg::form_refused)) + place_cursor(form));
        return false;
    }
    form.editing = false;
    return true;
}

// Up and Down: the open field in the nearest row above or below that stands
// nearest the current field's column; past the last row, the first (and
// the other way round), as Tab goes round.
int row_neighbour(const Form &form, int step)
{
    const Field &here = form.fields[static_cast<std::size_t>(form.current)];
    auto open = [&](int i) { return !form.locked(i) || i == form.last(); };
    int best = -1, best_row = 0, best_gap = 0;
    auto consider = [&](int i, bool wrapped) {
        const Field &f = form.fields[static_cast<std::size_t>(i)];
        const int row = wrapped ? f.row - step * 1000 : f.row;  // a wrapped row lies beyond every other
        const int gap = std::abs(f.col - here.col);
        const bool nearer_row = best < 0 || (step > 0 ? row < best_row : row > best_row);
        if (nearer_row || (row == best_row && gap < best_gap)) {
            best = i;
            best_row = row;
            best_gap = gap;
        }
    };
    for (int i = 0; i <= form.last(); ++i)
        if (open(i) && (step > 0 ? form.fields[static_cast<std::size_t>(i)].row > here.row
                                 : form.fields[static_cast<std::size_t>(i)].row < here.row))
            consider(i, false);
    if (best >= 0) return best;
    for (int i = 0; i <= form.last(); ++i)
        if (open(i) && form.fields[static_cast<std::size_t>(i)].row != here.row) consider(i, true);
    return best >= 0 ? best : form.current;
}

void move_to(Form &form, int target)
{
    // The old field must be accepted before current changes, as leave_field checks the field
    // current points at.
    if (!leave_field(form)) return;
    const int old = form.current;
    form.current = target;
    const Field &f = form.fields[static_cast<std::size_t>(target)];
    // A text field opens with its value already in the edit buffer, so typing adds to it and
    // Ctrl-U clears it. MULTICHOICE fields have no edit buffer and change through cycle.
    form.editing = !f.multichoice;
    form.edit = f.value;
    // current is already the target here, so drawing the old field again takes its reverse video
    // away.
    send(form, remark("") + draw_field(form, old) + draw_field(form, target) + place_cursor(form));
}

void cycle(Form &form, int step)
{
    Field &f = form.fields[static_cast<std::size_t>(form.current)];
    if (!f.multichoice) return;
    const int n = static_cast<int>(f.alts.size());
    int at = fsdord(form.current);
    // A value that is none of the alternatives starts at the first. Otherwise it goes round: with
    // three alternatives, one step on from 2 gives 0 and one step back from 0 gives 2.
    at = at < 0 ? 0 : ((at + step) % n + n) % n;
    std::string answer = f.alts[static_cast<std::size_t>(at)];
    if (!accept(form, form.current, answer)) {
        send(form, remark(host_text(form.chan, hostmsg::form_refused)) + place_cursor(form));
        return;
    }
    send(form, draw_field(form, form.current) + place_cursor(form));
}

void enter(Form &form)
{
    if (form.current == form.last()) {
        if (!leave_field(form)) return;
        // The form is saved only when the last field's value is its first alternative; another
        // alternative, or a value that is none of them, ends it without saving. The form no longer
        // exists when finish returns, so nothing may touch it after this.
        finish(form, fsdord(form.last()) == 0);
        return;
    }
    move_to(form, next_open(form, form.current, 1));
}

void typed(Form &form, unsigned char c)
{
    Field &f = form.fields[static_cast<std::size_t>(form.current)];
    if (form.locked(form.current)) {
        send(form, remark(host_text(form.chan, hostmsg::form_locked)) + place_cursor(form));
        return;
    }
    if (f.multichoice) {
        if (c == ' ') cycle(form, 1);
        return;
    }
    if (c == 0x08 || c == 0x7f) {
        // A whole character: its UTF-8 continuation bytes go with it.
        while (!form.edit.empty() && (static_cast<unsigned char>(form.edit.back()) & 0xc0) == 0x80)
            form.edit.pop_back();
        if (!form.edit.empty()) form.edit.pop_back();
    } else if (c == 0x15) {
        form.edit.clear();
    } else if (c >= 0x20 && c != 0x7f) {
        // Keys come byte by byte: the rest of a character goes where its
        // first byte went, and a character that does not fit goes whole.
        if (continuation_byte(static_cast<char>(c)) ? !character_open(form.edit)
                                                    : static_cast<int>(characters(form.edit)) >= f.width)
            return;
        form.edit += static_cast<char>(c);
    } else {
        return;
    }
    form.editing = true;
    send(form, draw_field(form, form.current) + place_cursor(form));
}

void act(Form &form, const FormKey &key)
{
    switch (key.kind) {
    case FormKeyKind::enter:
        enter(form);
        break;
    case FormKeyKind::next_field:
        move_to(form, next_open(form, form.current, 1));
        break;
    case FormKeyKind::previous_field:
        move_to(form, next_open(form, form.current, -1));
        break;
    case FormKeyKind::row_down:
        move_to(form, row_neighbour(form, 1));
        break;
    case FormKeyKind::row_up:
        move_to(form, row_neighbour(form, -1));
        break;
    case FormKeyKind::cycle_forward:
        if (!form.locked(form.current)) cycle(form, 1);
        break;
    case FormKeyKind::cycle_back:
        if (!form.locked(form.current)) cycle(form, -1);
        break;
    case FormKeyKind::typed:
        typed(form, key.byte);
        break;
    }
}

void finish(Form &form, bool save)
{
    const int chan = form.chan;
    auto it = forms_state().open.find(chan);
    if (it == forms_state().open.end()) return;
    std::unique_ptr<Form> owned = std::move(it->second);
    forms_state().open.erase(it);
    set_channel_raw_keys(chan, false);
    if (owned->ansi) send(*owned, "\x1b[0m\x1b[2J\x1b[H");
    forms_state().ending = owned.get();
    fsdscb = &owned->control;
    vdaptr = owned->answers.data();
    if (owned->done) owned->done(save ? 1 : 0);
    forms_state().ending = nullptr;
    fsdscb = nullptr;
    vdaptr = nullptr;
    if (!owned->held.empty()) send_text(chan, owned->held);
    form_ended(chan);
}

}  // namespace

bool form_open(int chan)
{
    return forms_state().open.count(chan) != 0;
}

bool form_line(int chan, const std::string &line)
{
    auto it = forms_state().open.find(chan);
    if (it == forms_state().open.end()) return false;
    Form &form = *it->second;
    // A transport that hands only lines (it has no raw-key mode): the line
    // is typed into the form, its Enter moving on, so the user is not caught.
    if (form.ansi) {
        form_keys(chan, line + "\r");
        return true;
    }
    std::string answer = line;
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
    if (answer.empty()) answer = form.fields[static_cast<std::size_t>(form.current)].value;
    if (!accept(form, form.current, answer)) {
        send(form, host_text(chan, hostmsg::form_refused));
        ask_line(form);
        return true;
    }
    if (form.current == form.last()) {
        finish(form, fsdord(form.last()) == 0);
        return true;
    }
    ++form.current;
    ask_line(form);
    return true;
}

void form_keys(int chan, std::string_view keys)
{
    auto it = forms_state().open.find(chan);
    if (it == forms_state().open.end() || !it->second->ansi) return;
    Form *form = it->second.get();
    form->keys.feed(keys);
    FormKey key;
    while (form->keys.next(key)) {
        act(*form, key);
        auto again = forms_state().open.find(chan);
        if (again == forms_state().open.end() || again->second.get() != form) return;  // the form ended
    }
}

void form_redraw(int chan)
{
    auto it = forms_state().open.find(chan);
    if (it == forms_state().open.end() || !it->second->ansi) return;
    draw_background(*it->second);
    draw_all_fields(*it->second);
}

bool form_hold(int chan, std::string_view wire_text)
{
    auto it = forms_state().open.find(chan);
    if (it == forms_state().open.end()) return false;
    it->second->held.append(wire_text);
    return true;
}

void form_forget(int chan)
{
    if (forms_state().preparing && forms_state().preparing->chan == chan) forms_state().preparing.reset();
    forms_state().open.erase(chan);
}

}  // namespace karven::host::forms

namespace karven::host::engine {

EngineState::Forms::Forms() = default;
EngineState::Forms::~Forms() = default;

void EngineState::Forms::reset()
{
    preparing.reset();
    open.clear();
    ending = nullptr;
}

}  // namespace karven::host::engine

using karven::host::forms::Form;
using karven::host::forms::forms_state;

extern "C" {

struct fsd_control *fsdscb = nullptr;
char *vdaptr = nullptr;
int vdasiz = 0;
char *vdatmp = karven::host::forms::g_scratch;

int fsdroom(int msgnum, const char *field_template, int ansi)
{
    namespace f = karven::host::forms;
    forms_state().preparing.reset();
    fsdscb = nullptr;
    auto form = std::make_unique<Form>();
    form->chan = usrnum;
    form->ansi = ansi != 0;
    form->layout = getMsgBlk(msgnum);
    if (!f::parse_template(field_template, form->fields) || form->layout.empty() || !f::parse_layout(*form, 1)) {
        spdlog::error("fsdroom: message {} or the template is no usable form", msgnum);
        return 0;
    }
    for (auto &field : form->fields)
        if (field.multichoice) field.value = field.alts[0];
    form->descriptors.assign(form->fields.size(), fsd_field{});
    form->control.field_count = static_cast<uint32_t>(form->fields.size());
    form->control.fields = form->descriptors.data();
    fsdscb = &form->control;
    vdaptr = form->answers.data();
    vdasiz = static_cast<int>(form->answers.size());
    forms_state().preparing = std::move(form);
    return 1;
}

void fsdrhd(const char *heading)
{
    if (forms_state().preparing && forms_state().preparing->chan == usrnum)
        forms_state().preparing->heading = heading ? heading : "";
}

void fsdapr(char *area, int size, const char *answers)
{
    Form *form = karven::host::forms::active_form();
    if (!answers || !area || size <= 0) return;
    int n = 0;
    while (n + 1 < size && !(answers[n] == '\0' && answers[n + 1] == '\0')) ++n;
    std::memmove(area, answers, static_cast<std::size_t>(n));
    std::memset(area + n, 0, static_cast<std::size_t>(size - n));
    if (!form) return;
    for (const char *item = area; *item; item += std::strlen(item) + 1) {
        const char *eq = std::strchr(item, '=');
        const int i = eq ? karven::host::forms::find_field(*form, std::string(item, eq)) : -1;
        if (i >= 0) {
            auto &field = form->fields[static_cast<std::size_t>(i)];
            field.value = eq + 1;
            // A number is shown as a user types it: zero padding is the
            // module's way of formatting, not part of the value.
            long number = 0;
            if (field.ranged && karven::host::forms::parse_number(field.value, number))
                field.value = std::to_string(number);
        }
        if (item + std::strlen(item) + 1 >= area + size) break;
    }
}

char *fsdrft(void)
{
    Form *form = karven::host::forms::active_form();
    // The text belongs to the form and goes with it. It was parsed in fsdroom, so changes made to
    // it here do not reach the screen.
    return form ? form->layout.data() : nullptr;
}

// The argument is not used. fsdego draws only the fields, so a full-screen form needs this call
// before it for the text around them.
void fsdbkg(const char *)
{
    Form *form = karven::host::forms::active_form();
    if (form && form->ansi) karven::host::forms::draw_background(*form);
}

void fsdego(int (*verify)(int field, char *answer), void (*done)(int save))
{
    namespace f = karven::host::forms;
    const int chan = usrnum;
    if (!forms_state().preparing || forms_state().preparing->chan != chan) {
        // Nothing to show: the module still hears that the form ended.
        if (done) done(0);
        return;
    }
    std::unique_ptr<Form> form = std::move(forms_state().preparing);
    form->verify = verify;
    form->done = done;
    form->current = f::next_open(*form, form->last(), 1);
    Form &shown = *form;
    forms_state().open[chan] = std::move(form);
    if (shown.ansi) {
        const f::Field &first = shown.fields[static_cast<std::size_t>(shown.current)];
        shown.editing = !first.multichoice;
        shown.edit = first.value;
        karven::host::set_channel_raw_keys(chan, true);
        f::draw_all_fields(shown);
    } else {
        shown.current = 0;
        f::ask_line(shown);
    }
}

// The position of the field's value among its alternatives, from 0; -1 when it matches none, the
// field has none, or there is no such field or form.
int fsdord(int field)
{
    Form *form = karven::host::forms::active_form();
    if (!form || field < 0 || field > form->last()) return -1;
    const auto &f = form->fields[static_cast<std::size_t>(field)];
    for (std::size_t i = 0; i < f.alts.size(); ++i)
        if (sameas(f.alts[i].c_str(), f.value.c_str())) return static_cast<int>(i);
    return -1;
}

char *fsdnan(int field)
{
    static char empty[1] = "";
    Form *form = karven::host::forms::active_form();
    if (!form || field < 0 || field > form->last()) return empty;
    // The module gets a copy, so writing through the pointer does not change the field.
    form->answer_text = form->fields[static_cast<std::size_t>(field)].value;
    return form->answer_text.data();
}

int vfyadn(int field, char *answer)
{
    Form *form = karven::host::forms::active_form();
    if (!form || field < 0 || field > form->last() || !answer) return 0;
    const auto &f = form->fields[static_cast<std::size_t>(field)];
    const std::string a = answer;
    if (static_cast<int>(karven::host::forms::characters(a)) > f.width) return 0;
    if (f.multichoice) {
        for (const auto &alt : f.alts)
            if (sameas(alt.c_str(), answer)) return 1;
        return 0;
    }
    if (f.ranged) {
        long v = 0;
        return karven::host::forms::parse_number(a, v) && v >= f.min && v <= f.max ? 1 : 0;
    }
    return karven::host::forms::printable_utf8(a) ? 1 : 0;
}

}  // extern "C"
