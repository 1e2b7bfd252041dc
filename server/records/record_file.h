// Host-side access to record files beyond the module API.
#pragma once

#include <sqlite3.h>

struct dfa_file;

namespace karven::host {

// A record file kept as a table of an existing database (the account and
// class files in host.db).  The caller keeps db open while the file is used
// and closes the file (dfaClose) before the database: the file's prepared
// statements live on db.  Table layout: server/records/record_table.h.
// Throws StartupError for a bad table name, a table that is not a record
// file, or another record length than the table was made with.
dfa_file *dfa_open_in(sqlite3 *db, const char *table, unsigned reclen);
// Closes every record file still open (shutdown); accbb and clsbb become null.
void dfa_close_all();
// dfa_database, for tests only, is in server/records/test_seams.h.

}  // namespace karven::host
