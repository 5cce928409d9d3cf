/*
 * Puts itself between the program's file calls and the C library, so that a test can count the
 * calls, inspect them and make them fail at a chosen point. With no active log a wrapper goes
 * straight to the real function. With one, it asks Next for the call's fate, runs or refuses the
 * real call, and hands the outcome to Record. Next must be asked before Record, since it numbers
 * the call from the records already made. Descriptors opened while a log is active are kept with
 * their paths, so that later calls on them can be reported by path.
 */
#include "tests/update/FileCallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <utility>

namespace {

// Null while no log is alive and also while an after hook runs; in both cases the wrappers pass
// calls through unrecorded.
FileCallLog* g_active = nullptr;

}  // namespace

FileCallLog::FileCallLog() { g_active = this; }
FileCallLog::~FileCallLog() { g_active = nullptr; }

FileCallLog* FileCallLog::Active() { return g_active; }

// Changes nothing, so it may be asked twice about the same call, as the write wrapper does. With
// stopAt_ 3 and two calls recorded, n is 3 and the answer is Stop; the call after that gets Fail.
// Since n starts at 1, the default 0 in failAt_ matches no call.
FileCallLog::Fate FileCallLog::Next() {
    const size_t n = calls_.size() + 1;
    if (stopAt_ != 0 && n == stopAt_) return Fate::Stop;
    if ((stopAt_ != 0 && n > stopAt_) || n == failAt_) return Fate::Fail;
    return Fate::Run;
}

// A close drops its descriptor even when it is reported as failed: the number is free again, and
// the next open may return it for another path.
void FileCallLog::Record(FileCall call) {
    if (call.kind == FileCall::Open && call.done) open_.emplace_back(call.fd, call.path);
    if (call.kind == FileCall::Close)
        open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const auto& e) { return e.first == call.fd; }),
                    open_.end());
    calls_.push_back(call);
    if (after) {
        // The hook's own file calls are not the code's: they pass unrecorded.
        g_active = nullptr;
        // The reference into calls_ stays valid during the hook because the hook's own file calls
        // are not recorded and so cannot make the vector grow.
        after(calls_.back());
        g_active = this;
    }
}

// Empty for a descriptor that was not opened through a wrapper while this log was active.
std::string FileCallLog::PathOf(int fd) const {
    for (const auto& [openFd, path] : open_)
        if (openFd == fd) return path;
    return "";
}

// The wrappers (GNU ld --wrap=NAME sends the program's calls of NAME to
// __wrap_NAME; __real_NAME is the C library's).
extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirFd, const char* path, int flags, ...);
int __real_openat64(int dirFd, const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_mkdir(const char* path, mode_t mode);

}  // extern "C"

namespace {

// Treats Stop like Fail: the real call is skipped and the caller sees -1 with EIO. Whatever a
// stopped call should still do, its wrapper does itself.
template <typename Real>
auto Intercepted(FileCall call, Real real) -> decltype(real()) {
    FileCallLog* log = FileCallLog::Active();
    if (!log) return real();
    decltype(real()) result = -1;
    if (log->Next() == FileCallLog::Fate::Run)
        result = real();
    else
        errno = EIO;
    // Record allocates memory and may run the hook, either of which can change errno, so the
    // caller's value is put back afterwards.
    const int savedErrno = errno;
    if (call.kind == FileCall::Open) call.fd = static_cast<int>(result);
    call.done = result >= 0;
    log->Record(call);
    errno = savedErrno;
    return result;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

FileCall OpenCall(const char* path, int flags) {
    FileCall call;
    call.kind = FileCall::Open;
    call.path = path;
    call.flags = flags;
    return call;
}

// The path is looked up before the call is recorded, because recording a close removes the
// descriptor from the list.
FileCall FdCall(FileCall::Kind kind, int fd) {
    FileCall call;
    call.kind = kind;
    call.fd = fd;
    if (FileCallLog* log = FileCallLog::Active()) call.path = log->PathOf(fd);
    return call;
}

FileCall PathCall(FileCall::Kind kind, const char* path, const char* to = "") {
    FileCall call;
    call.kind = kind;
    call.path = path;
    call.to = to;
    return call;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Intercepted(OpenCall(path, flags), [&] { return __real_open(path, flags, mode); });
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Intercepted(OpenCall(path, flags), [&] { return __real_open64(path, flags, mode); });
}

int __wrap_openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Intercepted(OpenCall(path, flags), [&] { return __real_openat(dirFd, path, flags, mode); });
}

int __wrap_openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Intercepted(OpenCall(path, flags), [&] { return __real_openat64(dirFd, path, flags, mode); });
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    FileCallLog* log = FileCallLog::Active();
    if (!log) return __real_write(fd, data, size);
    // Cut off mid-write: half of it reached the file.
    if (log->Next() == FileCallLog::Fate::Stop && size > 1) __real_write(fd, data, size / 2);
    // Nothing was recorded since the question above, so Next answers Stop again and the caller
    // gets EIO although half the bytes are in the file. A stopped write of 5 bytes leaves 2, one
    // of 1 byte leaves none.
    return Intercepted(FdCall(FileCall::Write, fd), [&] { return __real_write(fd, data, size); });
}

int __wrap_fsync(int fd) {
    return Intercepted(FdCall(FileCall::Fsync, fd), [&] { return __real_fsync(fd); });
}

int __wrap_close(int fd) {
    FileCallLog* log = FileCallLog::Active();
    if (!log) return __real_close(fd);
    // Released whatever its fate: Linux frees the descriptor even when close
    // reports an error, and so does a process that ends.
    const bool fails = log->Next() != FileCallLog::Fate::Run;
    FileCall call = FdCall(FileCall::Close, fd);
    const int result = __real_close(fd);
    call.done = result == 0 && !fails;
    log->Record(call);
    // Set after Record, so that the hook cannot replace the error the caller is to see.
    if (fails) errno = EIO;
    return call.done ? 0 : -1;
}

int __wrap_rename(const char* from, const char* to) {
    return Intercepted(PathCall(FileCall::Rename, from, to), [&] { return __real_rename(from, to); });
}

int __wrap_unlink(const char* path) {
    return Intercepted(PathCall(FileCall::Unlink, path), [&] { return __real_unlink(path); });
}

int __wrap_mkdir(const char* path, mode_t mode) {
    return Intercepted(PathCall(FileCall::Mkdir, path), [&] { return __real_mkdir(path, mode); });
}

}  // extern "C"
