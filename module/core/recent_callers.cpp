// The recent-callers list and its file KARVENRC.LST (raw little-endian
// bytes: a 16-bit count, then count 36-byte entries, newest first).
#include "core/recent_callers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/options.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

const char *const list_file = "KARVENRC.LST";
const char *const list_temp = "KARVENRC.LST.tmp";

bool write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void load_recent_callers()
{
    FILE *f = std::fopen(list_file, "rb");
    if (!f) return;
    struct stat st {};
    long size = ::fstat(fileno(f), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    int16_t count = 0;
    if (std::fread(&count, sizeof count, 1, f) != 1) {
        gprintf("%s: %ld bytes, too short for its entry count; list starts empty\n", list_file, size);
        std::fclose(f);
        return;
    }
    long body = size - static_cast<long>(sizeof count);
    long whole = body / static_cast<long>(sizeof(recent_caller));
    long wanted = count < recent_capacity ? count : recent_capacity;
    if (wanted > whole) wanted = whole;
    if (count >= 0 && body != count * static_cast<long>(sizeof(recent_caller)))
        gprintf("%s: count %d does not match its %ld bytes (%ld whole entries); %ld loaded, the rest ignored\n",
                list_file, count, size, whole, wanted > 0 ? wanted : 0L);
    if (wanted > 0) std::fread(recent_callers, sizeof(recent_caller), static_cast<size_t>(wanted), f);
    std::fclose(f);
}

void save_recent_callers()
{
    int fd = ::open(list_temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        gprintf("%s: not written: cannot create %s: %s; the previous list is kept\n", list_file, list_temp,
                std::strerror(errno));
        return;
    }
    int16_t count = static_cast<int16_t>(recent_capacity);
    bool ok = write_all(fd, &count, sizeof count) &&
              write_all(fd, recent_callers, sizeof(recent_caller) * static_cast<size_t>(recent_capacity)) &&
              ::fsync(fd) == 0;
    int saved_errno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok || ::rename(list_temp, list_file) != 0) {
        if (ok) saved_errno = errno;
        gprintf("%s: not written: %s; the previous list is kept\n", list_file, std::strerror(saved_errno));
        ::unlink(list_temp);
    }
}

void record_recent_caller()
{
    std::memmove(&recent_callers[1], &recent_callers[0],
                 sizeof(recent_caller) * static_cast<size_t>(recent_capacity - 1));
    recent_caller &first = recent_callers[0];
    std::memset(&first, 0, sizeof first);
    uint16_t on = logon_times[usrnum];
    first.logon_time = on != 0 ? on : static_cast<uint16_t>(now());
    first.account_flag = usaptr->sex;
    first.logoff_time = static_cast<uint16_t>(now());
    stzcpy(first.caller_userid, usaptr->user_id, sizeof first.caller_userid);
}
