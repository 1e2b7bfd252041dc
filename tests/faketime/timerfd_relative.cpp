// Loaded before libfaketime for a server whose clock runs fast: every
// absolute timerfd time is handed on as the time left until it, so the
// server's timers keep firing.
//
// libfaketime (0.9.10) maps an absolute timerfd time to a moment that
// never comes.  Asio's reactor sets one whenever its earliest timer is
// already due (its "fire at once"), which a clock sixty times as fast makes
// common; from then on the server's timers all stood still until another
// timer was set.  A relative time libfaketime scales correctly.
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <time.h>

#include <atomic>

namespace {

using Settime = int (*)(int, int, const itimerspec *, itimerspec *);
using Create = int (*)(int, int);

// The clock each timerfd was made on, plus one (0: not seen, taken as the
// monotonic clock asio uses).
constexpr int tracked_fds = 1 << 16;
std::atomic<int> clock_of[tracked_fds];

template <class Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

long long nanoseconds(const timespec &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

extern "C" int timerfd_create(int clockid, int flags)
{
    static const Create create = next<Create>("timerfd_create");
    const int fd = create(clockid, flags);
    if (fd >= 0 && fd < tracked_fds) clock_of[fd].store(clockid + 1);
    return fd;
}

extern "C" int timerfd_settime(int fd, int flags, const itimerspec *value, itimerspec *old)
{
    static const Settime settime = next<Settime>("timerfd_settime");
    const bool disarm = value && value->it_value.tv_sec == 0 && value->it_value.tv_nsec == 0;
    if (!(flags & TFD_TIMER_ABSTIME) || !value || disarm) return settime(fd, flags, value, old);
    const int known = fd >= 0 && fd < tracked_fds ? clock_of[fd].load() : 0;
    const clockid_t clock = known > 0 ? known - 1 : CLOCK_MONOTONIC;
    timespec now{};
    clock_gettime(clock, &now);  // the faked clock: libfaketime's
    long long left = nanoseconds(value->it_value) - nanoseconds(now);
    // Due already: at once.  libfaketime divides by the speed, and a zero
    // it gets from a nanosecond would disarm the timer instead.
    if (left < 1000) left = 1000;
    itimerspec relative = *value;
    relative.it_value.tv_sec = static_cast<time_t>(left / 1000000000LL);
    relative.it_value.tv_nsec = static_cast<long>(left % 1000000000LL);
    return settime(fd, flags & ~(TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET), &relative, old);
}
