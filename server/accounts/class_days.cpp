// The daily cleanup's work on accounts: the day's time and the days in a
// class.  Everything one cleanup changes is one transaction with its audit
// entries, so a crash half-way leaves the day to be done again at the next
// start, never done twice for some accounts.
#include <spdlog/spdlog.h>

#include <cstring>

#include "server/accounts/account_service.h"
#include "server/accounts/store.h"
#include "server/common/common.h"

using namespace karven::host::accounts;

namespace karven::host {

namespace {

constexpr const char *cleanup_caption = "Daily Cleanup";

// pos is the key that write_account_at takes to put the changed record back in the row it came
// from.
struct Row {
    std::int64_t pos;
    account_rec rec;
};

// Reads the whole table into memory first, so the caller's updates do not run while this SELECT is
// still stepping through the same rows.
std::vector<Row> every_account(Store &s)
{
    std::vector<Row> out;
    Query q = s.query("SELECT pos, data FROM accounts ORDER BY pos");
    while (q.row()) {
        Row r{q.integer(0), {}};
        // A stored record shorter than account_rec leaves the remaining bytes zero, and a longer
        // one is cut to the struct's size.
        std::memcpy(&r.rec, q.blob(1), std::min<std::size_t>(static_cast<std::size_t>(q.bytes(1)), sizeof r.rec));
        out.push_back(r);
    }
    return out;
}

// Gives "" both when the class has no row and when its row names none; the caller takes either as
// no class to follow.
std::string next_class(Store &s, const std::string &name)
{
    Query q = s.query("SELECT next_class FROM class_next WHERE class_name = ?1");
    return q.bind(1, name).row() ? q.text(0) : std::string();
}

}  // namespace

// A limit of 30 gives 30; 0 and the unlimited -1 both give 0.
unsigned entry_days(const class_rec &cls)
{
    return cls.day_limit > 0 ? static_cast<unsigned>(cls.day_limit) : 0;
}

// Even with days at 0 each account's time_used is reset and the date stored; only the day count is
// skipped. nullopt means that nothing was stored and no on-line copy was touched, while an empty
// list means success without a move.
std::optional<std::vector<ClassMove>> count_class_days(int days, const std::string &date)
{
    Store *s = store_for("daily cleanup");
    if (s == nullptr) return std::nullopt;
    std::vector<ClassMove> moves;
    struct Change {
        std::string id;
        std::string class_name;
        std::uint16_t days_left;
    };
    std::vector<Change> changes;
    {
        Store::Transaction tx(*s);
        bool ok = true;
        for (Row &row : every_account(*s)) {
            account_rec &rec = row.rec;
            const std::string id = id_of(rec);
            const std::string class_name = field_text(rec.class_name, KEYSIZ);
            rec.time_used = 0;
            class_rec cls{};
            // Days run only in a class that has them; the holders of the
            // master key never run out, so the board never loses its sysop.
            const bool counted = days > 0 && s->read_class(class_name, cls) && cls.day_limit != -1 &&
                                 !s->holds_key(id, class_name, s->master_key());
            if (counted) {
                // Comparing before subtracting keeps the unsigned value from wrapping: with days =
                // 3, 10 left becomes 7, while 3 or 2 left becomes 0.
                const unsigned left = rec.days_left > static_cast<unsigned>(days) ? rec.days_left - days : 0;
                rec.days_left = static_cast<std::uint16_t>(left);
                // An account already at 0 is looked up again at each cleanup, so it moves once its
                // class is given a next one. There is at most one move per run, and surplus days
                // are not charged to the new class: 2 left, 5 counted and a 30-day class to follow
                // gives 30, not 27.
                const std::string next = left == 0 ? next_class(*s, class_name) : std::string();
                class_rec to{};
                if (!next.empty() && s->read_class(next, to)) {
                    const std::string to_name = field_text(to.name, KEYSIZ);
                    set_field(rec.class_name, KEYSIZ, to_name);
                    rec.days_left = static_cast<std::uint16_t>(entry_days(to));
                    moves.push_back({id, class_name, to_name, rec.days_left});
                    // Once ok is false the later writes are skipped, and the check after the loop
                    // gives up the whole run.
                    ok = ok &&
                         s->query("INSERT OR REPLACE INTO class_notices(user_id, from_class, to_class) "
                                  "VALUES (?1, ?2, ?3)")
                             .bind(1, id)
                             .bind(2, class_name)
                             .bind(3, to_name)
                             .run() &&
                         audit_write(cleanup_caption, id + ": days in class " + class_name + " ran out; now in class " +
                                                          to_name + " with " + std::to_string(rec.days_left) +
                                                          " days left");
                } else if (!next.empty()) {
                    spdlog::error("daily cleanup: {}: the next class {} of class {} does not exist; the account stays",
                                  log_text(id), log_text(next), log_text(class_name));
                }
            }
            ok = ok && s->write_account_at(row.pos, rec);
            // Taken after a possible move, so it carries the new class and its days.
            changes.push_back({id, field_text(rec.class_name, KEYSIZ), rec.days_left});
        }
        // The date is in the same transaction as the accounts, so it cannot mark a day as done
        // whose changes were not stored.
        ok = ok &&
             s->query("INSERT OR REPLACE INTO host_state(name, value) VALUES ('last_cleanup', ?1)").bind(1, date).run();
        if (!ok || !tx.commit()) {
            spdlog::error("daily cleanup: days and time of the accounts not stored; tried again at the next start");
            return std::nullopt;
        }
    }
    // Runs only after the commit, so a failed cleanup leaves the copies in memory as they were.
    // Just these three fields are set; the rest of the session's copy stays.
    for (const Change &c : changes) {
        for_each_online_copy(c.id, [&](account_rec &copy, int) {
            copy.time_used = 0;
            copy.days_left = c.days_left;
            set_field(copy.class_name, KEYSIZ, c.class_name);
        });
    }
    // Keys can come with the class, so this follows the loop that put the new class into the
    // on-line copies.
    for (const ClassMove &m : moves) {
        refresh_sysop_flag(m.id);
        spdlog::info("{}: {}: days in class {} ran out; now in class {}", cleanup_caption, log_text(m.id),
                     log_text(m.from), log_text(m.to));
    }
    return moves;
}

// Hands out a notice once: the row is deleted before the move is returned. If the delete fails the
// caller gets nothing, and the row remains for a later call.
std::optional<ClassMove> take_class_notice(const std::string &id)
{
    Store *s = store_for("class notice");
    if (s == nullptr) return std::nullopt;
    Query q = s->query("SELECT from_class, to_class FROM class_notices WHERE user_id = ?1");
    if (!q.bind(1, id).row()) return std::nullopt;
    // The notice row holds no day count, so the last field is a plain 0 and not the account's
    // balance.
    ClassMove m{id, q.text(0), q.text(1), 0};
    if (!s->query("DELETE FROM class_notices WHERE user_id = ?1").bind(1, id).run()) return std::nullopt;
    return m;
}

// A store that is not available, an unknown name and an empty value all give "", so a caller
// cannot tell them apart.
std::string host_state(const std::string &name)
{
    Store *s = store_for("host_state");
    if (s == nullptr) return {};
    Query q = s->query("SELECT value FROM host_state WHERE name = ?1");
    return q.bind(1, name).row() ? q.text(0) : std::string();
}

bool set_host_state(const std::string &name, const std::string &value)
{
    Store *s = store_for("set_host_state");
    return s != nullptr && s->query("INSERT OR REPLACE INTO host_state(name, value) VALUES (?1, ?2)")
                               .bind(1, name)
                               .bind(2, value)
                               .run();
}

}  // namespace karven::host
