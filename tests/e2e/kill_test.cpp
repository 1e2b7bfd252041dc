// kill -9 while users write: a real server, writers that wait for each
// answer before the next request, SIGKILL at a random moment, restart; a
// bounded number of rounds from a fixed seed (KARVEN_KILL_SEED picks
// another).  After every kill, read straight from the files of the data
// folder: every database passes SQLite's integrity check, every acknowledged
// note is there, the credits add up to what they were, and the audit trail
// holds exactly the transfers the balances show.  At every restart each
// writer logs on with the password it was last told was changed.
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

namespace {

constexpr int writer_count = 4;
constexpr long start_credits = 1000000;
constexpr const char *start_password = "pw0000";
// The texts that acknowledge a request (the default KARVEN1.MCV, English).
constexpr const char *note_sent = "Quick note sent to";
constexpr const char *transfer_done = "The credits are transferred.";
constexpr const char *new_password_prompt = "New password (3 to 9";
constexpr const char *again_prompt = "Type the new password again:";
constexpr const char *password_changed = "Your password has been changed.";
constexpr const char *refused = "not accepted";

std::string writer_id(int n)
{
    return "W" + std::to_string(n);
}

unsigned seed()
{
    const char *text = std::getenv("KARVEN_KILL_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20261222u;
}

// ---- the files, read while the server is down ----------------------------------

class Database {
public:
    explicit Database(const fs::path &path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << path << ": " << sqlite3_errmsg(db_);
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Every row of a query, its columns as texts (blobs as their bytes).
    std::vector<std::vector<std::string>> rows(const char *sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto *p = static_cast<const char *>(sqlite3_column_blob(st, i));
                row.emplace_back(p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    void exec(const char *sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

private:
    sqlite3 *db_ = nullptr;
};

bool is_sqlite_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// ---- the writers -----------------------------------------------------------------

// What the writers were told was done, and what they asked for without
// hearing the answer (the kill came first): that may or may not be done.
struct Outcome {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> acked_notes;  // recipient, text
    long acked_transfers = 0;
    long unanswered_transfers = 0;
    std::vector<std::string> logon_failures;
};

struct Writer {
    std::string id;
    std::string password = start_password;
    std::string unanswered_password;  // a change asked for and not confirmed
};

enum class Op { note, transfer, password };
// What a writer asks for: notes and transfers, with password changes too,
// or transfers alone.
enum class Mix { notes_and_transfers, with_passwords, transfers_only };

class Round {
public:
    Round(Writer &w, Outcome &out, std::mt19937 rng, Mix mix) : w_(w), out_(out), rng_(rng), mix_(mix)
    {
    }

    // Logs on, reports it to `ready`, then writes until the server is gone.
    void run(int port, std::atomic<int> &ready)
    {
        Client c(port);
        const bool on = logon(c);
        ++ready;
        if (!on) return;
        for (int seq = 0;; ++seq)
            if (!one_request(c, seq)) return;
    }

private:
    bool try_password(Client &c, const std::string &password)
    {
        if (!c.arrives("User-ID:", 20s)) return false;
        c.line(w_.id);
        if (!c.arrives("Password:", 20s)) return false;
        c.line(password);
        return c.arrives_one_of({main_menu, refused}, 30s) == 0;
    }

    // With the password last confirmed; after a change that was never
    // confirmed, the new one may be the one that counts instead.
    bool logon(Client &c)
    {
        for (const std::string &p : {w_.password, w_.unanswered_password}) {
            if (p.empty()) continue;
            if (try_password(c, p)) {
                w_.password = p;
                w_.unanswered_password.clear();
                return true;
            }
        }
        std::lock_guard lock(out_.mutex);
        out_.logon_failures.push_back(w_.id + " with its confirmed password " + w_.password);
        return false;
    }

    Op pick()
    {
        if (mix_ == Mix::transfers_only) return Op::transfer;
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng_);
        if (mix_ == Mix::with_passwords && roll < 3) return Op::password;
        return roll % 2 == 0 ? Op::note : Op::transfer;
    }

    std::string other_writer()
    {
        std::string to;
        do to = writer_id(std::uniform_int_distribution<int>(0, writer_count - 1)(rng_));
        while (to == w_.id);
        return to;
    }

    // False once the server is gone.
    bool one_request(Client &c, int seq)
    {
        switch (pick()) {
        case Op::note: {
            const std::string to = other_writer();
            const std::string text = w_.id + "-" + std::to_string(rng_()) + "-" + std::to_string(seq);
            c.line("=" + to + " " + text);
            if (!c.arrives(note_sent, 20s)) return false;
            std::lock_guard lock(out_.mutex);
            out_.acked_notes.emplace_back(to, text);
            break;
        }
        case Op::transfer: {
            const int amount = std::uniform_int_distribution<int>(10, 19)(rng_);
            c.line("=XF " + std::to_string(amount) + " " + other_writer());
            {
                std::lock_guard lock(out_.mutex);
                ++out_.unanswered_transfers;
            }
            const bool done = c.arrives(transfer_done, 20s);
            if (!done) return false;
            std::lock_guard lock(out_.mutex);
            --out_.unanswered_transfers;
            ++out_.acked_transfers;
            break;
        }
        case Op::password: {
            const std::string next = "p" + std::to_string(100000 + rng_() % 900000);
            c.line("=PW");
            if (!c.arrives(new_password_prompt, 20s)) return false;
            c.line(next);
            if (!c.arrives(again_prompt, 20s)) return false;
            w_.unanswered_password = next;
            c.line(next);
            if (!c.arrives(password_changed, 20s)) return false;
            w_.password = next;
            w_.unanswered_password.clear();
            break;
        }
        }
        return c.arrives(main_menu, 20s);
    }

    Writer &w_;
    Outcome &out_;
    std::mt19937 rng_;
    Mix mix_;
};

class KillNine : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path());
        // Writers as fast as the server answers, not at a typist's rate:
        // each round's short window then holds as many writes as a long one.
        ASSERT_NO_FATAL_FAILURE(edit_host_toml(dir.path(), "lines_per_second = 20", "lines_per_second = 0"));
        for (int n = 0; n < writer_count; ++n) {
            auto add = run_host_command({"user", "add", "--data", dir.path().string(), "--id", writer_id(n),
                                         "--password", start_password, "--credits", std::to_string(start_credits)});
            ASSERT_EQ(add.status, 0) << add.err;
            writers.push_back({writer_id(n)});
        }
    }

    // `rounds` times: start, let the writers log on and write, kill at a
    // random moment, check the files.
    void rounds(int rounds, Mix mix)
    {
        std::mt19937 rng(seed());
        SCOPED_TRACE("KARVEN_KILL_SEED=" + std::to_string(seed()));
        for (int round = 0; round < rounds && !HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            {
                auto server = std::make_unique<ServerProcess>(dir.path());
                ASSERT_GT(server->port(), 0);
                std::atomic<int> ready{0};
                std::vector<std::thread> threads;
                for (Writer &w : writers) {
                    threads.emplace_back([&, r = Round(w, outcome, std::mt19937(rng()), mix)]() mutable {
                        r.run(server->port(), ready);
                    });
                }
                while (ready < writer_count) std::this_thread::sleep_for(10ms);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 300)(rng)));
                ::kill(server->pid(), SIGKILL);
                server.reset();  // reaps it
                for (auto &t : threads) t.join();
            }
            check_files();
        }
        EXPECT_GT(outcome.acked_notes.size() + outcome.acked_transfers, static_cast<std::size_t>(rounds))
            << "the writers hardly wrote: the kills tested nothing";
    }

    void check_files()
    {
        for (const auto &entry : fs::directory_iterator(dir.path())) {
            if (!entry.is_regular_file() || !is_sqlite_file(entry.path())) continue;
            Database db(entry.path());
            auto result = db.rows("PRAGMA integrity_check");
            ASSERT_FALSE(result.empty()) << entry.path();
            EXPECT_EQ(result[0][0], "ok") << entry.path();
        }
        check_notes();
        check_credits();
        EXPECT_TRUE(outcome.logon_failures.empty()) << "no logon: " << outcome.logon_failures.front();
    }

    // Every acknowledged note is in the note file; then the file is emptied,
    // so no box ever fills.
    void check_notes()
    {
        Database notes(dir.path() / "KARVENA.DAT");
        std::set<std::pair<std::string, std::string>> stored;
        for (const auto &row : notes.rows("SELECT data FROM records")) {
            const std::string &rec = row[0];
            ASSERT_GE(rec.size(), 71u + 1);
            stored.emplace(rec.substr(0, rec.find('\0')), std::string(rec.c_str() + 71));
        }
        for (const auto &note : outcome.acked_notes)
            EXPECT_TRUE(stored.count(note)) << "acknowledged note to " << note.first << " lost: " << note.second;
        outcome.acked_notes.clear();
        notes.exec("DELETE FROM records");
    }

    // No credit made or lost, and the audit trail names exactly the
    // transfers that moved credits: replayed on the starting balances, its
    // entries give every balance as it is.  The number of transfers audited.
    long check_credits_of(const fs::path &db)
    {
        Database host(db);
        std::map<std::string, long> balance, replayed;
        for (const auto &row : host.rows("SELECT user_id, paid + free FROM credits WHERE user_id LIKE 'W%'"))
            balance[row[0]] = std::stol(row[1]);
        for (const Writer &w : writers) replayed[w.id] = start_credits;
        long audited = 0;
        const std::regex detail("(W[0-9]+)->(W[0-9]+) \\(([0-9]+) credits\\)");
        for (const auto &row : host.rows("SELECT detail FROM audit WHERE caption = 'USER CREDIT TRANSFER'")) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(row[0], m, detail)) << row[0];
            if (m.empty()) continue;
            replayed[m[1]] -= std::stol(m[3]);
            replayed[m[2]] += std::stol(m[3]);
            ++audited;
        }
        long total = 0;
        for (const auto &[id, credits] : balance) total += credits;
        EXPECT_EQ(total, start_credits * writer_count);
        EXPECT_EQ(balance, replayed);
        return audited;
    }

    void check_credits()
    {
        const long audited = check_credits_of(dir.path() / "host.db");
        EXPECT_GE(audited, outcome.acked_transfers) << "an acknowledged transfer has no audit entry";
        EXPECT_LE(audited, outcome.acked_transfers + outcome.unanswered_transfers);
        // What was unanswered is settled now: done (audited) or not.
        outcome.acked_transfers = audited;
        outcome.unanswered_transfers = 0;
    }

    TempDir dir;
    std::vector<Writer> writers;
    Outcome outcome;
};

TEST_F(KillNine, AcknowledgedNotesAndTransfersSurvive)
{
    rounds(12, Mix::notes_and_transfers);
}

TEST_F(KillNine, AcknowledgedPasswordChangesSurvive)
{
    rounds(6, Mix::with_passwords);
}

// `backup` beside a server under load: restored, the copy holds every note
// acknowledged before the backup began, credits that add up to what they
// were, and an audit trail whose transfers give every balance it holds.
TEST_F(KillNine, ABackupTakenUnderLoadHoldsEveryAcknowledgedNoteAndTheCreditSum)
{
    TempDir elsewhere;
    const fs::path archive = elsewhere.path() / "backup.tar", restored = elsewhere.path() / "restored";
    std::vector<std::pair<std::string, std::string>> acked_before;
    long transfers_before = 0;
    std::size_t writes_before = 0, writes_after = 0;
    {
        // Boxes that hold the most notes, so that no writer stops at a full one.
        const fs::path mcv = dir.path() / "KARVEN1.MCV";
        std::ifstream in(mcv);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string box = "[opt.89]\ntype = \"number\"\nvalue = 20\n";
        const std::size_t at = text.find(box);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, box.size(), "[opt.89]\ntype = \"number\"\nvalue = 100\n");
        std::ofstream(mcv) << text;
    }
    {
        auto server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_GT(server->port(), 0);
        std::mt19937 rng(seed());
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (Writer &w : writers) {
            threads.emplace_back(
                [&, r = Round(w, outcome, std::mt19937(rng()), Mix::notes_and_transfers)]() mutable { r.run(server->port(), ready); });
        }
        auto writes = [&] {
            std::lock_guard lock(outcome.mutex);
            return outcome.acked_notes.size() + static_cast<std::size_t>(outcome.acked_transfers);
        };
        // Well before the boxes fill (a writer stops at a full one): the
        // first writers on may write while the last still log on.
        for (int i = 0; i < 20000 && writes() < 50; ++i) std::this_thread::sleep_for(1ms);
        {
            std::lock_guard lock(outcome.mutex);
            acked_before = outcome.acked_notes;
            transfers_before = outcome.acked_transfers;
            writes_before = acked_before.size() + static_cast<std::size_t>(transfers_before);
        }
        const CommandResult backup =
            run_host_command({"backup", "--data", dir.path().string(), "--to", archive.string()});
        for (int i = 0; i < 5000 && (writes_after = writes()) <= writes_before; ++i) std::this_thread::sleep_for(1ms);
        ::kill(server->pid(), SIGKILL);
        server.reset();
        for (auto &t : threads) t.join();
        ASSERT_EQ(backup.status, 0) << backup.err;
    }
    EXPECT_GT(writes_after, writes_before) << "the writers had stopped: the backup was taken under no load";
    EXPECT_GE(writes_before, 50u);

    const CommandResult restore =
        run_host_command({"restore", "--from", archive.string(), "--data", restored.string()});
    ASSERT_EQ(restore.status, 0) << restore.err;

    Database notes(restored / "KARVENA.DAT");
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto &row : notes.rows("SELECT data FROM records")) {
        ASSERT_GE(row[0].size(), 71u + 1);
        stored.emplace(row[0].substr(0, row[0].find('\0')), std::string(row[0].c_str() + 71));
    }
    for (const auto &note : acked_before)
        EXPECT_TRUE(stored.count(note)) << "acknowledged note to " << note.first
                                        << " not in the backup: " << note.second;

    const long audited = check_credits_of(restored / "host.db");
    EXPECT_GE(audited, transfers_before) << "an acknowledged transfer is not in the backup";
}

// Backups one after the other while four users transfer credits without a
// pause: each restores to a folder whose credits add up to what they were,
// with one audit entry for every transfer its balances show.
TEST_F(KillNine, EveryBackupDuringTransfersHoldsWholeTransfersOnly)
{
    TempDir elsewhere;
    auto server = std::make_unique<ServerProcess>(dir.path());
    ASSERT_GT(server->port(), 0);
    std::mt19937 rng(seed());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (Writer &w : writers)
        threads.emplace_back([&, r = Round(w, outcome, std::mt19937(rng()), Mix::transfers_only)]() mutable {
            r.run(server->port(), ready);
        });
    while (ready < writer_count) std::this_thread::sleep_for(10ms);
    auto transfers = [&] {
        std::lock_guard lock(outcome.mutex);
        return outcome.acked_transfers;
    };
    long audited_before = 0;
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path archive = elsewhere.path() / ("backup" + std::to_string(round) + ".tar");
        const fs::path restored = elsewhere.path() / ("restored" + std::to_string(round));
        const long acked_before = transfers();
        const CommandResult backup =
            run_host_command({"backup", "--data", dir.path().string(), "--to", archive.string()});
        ASSERT_EQ(backup.status, 0) << backup.err;
        const CommandResult restore =
            run_host_command({"restore", "--from", archive.string(), "--data", restored.string()});
        ASSERT_EQ(restore.status, 0) << restore.err;
        const long audited = check_credits_of(restored / "host.db");
        EXPECT_GE(audited, acked_before) << "an acknowledged transfer is not in the backup";
        EXPECT_GE(audited, audited_before) << "a later backup holds fewer transfers";
        audited_before = audited;
        fs::remove_all(restored);
        fs::remove(archive);
    }
    EXPECT_GT(transfers(), 20) << "the writers hardly wrote: the backups were taken under no load";
    EXPECT_TRUE(server->console_shows("control socket: snapshot of")) << "the server made no snapshot";
    ::kill(server->pid(), SIGKILL);
    server.reset();
    for (auto &t : threads) t.join();
}

}  // namespace

}  // namespace karven::e2e
