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
#include "server/messages/messages_state.h"
#include "server/text/text.h"

extern "C" {
// Opens message files, tracks which one is selected, and answers option and text look-ups from it.
// opnmsg parses a file into a block and records it as live; setmbk and rstmbk move the selection;
// the option readers and getMsgBlk use whatever is selected. Texts are found through message_text,
// which remembers recent answers, so code that frees a block or rebuilds the language table must
// also call forget_texts. The exported languages pointer leads into the table held by
// messages_state().
struct language_rec **languages;
int nlingo;
int clingo;
}

namespace karven::host {

namespace {

using mcv::OptType;

// Entry points select their block on every call and seldom restore it, so
// the stack keeps only the most recent selections.
constexpr std::size_t max_selections = 32;

MessagesState::Blocks &blocks()
{
    return messages_state().blocks;
}

MessagesState::Languages &language_table()
{
    return messages_state().language_table;
}

// The remembered entries hold raw pointers into blocks, and a hit in message_text skips the
// liveness check, so no entry may outlast its block.
void forget_texts()
{
    blocks().text_memo.fill(MessagesState::TextMemo{});
}

void build_languages(const std::vector<LanguageSetting> &list)
{
    forget_texts();
    if (list.empty()) throw StartupError("host.toml: languages: at least one language is needed");
    // The table is built in local vectors and moved in only after each entry has passed, so a
    // StartupError leaves the former table in place.
    std::vector<std::string> codes;
    std::vector<language_rec> recs(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const LanguageSetting &l = list[i];
        // Equal length is refused too, because the array also needs its terminating zero.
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
    language_table().codes = std::move(codes);
    language_table().recs = std::move(recs);
    language_table().pointers.clear();
    // Taken only now that recs has its final place and size; growing recs later would leave these
    // pointers dangling.
    for (language_rec &r : language_table().recs) language_table().pointers.push_back(&r);
    languages = language_table().pointers.data();
    nlingo = static_cast<int>(language_table().pointers.size());
    clingo = 0;
}

// Until the engine starts the messages family (unit tests, tools), the
// languages are the settings' defaults.
void ensure_languages()
{
    // Empty codes mean the table is not built yet, as build_languages refuses an empty list.
    if (language_table().codes.empty()) build_languages(HostSettings{}.languages);
}

msg_block &selected_or_fail()
{
    if (!blocks().selected) throw StartupError("an option was read with no message file selected (setmbk)");
    return *blocks().selected;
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
        // Options and messages sit in separate maps but are both asked for by number, so a number
        // found among the messages gets its own error text.
        if (blk.file.messages.count(optnum))
            throw StartupError(blk.file.name + ": option " + std::to_string(optnum) + " is missing (" +
                               std::to_string(optnum) + " is a message)");
        throw StartupError(blk.file.name + ": option " + std::to_string(optnum) + " is missing");
    }
    const mcv::Option &opt = it->second;
    // Types are not converted: even a number option read with lngopt is refused.
    if (opt.type != expected)
        throw StartupError(blk.file.name + " line " + std::to_string(opt.line) + ": option " + std::to_string(optnum) +
                           " is a " + mcv::type_name(opt.type) + " option, read with " + reader_name(expected) +
                           " as " + mcv::type_name(expected));
    return opt;
}

long long ranged_option(int optnum, OptType type, long long min, long long max)
{
    const mcv::Option &opt = option_of(optnum, type);
    // Both bounds are included: with min 1 and max 10, 10 passes and 11 throws. The error can use
    // the selected block unchecked, since option_of throws when there is none.
    if (opt.number < min || opt.number > max)
        throw StartupError(mcv::range_fault(blocks().selected->file.name, optnum, opt.number, min, max));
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
    // Compares the pointer with the live set and does not read through it, so a handle that was
    // already closed can be asked about.
    return blk && blocks().live.count(blk);
}

namespace {

const mcv::Text *look_up_text(const msg_block *blk, int msgnum, int language)
{
    if (!block_alive(blk)) return nullptr;
    auto it = blk->file.messages.find(msgnum);
    if (it == blk->file.messages.end()) return nullptr;
    const mcv::Message &msg = it->second;
    if (const mcv::Text *t = msg.find(language_code(language))) return t;
    // front() is read without a check, so a Message must hold at least one text.
    return &msg.texts.front().second;
}

}  // namespace

const mcv::Text *message_text(const msg_block *blk, int msgnum, int language)
{
    auto &memo = blocks().text_memo;
    // Each message starts four slots after the one before: message 10 in language 1 goes to slot
    // 41, and so does message 26 in language 1, as 105 % 64 is 41. The later one replaces the
    // earlier.
    MessagesState::TextMemo &m = memo[static_cast<unsigned>(msgnum * 4 + language) % memo.size()];
    // Different messages can share a slot, so the whole key is compared; a nullptr text marks an
    // unused slot.
    if (m.text != nullptr && m.blk == blk && m.msgnum == msgnum && m.language == language) return m.text;
    const mcv::Text *t = look_up_text(blk, msgnum, language);
    if (t != nullptr) m = {blk, msgnum, language, t};
    return t;
}

int current_language()
{
    return usrptr ? language_of(usrptr) : clingo;
}

}  // namespace detail

namespace {
MessagesState g_state;
}  // namespace

MessagesState &messages_state()
{
    return g_state;
}

void MessagesState::reset()
{
    // Blocks are closed before the table goes. With the codes empty again, the next call of
    // ensure_languages builds the defaults.
    messages_stop();
    language_table = {};
    languages = nullptr;
    nlingo = 0;
    clingo = 0;
}

void messages_start(const HostSettings &settings)
{
    build_languages(settings.languages);
    load_profanity(data_dir() / "profanity.txt");
}

void messages_stop()
{
    // The set holds each open block once, so each is deleted once. The steps below drop what still
    // points to them: the remembered texts, the selection and the stack.
    for (const msg_block *blk : blocks().live) delete blk;
    blocks().live.clear();
    forget_texts();
    blocks().selected = nullptr;
    blocks().previous.clear();
    detail::forget_text_variables();
    detail::reset_output();
}

const std::string &language_code(int index)
{
    static const std::string fallback = "en";
    ensure_languages();
    if (index < 0 || index >= static_cast<int>(language_table().codes.size())) return fallback;
    return language_table().codes[static_cast<std::size_t>(index)];
}

int language_index(std::string_view code)
{
    ensure_languages();
    auto it = std::find(language_table().codes.begin(), language_table().codes.end(), code);
    return it == language_table().codes.end() ? -1 : static_cast<int>(it - language_table().codes.begin());
}

int language_of(const channel_rec *chan)
{
    if (!chan) return clingo;
    ensure_languages();
    const auto index = static_cast<int>(chan->language_index);
    return index >= 0 && index < static_cast<int>(language_table().codes.size()) ? index : 0;
}

msg_block *selected_block()
{
    return blocks().selected;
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
    // Entered before release(), so the block is still freed if the insert throws; a fault in
    // parse_file likewise leaves nothing in the set. The block then lives until clsmsg or
    // messages_stop deletes it. It is not selected here.
    blocks().live.insert(blk.get());
    return blk.release();
}

void setmbk(struct msg_block *blk)
{
    if (!detail::block_alive(blk)) {
        spdlog::error("setmbk: not an open message block; the selection is unchanged");
        return;
    }
    // A full stack drops its oldest entry, so rstmbk can go back at most 32 selections.
    if (blocks().previous.size() == max_selections) blocks().previous.erase(blocks().previous.begin());
    // The former selection is pushed even when it is nullptr, so a matching rstmbk goes back to
    // having none.
    blocks().previous.push_back(blocks().selected);
    blocks().selected = blk;
}

void rstmbk(void)
{
    if (blocks().previous.empty()) return;
    blocks().selected = blocks().previous.back();
    blocks().previous.pop_back();
}

void clsmsg(struct msg_block *blk)
{
    if (!detail::block_alive(blk)) return;
    blocks().live.erase(blk);
    forget_texts();
    if (blocks().selected == blk) blocks().selected = nullptr;
    // The entries are blanked, not removed, so each later rstmbk still undoes its own setmbk.
    // Reaching a blanked one leaves no block selected.
    std::replace(blocks().previous.begin(), blocks().previous.end(), blk, static_cast<msg_block *>(nullptr));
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
    // Each call makes its own copy, which stays after clsmsg. When the vector grows only the
    // unique_ptrs move, so pointers given out earlier remain valid.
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
    if (!blocks().selected) return "";
    // Options are tried first, so a number used by both gives the option's text. Either result
    // points into the block and is valid only until it is closed.
    if (auto it = blocks().selected->file.options.find(num); it != blocks().selected->file.options.end())
        return it->second.text.c_str();
    const mcv::Text *t = detail::message_text(blocks().selected, num, detail::current_language());
    return t ? t->raw.c_str() : "";
}

int msg_has_textvars(int msgnum)
{
    const msg_block *blk = blocks().selected;
    if (!blk) return 0;
    auto it = blk->file.messages.find(msgnum);
    if (it == blk->file.messages.end()) return 0;
    // Looks through the texts of each language, so one translation with a variable is enough,
    // whether or not its routine is registered.
    for (const auto &[code, text] : it->second.texts)
        for (const mcv::Segment &seg : text.segments)
            if (seg.type == mcv::Segment::Type::variable) return 1;
    return 0;
}

int hasmkey(int optnum)
{
    // Runs on every command, long after start-up: a fault here refuses the
    // key and is logged instead of stopping the host.
    if (!blocks().selected) {
        spdlog::error("hasmkey({}): no message file selected; key refused", optnum);
        return 0;
    }
    auto it = blocks().selected->file.options.find(optnum);
    // Checked here because option_of would throw. A text option is accepted as well as a key
    // option.
    if (it == blocks().selected->file.options.end() ||
        (it->second.type != OptType::key && it->second.type != OptType::text)) {
        spdlog::error("{}: hasmkey({}): not a key option; key refused", blocks().selected->file.name, optnum);
        return 0;
    }
    return haskey(it->second.text.c_str()) ? 1 : 0;
}

}  // extern "C"
