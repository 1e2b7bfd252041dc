// `karven-host snapshot`: the statistics snapshot of KARVEN2.DAT, taken from
// the sv2/sv3 blocks the host keeps in host.db.  The module reads the three
// records once at start-up and shows how far the host's figures moved since.
#include "server/tools/snapshot.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/common/settings.h"
#include "server/engine/engine.h"

namespace karven::host {
namespace {

constexpr unsigned snapshot_reclen = 3076;  // the longest record, "ol3"
constexpr unsigned old_length = 464;
constexpr unsigned ol2_length = sizeof(sysvar2);
constexpr unsigned ol3_length = sizeof(sysvar3);
static_assert(ol2_length == 232 && ol3_length == snapshot_reclen);

void store(dfa_file *file, const char *name, const unsigned char *record, unsigned len)
{
    dfaSetBlk(file);
    const bool exists = dfaAcqLock(nullptr, name, 0, DFA_EQUAL, 0) != 0;
    const int stored = exists ? dfaUpdateV(record, len) : dfaInsertV(record, len);
    dfaRstBlk();
    if (!stored) {
        throw StartupError((data_dir() / "KARVEN2.DAT").string() + ": record \"" + name + "\" of " +
                           std::to_string(len) + " bytes could not be stored");
    }
}

// Closes what write_snapshot opened, whichever way it leaves.
struct OpenFiles {
    dfa_file *snapshot = nullptr;
    bool accounts = false;
    OpenFiles() = default;
    OpenFiles(const OpenFiles &) = delete;
    OpenFiles &operator=(const OpenFiles &) = delete;
    ~OpenFiles()
    {
        if (snapshot != nullptr) dfaClose(snapshot);
        if (accounts) accounts_close();
    }
};

// A record: the block as it is, its first four bytes (reserved in the block)
// holding the record's name.
template <typename Block>
void fill(unsigned char (&record)[sizeof(Block)], const char (&name)[4], const Block &block)
{
    std::memcpy(record, &block, sizeof(Block));
    std::memcpy(record, name, sizeof name);
}

}  // namespace

void write_snapshot()
{
    OpenFiles open;
    // A host of this process (the test host) already holds host.db open;
    // opening it again would close the live account files under it.
    if (host_db() == nullptr) {
        const std::filesystem::path db = data_dir() / "host.db";
        // A folder without host.db is not a data folder: opening it would create one.
        if (!std::filesystem::exists(db)) {
            throw StartupError(db.string() + ": no such file; initialise the data folder first");
        }
        const HostSettings settings = load_settings();
        accounts_open(settings.master_key, settings.new_user_class);
        open.accounts = true;
    }
    sysvar2 s2{};
    sysvar3 s3{};
    read_statistics(s2, s3);  // none stored yet: zero blocks, a snapshot of nothing
    open.snapshot = dfaOpen("KARVEN2.DAT", snapshot_reclen, nullptr);

    unsigned char old_rec[old_length] = {};
    std::memcpy(old_rec, "old", 4);
    unsigned char ol2_rec[ol2_length];
    fill(ol2_rec, "ol2", s2);
    unsigned char ol3_rec[ol3_length];
    fill(ol3_rec, "ol3", s3);

    // "old" last: the module takes the snapshot as present only when "old"
    // exists, so a snapshot cut short never pairs new and missing records.
    store(open.snapshot, "ol2", ol2_rec, ol2_length);
    store(open.snapshot, "ol3", ol3_rec, ol3_length);
    store(open.snapshot, "old", old_rec, old_length);
}

}  // namespace karven::host
