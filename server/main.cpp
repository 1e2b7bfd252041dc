// karven-host: the command line of the host (init, run, user add, audit,
// snapshot).  Every failure is one line on standard error and exit status 1.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/services.h"
#include "server/accounts/accounts.h"
#include "server/common/common.h"
#include "server/common/data_lock.h"
#include "server/common/settings.h"
#include "server/net/address.h"
#include "server/net/host_server.h"
#include "server/tools/snapshot.h"

namespace fs = std::filesystem;
using namespace karven::host;

namespace {

bool has_data_folder(const fs::path &dir)
{
    return fs::exists(dir / "host.db");
}

void print_sysop_password(const std::string &password)
{
    std::printf("Sysop password: %s\n", password.c_str());
    std::printf("It is shown only this once; change it after the first logon.\n");
    std::fflush(stdout);
}

// Commands other than init and run work on an existing folder only.
void need_data_folder(const fs::path &dir)
{
    if (!has_data_folder(dir))
        throw StartupError("data folder " + dir.string() + ": no host.db (create it with `karven-host init --data " +
                           dir.string() + "`)");
    set_data_dir(dir);
}

// $KARVEN_DATA, else ./data.
std::string default_data_folder()
{
    const char *env = std::getenv("KARVEN_DATA");
    return env != nullptr && *env != '\0' ? env : "data";
}

struct Options {
    std::string data = default_data_folder();
    std::string sysop_password;
    std::string telnet, web;
    int channels = 0;
    std::string id, password, class_name, sex = "M", ansi = "off";
    std::vector<std::string> keys;
    long credits = 0;
};

int do_init(const Options &o)
{
    std::string password = initialise_data_folder(o.data, o.sysop_password);
    std::printf("Data folder %s created.\n", o.data.c_str());
    if (o.sysop_password.empty()) print_sysop_password(password);
    return 0;
}

// Every argument is checked and every listener bound before the data folder
// is created or written; the lock keeps a second server off the folder for
// as long as this one runs.
int do_run(const Options &o)
{
    const bool exists = has_data_folder(o.data);
    if (!exists && !o.sysop_password.empty()) validate_password(o.sysop_password);
    std::optional<DataFolderLock> lock;
    HostSettings settings;
    if (exists) {
        lock.emplace(o.data);
        set_data_dir(o.data);
        settings = load_settings();
    } else {
        settings = embedded_settings();
    }
    if (!o.telnet.empty()) settings.telnet = o.telnet;
    if (!o.web.empty()) settings.web = o.web;
    if (o.channels > 0) settings.channels = o.channels;
    net::parse_listen_address(settings.telnet, "telnet");
    net::parse_listen_address(settings.web, "web");

    std::string password;
    net::RunSteps steps;
    steps.before_engine = [&] {
        if (exists) return;
        std::error_code ec;
        fs::create_directories(o.data, ec);
        if (ec) throw StartupError("data folder " + o.data + ": " + ec.message());
        lock.emplace(o.data);
        password = initialise_data_folder(o.data, o.sysop_password);
        std::printf("Data folder %s created.\n", o.data.c_str());
        set_data_dir(o.data);
    };
    // Last of the start-up output, where the operator sees it.
    steps.started = [&] {
        if (!exists && o.sysop_password.empty()) print_sysop_password(password);
    };
    return net::run_host(settings, steps);
}

int do_user_add(const Options &o)
{
    need_data_folder(o.data);
    HostSettings settings = load_settings();
    accounts_open(settings.master_key, settings.new_user_class);
    NewAccount account;
    account.id = o.id;
    account.password = o.password;
    account.class_name = o.class_name;
    account.keys = o.keys;
    account.paid_credits = o.credits;
    account.sex = static_cast<char>(std::toupper(static_cast<unsigned char>(o.sex[0])));
    account.ansi = sameas(o.ansi.c_str(), "on") != 0;  // --ansi takes ON as well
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

int do_audit(const Options &o)
{
    need_data_folder(o.data);
    HostSettings settings = load_settings();
    accounts_open(settings.master_key, settings.new_user_class);
    std::vector<AuditRow> rows = audit_read();
    accounts_close();
    for (const auto &row : rows) std::printf("%s  %s  %s\n", row.time.c_str(), row.caption.c_str(), row.detail.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The data folder holds password hashes and private records: whatever
    // the host or a module creates there is its owner's alone (files 0600,
    // folders 0700).
    ::umask(077);
    Options o;
    CLI::App app{"KARVEN host: a multi-user bulletin-board server"};
    app.require_subcommand(1);

    auto data_option = [&](CLI::App *cmd) {
        cmd->add_option("--data", o.data, "data folder (default: $KARVEN_DATA, else ./data)");
    };

    auto *init = app.add_subcommand("init", "create a data folder with the defaults");
    data_option(init);
    init->add_option("--sysop-password", o.sysop_password, "the Sysop's password (else generated)");

    auto *run = app.add_subcommand("run", "run the host (creating the data folder when missing)");
    data_option(run);
    run->add_option("--sysop-password", o.sysop_password, "the Sysop's password if the folder is created");
    run->add_option("--telnet", o.telnet, "telnet address HOST:PORT (default 127.0.0.1:2323)");
    run->add_option("--web", o.web, "web address HOST:PORT (default 127.0.0.1:8080)");
    run->add_option("--channels", o.channels, "number of channels (default 64)")->check(CLI::Range(1, max_channels));

    auto *user = app.add_subcommand("user", "accounts");
    user->require_subcommand(1);
    auto *user_add = user->add_subcommand("add", "add an account");
    data_option(user_add);
    user_add->add_option("--id", o.id, "user id (1 to 29 characters)")->required();
    user_add->add_option("--password", o.password, "password (3 to 9 characters)")->required();
    user_add->add_option("--class", o.class_name, "class (default: the class for new users)");
    user_add->add_option("--key", o.keys, "a key the user holds (repeatable)");
    user_add->add_option("--credits", o.credits, "paid credits to start with (0 to 2147483647)");
    user_add->add_option("--sex", o.sex, "M or F")->check(CLI::IsMember({"M", "F"}, CLI::ignore_case));
    user_add->add_option("--ansi", o.ansi, "on or off")->check(CLI::IsMember({"on", "off"}, CLI::ignore_case));

    auto *audit = app.add_subcommand("audit", "list the audit trail, oldest first");
    data_option(audit);

    auto *snapshot = app.add_subcommand("snapshot", "write the statistics snapshot of a stopped host");
    data_option(snapshot);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "karven-host: " << e.what() << " (see --help)\n";
        return 1;
    }

    try {
        if (*init) return do_init(o);
        if (*run) return do_run(o);
        if (*user_add) return do_user_add(o);
        if (*audit) return do_audit(o);
        if (*snapshot) return do_snapshot(o);
    } catch (const std::exception &e) {  // StartupError and the library's own
        std::cerr << "karven-host: " << e.what() << "\n";
    }
    return 1;
}
