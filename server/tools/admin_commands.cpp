/*
 * Carries out the administrator's commands on accounts, classes and keys, and prints what they
 * found or changed. A command opens the account store through a scoped object, works through the
 * host's account functions, and reports a refusal by throwing StartupError. Commands that change
 * something also pass on the name of the operating system user as the actor. Deletion needs the
 * data folder to itself and starts the engine so that the modules take part. Import goes through a
 * fixed order: read the file, check the rows, make a trial run, hash the passwords, then store.
 */
#include "server/graphical/clients.h"
#include "server/tools/admin_commands.h"

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/data_lock.h"
#include "server/common/settings.h"
#include "server/engine/engine.h"
#include "server/session/session.h"
#include "server/text/text.h"
#include "server/tools/csv.h"

namespace karven::host::tools {

namespace {

// Record texts sit in fixed-size arrays. The length is bounded by the array size, so a text that
// fills its array without a NUL is read no further than the array's end.
std::string field(const char *f, std::size_t size)
{
    return std::string(f, strnlen(f, size));
}

// JSON string literal of a text (control bytes escaped; other bytes as they
// are, the texts are printable ASCII).
std::string json(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json(items[i]);
    return out + "]";
}

// `none` stands in for an empty list, so a labelled row still shows a value; user_list passes ""
// instead and leaves its last column blank.
std::string words(const std::vector<std::string> &items, const char *none = "-")
{
    if (items.empty()) return none;
    std::string out;
    for (const std::string &s : items) out += (out.empty() ? "" : " ") + s;
    return out;
}

// Four of the words come from bits of the stored record. The "online:" word comes from the view's
// channel, which is set apart from the record, so an account with no flag bits can still give a
// word here.
std::vector<std::string> flag_words(const AccountView &v)
{
    std::vector<std::string> out;
    const unsigned f = v.rec.account_flags;
    if (f & ACF_SUSPENDED) out.push_back("suspended");
    if (f & ACF_TAGGED) out.push_back("tagged");
    if (f & ACF_PROTECTED) out.push_back("protected");
    if (f & ACF_INVISIBLE) out.push_back("invisible");
    if (v.channel) out.push_back("online:" + std::to_string(*v.channel));
    return out;
}

// The account store of data_dir() open for one command.
class OpenAccounts {
public:
    // The settings are read first because opening the store needs the master key and the class for
    // new users from them. The password cost is set in the same place, so a command that hashes
    // has it in force beforehand.
    OpenAccounts()
    {
        const HostSettings settings = load_settings();
        accounts_open(settings.master_key, settings.new_user_class);
        set_password_cost(settings.password_hash_mib, settings.password_passes);
    }
    // Runs on a throw as well, so a command may refuse at any point after opening without closing
    // the store itself.
    ~OpenAccounts() { accounts_close(); }
    // A copy would close the store a second time when it went out of scope, so copying is ruled
    // out.
    OpenAccounts(const OpenAccounts &) = delete;
    OpenAccounts &operator=(const OpenAccounts &) = delete;
};

// The folder's lock while no server runs (held for the command, so none
// starts under it); nullptr while one runs.
std::unique_ptr<DataFolderLock> lock_unless_running()
{
    return DataFolderLock::try_take(data_dir());
}

// Builds one account's JSON object: the short form for user_list, the full one for user_show.
// "days" is the stored count even where days_text would print "unlimited", so a reader has to look
// at the class to tell the two apart.
std::string account_json(const AccountView &v, bool full)
{
    const account_rec &r = v.rec;
    std::string out =
        "{\"id\":" + json(field(r.user_id, UIDSIZ)) + ",\"class\":" + json(field(r.class_name, KEYSIZ)) +
        ",\"credits\":" + std::to_string(v.paid + v.free) + ",\"paid_credits\":" + std::to_string(v.paid) +
        ",\"free_credits\":" + std::to_string(v.free) + ",\"days\":" + std::to_string(r.days_left) +
        ",\"last_call\":" + json(packed_date_text(r.last_use_date)) + ",\"flags\":" + json_list(flag_words(v));
    // Each added piece begins with a comma because it continues the object opened above; the
    // closing brace is added once, after this block.
    if (full) {
        out +=
            ",\"created\":" + json(packed_date_text(r.created_date)) + ",\"keys\":" + json_list(v.keys) +
            ",\"sex\":" + json(std::string(1, r.sex ? r.sex : '-')) +
            ",\"ansi\":" + (r.ansi_mode == ANSI_ON ? "true" : "false") +
            ",\"seconds_used\":" + std::to_string(r.time_used) + ",\"language\":" + json(v.language) + ",\"address\":" +
            json_list({field(r.address_line_1, 30), field(r.address_line_2, 30), field(r.address_line_3, 30),
                       field(r.address_line_4, 30), field(r.address_line_5, 30)}) +
            ",\"short_line\":" + json(field(r.short_line, sizeof r.short_line)) + ",\"age\":" + std::to_string(r.age) +
            ",\"birth_date\":" + json(field(r.birth_date, sizeof r.birth_date)) +
            ",\"system_type\":" + std::to_string(r.system_type) +
            ",\"screen\":" + json(std::to_string(r.screen_width) + "x" + std::to_string(r.screen_height)) +
            ",\"page_length\":" + std::to_string(r.page_length) + ",\"counter_1\":" + std::to_string(r.counter_1) +
            ",\"counter_2\":" + std::to_string(r.counter_2);
    }
    return out + "}";
}

// Turns a failed audit entry into a result instead of an exception. In user_delete the account is
// already gone at that point, and the caller has to say so rather than report a plain failure.
// Exceptions other than StartupError still pass through.
bool audit_write_quietly(const std::string &what, const std::string &actor)
{
    try {
        audit_tool_action(what, actor);
        return true;
    } catch (const StartupError &) {
        return false;
    }
}

// Joins the changes into one sentence: "a" and "b" for "Class X" print as "Class X: a; b."
void print_changed(const std::string &what, const std::vector<std::string> &changed)
{
    if (changed.empty()) {
        std::printf("%s: nothing to change.\n", what.c_str());
        return;
    }
    std::printf("%s:", what.c_str());
    for (std::size_t i = 0; i < changed.size(); ++i) std::printf("%s %s", i ? ";" : "", changed[i].c_str());
    std::printf(".\n");
}

// ---- passwords -------------------------------------------------------------------

void wipe(std::string &s)
{
    // The bytes are overwritten before clear(), which only resets the length and would leave them
    // in the buffer. sodium_memzero is used because a compiler may drop a plain memset whose
    // result is not read again.
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

// One line of standard input, without its line end; on a terminal the
// typing is not echoed.
std::string read_secret_line(const char *prompt)
{
    // With a pipe or a file as input there is no echo to turn off, so the prompt and the terminal
    // calls are skipped and scripts can feed the password.
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        // The prompt goes to stderr, which keeps it out of a redirected standard output.
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the line break is printed here.
        std::fprintf(stderr, "\n");
    }
    // Tested only after the terminal has its old mode back; throwing earlier would leave the
    // user's shell without echo.
    if (!got) throw StartupError("no password given on standard input");
    // Input with CR LF line ends leaves a '\r' behind, which would otherwise become part of the
    // password. An empty line is returned as it is, and user_passwd leaves judging it to
    // validate_password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks twice only at a terminal, where a typing slip cannot be seen; piped input supplies a single
// line. The second copy is wiped in either case, the first only on a mismatch, since otherwise it
// is the result and the caller has to wipe it.
std::string new_password()
{
    std::string first = read_secret_line("New password: ");
    if (::isatty(STDIN_FILENO)) {
        std::string again = read_secret_line("Type it again: ");
        const bool same = again == first;
        wipe(again);
        if (!same) {
            wipe(first);
            throw StartupError("the two passwords differ; nothing changed");
        }
    }
    return first;
}

// ---- import ---------------------------------------------------------------------

std::string upper(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A row remembers its line in the file because its index does not give it: the header and blank
// lines are not rows, yet they count as lines. Later refusals name this line.
struct ImportRow {
    int line = 0;
    NewAccount account;
};

// Accepts a whole decimal number and nothing after it. errno is cleared first because strtol sets
// it on overflow but does not reset it on success. "12x" fails on the leftover "x", and an empty
// text is refused instead of being read as 0.
long number(const std::string &file, int line, const char *column, const std::string &text)
{
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
        throw StartupError(file + " line " + std::to_string(line) + ": " + column + " \"" + text +
                           "\" is not a whole number");
    return v;
}

// Reads the whole file into rows and throws at the first fault, so the caller gets either a
// complete set or none. Columns may come in any order and only id and password are required. The
// checks here concern form; passwords and account rules are checked later by user_import.
std::vector<ImportRow> read_import(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw StartupError(file + ": cannot be read: " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CsvRecord> records;
    try {
        records = parse_csv(text);
    } catch (const CsvError &e) {
        throw StartupError(file + " line " + std::to_string(e.line) + ": " + e.what());
    }
    if (records.empty()) throw StartupError(file + ": empty; the first line names the columns");
    // The order matters: the numbers given to get() below are positions in this list. A new column
    // belongs at the end, or those numbers have to move with it, and the error text below repeats
    // the names.
    static const std::vector<std::string> known = {"id",   "password", "class", "credits", "free_credits",
                                                   "days", "sex",      "ansi",  "keys"};
    const CsvRecord &header = records.front();
    // Maps a known column to its place in the file, with -1 for one that is absent. A header
    // "password,ID" gives column[0] = 1 and column[1] = 0.
    std::vector<int> column(known.size(), -1);
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name = lower_ascii(header.fields[i]);
        auto it = std::find(known.begin(), known.end(), name);
        if (it == known.end())
            throw StartupError(file + " line " + std::to_string(header.line) + ": unknown column \"" +
                               header.fields[i] +
                               "\" (id, password, class, credits, free_credits, days, sex, ansi, "
                               "keys)");
        auto &slot = column[static_cast<std::size_t>(it - known.begin())];
        if (slot >= 0)
            throw StartupError(file + " line " + std::to_string(header.line) + ": column \"" + name +
                               "\" is named twice");
        slot = static_cast<int>(i);
    }
    if (column[0] < 0 || column[1] < 0)
        throw StartupError(file + " line " + std::to_string(header.line) + ": the columns id and password are needed");

    std::vector<ImportRow> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord &rec = records[r];
        if (rec.fields.size() == 1 && rec.fields[0].empty()) continue;  // a blank line
        // An equal field count is also what keeps the indexing in get() within the record, since
        // the column places were taken from the header.
        if (rec.fields.size() != header.fields.size())
            throw StartupError(file + " line " + std::to_string(rec.line) + ": " + std::to_string(rec.fields.size()) +
                               " fields, the header has " + std::to_string(header.fields.size()));
        // An absent column and an empty field both read as "". For the numbers, days, sex and ansi
        // this leaves the default of NewAccount in place.
        auto get = [&](std::size_t k) {
            return column[k] < 0 ? std::string() : rec.fields[static_cast<std::size_t>(column[k])];
        };
        ImportRow row;
        row.line = rec.line;
        NewAccount &a = row.account;
        a.id = get(0);
        a.password = get(1);
        a.class_name = get(2);
        if (!get(3).empty()) a.paid_credits = number(file, rec.line, "credits", get(3));
        if (!get(4).empty()) a.free_credits = number(file, rec.line, "free_credits", get(4));
        if (!get(5).empty()) {
            // The range is checked while the value is still a signed long; after the cast to
            // unsigned, -1 would be a huge count.
            const long days = number(file, rec.line, "days", get(5));
            if (days < 0 || days > 0xFFFF)
                throw StartupError(file + " line " + std::to_string(rec.line) + ": days " + get(5) +
                                   ": must be 0 to 65535");
            a.days_left = static_cast<unsigned>(days);
        }
        if (!get(6).empty()) {
            if (get(6).size() != 1)
                throw StartupError(file + " line " + std::to_string(rec.line) + ": sex: must be M or F");
            a.sex = get(6)[0];
        }
        const std::string ansi = lower_ascii(get(7));
        if (ansi == "on")
            a.ansi = true;
        else if (!ansi.empty() && ansi != "off")
            throw StartupError(file + " line " + std::to_string(rec.line) + ": ansi \"" + get(7) +
                               "\": must be on or off");
        const std::string keys = get(8);
        // Splits at blanks. find gives npos for the last word, which min turns into the text's
        // length, and at = end + 1 then ends the loop. "AB  cd" cuts at 2, finds an empty piece at
        // 3 that is skipped, and takes 4 to 6, giving AB and CD.
        for (std::size_t at = 0; at < keys.size();) {
            const std::size_t end = std::min(keys.find(' ', at), keys.size());
            if (end > at) a.keys.push_back(upper(keys.substr(at, end - at)));
            at = end + 1;
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw StartupError(file + ": no accounts after the header");
    return rows;
}

// Hashes every password on every core.  Each Argon2id run takes 64 MiB: no
// more run at once than the memory free now holds (the server's own bound,
// password_memory_mib, is for a host that also serves its users).
void hash_all(std::vector<ImportRow> &rows)
{
    // hardware_concurrency may return 0 when the count is unknown, which would leave no thread to
    // do the work.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // The inner division gives the pages one run needs. With 4096-byte pages that is 16384, so
    // 1000000 free pages allow 61 runs. At least one run is allowed however little is free, and
    // one is used when sysconf gives no answer.
    const unsigned by_memory =
        pages > 0 && page > 0 ? static_cast<unsigned>(std::max(1L, pages / (64L * 1024 * 1024 / page))) : 1;
    // More threads than rows would find nothing to do. read_import refuses a file without rows, so
    // the result is at least 1.
    const unsigned threads = std::min({cores, by_memory, static_cast<unsigned>(rows.size())});
    // The shared counter hands a row to exactly one thread, so the threads write to different rows
    // and need no lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; !failed && (i = next++) < rows.size();) {
                try {
                    rows[i].account.password_hash = hash_password(rows[i].account.password);
                } catch (const std::exception &) {
                    // An exception that left the thread function would end the whole process. The
                    // flag carries the failure out instead, and the other threads stop before
                    // taking another row.
                    failed = true;
                }
                wipe(rows[i].account.password);
            }
        });
    }
    // The threads hold references to locals of this function, so they must be joined before it
    // returns or throws.
    for (auto &t : pool) t.join();
    if (failed) throw StartupError("not enough memory to hash the passwords; nothing imported");
}

}  // namespace

// Uses the real user id. An id without an entry in the password database, as can happen in a
// container, gives a text such as "uid 1000", so the actor is not left empty.
std::string os_user()
{
    const uid_t uid = ::getuid();
    if (const passwd *pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// ---- accounts -------------------------------------------------------------------

namespace {

// Days as the module's displays show them: a class without a day limit
// gives unlimited days, whatever the account's count holds.
std::string days_text(const account_rec &r)
{
    // A class that is not found falls back to the account's own count.
    const class_rec *cls = fndcls(r.class_name);
    return cls != nullptr && cls->day_limit == -1 ? "unlimited" : std::to_string(r.days_left);
}

}  // namespace

void user_list(const std::string &class_filter, bool as_json)
{
    OpenAccounts open;
    // Without this check a mistyped class name would look like a class that has no members.
    if (!class_filter.empty() && !class_exists(class_filter))
        throw StartupError("class \"" + class_filter + "\" does not exist");
    const std::vector<AccountView> all = list_accounts(class_filter);
    if (as_json) {
        std::printf("[");
        // The comma comes before every object but the first, and each object has its own line.
        // With no accounts the output is still a valid empty array.
        for (std::size_t i = 0; i < all.size(); ++i)
            std::printf("%s\n%s", i ? "," : "", account_json(all[i], false).c_str());
        std::printf("\n]\n");
        return;
    }
    std::printf("%-29s %-15s %11s %9s %-10s %s\n", "ID", "CLASS", "CREDITS", "DAYS", "LAST CALL", "FLAGS");
    for (const AccountView &v : all)
        std::printf("%-29s %-15s %11ld %9s %-10s %s\n", field(v.rec.user_id, UIDSIZ).c_str(),
                    field(v.rec.class_name, KEYSIZ).c_str(), v.paid + v.free, days_text(v.rec).c_str(),
                    packed_date_text(v.rec.last_use_date).c_str(), words(flag_words(v), "").c_str());
}

void user_show(const std::string &id, bool as_json)
{
    OpenAccounts open;
    const std::optional<AccountView> found = find_account(id);
    if (!found) throw StartupError("account \"" + id + "\" does not exist");
    // v and r refer into `found`, which therefore has to stay alive and unchanged to the end of
    // the function.
    const AccountView &v = *found;
    const account_rec &r = v.rec;
    if (as_json) {
        std::printf("%s\n", account_json(v, true).c_str());
        return;
    }
    auto row = [](const char *name, const std::string &value) { std::printf("%-13s %s\n", name, value.c_str()); };
    row("id", field(r.user_id, UIDSIZ));
    row("class", field(r.class_name, KEYSIZ));
    row("days left", days_text(r));
    row("credits", std::to_string(v.paid + v.free) + " (paid " + std::to_string(v.paid) + ", free " +
                       std::to_string(v.free) + ")");
    row("keys", words(v.keys));
    row("flags", words(flag_words(v)));
    row("created", packed_date_text(r.created_date));
    row("last call", packed_date_text(r.last_use_date));
    row("time used", std::to_string(r.time_used / 60) + " minutes");
    row("sex", std::string(1, r.sex ? r.sex : '-'));
    row("ansi", r.ansi_mode == ANSI_ON ? "on" : "off");
    row("screen", std::to_string(r.screen_width) + "x" + std::to_string(r.screen_height) + ", page length " +
                      std::to_string(r.page_length));
    row("language", v.language.empty() ? "-" : v.language);
    row("age", std::to_string(r.age));
    row("birth date", field(r.birth_date, sizeof r.birth_date));
    row("system type", std::to_string(r.system_type));
    const char *const lines[] = {r.address_line_1, r.address_line_2, r.address_line_3, r.address_line_4,
                                 r.address_line_5};
    for (int i = 0; i < 5; ++i) row(("address " + std::to_string(i + 1)).c_str(), field(lines[i], 30));
    row("short line", field(r.short_line, sizeof r.short_line));
    row("counters", std::to_string(r.counter_1) + " " + std::to_string(r.counter_2));
}

void user_passwd(const std::string &id, const std::string &given)
{
    OpenAccounts open;
    // Checked before the prompt, so nobody types a new password twice for an account that does not
    // exist.
    if (!find_account(id)) throw StartupError("account \"" + id + "\" does not exist");
    std::string password = given.empty() ? new_password() : given;
    // From here to the hash, each way out wipes the local plain password first; the rethrow keeps
    // the original message.
    try {
        validate_password(password);
    } catch (...) {
        wipe(password);
        throw;
    }
    std::string hash;
    try {
        hash = hash_password(password);
    } catch (const std::exception &e) {
        wipe(password);
        throw StartupError(std::string("password not changed: ") + e.what());
    }
    wipe(password);
    change_password(id, hash, os_user());
    std::printf("Password of %s changed.\n", id.c_str());
}

void user_set(const std::string &id, const AccountChange &change)
{
    // The lock is declared before the store, so it is released after the store has closed. A null
    // lock is no error here: it means a server is running, and change_account is told so through
    // its last argument.
    auto lock = lock_unless_running();
    OpenAccounts open;
    const std::vector<std::string> changed = change_account(id, change, os_user(), lock == nullptr);
    print_changed("Account " + id, changed);
}

void user_delete(const std::string &id)
{
    // The modules' deletion routines run here, on their own files: no server
    // may hold them meanwhile.
    DataFolderLock lock(data_dir());
    {
        // This first look refuses the plain cases before any module is loaded. The block ends the
        // store's scope, so it is closed again before the engine starts.
        OpenAccounts open;
        const std::optional<AccountView> found = find_account(id);
        if (!found) throw StartupError("account \"" + id + "\" does not exist");
        const std::string stored_id = field(found->rec.user_id, UIDSIZ);
        if (last_master_key_holder(stored_id))
            throw StartupError(last_master_key_refusal(stored_id, "nothing deleted"));
    }
    // The modules are loaded as the server loads them, before anything is
    // changed: a module that cannot start leaves the account as it was.
    engine_start(load_settings(), session_dialogues(), client_layer());
    // Refusals are collected here instead of thrown, so that the engine is stopped before the
    // error is reported.
    std::string error;
    try {
        // Looked up afresh, because the earlier view was taken before the modules started and the
        // record stored below must be the current one.
        const std::optional<AccountView> found = find_account(id);
        account_rec rec = found ? found->rec : account_rec{};
        const std::string stored_id = field(rec.user_id, UIDSIZ);
        // This has to be the first test: without an account, rec is blank and stored_id is empty.
        if (!found) {
            error = "account \"" + id + "\" does not exist";
        } else if (rec.account_flags & ACF_PROTECTED) {
            error = "account \"" + stored_id + "\" is protected; nothing deleted";
        } else {
            // Tagged first: a deletion cut short is finished by the next
            // daily cleanup.
            rec.account_flags |= ACF_TAGGED;
            if (!store_account(rec))
                error = "account \"" + stored_id + "\" could not be tagged; nothing deleted";
            else if (!delete_account_with_records(stored_id))
                error = "account \"" + stored_id +
                        "\" not deleted: its records were not all removed; it stays tagged and the next daily "
                        "cleanup deletes it";
            else if (!audit_write_quietly("Account [" + stored_id + "] deleted", os_user()))
                error = "account \"" + stored_id + "\" deleted, but its audit entry was not stored";
        }
    } catch (...) {
        // Covers exceptions from the calls above, which would otherwise leave the engine running
        // on the way out.
        engine_stop();
        throw;
    }
    engine_stop();
    if (!error.empty()) throw StartupError(error);
    std::printf("Account %s deleted.\n", id.c_str());
}

// Until the final import_accounts call nothing is kept, so any earlier refusal leaves the accounts
// as they were. The file is read before the store is opened, so a malformed one fails without
// touching it.
void user_import(const std::string &file)
{
    std::vector<ImportRow> rows = read_import(file);
    OpenAccounts open;
    // Builds the error but does not throw it; the callers do. The index works for both vectors,
    // since accounts is filled from rows in the same order, and this lets a fault from
    // import_accounts name a line of the file.
    auto refuse = [&](std::size_t index, const std::string &why) {
        return StartupError(file + " line " + std::to_string(rows[index].line) + ": " + why + "; nothing imported");
    };
    // Every row is checked before any password is hashed, so a fault in the
    // last row costs no minute of hashing.  The trial is rolled back.
    std::vector<NewAccount> accounts;
    accounts.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        try {
            validate_password(rows[i].account.password);
        } catch (const StartupError &e) {
            throw refuse(i, e.what());
        }
        accounts.push_back(rows[i].account);
    }
    try {
        import_accounts(accounts, file, os_user(), true);
    } catch (const ImportFault &e) {
        throw refuse(e.index, e.what());
    }
    // The trial was the last use of these copies. The ones in rows are still needed and are wiped
    // by the hashing threads, row by row.
    for (NewAccount &a : accounts) wipe(a.password);
    hash_all(rows);
    // Pairs hash and account by index, so neither vector may be sorted or shortened between the
    // trial and this point.
    for (std::size_t i = 0; i < rows.size(); ++i) accounts[i].password_hash = std::move(rows[i].account.password_hash);
    try {
        import_accounts(accounts, file, os_user());
    } catch (const ImportFault &e) {  // an id taken since the trial
        throw refuse(e.index, e.what());
    }
    std::printf("%zu accounts imported.\n", accounts.size());
}

// ---- classes and keys ------------------------------------------------------------------

namespace {

// Any negative limit means there is none; 0 is a real limit and prints as 0.
std::string limit_text(long value)
{
    return value < 0 ? "unlimited" : std::to_string(value);
}

}  // namespace

void class_list()
{
    OpenAccounts open;
    std::printf("%-15s %7s %9s %9s %9s %11s %5s %-15s %s\n", "CLASS", "MEMBERS", "FIRST", "SECOND", "DAY LIMIT",
                "CREDIT LIM", "FLAGS", "NEXT CLASS", "KEYS");
    for (const ClassView &v : list_classes()) {
        const class_rec &r = v.rec;
        std::printf("%-15s %7ld %9s %9s %9s %11s %5u %-15s %s\n", field(r.name, KEYSIZ).c_str(), v.members,
                    limit_text(r.first_minute_limit).c_str(), limit_text(r.second_minute_limit).c_str(),
                    limit_text(r.day_limit).c_str(), limit_text(r.credit_limit).c_str(), r.class_flags,
                    v.next_class.empty() ? "-" : v.next_class.c_str(), words(v.keys).c_str());
    }
}

void class_show(const std::string &name)
{
    OpenAccounts open;
    const std::optional<ClassView> found = find_class(name);
    if (!found) throw StartupError("class \"" + name + "\" does not exist");
    const class_rec &r = found->rec;
    auto row = [](const char *label, const std::string &value) { std::printf("%-20s %s\n", label, value.c_str()); };
    row("class", field(r.name, KEYSIZ));
    row("description", field(r.description, sizeof r.description));
    row("members", std::to_string(found->members));
    row("first minute limit", limit_text(r.first_minute_limit));
    row("second minute limit", limit_text(r.second_minute_limit));
    row("day limit", limit_text(r.day_limit));
    row("credit limit", limit_text(r.credit_limit));
    row("flags", std::to_string(r.class_flags));
    row("keys", words(found->keys));
    row("next class", found->next_class.empty() ? "-" : found->next_class);
}

void class_change(const std::string &name, const ClassChange &change, bool create)
{
    OpenAccounts open;
    // The same call serves for creating and changing; `create` tells them apart. If it reports no
    // changes, print_changed says that there was nothing to change.
    const std::vector<std::string> changed = karven::host::change_class(name, change, create, os_user());
    print_changed("Class " + name, changed);
}

void key_list()
{
    OpenAccounts open;
    // One holder a line, the id last and whole: ids may hold blanks and
    // commas, and a script reads the line back as key, kind and the rest.
    std::printf("%-15s %-7s %s\n", "KEY", "HOLDER", "NAME");
    // A key held by one class and two accounts gives three lines, classes first; an entry with no
    // holders prints none.
    for (const KeyHolders &k : list_keys()) {
        for (const std::string &c : k.classes) std::printf("%-15s %-7s %s\n", k.key.c_str(), "class", c.c_str());
        for (const std::string &a : k.accounts) std::printf("%-15s %-7s %s\n", k.key.c_str(), "account", a.c_str());
    }
}

}  // namespace karven::host::tools
