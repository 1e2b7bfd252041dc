// Message blocks, their selection stack, the option readers and the
// language table.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/messages/block.h"
#include "server/messages/message_service.h"
#include "server/text/text.h"

extern "C" {
struct language_rec **languages;
int nlingo;
int clingo;
}

namespace karven::host {

namespace {

using mcv::OptType;

std::set<const msg_block *> g_live;
msg_block *g_selected = nullptr;
// Entry points select their block on every call and seldom restore it, so
// the stack keeps only the most recent selections.
constexpr std::size_t max_selections = 32;
std::vector<msg_block *> g_previous;

std::vector<std::string> g_codes;
std::vector<language_rec> g_language_recs;
std::vector<language_rec *> g_language_ptrs;

void build_languages(const std::vector<LanguageSetting> &list)
{
    if (list.empty()) throw StartupError("host.toml: languages: at least one language is needed");
    std::vector<std::string> codes;
    std::vector<language_rec> recs(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const LanguageSetting &l = list[i];
        if (l.name.size() >= sizeof recs[i].name)
            throw StartupError("host.toml: language " + l.code + ": name \"" + l.name +
                               "\" is longer than 15 characters");
        if (l.description.size() >= sizeof recs[i].description)
            throw StartupError("host.toml: language " + l.code + ": description is longer than 47 characters");
        if (std::find(codes.begin(), codes.end(), l.code) != codes.end())
            throw StartupError("host.toml: language " + l.code + " is listed twice");
        stzcpy(recs[i].name, l.name.c_str(), sizeof recs[i].name);
        stzcpy(recs[i].description, l.description.c_str(), sizeof recs[i].description);
        codes.push_back(l.code);
    }
    g_codes = std::move(codes);
    g_language_recs = std::move(recs);
    g_language_ptrs.clear();
    for (language_rec &r : g_language_recs) g_language_ptrs.push_back(&r);
    languages = g_language_ptrs.data();
    nlingo = static_cast<int>(g_language_ptrs.size());
    clingo = 0;
}

// Until the engine starts the messages family (unit tests, tools), the
// languages are the settings' defaults.
void ensure_languages()
{
    if (g_codes.empty()) build_languages(HostSettings{}.languages);
}

msg_block &selected_or_fail()
{
    if (!g_selected) throw StartupError("an option was read with no message file selected (setmbk)");
    return *g_selected;
}

const char *reader_name(OptType t)
{
    switch (t) {
    case OptType::yesno:
        return "ynopt";
    case OptType::number:
        return "numopt";
    case OptType::long_:
        return "lngopt";
    case OptType::text:
        return "stgopt";
    case OptType::char_:
        return "chropt";
    case OptType::key:
        return "hasmkey";
    }
    return "?";
}

// The option optnum of the selected block, of the type the reader expects.
const mcv::Option &option_of(int optnum, OptType expected)
{
    const msg_block &blk = selected_or_fail();
    auto it = blk.file.options.find(optnum);
    if (it == blk.file.options.end()) {
        if (blk.file.messages.count(optnum))
            throw StartupError(blk.file.name + ": option " + std::to_string(optnum) + " is missing (" +
                               std::to_string(optnum) + " is a message)");
        throw StartupError(blk.file.name + ": option " + std::to_string(optnum) + " is missing");
    }
    const mcv::Option &opt = it->second;
    if (opt.type != expected)
        throw StartupError(blk.file.name + " line " + std::to_string(opt.line) + ": option " + std::to_string(optnum) +
                           " is a " + mcv::type_name(opt.type) + " option, read with " + reader_name(expected) +
                           " as " + mcv::type_name(expected));
    return opt;
}

long long ranged_option(int optnum, OptType type, long long min, long long max)
{
    const mcv::Option &opt = option_of(optnum, type);
    if (opt.number < min || opt.number > max)
        throw StartupError(mcv::range_fault(g_selected->file.name, optnum, opt.number, min, max));
    return opt.number;
}

bool plain_file_name(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "." && name != "..";
}

}  // namespace

namespace detail {

bool block_alive(const msg_block *blk)
{
    return blk && g_live.count(blk);
}

const mcv::Text *message_text(const msg_block *blk, int msgnum, int language)
{
    if (!block_alive(blk)) return nullptr;
    auto it = blk->file.messages.find(msgnum);
    if (it == blk->file.messages.end()) return nullptr;
    const mcv::Message &msg = it->second;
    if (const mcv::Text *t = msg.find(language_code(language))) return t;
    return &msg.texts.front().second;
}

int current_language()
{
    return usrptr ? language_of(usrptr) : clingo;
}

}  // namespace detail

void messages_start(const HostSettings &settings)
{
    build_languages(settings.languages);
    load_profanity(data_dir() / "profanity.txt");
}

void messages_stop()
{
    for (const msg_block *blk : g_live) delete blk;
    g_live.clear();
    g_selected = nullptr;
    g_previous.clear();
    detail::forget_text_variables();
    detail::reset_output();
}

const std::string &language_code(int index)
{
    static const std::string fallback = "en";
    ensure_languages();
    if (index < 0 || index >= static_cast<int>(g_codes.size())) return fallback;
    return g_codes[static_cast<std::size_t>(index)];
}

int language_index(std::string_view code)
{
    ensure_languages();
    auto it = std::find(g_codes.begin(), g_codes.end(), code);
    return it == g_codes.end() ? -1 : static_cast<int>(it - g_codes.begin());
}

int language_of(const channel_rec *chan)
{
    if (!chan) return clingo;
    ensure_languages();
    const auto index = static_cast<int>(chan->language_index);
    return index >= 0 && index < static_cast<int>(g_codes.size()) ? index : 0;
}

msg_block *selected_block()
{
    return g_selected;
}

}  // namespace karven::host

using namespace karven::host;

extern "C" {

struct msg_block *opnmsg(const char *name)
{
    const std::string file = name ? name : "";
    if (!plain_file_name(file)) throw StartupError("opnmsg: \"" + file + "\" is not a file name of the data folder");
    ensure_languages();
    const std::filesystem::path path = data_dir() / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StartupError(file + ": cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    auto blk = std::make_unique<msg_block>();
    blk->file = mcv::parse_file(file, text.str());
    g_live.insert(blk.get());
    return blk.release();
}

void setmbk(struct msg_block *blk)
{
    if (!detail::block_alive(blk)) {
        spdlog::error("setmbk: not an open message block; the selection is unchanged");
        return;
    }
    if (g_previous.size() == max_selections) g_previous.erase(g_previous.begin());
    g_previous.push_back(g_selected);
    g_selected = blk;
}

void rstmbk(void)
{
    if (g_previous.empty()) return;
    g_selected = g_previous.back();
    g_previous.pop_back();
}

void clsmsg(struct msg_block *blk)
{
    if (!detail::block_alive(blk)) return;
    g_live.erase(blk);
    if (g_selected == blk) g_selected = nullptr;
    std::replace(g_previous.begin(), g_previous.end(), blk, static_cast<msg_block *>(nullptr));
    delete blk;
}

int ynopt(int optnum)
{
    return static_cast<int>(option_of(optnum, OptType::yesno).number);
}

int numopt(int optnum, int min, int max)
{
    return static_cast<int>(ranged_option(optnum, OptType::number, min, max));
}

long lngopt(int optnum, long min, long max)
{
    return static_cast<long>(ranged_option(optnum, OptType::long_, min, max));
}

char *stgopt(int optnum)
{
    // Modules keep these pointers for good (and may write into them).
    static std::vector<std::unique_ptr<char[]>> copies;
    const std::string &text = option_of(optnum, OptType::text).text;
    copies.push_back(std::make_unique<char[]>(text.size() + 1));
    std::memcpy(copies.back().get(), text.c_str(), text.size() + 1);
    return copies.back().get();
}

int chropt(int optnum)
{
    return static_cast<int>(option_of(optnum, OptType::char_).number);
}

const char *getMsgBlk(int num)
{
    if (!g_selected) return "";
    if (auto it = g_selected->file.options.find(num); it != g_selected->file.options.end())
        return it->second.text.c_str();
    const mcv::Text *t = detail::message_text(g_selected, num, detail::current_language());
    return t ? t->raw.c_str() : "";
}

int hasmkey(int optnum)
{
    // Runs on every command, long after start-up: a fault here refuses the
    // key and is logged instead of stopping the host.
    if (!g_selected) {
        spdlog::error("hasmkey({}): no message file selected; key refused", optnum);
        return 0;
    }
    auto it = g_selected->file.options.find(optnum);
    if (it == g_selected->file.options.end() || (it->second.type != OptType::key && it->second.type != OptType::text)) {
        spdlog::error("{}: hasmkey({}): not a key option; key refused", g_selected->file.name, optnum);
        return 0;
    }
    return haskey(it->second.text.c_str()) ? 1 : 0;
}

}  // extern "C"
