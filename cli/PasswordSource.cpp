/*
 * Finds a locked device's password and hands it out prompt by prompt. Open settles on one source,
 * the file ahead of the variable and the variable ahead of the terminal, and a bad file or
 * variable makes it fail rather than fall through to the next. Text from all three passes through
 * PasswordFromBytes, so the same newline and length rules hold. Next keeps no count of its own;
 * PasswordPrompts counts for its run and passes the number in. Until Open has run, the source
 * answers as if there were none.
 */
#include "cli/PasswordSource.h"

#include "cli/TerminalInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

constexpr unsigned kTerminalAttempts = 3;
// A password file is one short line; anything much longer is not one.
constexpr size_t kMaxPasswordFileBytes = 256;

void Wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace

bool PasswordFromBytes(const std::string& bytes, wxString& password, std::string& error) {
    std::string text = bytes;
    // One line ending goes and no more: "abc\r\n" becomes "abc", while "abc\n\n" keeps a newline
    // and is refused below. A final "\r" without "\n" stays part of the password.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    if (text.empty()) {
        error = "is empty";
        return false;
    }
    if (text.find('\n') != std::string::npos) {
        Wipe(text);
        error = "holds more than one line";
        return false;
    }
    // Each character is sent as its low byte, as typed into the window.
    wxString decoded = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, and text is not empty
    // here, so empty means undecodable. A lone byte 0xE9 then becomes the one character U+00E9.
    if (decoded.empty()) decoded = wxString::From8BitData(text.data(), text.size());
    Wipe(text);
    // Counted in characters after decoding, so a two-byte UTF-8 letter counts once. The caller's
    // password is assigned only after this check.
    if (decoded.length() > kMaxPasswordChars) {
        decoded.clear();
        error = "is longer than " + std::to_string(kMaxPasswordChars) + " characters";
        return false;
    }
    password = decoded;
    return true;
}

bool ReadPasswordFile(const std::string& path, wxString& password, std::string& error) {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging, and
    // the check below then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "--password-file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "--password-file " + path + ": not a regular file";
        return false;
    }
    // One byte above the limit tells a file of exactly 256 bytes (got is 256) from a longer one
    // (got reaches 257) without reading the rest.
    std::string bytes(kMaxPasswordFileBytes + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int readError = errno;
            close(fd);
            Wipe(bytes);
            error = "--password-file " + path + ": " + std::strerror(readError);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > kMaxPasswordFileBytes) {
        Wipe(bytes);
        error = "--password-file " + path + ": is longer than " + std::to_string(kMaxPasswordChars) + " characters";
        return false;
    }
    // Drops the unused zero bytes of the buffer, which would otherwise count as password
    // characters.
    bytes.resize(got);
    std::string reason;
    const bool ok = PasswordFromBytes(bytes, password, reason);
    Wipe(bytes);
    if (!ok) error = "--password-file " + path + ": " + reason;
    return ok;
}

bool PasswordSource::Open(const std::string& file, bool stdinIsTerminal, std::string& error) {
    if (!file.empty()) {
        if (!ReadPasswordFile(file, given_, error)) return false;
        kind_ = Kind::Given;
        origin_ = "--password-file " + file;
        return true;
    }
    // A variable that is set but empty is not taken as unset: Open fails with "is empty" and does
    // not go on to the terminal.
    if (const char* variable = std::getenv("MRQ03_PASSWORD")) {
        std::string reason;
        if (!PasswordFromBytes(variable, given_, reason)) {
            error = "MRQ03_PASSWORD " + reason;
            return false;
        }
        kind_ = Kind::Given;
        origin_ = "MRQ03_PASSWORD";
        return true;
    }
    // Having no source is no error yet; Next reports it when a device turns out to need a
    // password.
    kind_ = stdinIsTerminal ? Kind::Terminal : Kind::None;
    return true;
}

PasswordSource::~PasswordSource() { given_.clear(); }

bool PasswordSource::Next(unsigned prompt, const std::string& deviceName, wxString& password, std::string& note) const {
    switch (kind_) {
    case Kind::None:
        note = "the device is locked: give its password with --password-file FILE or MRQ03_PASSWORD";
        return false;
    case Kind::Given:
        if (prompt > 1) {
            note = "the device refused the password from " + origin_;
            return false;
        }
        password = given_;
        return true;
    case Kind::Terminal: {
        // Prompts 1 to 3 ask; the fourth means that the third answer was refused too.
        if (prompt > kTerminalAttempts) {
            note = "the device refused the password " + std::to_string(kTerminalAttempts) + " times";
            return false;
        }
        if (prompt > 1) std::fputs("The device refused the password.\n", stderr);
        std::string line;
        if (!ReadTerminalLine("Password for " + deviceName + ": ", true, line) || line.empty()) {
            note = "no password was entered";
            return false;
        }
        std::string reason;
        const bool ok = PasswordFromBytes(line, password, reason);
        Wipe(line);
        if (!ok) note = "the password entered " + reason;
        return ok;
    }
    }
    return false;
}

bool PasswordPrompts::Next(unsigned pass, const std::string& deviceName, wxString& password, std::string& note) {
    // A new pass starts again at prompt 1, so a given password is offered once more and the
    // terminal gets three fresh tries.
    if (pass != lastPass_) {
        lastPass_ = pass;
        promptsThisPass_ = 0;
    }
    return source_.Next(++promptsThisPass_, deviceName, password, note);
}

}  // namespace cli
