// The file calls a test binary's code makes, seen from inside: the binary
// is linked with the linker's --wrap for each call below, so the code under
// test calls the wrappers in FileCallLog.cpp, which pass every call on to
// the C library and, while a FileCallLog is alive, record it and can make it
// fail or stop there, as a crash would.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct FileCall {
    enum Kind { Mkdir, Open, Write, Fsync, Close, Rename, Unlink };
    Kind kind = Open;
    std::string path;   // the path named or, for a descriptor, the one it was opened on
    std::string to;     // rename: the new name
    int fd = -1;        // the descriptor used, or the one open returned
    int flags = 0;      // open
    bool done = false;  // the call reached the file system and succeeded
};

class FileCallLog {
public:
    FileCallLog();  // one at a time
    ~FileCallLog();
    FileCallLog(const FileCallLog&) = delete;
    FileCallLog& operator=(const FileCallLog&) = delete;

    const std::vector<FileCall>& Calls() const { return calls_; }

    // The process stops at the n-th call (from 1): that call and every later
    // one fail with EIO without touching the disk, except that a write
    // stopped there puts down half of its bytes and a close still releases
    // its descriptor.
    void StopAt(size_t n) { stopAt_ = n; }
    // Only the n-th call fails (with EIO); a failed close still releases its
    // descriptor, as on Linux.
    void FailAt(size_t n) { failAt_ = n; }
    // Runs after each call, e.g. to race the code under test.
    std::function<void(const FileCall&)> after;

    // For the wrappers. The next call runs, fails with no effect, or is
    // the one at which the process stops.
    static FileCallLog* Active();
    enum class Fate { Run, Fail, Stop };
    Fate Next();
    void Record(FileCall call);
    std::string PathOf(int fd) const;

private:
    std::vector<FileCall> calls_;
    size_t stopAt_ = 0, failAt_ = 0;
    std::vector<std::pair<int, std::string>> open_;
};
