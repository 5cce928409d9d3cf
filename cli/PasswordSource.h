// Where the password of a locked device comes from: a file named with
// --password-file, the environment variable MRQ03_PASSWORD, or the terminal
// without echo. Never the command line; never printed or logged.
#pragma once

#include <wx/string.h>

#include <string>

namespace cli {

// The device takes 16 bytes of password.
constexpr size_t kMaxPasswordChars = 16;

// Turns the bytes of a password (UTF-8, else taken byte for byte) into the
// text the device is sent. One trailing newline ("\n" or "\r\n") is dropped.
// False with a reason when it is empty or longer than kMaxPasswordChars.
bool PasswordFromBytes(const std::string& bytes, wxString& password, std::string& error);

// Reads a password file: refused when it is missing, not a regular file,
// unreadable, empty, or over-long (checked before the text is decoded).
bool ReadPasswordFile(const std::string& path, wxString& password, std::string& error);

class PasswordSource {
public:
    // A file when `file` is not empty, else MRQ03_PASSWORD when it is set,
    // else the terminal when standard input is one, else none (a locked
    // device then stays locked). File and variable are checked here, before
    // anything is touched.
    bool Open(const std::string& file, bool stdinIsTerminal, std::string& error);
    ~PasswordSource();

    // The password for a run's `prompt`-th prompt (from 1) in one pass of
    // its access check; the run counts, so that one source serves several
    // runs, one after another or at once. A file or the variable give theirs
    // once per pass (a second prompt in the same pass means the device
    // refused it); the terminal asks up to three times a pass. False: no
    // password (`note` says why).
    bool Next(unsigned prompt, const std::string& deviceName, wxString& password, std::string& note) const;

private:
    enum class Kind { None, Given, Terminal };
    Kind kind_ = Kind::None;
    std::string origin_;  // "--password-file X" or "MRQ03_PASSWORD"
    wxString given_;
};

// One run's prompts for a password: counts them in each pass of its access
// check and asks the source. Each run has its own, so that what one device
// refused never counts against the next.
class PasswordPrompts {
public:
    explicit PasswordPrompts(const PasswordSource& source) : source_(source) {}
    // The password for the next prompt in pass `pass` (PasswordSource::Next).
    bool Next(unsigned pass, const std::string& deviceName, wxString& password, std::string& note);

private:
    const PasswordSource& source_;
    unsigned lastPass_ = 0;
    unsigned promptsThisPass_ = 0;
};

}  // namespace cli
