// One keyed record file kept in SQLite: the storage behind the dfa family.
//
// Schema (a table per record file; a standalone file names it "records"):
//   <table>(pos INTEGER PRIMARY KEY AUTOINCREMENT,
//           key TEXT NOT NULL COLLATE NOCASE, data BLOB NOT NULL)
//   index <table>_key on (key, pos)
//   dfa_meta(name TEXT PRIMARY KEY, reclen INTEGER NOT NULL): one row per table
// Key order is the key ignoring case, then pos (insertion order among
// duplicates); pos is the record's absolute position, never reused.
//
// Errors at run time are logged (naming the file) and reported as false; the
// record table never throws after it is open.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace karven::host {

class RecordTable {
public:
    enum class Seek {
        equal,
        greater,
        gte,
        first,
        last,
        next,
        previous,  // neighbour in key order
        next_same,
        previous_same,  // neighbour with the same key (ignoring case)
    };

    // A database file of its own (created when missing).  Throws StartupError
    // "<path>: <reason>".  `name` is what log lines call the file.
    static std::unique_ptr<RecordTable> open_file(const std::filesystem::path &path, std::string name, unsigned reclen);
    // A table of a database the caller keeps open for the table's life.
    static std::unique_ptr<RecordTable> open_in(sqlite3 *db, const std::string &table, unsigned reclen);
    ~RecordTable();
    RecordTable(const RecordTable &) = delete;
    RecordTable &operator=(const RecordTable &) = delete;

    const std::string &name() const { return name_; }
    unsigned reclen() const { return reclen_; }
    sqlite3 *db() const { return db_; }

    // Finds a record and makes it current; with buf non-null copies its bytes
    // (at most reclen) into buf.  key is used by equal/greater/gte only.
    // False when there is none: the current record stays as it was.
    bool seek(Seek how, const std::string &key, void *buf);
    bool seek_position(std::int64_t pos, void *buf);
    // Position of the current record; 0 when there is none (or it was deleted).
    std::int64_t current_position() const { return has_record_ ? cursor_pos_ : 0; }
    unsigned last_length() const { return last_len_; }

    // len is already checked against reclen by the caller.
    bool insert(const void *data, unsigned len);
    bool update(const void *data, unsigned len);
    // Deletes the current record; its place in key order is kept, so next and
    // previous go on from where it was.
    bool remove();

private:
    enum Stmt {
        s_equal,
        s_greater,
        s_gte,
        s_less,
        s_first,
        s_last,
        s_next_same,
        s_previous_same,
        s_at,
        s_insert,
        s_update,
        s_delete,
        s_count
    };

    RecordTable(sqlite3 *db, bool owns_db, std::string table, std::string name, unsigned reclen);
    void prepare_schema(const std::string &label);
    sqlite3_stmt *statement(Stmt which);
    // Runs a SELECT of (pos, key, data) with key as ?1 and pos after it.
    bool find(Stmt which, const std::string *key, const std::int64_t *pos, void *buf);
    // Steps a bound SELECT of (pos, key, data); on a row makes it current.
    bool take_row(sqlite3_stmt *st, void *buf);
    bool run_write(sqlite3_stmt *st, const char *what);
    void log_sqlite(const char *what) const;

    sqlite3 *db_;
    bool owns_db_;
    std::string table_;  // unquoted identifier
    std::string name_;
    unsigned reclen_;
    std::array<sqlite3_stmt *, s_count> stmts_{};

    bool placed_ = false;      // cursor_key_/cursor_pos_ name a place in key order
    bool has_record_ = false;  // ... and the record there still exists
    std::string cursor_key_;
    std::int64_t cursor_pos_ = 0;
    unsigned last_len_ = 0;
};

// Key 0 of a record: the text at offset 0 up to its NUL, cut at len bytes.
std::string record_key(const void *data, unsigned len);

}  // namespace karven::host
