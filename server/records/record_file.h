// Host-side access to record files beyond the module API.
#pragma once

#include <sqlite3.h>

struct dfa_file;

namespace karven::host {

// A record file kept as a table of an existing database (the account and
// class files in host.db).  The caller keeps db open while the file is used.
dfa_file *dfa_open_in(sqlite3 *db, const char *table, unsigned reclen);
// Closes every record file still open (shutdown).
void dfa_close_all();

}  // namespace karven::host
