// The per-user folder where the tool keeps its state (saved settings copies,
// the update history), and how files are written there: the folder is
// readable by the user alone (0700), every file too (0600).
#pragma once

#include <string>

// $XDG_STATE_HOME/mrq03-configure, else ~/.local/state/mrq03-configure.
std::string UserStateFolder();

// Creates `folder` and every missing parent, each 0700 (only the last one
// is ours, but no parent made here is anyone else's to read).
bool MakeStateFolder(const std::string& folder, std::string& error);

// Replaces `path` (inside `folder`) with `text`: a temporary file, flushed to
// disk, renamed into place, the folder flushed after it.
bool WriteStateFileAtomically(const std::string& folder, const std::string& path, const std::string& text,
                              std::string& error);

// "<what> <path>: <errno's text>".
std::string StateFileError(const std::string& what, const std::string& path);

// The folder's lock, held while a program changes what several programs of
// the user share there (saving and pruning copies, appending to the
// history and trimming it): a lock on the folder itself (flock), so no
// file is left behind, and it ends with its program however that ends.
// Waits for a holder, who holds it only for a write; taken nowhere while
// held (a second lock of one folder in one process would wait for itself).
// Without the folder (not made yet) nothing is locked.
class StateFolderLock {
public:
    explicit StateFolderLock(const std::string& folder);
    ~StateFolderLock();
    StateFolderLock(const StateFolderLock&) = delete;
    StateFolderLock& operator=(const StateFolderLock&) = delete;

private:
    int fd_ = -1;
};
