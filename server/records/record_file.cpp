// The module-facing record-file API: open files, the selection stack, and the
// argument checks in front of RecordTable.  A bad call (nothing selected, an
// unknown operation or key, a wrong length) is logged and fails; none stops
// the host.
#include "server/records/record_file.h"
#include "server/records/test_seams.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/records/record_table.h"
#include "server/records/records_state.h"

using karven::host::RecordTable;

// The handle modules hold. Its address is its identity: the open list stores it behind a
// unique_ptr, so growth of that list does not move it.
struct dfa_file {
    std::unique_ptr<RecordTable> table;
};

namespace karven::host {

namespace {
RecordsState g_state;
}  // namespace

RecordsState &records_state()
{
    return g_state;
}

void RecordsState::reset()
{
    // Goes through the full close, so selections and the host's own handles are cleared along with
    // the tables.
    dfa_close_all();
}

}  // namespace karven::host

namespace {

// Module code often selects a file without restoring the selection, so the
// stack is bounded: past this depth the oldest entries are forgotten.
constexpr std::size_t max_selection_depth = 64;

// Owns every open file; the pointers given to modules and kept in the selection stack are borrowed
// from here.
std::vector<std::unique_ptr<dfa_file>> &open_files()
{
    return karven::host::records_state().open;
}

// The last entry is the current file. Entries are plain pointers, so whatever closes a file must
// take it out of here too.
std::vector<dfa_file *> &selections()
{
    return karven::host::records_state().selection;
}

dfa_file *add_open(std::unique_ptr<RecordTable> table)
{
    open_files().push_back(std::make_unique<dfa_file>(dfa_file{std::move(table)}));
    return open_files().back().get();
}

bool is_open(const dfa_file *f)
{
    // Compares addresses without reading through f, so a handle that was already closed can be
    // asked about.
    return std::any_of(open_files().begin(), open_files().end(), [f](const auto &p) { return p.get() == f; });
}

// The current file's table, or null after logging; `call` is only the name shown in the log.
RecordTable *selected(const char *call)
{
    if (selections().empty()) {
        spdlog::error("{}: no record file selected", call);
        return nullptr;
    }
    return selections().back()->table.get();
}

bool key_zero(const RecordTable &t, const char *call, int keynum)
{
    if (keynum == 0) return true;
    spdlog::error("{}: {} with key {}; the file has key 0 only", t.name(), call, keynum);
    return false;
}

struct Operation {
    RecordTable::Seek how;
    bool reads;  // the key-only forms (op + 50) only position
    bool needs_key;
};

// Splits an operation into its seek and its form. An op below 50 is looked up as it is and reads;
// 50 + DFA_EQUAL is looked up as DFA_EQUAL with reads false. Anything that matches no case gives
// nullopt.
std::optional<Operation> keyed_operation(int op)
{
    using S = RecordTable::Seek;
    const bool reads = op < 50;
    switch (reads ? op : op - 50) {
    case DFA_EQUAL:
        return Operation{S::equal, reads, true};
    case DFA_NEXT:
        return Operation{S::next, reads, false};
    case DFA_PREVIOUS:
        return Operation{S::previous, reads, false};
    case DFA_GREATER:
        return Operation{S::greater, reads, true};
    case DFA_GTE:
        return Operation{S::gte, reads, true};
    case DFA_FIRST:
        return Operation{S::first, reads, false};
    case DFA_LAST:
        return Operation{S::last, reads, false};
    default:
        return std::nullopt;
    }
}

// Shared by the Acq, Get and Query calls. Returns 1 when the seek succeeds and 0 otherwise, so a
// caller can't tell a missing record from a bad call except by the log.
int keyed_read(const char *call, void *buf, const void *key, int keynum, int op)
{
    RecordTable *t = selected(call);
    if (!t || !key_zero(*t, call, keynum)) return 0;
    std::optional<Operation> o = keyed_operation(op);
    if (!o) {
        spdlog::error("{}: {} with unknown operation {}", t->name(), call, op);
        return 0;
    }
    std::string k;
    if (o->needs_key) {
        if (!key) {
            spdlog::error("{}: {} operation {} without a key", t->name(), call, op);
            return 0;
        }
        // Stored keys are at most reclen bytes, so past reclen + 1 bytes a
        // search text compares the same against all of them.
        const char *text = static_cast<const char *>(key);
        // With a reclen of 10, at most 11 bytes of the key are looked at, even if no terminator
        // comes before that.
        k.assign(text, strnlen(text, t->reclen() + 1));
    }
    // k stays empty for operations that need no key, and the key-only forms pass null in place of
    // the caller's buffer.
    return t->seek(o->how, k, o->reads ? buf : nullptr) ? 1 : 0;
}

// Steps from the current record. A nonzero stop_at_key_change picks the seeks that stay within the
// same key; zero lets the step cross into the next or previous key.
int neighbour_read(const char *call, void *buf, int stop_at_key_change, int op)
{
    RecordTable *t = selected(call);
    if (!t) return 0;
    // The same split at 50 as in keyed_operation: 50 + DFA_NEXT steps like DFA_NEXT but passes no
    // buffer.
    const bool reads = op < 50;
    const int base = reads ? op : op - 50;
    RecordTable::Seek how;
    if (base == DFA_NEXT)
        how = stop_at_key_change ? RecordTable::Seek::next_same : RecordTable::Seek::next;
    else if (base == DFA_PREVIOUS)
        how = stop_at_key_change ? RecordTable::Seek::previous_same : RecordTable::Seek::previous;
    else {
        spdlog::error("{}: {} with operation {}; only next and previous step", t->name(), call, op);
        return 0;
    }
    return t->seek(how, {}, reads ? buf : nullptr) ? 1 : 0;
}

int absolute_read(const char *call, void *buf, long abs, int keynum)
{
    RecordTable *t = selected(call);
    // The file is checked before the key number, as key_zero needs the table for its log line.
    if (!t || !key_zero(*t, call, keynum)) return 0;
    return t->seek_position(abs, buf) ? 1 : 0;
}

// Fixed forms pass the file's length; the V forms any length from 1 to it.
int write_record(const char *call, const void *buf, unsigned len, bool insert)
{
    RecordTable *t = selected(call);
    if (!t) return 0;
    if (!buf) {
        spdlog::error("{}: {} without a record", t->name(), call);
        return 0;
    }
    // With a reclen of 100, lengths 1 and 100 pass while 0 and 101 are refused before the table is
    // touched.
    if (len == 0 || len > t->reclen()) {
        spdlog::error("{}: record of {} bytes, expected 1 to {}", t->name(), len, t->reclen());
        return 0;
    }
    return (insert ? t->insert(buf, len) : t->update(buf, len)) ? 1 : 0;
}

}  // namespace

namespace karven::host {

// The new handle belongs to the open list and is not selected: dfaSetBlk must follow before the
// calls that work on the current file. A null table name is passed on as an empty one.
dfa_file *dfa_open_in(sqlite3 *db, const char *table, unsigned reclen)
{
    return add_open(RecordTable::open_in(db, table ? table : "", reclen));
}

// Searches in the order of opening and returns the first match's database, or null when no open
// file has that name. The pointer is borrowed from the table.
sqlite3 *dfa_database(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const auto &f : open_files())
        if (sameas(f->table->name().c_str(), name)) return f->table->db();
    return nullptr;
}

void dfa_close_all()
{
    // Selections go first because they point into the files destroyed on the next line.
    selections().clear();
    open_files().clear();
    // The host's own handles would dangle; null ones are known to be closed.
    accbb = nullptr;
    clsbb = nullptr;
}

}  // namespace karven::host

extern "C" {

// The account store opens them; the record files close them with the rest.
struct dfa_file *accbb = nullptr;
struct dfa_file *clsbb = nullptr;

// Unlike the other calls here, a missing name throws StartupError instead of being logged. Each
// call adds an entry of its own, so a name opened twice has two handles to close.
struct dfa_file *dfaOpen(const char *name, unsigned reclen, const char * /*options*/)
{
    if (!name || !*name) throw karven::host::StartupError("dfaOpen: no file name");
    return add_open(RecordTable::open_file(karven::host::data_dir() / name, name, reclen));
}

void dfaClose(struct dfa_file *f)
{
    auto it = std::find_if(open_files().begin(), open_files().end(), [f](const auto &p) { return p.get() == f; });
    if (it == open_files().end()) {
        spdlog::error("dfaClose: not an open record file");
        return;
    }
    // Removes every occurrence before the file is freed. With A, B, A selected, closing A leaves B
    // as the current file.
    std::erase(selections(), f);
    open_files().erase(it);
}

// Pushes even when f is already current, so each call pairs with one dfaRstBlk.
void dfaSetBlk(struct dfa_file *f)
{
    if (!f || !is_open(f)) {
        spdlog::error("dfaSetBlk: not an open record file");
        return;
    }
    selections().push_back(f);
    // The 65th entry pushes out the oldest; the newest, which is the current file, is kept.
    if (selections().size() > max_selection_depth) selections().erase(selections().begin());
}

void dfaRstBlk(void)
{
    if (selections().empty()) {
        spdlog::error("dfaRstBlk: no previous record file selection");
        return;
    }
    // The entry below becomes current again. Popping the last one leaves nothing selected, and
    // record calls then fail until the next dfaSetBlk.
    selections().pop_back();
}

// Does the same as dfaGetLock apart from the name in the log; the lock argument is ignored in
// both.
int dfaAcqLock(void *buf, const void *key, int keynum, int op, int /*lock*/)
{
    return keyed_read("dfaAcqLock", buf, key, keynum, op);
}

int dfaGetLock(void *buf, const void *key, int keynum, int op, int /*lock*/)
{
    return keyed_read("dfaGetLock", buf, key, keynum, op);
}

// Passes no buffer, so even an operation below 50 only positions here.
int dfaQuery(const void *key, int keynum, int op)
{
    return keyed_read("dfaQuery", nullptr, key, keynum, op);
}

int dfaAcqNPLock(void *buf, int stop_at_key_change, int op, int /*lock*/)
{
    return neighbour_read("dfaAcqNPLock", buf, stop_at_key_change, op);
}

int dfaGetNPLock(void *buf, int stop_at_key_change, int op, int /*lock*/)
{
    return neighbour_read("dfaGetNPLock", buf, stop_at_key_change, op);
}

int dfaQueryNP(int op)
{
    // The 0 lets the step cross a change of key.
    return neighbour_read("dfaQueryNP", nullptr, 0, op);
}

// `abs` is a record position of the kind dfaAbs reports; key numbers other than 0 are refused.
int dfaAcqAbsLock(void *buf, long abs, int keynum, int /*lock*/)
{
    return absolute_read("dfaAcqAbsLock", buf, abs, keynum);
}

int dfaGetAbsLock(void *buf, long abs, int keynum, int /*lock*/)
{
    return absolute_read("dfaGetAbsLock", buf, abs, keynum);
}

long dfaAbs(void)
{
    RecordTable *t = selected("dfaAbs");
    // 0 also stands for "no file selected", which is logged.
    return t ? static_cast<long>(t->current_position()) : 0;
}

unsigned dfaLastLen(void)
{
    RecordTable *t = selected("dfaLastLen");
    return t ? t->last_length() : 0;
}

int dfaUpdate(const void *buf)
{
    // The file is looked up here for its record length, and write_record looks it up again.
    // Returning early when there is none keeps the error to one log line.
    RecordTable *t = selected("dfaUpdate");
    return t ? write_record("dfaUpdate", buf, t->reclen(), false) : 0;
}

int dfaUpdateV(const void *buf, unsigned len)
{
    return write_record("dfaUpdateV", buf, len, false);
}

int dfaInsert(const void *buf)
{
    RecordTable *t = selected("dfaInsert");
    return t ? write_record("dfaInsert", buf, t->reclen(), true) : 0;
}

// `len` may be shorter than the file's record length, whereas dfaInsert always takes that full
// length from buf.
int dfaInsertV(const void *buf, unsigned len)
{
    return write_record("dfaInsertV", buf, len, true);
}

int dfaDelete(void)
{
    RecordTable *t = selected("dfaDelete");
    // Reads as (t && t->remove()) ? 1 : 0, so remove() is not called without a selected file.
    return t && t->remove() ? 1 : 0;
}

}  // extern "C"
