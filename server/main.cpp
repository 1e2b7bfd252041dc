// karven-host: the command line of the host (init, run, user, class, key,
// audit, snapshot, backup, restore).  Every failure is one line on standard
// error and exit status 1.
#include <CLI/CLI.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/common/data_lock.h"
#include "server/common/settings.h"
#include "server/transports/address.h"
#include "server/transports/host_server.h"
#include "server/transports/ssh_server.h"
#include "server/tools/admin_commands.h"
#include "server/tools/backup.h"
#include "server/tools/snapshot.h"

namespace fs = std::filesystem;
using namespace karven::host;
namespace tools = karven::host::tools;

namespace {

// Parses the command line into one Options object and runs the work function of the chosen
// subcommand from its CLI11 callback. Most tools first pass through need_data_folder, which turns
// away the source tree and a folder without host.db before set_data_dir makes the folder current.
// init and run can also create a folder, and run puts that off to a step it hands to run_host.
// Work functions return the exit status and report failure by throwing, so the handlers at the end
// of main turn an exception into the one error line and status 1.
bool has_data_folder(const fs::path &dir)
{
    return fs::exists(dir / "host.db");
}

// The flush matters for run, where the process goes on serving: with standard output on a pipe or
// file, the two lines could otherwise sit in the buffer.
void print_sysop_password(const std::string &password)
{
    std::printf("Sysop password: %s\n", password.c_str());
    std::printf("It is shown only this once; change it after the first logon.\n");
    std::fflush(stdout);
}

// The shipped defaults of the source tree (data/) hold these; a data folder
// never does.  Writing host.db and the host's private key there would put
// them in the way of `git add`.
bool is_source_folder(const fs::path &dir)
{
    // With an error_code, a folder that does not exist yet gives false instead of an exception,
    // which is the normal case for init.
    std::error_code ec;
    return fs::is_directory(dir / "KARVEN1.MCV.d", ec);
}

// Has to come before the caller writes anything; do_init, do_run and need_data_folder call it as
// their first check on the folder.
void refuse_source_folder(const fs::path &dir)
{
    if (is_source_folder(dir))
        throw StartupError("folder " + dir.string() +
                           " holds the shipped defaults of the source tree, not a data folder: name another one "
                           "with --data or KARVEN_DATA");
}

// Commands other than init and run work on an existing folder only.
void need_data_folder(const fs::path &dir)
{
    // The source folder is ruled out first, since it has no host.db either and would otherwise
    // draw the advice to run init on it.
    refuse_source_folder(dir);
    if (!has_data_folder(dir))
        throw StartupError("data folder " + dir.string() + ": no host.db (create it with `karven-host init --data " +
                           dir.string() + "`)");
    // Set after both checks, so a refused folder does not become the current one. Calls such as
    // load_settings come after this.
    set_data_dir(dir);
}

// Where this binary keeps its data when KARVEN_DATA is not set: run-data/
// of the source tree for the binary of the build tree (where scripts/run
// keeps it), the system's place for an installed one.  Never ./data, which
// in the repository is the shipped defaults.
std::string built_in_data_folder()
{
    // Failure of either filesystem call lands in ec rather than in an exception, and leads to the
    // installed location.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // equivalent compares the directories themselves and not their spelling, so a build tree
    // reached through a symbolic link still matches. On a machine without the build directory the
    // comparison fails, gives false, and the installed path is returned.
    if (!ec && fs::equivalent(exe.parent_path(), KARVEN_BUILD_BINDIR, ec)) return KARVEN_BUILD_DATA_DIR;
    return KARVEN_INSTALLED_DATA_DIR;
}

// An empty KARVEN_DATA counts as unset, so `KARVEN_DATA= karven-host run` uses the built-in folder
// instead of an empty path.
std::string default_data_folder()
{
    const char *env = std::getenv("KARVEN_DATA");
    return env != nullptr && *env != '\0' ? env : built_in_data_folder();
}

// One object serves all subcommands. Fields such as target, file, keys and password are bound by
// several of them, which works because one command line runs a single subcommand. A new option
// that shares a field must suit every work function that reads it.
struct Options {
    // Evaluated when main constructs Options, so the environment is read before parsing and --data
    // then overwrites the result.
    std::string data = default_data_folder();
    std::string sysop_password;
    std::string telnet, web, ssh;
    // 0 means the option was not given; the range check on --channels starts at 1, so it cannot be
    // typed.
    int channels = 0;
    std::string id, password, class_name, sex = "M", ansi = "off";
    std::vector<std::string> keys;
    long credits = 0;
    // user list|show|passwd|set|delete|import, class, key, backup, restore
    std::string target, class_filter, file;
    bool json = false;
    AccountChange change;
    // Two flags and not one, because giving neither has to leave the account's suspension alone.
    bool suspend = false, unsuspend = false;
    std::vector<std::string> remove_keys;
    ClassChange class_change;
};

int do_init(const Options &o)
{
    // Refused before the first write. The host key follows initialise_data_folder, which sets up
    // the folder the key is kept in.
    refuse_source_folder(o.data);
    std::string password = initialise_data_folder(o.data, o.sysop_password);
    transports::ensure_host_key(o.data);
    std::printf("Data folder %s created.\n", o.data.c_str());
    // The returned password is shown when it was generated; an operator who passed
    // --sysop-password knows it already, and it stays out of the output.
    if (o.sysop_password.empty()) print_sysop_password(password);
    return 0;
}

// Under systemd with the journal as standard output (JOURNAL_STREAM set):
// the journal stamps each line itself and takes its priority from a
// leading "<N>", so the log lines carry that instead of a time and a level.
class JournalPriority : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &dest) override
    {
        // Indexed by spdlog's numeric level: trace and debug give <7>, info <6>, warn <4>, err
        // <3>, critical <2>, and the last entry stands for off. The order must follow spdlog's
        // enum.
        static constexpr const char *priority[] = {"<7>", "<7>", "<6>", "<4>", "<3>", "<2>", "<6>"};
        const auto level = static_cast<std::size_t>(msg.level);
        // A level beyond the table falls back to index 2, the entry for info, instead of reading
        // past the end.
        const char *p = priority[level < std::size(priority) ? level : 2];
        // Each entry is exactly three characters, so the length is fixed and the closing NUL is
        // left out. An entry such as "<10>" would be cut short.
        dest.append(p, p + 3);
    }
    // spdlog copies formatters, and a pattern formatter clones its custom flags along with itself;
    // each copy needs its own object.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<JournalPriority>(); }
};

void log_for_the_journal()
{
    // Unset or empty leaves spdlog's usual format in place, as on a terminal.
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0') return;
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be registered before set_pattern, which compiles the pattern and looks up '*'
    // at that moment. A warning "disk full" then comes out as "<4>disk full".
    formatter->add_flag<JournalPriority>('*').set_pattern("%*%v");
    spdlog::set_formatter(std::move(formatter));
}

// Every argument is checked and every listener bound before the data folder
// is created or written; the lock keeps a second server off the folder for
// as long as this one runs.
int do_run(const Options &o)
{
    log_for_the_journal();
    refuse_source_folder(o.data);
    // Taken once and kept: the later steps ask this value and not the disk, where host.db appears
    // during start-up of a new folder.
    const bool exists = has_data_folder(o.data);
    // A password for a new folder is checked here, so a bad one fails before anything is created.
    // With an existing folder the option has no effect.
    if (!exists && !o.sysop_password.empty()) validate_password(o.sysop_password);
    // Optional because the lock is taken at one of two moments: here for an existing folder, in
    // before_engine for a new one. It lives in this function's frame and so is held until run_host
    // has returned.
    std::optional<DataFolderLock> lock;
    HostSettings settings;
    if (exists) {
        // Locked before the settings are read, so they are loaded with the folder already claimed.
        lock.emplace(o.data);
        set_data_dir(o.data);
        settings = load_settings();
    } else {
        // With no folder there is nothing to load yet; the built-in settings supply the addresses
        // to check and bind.
        settings = embedded_settings();
    }
    // An empty string means the option was not given and keeps the loaded value. These overrides
    // change the settings of this run and are not saved here.
    if (!o.telnet.empty()) settings.telnet = o.telnet;
    if (!o.web.empty()) settings.web = o.web;
    if (!o.ssh.empty()) settings.ssh = o.ssh;
    if (o.channels > 0) settings.channels = o.channels;
    int listening = 0;
    // The pairs hold pointers, so a change made through address reaches settings itself and not a
    // copy.
    for (auto [address, name] :
         {std::pair{&settings.telnet, "telnet"}, {&settings.web, "web"}, {&settings.ssh, "ssh"}}) {
        // Whatever spelling listener_is_off accepts is replaced by the one constant, so the code
        // that receives settings sees a single form.
        if (listener_is_off(*address)) {
            *address = listener_off;
            continue;
        }
        // The result is dropped; the call is made for its check, and name lets the complaint say
        // which listener is meant.
        transports::parse_listen_address(*address, name);
        ++listening;
    }
    // With `--telnet off --web off --ssh off` the loop continues three times, listening stays 0
    // and the start ends here. With one address left it is 1 and the run goes on.
    if (listening == 0) throw StartupError("telnet, web and ssh are all off: at least one must listen");

    std::string password;
    transports::RunSteps steps;
    // Both steps capture locals by reference, which holds because run_host is called from this
    // same frame. The order inside counts: the folder must exist to be locked, and it is locked
    // before it is filled, so two first starts cannot both initialise it.
    steps.before_engine = [&] {
        if (exists) return;
        std::error_code ec;
        fs::create_directories(o.data, ec);
        if (ec) throw StartupError("data folder " + o.data + ": " + ec.message());
        lock.emplace(o.data);
        password = initialise_data_folder(o.data, o.sysop_password);
        std::printf("Data folder %s created.\n", o.data.c_str());
        // Comes last, once the folder has its contents; for an existing folder the same call was
        // made before load_settings.
        set_data_dir(o.data);
    };
    // Last of the start-up output, where the operator sees it.
    steps.started = [&] {
        // password is filled by before_engine, so this step has to run after it. For an existing
        // folder or a given password there is nothing to show.
        if (!exists && o.sysop_password.empty()) print_sysop_password(password);
    };
    // The status of run_host becomes the exit status of the process.
    return transports::run_host(settings, steps);
}

int do_user_add(const Options &o)
{
    need_data_folder(o.data);
    HostSettings settings = load_settings();
    // Opening the accounts needs the master key from the settings, and those need the current
    // folder: need_data_folder, load_settings and accounts_open keep this order.
    accounts_open(settings.master_key, settings.new_user_class);
    NewAccount account;
    account.id = o.id;
    account.password = o.password;
    account.class_name = o.class_name;
    account.keys = o.keys;
    account.paid_credits = o.credits;
    // sex is never empty: it defaults to "M" and the option admits M or F in either case, so "f"
    // becomes 'F'. The cast keeps toupper within its defined range.
    account.sex = static_cast<char>(std::toupper(static_cast<unsigned char>(o.sex[0])));
    account.ansi = sameas(o.ansi.c_str(), "on") != 0;  // --ansi takes ON as well
    // The accounts are closed on both paths; the rethrow then carries the reason to main, and the
    // success line below is not printed.
    try {
        add_account(account);
    } catch (...) {
        accounts_close();
        throw;
    }
    accounts_close();
    std::printf("Account %s added.\n", o.id.c_str());
    return 0;
}

int do_snapshot(const Options &o)
{
    need_data_folder(o.data);
    // The running module reads the snapshot file; a server's own figures
    // would also move under the one taken.
    DataFolderLock lock(o.data);
    write_snapshot();
    std::printf("Statistics snapshot written.\n");
    return 0;
}

void quiet_log()
{
    spdlog::set_level(spdlog::level::off);
}

// The tools speak for themselves: one line of result, or the one-line error.
void open_for_tool(const Options &o)
{
    // Errors reach the user as exceptions printed by main, not through the log, so turning logging
    // off afterwards hides none of them.
    need_data_folder(o.data);
    quiet_log();
}

int do_user_set(const Options &o)
{
    // Checked before the folder is opened, so the contradiction is reported whatever state the
    // folder is in.
    if (o.suspend && o.unsuspend) throw StartupError("--suspend and --unsuspend exclude each other");
    open_for_tool(o);
    // Works on a copy, since the options are const. The parser has already written the given
    // fields into o.change; the suspension and the keys are held apart in Options and are merged
    // in here.
    AccountChange change = o.change;
    if (o.suspend) change.suspended = true;
    if (o.unsuspend) change.suspended = false;
    change.add_keys = o.keys;
    change.remove_keys = o.remove_keys;
    tools::user_set(o.target, change);
    return 0;
}

int do_class_change(const Options &o, bool create)
{
    // Shared by `class add` and `class set`, which differ in create alone.
    open_for_tool(o);
    ClassChange change = o.class_change;
    change.add_keys = o.keys;
    change.remove_keys = o.remove_keys;
    tools::class_change(o.target, change, create);
    return 0;
}

int do_backup(const Options &o)
{
    // Takes no DataFolderLock here, in keeping with a backup that may be made while the server
    // runs. The count is printed after the call, so a failure leaves no success line.
    const int files = tools::backup_data_folder(o.data, o.file);
    std::printf("Backup of %s written to %s (%d files).\n", o.data.c_str(), o.file.c_str(), files);
    return 0;
}

int do_restore(const Options &o)
{
    const int files = tools::restore_data_folder(o.file, o.data);
    std::printf("Restored %d files into %s.\n", files, o.data.c_str());
    return 0;
}

int do_audit(const Options &o)
{
    need_data_folder(o.data);
    HostSettings settings = load_settings();
    accounts_open(settings.master_key, settings.new_user_class);
    // The rows are read into memory in full, so the accounts can be closed before the printing
    // starts.
    std::vector<AuditRow> rows = audit_read();
    accounts_close();
    for (const auto &row : rows) std::printf("%s  %s  %s\n", row.time.c_str(), row.caption.c_str(), row.detail.c_str());
    return 0;
}

// The word where a subcommand was due that names none ("" when the fault is
// another): CLI11 only says that one is required.
std::string unknown_subcommand(const CLI::App &app)
{
    // Follows the subcommands that were recognised down to the deepest one. For `karven-host user
    // lst` that is user, and "lst" is among its remaining words.
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    // A command that needs no subcommand cannot lack one: `user set` without an id stops here with
    // "", and main prints CLI11's own message instead.
    if (at->get_require_subcommand_min() == 0) return {};
    // Words starting with '-' are skipped as options, so the first plain word is the one reported.
    for (const std::string &word : at->remaining())
        if (!word.empty() && word[0] != '-') return word;
    return {};
}

}  // namespace

int main(int argc, char **argv)
{
    // The data folder holds password hashes and private records: whatever
    // the host or a module creates there is its owner's alone (files 0600,
    // folders 0700).
    ::umask(077);
    Options o;
    // Starts as failure; a callback that returns replaces it with its own status.
    int status = 1;
    CLI::App app{"KARVEN host: a multi-user bulletin-board server"};
    // Exactly one is required. The same call on user, class and key also gives unknown_subcommand
    // the non-zero minimum by which it recognises a missing word.
    app.require_subcommand(1);

    // Each subcommand runs its work from its callback, once the whole
    // command line is parsed and checked.
    auto does = [&](CLI::App *cmd, int (*work)(const Options &)) {
        // o and status are captured by reference and outlive the parse. work is copied, because it
        // is a parameter gone by the time the callback runs. Being a plain function pointer, it
        // takes named functions and lambdas without captures, so those must get their data from
        // the Options argument.
        cmd->callback([&o, &status, work] { status = work(o); });
        return cmd;
    };
    // Built at start-up, so --help shows the folder this very binary would use.
    const std::string data_help = "data folder (default: $KARVEN_DATA, else " + built_in_data_folder() + ")";
    auto data_option = [&](CLI::App *cmd) { cmd->add_option("--data", o.data, data_help); };
    // check tests the value without rewriting it: "ON" passes and stays "ON", so whoever reads it
    // must ignore case too.
    auto on_off = [](CLI::Option *option) {
        return option->check(CLI::IsMember({"on", "off"}, CLI::ignore_case))->option_text("on|off");
    };

    auto *init = does(app.add_subcommand("init", "create a data folder with the defaults"), do_init);
    data_option(init);
    init->add_option("--sysop-password", o.sysop_password, "the Sysop's password (else generated)");

    auto *run = does(app.add_subcommand("run", "run the host (creating the data folder when missing)"), do_run);
    data_option(run);
    run->add_option("--sysop-password", o.sysop_password, "the Sysop's password if the folder is created");
    run->add_option("--telnet", o.telnet, "telnet address HOST:PORT, or off (default 127.0.0.1:2323)");
    run->add_option("--web", o.web, "web address HOST:PORT, or off (default 127.0.0.1:8080)");
    run->add_option("--ssh", o.ssh, "SSH address HOST:PORT, or off (default 127.0.0.1:2222)");
    run->add_option("--channels", o.channels, "number of channels (default 64)")->check(CLI::Range(1, max_channels));

    auto *user = app.add_subcommand("user", "accounts");
    user->require_subcommand(1);
    auto *user_add = does(user->add_subcommand("add", "add an account"), do_user_add);
    data_option(user_add);
    user_add->add_option("--id", o.id, "user id (1 to 29 characters)")->required();
    user_add->add_option("--password", o.password, "password (3 to 9 characters)")->required();
    user_add->add_option("--class", o.class_name, "class (default: the class for new users)");
    user_add->add_option("--key", o.keys, "a key the user holds (repeatable)");
    user_add->add_option("--credits", o.credits, "paid credits to start with (0 to 2147483647)");
    user_add->add_option("--sex", o.sex, "M or F")
        ->check(CLI::IsMember({"M", "F"}, CLI::ignore_case))
        ->option_text("M|F");
    on_off(user_add->add_option("--ansi", o.ansi, "ANSI graphics"));

    auto *user_list = does(user->add_subcommand("list", "list the accounts"), [](const Options &opt) {
        open_for_tool(opt);
        tools::user_list(opt.class_filter, opt.json);
        return 0;
    });
    data_option(user_list);
    user_list->add_option("--class", o.class_filter, "only the accounts of this class");
    user_list->add_flag("--json", o.json, "one JSON array");

    auto *user_show = does(user->add_subcommand("show", "every field of an account (never its password hash)"),
                           [](const Options &opt) {
                               open_for_tool(opt);
                               tools::user_show(opt.target, opt.json);
                               return 0;
                           });
    data_option(user_show);
    user_show->add_option("id", o.target, "user id")->required();
    user_show->add_flag("--json", o.json, "one JSON object");

    auto *user_passwd =
        does(user->add_subcommand(
                 "passwd", "set an account's password, read from standard input (on a terminal: asked with no echo)"),
             [](const Options &opt) {
                 open_for_tool(opt);
                 tools::user_passwd(opt.target, opt.password);
                 return 0;
             });
    data_option(user_passwd);
    user_passwd->add_option("id", o.target, "user id")->required();
    user_passwd->add_option("--password", o.password,
                            "for scripts only: the password on the command line, where ps shows it");

    auto *user_set = does(user->add_subcommand("set", "change an account"), do_user_set);
    data_option(user_set);
    user_set->add_option("id", o.target, "user id")->required();
    // From here on values go straight into o.change. CLI11 writes a field when its option is
    // given, so `--days 30` sets days_left and the other fields keep their defaults.
    user_set->add_option("--class", o.change.class_name, "move the account into this class");
    user_set->add_option("--credits", o.change.paid_credits, "the paid credits it has");
    user_set->add_option("--free-credits", o.change.free_credits, "the free credits it has");
    user_set->add_option("--days", o.change.days_left, "days left in its class (0 to 65535)");
    user_set->add_option("--key", o.keys, "give a key (repeatable)");
    user_set->add_option("--remove-key", o.remove_keys, "take a key away (repeatable)");
    user_set->add_flag("--suspend", o.suspend, "suspend the account (it cannot log on)");
    user_set->add_flag("--unsuspend", o.unsuspend, "reinstate a suspended account");
    user_set->add_option("--sex", o.change.sex, "M or F")
        ->transform([](std::string v) {
            // Turns "m" into "M". A longer value is passed on unchanged.
            if (v.size() == 1) v[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
            return v;
        })
        ->option_text("M|F");
    // Unlike check, transform rewrites the value, and the order of the two parts matters: "ON"
    // first becomes "on", which the second part maps to "1" for the conversion to the field's
    // type.
    user_set->add_option("--ansi", o.change.ansi, "ANSI graphics")
        ->transform(CLI::IsMember({"on", "off"}, CLI::ignore_case) | CLI::Transformer({{"on", "1"}, {"off", "0"}}))
        ->option_text("on|off");

    auto *user_delete =
        does(user->add_subcommand("delete",
                                  "delete an account with its records, as the daily cleanup does (server stopped)"),
             [](const Options &opt) {
                 open_for_tool(opt);
                 tools::user_delete(opt.target);
                 return 0;
             });
    data_option(user_delete);
    user_delete->add_option("id", o.target, "user id")->required();

    auto *user_import =
        does(user->add_subcommand("import", "add the accounts of a CSV file (all or none)"), [](const Options &opt) {
            open_for_tool(opt);
            tools::user_import(opt.file);
            return 0;
        });
    data_option(user_import);
    user_import->add_option("file", o.file, "CSV file with a header row")->required();

    auto *cls = app.add_subcommand("class", "classes");
    cls->require_subcommand(1);
    auto *class_list = does(cls->add_subcommand("list", "list the classes"), [](const Options &opt) {
        open_for_tool(opt);
        tools::class_list();
        return 0;
    });
    data_option(class_list);
    auto *class_show = does(cls->add_subcommand("show", "every field of a class"), [](const Options &opt) {
        open_for_tool(opt);
        tools::class_show(opt.target);
        return 0;
    });
    data_option(class_show);
    class_show->add_option("name", o.target, "class name")->required();
    // add and set take the same options into the same fields; the callbacks attached below supply
    // the difference.
    auto class_fields = [&](CLI::App *cmd) {
        data_option(cmd);
        cmd->add_option("name", o.target, "class name (1 to 15 characters, no blanks)")->required();
        cmd->add_option("--description", o.class_change.description, "what the class is (at most 63 characters)");
        cmd->add_option("--first-limit", o.class_change.first_minute_limit, "first minute limit (-1 = unlimited)");
        cmd->add_option("--second-limit", o.class_change.second_minute_limit, "second minute limit (-1 = unlimited)");
        cmd->add_option("--day-limit", o.class_change.day_limit, "day limit (-1 = unlimited)");
        cmd->add_option("--credit-limit", o.class_change.credit_limit, "credit limit (-1 = unlimited)");
        cmd->add_option("--flags", o.class_change.class_flags, "class flags, 0 to 255 (1 = no time limits or charges, 16 = the class flag 0x10)");
        cmd->add_option("--key", o.keys, "a key every member holds (repeatable)");
        cmd->add_option("--remove-key", o.remove_keys, "take a key from the class (repeatable)");
        cmd->add_option("--next-class", o.class_change.next_class,
                        "the class that follows when the days run out (\"\" = none)");
    };
    class_fields(
        does(cls->add_subcommand("add", "add a class"), [](const Options &opt) { return do_class_change(opt, true); }));
    class_fields(does(cls->add_subcommand("set", "change a class"),
                      [](const Options &opt) { return do_class_change(opt, false); }));

    auto *key = app.add_subcommand("key", "keys");
    key->require_subcommand(1);
    data_option(does(key->add_subcommand("list", "every key an account or a class holds, one holder a line"),
                     [](const Options &opt) {
                         open_for_tool(opt);
                         tools::key_list();
                         return 0;
                     }));

    auto *backup =
        does(app.add_subcommand("backup", "the data folder in one file, also while the server runs"), do_backup);
    data_option(backup);
    backup->add_option("--to", o.file, "the backup file to write (must not exist)")->required();

    auto *restore = does(app.add_subcommand("restore", "a backup into a new data folder"), do_restore);
    restore->add_option("--from", o.file, "the backup file")->required();
    // Declared directly and not through data_option, because here it is required: a forgotten
    // --data must not send the restored files to the default folder.
    restore->add_option("--data", o.data, "the new data folder (must not exist or be empty)")->required();

    data_option(does(app.add_subcommand("audit", "list the audit trail, oldest first"), do_audit));
    data_option(does(app.add_subcommand("snapshot", "write the statistics snapshot of a stopped host"), do_snapshot));

    // The work runs inside parse, so these handlers catch its exceptions as well as faults in the
    // command line.
    try {
        app.parse(argc, argv);
        return status;
    } catch (const CLI::CallForHelp &e) {
        // Help requests derive from ParseError and so must be caught before it. exit prints the
        // help text and gives status 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A mistyped subcommand is named outright; for other faults the result is empty and
        // CLI11's message is used.
        const std::string unknown = unknown_subcommand(app);
        if (!unknown.empty())
            std::cerr << "karven-host: unknown subcommand \"" << unknown << "\" (see --help)\n";
        else
            std::cerr << "karven-host: " << e.what() << " (see --help)\n";
    } catch (const std::exception &e) {  // StartupError and the library's own
        std::cerr << "karven-host: " << e.what() << "\n";
    }
    return 1;
}
