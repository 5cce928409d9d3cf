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
