// Preloaded in front of the simulated bus when the benchmark measures a real
// program: notes, with the time, every report the program writes, every
// read that brought data, and every run of a 10 ms toolkit timer (the
// window's workflow tick), in the file named by MRQ_BENCH_WIRELOG. From
// these the benchmark tells where an update's ticks go: waiting for the
// link to write the request, for the device's acknowledgement, or for the
// next tick. Never part of the product.
//
// Lines (milliseconds of the monotonic clock):
//   w <ms> <gui|link> <report byte 3> <report byte 4>   a report written
//   r <ms> <bytes>                                      a read that brought data
//   t <start ms> <end ms>                               a 10 ms timer's run
#include <dlfcn.h>
#include <hidapi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// GLib's types, as its header declares them (no build dependency on it).
using gboolean = int;
using gpointer = void*;
using guint = unsigned int;
using GSourceFunc = gboolean (*)(gpointer);

namespace {

using Clock = std::chrono::steady_clock;
// On the monotonic clock's own scale, which the driver's report and the
// benchmark share.
double NowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

class Log {
public:
    Log() {
        const char* path = std::getenv("MRQ_BENCH_WIRELOG");
        file_ = path ? std::fopen(path, "w") : nullptr;
        if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~Log() { Flush(); }

    template <typename... Args>
    void Line(const char* format, Args... args) {
        if (!file_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(file_, format, args...);
    }
    void Flush() {
        if (!file_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    FILE* file_ = nullptr;
};

Log& TheLog() {
    static Log log;
    return log;
}

// The window ends with exit(); the console too. Either way the log is out.
struct FlushAtExit {
    FlushAtExit() {
        TheLog();
        std::atexit([] { TheLog().Flush(); });
    }
} g_flushAtExit;

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

GSourceFunc g_timerCallback = nullptr;

gboolean TimedTick(gpointer data) {
    const double start = NowMs();
    const gboolean again = g_timerCallback(data);
    TheLog().Line("t %.3f %.3f\n", start, NowMs());
    return again;
}

}  // namespace

extern "C" {

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    static auto next = Next<int (*)(hid_device*, const unsigned char*, size_t)>("hid_write");
    const double at = NowMs();
    const int written = next(dev, data, length);
    TheLog().Line("w %.3f %s %u %u\n", at, OnMainThread() ? "gui" : "link", length > 3 ? data[3] : 0u,
                  length > 4 ? data[4] : 0u);
    return written;
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    static auto next = Next<int (*)(hid_device*, unsigned char*, size_t, int)>("hid_read_timeout");
    const int n = next(dev, data, length, milliseconds);
    if (n > 0) TheLog().Line("r %.3f %d\n", NowMs(), n);
    return n;
}

// The toolkit's timers are GLib time-outs; the workflow's tick is the only
// 10 ms one, so only those are timed. Every timer of the toolkit calls
// through the same function, which is kept once.
guint g_timeout_add(guint interval, GSourceFunc function, gpointer data) {
    static auto next = Next<guint (*)(guint, GSourceFunc, gpointer)>("g_timeout_add");
    if (interval != 10) return next(interval, function, data);
    g_timerCallback = function;
    return next(interval, TimedTick, data);
}

}  // extern "C"
