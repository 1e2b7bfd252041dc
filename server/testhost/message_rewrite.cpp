// Test copies of a message file: option values set as a sysop would type
// them, and message texts replaced by tags that name the message and its
// arguments.
#include <charconv>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "server/common/common.h"
#include "server/messages/message_file.h"
#include "server/testhost/message_rewrite.h"
#include "server/text/text.h"

namespace karven::host {

namespace {

// Finds the table under part whose key reads as number in full. Keys are compared as numbers, so
// "012" matches 12, while "12a" is passed over because from_chars stops before its end. Gives
// nullptr when part is missing or is no table, when no key matches, or when the matching entry is
// no table.
toml::table *find_numbered(toml::table &root, const char *part, int number)
{
    toml::table *tables = root[part].as_table();
    if (!tables) return nullptr;
    for (auto &&[k, v] : *tables) {
        int n = -1;
        const std::string_view key = k.str();
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
        if (ec == std::errc{} && end == key.data() + key.size() && n == number) return v.as_table();
    }
    return nullptr;
}

// Stores the typed text under "value" in the TOML type that the option's own "type" calls for;
// types other than yesno, number and long keep the text as it is.
void set_option(toml::table &opt, int number, const std::string &typed)
{
    const std::string where = "rewrite: option " + std::to_string(number) + " = \"" + typed + "\": ";
    const std::optional<std::string> type = opt["type"].value<std::string>();
    if (!type) throw StartupError(where + "the option has no type");
    if (*type == "yesno") {
        // Lowered first, so "YES" and "On" are taken as well.
        const std::string v = lower_ascii(typed);
        if (v == "yes" || v == "true" || v == "on" || v == "1")
            opt.insert_or_assign("value", true);
        else if (v == "no" || v == "false" || v == "off" || v == "0")
            opt.insert_or_assign("value", false);
        else
            throw StartupError(where + "a yesno option takes yes or no");
    } else if (*type == "number" || *type == "long") {
        long long v = 0;
        auto [end, ec] = std::from_chars(typed.data(), typed.data() + typed.size(), v);
        // The whole text must be used up: "20" and "-5" pass, but "20 ", "+5", an empty text or a
        // value beyond long long is refused.
        if (ec != std::errc{} || end != typed.data() + typed.size())
            throw StartupError(where + "a " + *type + " option takes a whole number");
        opt.insert_or_assign("value", v);
    } else {
        opt.insert_or_assign("value", typed);
    }
}

void tag_message(toml::table &msg, int number)
{
    // Without an en text the tag carries the number alone.
    const std::string *en = msg["en"].as_string() ? &msg["en"].as_string()->get() : nullptr;
    std::string tag = "<" + std::to_string(number);
    if (en) {
        std::vector<mcv::Segment> segments;
        mcv::parse_text(mcv::normalise_line_ends(*en), segments);
        for (const mcv::Segment &s : segments)
            if (s.type == mcv::Segment::Type::conversion) tag += "|" + s.bare;
    }
    tag += ">";
    // The tag must be finished before this loop, which overwrites the very text that en points at.
    // Entries that are not strings stay as they are.
    for (auto &&[k, v] : msg)
        if (k.str() != "help" && v.is_string()) v.as_string()->get() = tag;
}

}  // namespace

std::string rewrite_mcv(const std::string &toml_text, const std::map<int, std::string> &options, bool tagged)
{
    toml::table root;
    try {
        root = toml::parse(toml_text);
    } catch (const toml::parse_error &e) {
        throw StartupError("rewrite: line " + std::to_string(e.source().begin.line) + ": " +
                           std::string(e.description()));
    }
    for (const auto &[number, typed] : options) {
        toml::table *opt = find_numbered(root, "opt", number);
        // A missing option is an error, so a mistyped number cannot leave a test running on the
        // file's own value.
        if (!opt) throw StartupError("rewrite: option " + std::to_string(number) + " is not in the file");
        set_option(*opt, number, typed);
    }
    if (tagged) {
        if (toml::table *msgs = root["msg"].as_table()) {
            for (auto &&[k, v] : *msgs) {
                int n = 0;
                const std::string_view key = k.str();
                std::from_chars(key.data(), key.data() + key.size(), n);
                if (toml::table *msg = v.as_table()) tag_message(*msg, n);
            }
        }
    }
    std::ostringstream out;
    out << root << "\n";
    return out.str();
}

}  // namespace karven::host
