/*
 * Finds the user's state folder, creates it, replaces files in it whole and locks it against other
 * programs. WriteStateFileAtomically makes the folder itself, then goes from temporary file to
 * flush to rename, so a reader of the path meets the old text or the new, not a mixture.
 * StateFolderLock is separate: the writer does not take it, so a caller whose reading and
 * rewriting belong together holds it around both.
 */
#include "update/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string UserStateFolder() {
    // Only an absolute XDG_STATE_HOME counts; a relative one is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/mrq03-configure";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "/tmp") + "/.local/state/mrq03-configure";
}

// Reads errno, so it has to be called before another system call replaces the failure's value.
std::string StateFileError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool MakeStateFolder(const std::string& folder, std::string& error) {
    // Searching from 1 skips the root slash: for /a/b/c the loop makes /a and /a/b, and the mkdir
    // after it makes /a/b/c. EEXIST counts as success.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string parent = folder.substr(0, slash);
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            error = StateFileError("cannot create", parent);
            return false;
        }
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = StateFileError("cannot create", folder);
        return false;
    }
    return true;
}

bool WriteStateFileAtomically(const std::string& folder, const std::string& path, const std::string& text,
                              std::string& error) {
    if (!MakeStateFolder(folder, error)) return false;
    const std::string temporary = path + ".partial";
    unlink(temporary.c_str());  // left by a write that was cut off
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = StateFileError("cannot create", temporary);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool ok = written == text.size() && fsync(fd) == 0;
    // Composed before close, which may change errno.
    if (!ok) error = StateFileError("cannot write", temporary);
    close(fd);
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        if (ok) error = StateFileError("cannot rename into place", path);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened or flushed is not
    // reported as a failure.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

StateFolderLock::StateFolderLock(const std::string& folder)
    : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

StateFolderLock::~StateFolderLock() {
    if (fd_ >= 0) close(fd_);  // closing the last descriptor lets the lock go
}
