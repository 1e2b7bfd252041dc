// Helpers shared by the module-core tests: hosts with chosen options, record
// files of the module read and written through the host's record-file API,
// and the recent-callers file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/recent_callers.h"
#include "module_api/host.h"
#include "server/accounts/account_service.h"
#include "server/testhost/test_host.h"

namespace core_test {

using karven::test::TestAccount;
using karven::test::TestHost;
using karven::test::TestHostOptions;

inline TestHostOptions host_options(int channels, std::map<int, std::string> options = {})
{
    TestHostOptions o;
    o.channels = channels;
    o.options = std::move(options);
    return o;
}

inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

inline int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The module's description in the default karven.MDF, as the host's module
// table and the refused-module options name it.
inline constexpr const char *karven_name = "KARVEN global commands";

// The module's own number in the host's module table; -1 when it is not loaded.
inline int karven_module()
{
    for (int m = 0; m < nmods; ++m)
        if (module[m] != nullptr && sameas(module[m]->descrp, karven_name)) return m;
    return -1;
}

// Logs on over a fresh channel with the id and password typed at the host's
// prompts, and hangs up again; true when the host let him on.
inline bool logs_on_with(TestHost &host, const std::string &id, const std::string &password)
{
    int chan = host.connect();
    host.type(chan, id);
    host.type(chan, password);
    const bool accepted = host.on_line(chan) && usroff(chan)->channel_state == CHS_ACTIVE;
    host.hangup(chan);
    return accepted;
}

// Adds the user, logs him on and forgets what logon showed him.
inline int on_line(TestHost &host, const std::string &id, const TestAccount &spec = {})
{
    host.add_user(id, spec);
    int chan = host.logon(id);
    host.take(chan);
    return chan;
}

inline uint16_t packed_date(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

inline uint16_t packed_time(int hour, int minute, int second = 0)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// One of the module's record files, opened beside the module's own handle.
class RecordFile {
public:
    RecordFile(const char *name, unsigned reclen) : file_(dfaOpen(name, reclen, nullptr)), reclen_(reclen) {}
    ~RecordFile() { dfaClose(file_); }
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    void insert(const void *rec, unsigned len)
    {
        dfaSetBlk(file_);
        dfaInsertV(rec, len);
        dfaRstBlk();
    }
    // The record whose key equals `key`, or empty; *len gets its length.
    std::vector<uint8_t> find(const char *key)
    {
        std::vector<uint8_t> buf(reclen_);
        dfaSetBlk(file_);
        bool found = dfaAcqLock(buf.data(), key, 0, DFA_EQUAL, 0) != 0;
        unsigned len = found ? dfaLastLen() : 0;
        dfaRstBlk();
        buf.resize(len);
        return buf;
    }
    // Every record with key `key`, in key order.
    int count(const char *key)
    {
        std::vector<uint8_t> buf(reclen_);
        dfaSetBlk(file_);
        int n = 0;
        for (bool more = dfaAcqLock(buf.data(), key, 0, DFA_EQUAL, 0) != 0; more;
             more = dfaAcqNPLock(buf.data(), 1, DFA_NEXT, 0) != 0)
            ++n;
        dfaRstBlk();
        return n;
    }

private:
    dfa_file *file_;
    unsigned reclen_;
};

inline user_prefs prefs_record(const char *userid)
{
    user_prefs p{};
    std::strncpy(p.userid, userid, sizeof p.userid - 1);
    p.accept_notes = 1;
    p.notify_logon = 1;
    p.notify_logoff = 1;
    p.echo = 1;
    p.screen_length = 24;
    return p;
}

inline void store_prefs(const user_prefs &p)
{
    RecordFile f("KARVENB.DAT", sizeof(user_prefs));
    f.insert(&p, sizeof p);
}

inline bool read_prefs(const char *userid, user_prefs &out)
{
    RecordFile f("KARVENB.DAT", sizeof(user_prefs));
    std::vector<uint8_t> rec = f.find(userid);
    if (rec.size() != sizeof out) return false;
    std::memcpy(&out, rec.data(), sizeof out);
    return true;
}

inline void store_note(const char *recipient, const char *sender, uint16_t sent_date, const char *text)
{
    quick_note n{};
    std::strncpy(n.recipient, recipient, sizeof n.recipient - 1);
    std::strncpy(n.sender, sender, sizeof n.sender - 1);
    n.note_number = 1;
    n.sent_date = sent_date;
    n.note_status = 'n';
    std::strncpy(n.text, text, sizeof n.text - 1);
    RecordFile f("KARVENA.DAT", sizeof(quick_note));
    f.insert(&n, sizeof n);
}

inline int notes_of(const char *recipient)
{
    RecordFile f("KARVENA.DAT", sizeof(quick_note));
    return f.count(recipient);
}

// ---- KARVENRC.LST -----------------------------------------------------------------

struct CallerList {
    int count = -1;                      // -1: no file
    std::vector<recent_caller> entries;  // the whole entries the file holds
    size_t bytes = 0;
};

inline std::filesystem::path caller_file(const TestHost &host)
{
    return host.data_dir() / "KARVENRC.LST";
}

inline CallerList read_callers(const TestHost &host)
{
    CallerList list;
    std::ifstream in(caller_file(host), std::ios::binary);
    if (!in) return list;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    list.bytes = bytes.size();
    int16_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    list.count = count;
    for (size_t at = 2; at + sizeof(recent_caller) <= bytes.size(); at += sizeof(recent_caller)) {
        recent_caller e;
        std::memcpy(&e, bytes.data() + at, sizeof e);
        list.entries.push_back(e);
    }
    return list;
}

inline recent_caller caller(const char *id, uint16_t on, uint16_t off)
{
    recent_caller e{};
    e.logon_time = on;
    e.account_flag = 'M';
    e.logoff_time = off;
    std::strncpy(e.caller_userid, id, sizeof e.caller_userid - 1);
    return e;
}

// Writes KARVENRC.LST with `count` and the entries, plus `extra` stray bytes.
inline void write_callers(const TestHost &host, int16_t count, const std::vector<recent_caller> &entries,
                          size_t extra = 0)
{
    std::ofstream out(caller_file(host), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(&count), sizeof count);
    for (const recent_caller &e : entries) out.write(reinterpret_cast<const char *>(&e), sizeof e);
    std::string stray(extra, 'x');
    out.write(stray.data(), static_cast<std::streamsize>(stray.size()));
}

// The host restarts with the list file exactly as the test wrote it: the
// shutdown half of restart() cannot replace it while its temporary name is
// taken by a folder.
inline void restart_keeping_callers(TestHost &host)
{
    std::filesystem::path blocker = host.data_dir() / "KARVENRC.LST.tmp";
    std::filesystem::create_directory(blocker);
    host.restart();
    std::filesystem::remove(blocker);
}

// The account as host.db holds it now.
inline account_rec account(const std::string &id)
{
    account_rec rec{};
    EXPECT_TRUE(karven::host::load_account(id, rec)) << id;
    return rec;
}

// The frames a graphical client got whose "type" is `type`, in order.
inline std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json> &frames, const std::string &type)
{
    std::vector<nlohmann::json> out;
    for (const nlohmann::json &f : frames)
        if (f.value("type", "") == type) out.push_back(f);
    return out;
}

}  // namespace core_test
