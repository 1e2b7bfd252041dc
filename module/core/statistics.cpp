// The usage snapshot of KARVEN2.DAT, read once at start-up.  The module
// never writes the file; a host tool stores the snapshot.
#include "core/statistics.h"

#include <cstring>

#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

constexpr size_t table_offset_seconds = 4;
constexpr size_t table_offset_counts = 1540;
constexpr size_t table_bytes = 16 * 24 * 4;
constexpr size_t stats_date_offset = 180;

// Reads record `name` whole into dest.  A record of another length than the
// layout's is refused and logged: copying part of it would misplace every
// counter after the cut.
bool read_snapshot(const char *name, uint8_t *dest, size_t len)
{
    static uint8_t scratch[sizeof snapshot_ol3];
    std::memset(scratch, 0, sizeof scratch);
    if (!dfaAcqLock(scratch, name, 0, DFA_EQUAL, 0)) return false;
    unsigned got = dfaLastLen();
    if (got != len) {
        gprintf("KARVEN2.DAT: record \"%s\" of %u bytes, expected %u; not used\n", name, got,
                static_cast<unsigned>(len));
        return false;
    }
    std::memcpy(dest, scratch, len);
    return true;
}

}  // namespace

void load_statistics()
{
    FileScope file(statistics_file);
    bool have = read_snapshot("old", snapshot_old, sizeof snapshot_old) &&
                read_snapshot("ol2", snapshot_ol2, sizeof snapshot_ol2) &&
                read_snapshot("ol3", snapshot_ol3, sizeof snapshot_ol3);
    if (!have) {
        std::memset(snapshot_old, 0, sizeof snapshot_old);
        std::memset(snapshot_ol2, 0, sizeof snapshot_ol2);
        std::memset(snapshot_ol3, 0, sizeof snapshot_ol3);
        return;
    }
    uint16_t stored_date;
    std::memcpy(&stored_date, snapshot_ol2 + stats_date_offset, sizeof stored_date);
    if (stored_date != sv2->stats_date) {
        std::memset(snapshot_ol3 + table_offset_seconds, 0, table_bytes);
        std::memset(snapshot_ol3 + table_offset_counts, 0, table_bytes);
    }
}
