/*
 * Keeps copies of a device's settings as checksummed text files, one file per copy, in the user's
 * state folder. FormatSettingsCopy and ParseSettingsCopy are each other's inverse and touch no
 * files; the store adds naming, locking, writing and lookup. A file name starts with product and
 * serial and ends with the time, so sorting names sorts one device's copies by age, which
 * FindPending, NewestCopiesOfProduct and Prune rely on. Because the serial is reduced for the
 * name, the file's content and not its name decides whose copy it is.
 */
#include "update/SettingsCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <utility>

#include "update/StateFolder.h"

namespace {

constexpr const char* kMagic = "mrq03-configure settings copy";
constexpr const char* kChecksumKey = "checksum ";
constexpr const char* kSuffix = ".txt";
constexpr int kMaxId = 255;
constexpr int kMaxIndex = 31;
constexpr size_t kMaxEntryBytes = 255;

// Eight digits and the closing zero fill the buffer. The checksum is compared as text, so its case
// and leading zeros matter.
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Texts that came from a device are kept as one printable token: every byte
// outside '!'..'~', and '%' itself, is written as %XX.
std::string Escape(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Space must be escaped because Tokens splits at white space, and '%' because it starts an
        // escape: "A B%" becomes "A%20B%25".
        if (c > ' ' && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& token, std::string& out) {
    out.clear();
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            out += token[i];
            continue;
        }
        // Two digits must follow the '%': in "%4" i + 2 is 2, the size of the token, so it is
        // refused, while "%41" passes and gives 'A'.
        if (i + 2 >= token.size()) return false;
        const int high = HexDigit(token[i + 1]), low = HexDigit(token[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool ParseHexBytes(const std::string& token, std::vector<uint8_t>& out) {
    // An empty token is valid and gives no bytes, which is how an entry without data reads back.
    // On a bad digit `out` is left partly filled.
    if (token.size() % 2 != 0 || token.size() / 2 > kMaxEntryBytes) return false;
    out.clear();
    for (size_t i = 0; i < token.size(); i += 2) {
        const int high = HexDigit(token[i]), low = HexDigit(token[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// A decimal in [0, max], nothing else in the token.
bool ParseNumber(const std::string& token, long max, long& value) {
    // The limit of six characters keeps the sum at 999999 or less, so it cannot overflow before it
    // is compared with `max`.
    if (token.empty() || token.size() > 6) return false;
    value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string token;
    while (in >> token) tokens.push_back(token);
    return tokens;
}

}  // namespace

uint32_t SettingsCopyCrc32(const char* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied just when the bit shifted out is 1. With the inverted start and
        // end this is the common CRC-32: "123456789" gives cbf43926.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the lines ParseSettingsCopy reads. The first line must carry the format name and version
// and the last one the checksum; a new key in between needs a branch in the parser, which refuses
// lines it does not know.
std::string FormatSettingsCopy(const SettingsCopy& copy) {
    std::ostringstream out;
    out << kMagic << ' ' << SettingsCopy::kFormatVersion << '\n';
    out << "product " << copy.productId << '\n';
    out << "serial " << Escape(copy.serial) << '\n';
    out << "firmware " << Escape(copy.firmware) << '\n';
    out << "image " << Escape(copy.image) << '\n';
    out << "created " << Escape(copy.created) << '\n';
    out << "written-back " << (copy.writtenBack ? "yes" : "no") << '\n';
    out << "not-received";
    for (int id : copy.notReceived) out << ' ' << id;
    out << '\n';
    static const char digits[] = "0123456789abcdef";
    for (const SettingsCopy::Entry& entry : copy.entries) {
        out << "entry " << entry.id << ' ' << entry.index << ' ';
        // An entry without bytes ends after its index and a space, and so reads back as three
        // tokens instead of four.
        for (uint8_t b : entry.bytes) out << digits[b >> 4] << digits[b & 0x0F];
        out << '\n';
    }
    // The body includes its last newline, and the parser computes its checksum over the same span.
    const std::string body = out.str();
    return body + kChecksumKey + Hex8(SettingsCopyCrc32(body.data(), body.size())) + '\n';
}

// Checks the file as a whole first (size, last newline, checksum, version) and then reads it line
// by line. `copy` is reset at the start and filled along the way, so after a failure it may hold
// part of the file.
bool ParseSettingsCopy(const std::string& text, SettingsCopy& copy, std::string& error) {
    copy = SettingsCopy();
    // The checksum line closes the file; it covers every byte before it.
    if (text.size() > SettingsCopyStore::kMaxFileBytes) {
        error = "the file is too large to be a settings copy";
        return false;
    }
    if (text.empty() || text.back() != '\n') {
        error = "the file is cut short";
        return false;
    }
    // Searches from before the final newline for the one that ends the line above. In "a\nb\n" the
    // search starts at index 2 and finds index 1, so the last line starts at 2 and is "b".
    const size_t lastStart =
        text.rfind('\n', text.size() - 2) == std::string::npos ? 0 : text.rfind('\n', text.size() - 2) + 1;
    const std::string lastLine = text.substr(lastStart, text.size() - 1 - lastStart);
    if (lastLine.compare(0, std::strlen(kChecksumKey), kChecksumKey) != 0) {
        error = "the file is cut short (no checksum line)";
        return false;
    }
    if (lastLine.substr(std::strlen(kChecksumKey)) != Hex8(SettingsCopyCrc32(text.data(), lastStart))) {
        error = "the checksum does not match: the file was changed or damaged";
        return false;
    }

    std::istringstream in(text.substr(0, lastStart));
    std::string line;
    if (!std::getline(in, line) || line.compare(0, std::strlen(kMagic), kMagic) != 0) {
        error = "the file is not a settings copy";
        return false;
    }
    // The extra 1 skips the space after the format name.
    const std::string version = line.size() > std::strlen(kMagic) ? line.substr(std::strlen(kMagic) + 1) : "";
    // Compared as text before the other lines are read, so a file of another version is refused
    // for its version and not for a key it may have added.
    if (version != std::to_string(SettingsCopy::kFormatVersion)) {
        error = "the file has format version " + version + ", this program reads version " +
                std::to_string(SettingsCopy::kFormatVersion);
        return false;
    }

    std::set<std::pair<int, int>> seen;
    bool hasProduct = false, hasSerial = false;
    // The first line has already been read, so the loop's first line is number 2 in messages.
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::vector<std::string> t = Tokens(line);
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (t.empty()) {
            error = where + "empty line";
            return false;
        }
        const std::string& key = t[0];
        long number = 0;
        // A number out of range fails the condition itself, so "product 70000" falls through to
        // "not understood".
        if (key == "product" && t.size() == 2 && ParseNumber(t[1], 0xFFFF, number)) {
            copy.productId = static_cast<uint16_t>(number);
            // If the key appears again, the later line wins.
            hasProduct = true;
        } else if ((key == "serial" || key == "firmware" || key == "image" || key == "created") && t.size() <= 2) {
            // With the key alone on the line the value stays empty, which is how an empty text was
            // written. Such a serial line still counts as present.
            std::string value;
            if (t.size() == 2 && !Unescape(t[1], value)) {
                error = where + "bad text";
                return false;
            }
            if (key == "serial") {
                copy.serial = value;
                hasSerial = true;
            } else if (key == "firmware") {
                copy.firmware = value;
            } else if (key == "image") {
                copy.image = value;
            } else {
                copy.created = value;
            }
        } else if (key == "written-back" && t.size() == 2 && (t[1] == "yes" || t[1] == "no")) {
            copy.writtenBack = t[1] == "yes";
        } else if (key == "not-received") {
            for (size_t i = 1; i < t.size(); ++i) {
                if (!ParseNumber(t[i], kMaxId, number)) {
                    error = where + "bad record id";
                    return false;
                }
                copy.notReceived.push_back(static_cast<int>(number));
            }
        } else if (key == "entry" && (t.size() == 3 || t.size() == 4)) {
            long id = 0, index = 0;
            SettingsCopy::Entry entry;
            if (!ParseNumber(t[1], kMaxId, id) || !ParseNumber(t[2], kMaxIndex, index) ||
                !ParseHexBytes(t.size() == 4 ? t[3] : std::string(), entry.bytes)) {
                error = where + "bad entry";
                return false;
            }
            entry.id = static_cast<int>(id);
            entry.index = static_cast<int>(index);
            // The set refuses a repeated id and index pair; otherwise two entries could claim
            // different bytes for the same setting.
            if (!seen.insert({entry.id, entry.index}).second) {
                error = where + "entry " + t[1] + " " + t[2] + " appears twice";
                return false;
            }
            copy.entries.push_back(std::move(entry));
        } else {
            error = where + "not understood";
            return false;
        }
    }
    // Product and serial are the required lines, since lookups compare both. The others may be
    // absent and leave the defaults of SettingsCopy.
    if (!hasProduct || !hasSerial) {
        error = "the file names no device";
        return false;
    }
    return true;
}

// Trailing slashes go, since paths are built by adding "/" and a name: "/a/b//" becomes "/a/b",
// while "/" alone stays.
SettingsCopyStore::SettingsCopyStore(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

SettingsCopyStore SettingsCopyStore::ForUser() { return SettingsCopyStore(UserStateFolder()); }

std::string SettingsCopyStore::FilePrefix(uint16_t productId, const std::string& serial) {
    // The serial comes from the device: only letters, digits, '.' and '_'
    // reach the name, so it can name no other folder or file.
    std::string safe;
    for (unsigned char c : serial.substr(0, 40)) {
        // '-' is replaced as well, because it separates the parts of the name. Serial "AB-1" of
        // product 7 gives "settings-7-AB_1-", which the prefix "settings-7-AB-" of serial "AB"
        // does not match.
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        safe += keep ? static_cast<char>(c) : '_';
    }
    if (safe.empty()) safe = "_";
    return "settings-" + std::to_string(productId) + "-" + safe + "-";
}

std::vector<std::string> SettingsCopyStore::CopiesOf(uint16_t productId, const std::string& serial) const {
    return NamesStartingWith(FilePrefix(productId, serial));
}

std::vector<SettingsCopyStore::Stored> SettingsCopyStore::NewestCopiesOfProduct(uint16_t productId) const {
    // One device's names share their start and sort by time; a later file
    // of the same serial is newer.
    std::vector<Stored> newest;
    // The hyphen after the number keeps product 1 from matching the files of product 12.
    for (const std::string& name : NamesStartingWith("settings-" + std::to_string(productId) + "-")) {
        Stored stored{folder_ + "/" + name, {}};
        std::string reason;
        // A file that cannot be read is passed over, so an older readable copy of the same serial
        // can stand in for it.
        if (!Load(stored.path, stored.copy, reason) || stored.copy.productId != productId) continue;
        auto same = std::find_if(newest.begin(), newest.end(),
                                 [&](const Stored& s) { return s.copy.serial == stored.copy.serial; });
        if (same != newest.end())
            *same = std::move(stored);
        else
            newest.push_back(std::move(stored));
    }
    return newest;
}

std::vector<std::string> SettingsCopyStore::NamesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    // A folder that cannot be opened, such as one not made yet, counts as holding no copies.
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The name must be longer than prefix and suffix together, so the two cannot overlap and
        // something stands between them.
        if (name.size() > prefix.size() + std::strlen(kSuffix) && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - std::strlen(kSuffix), std::strlen(kSuffix), kSuffix) == 0)
            names.push_back(name);
    }
    closedir(dir);
    // The time stamp in the name sorts them oldest first.
    std::sort(names.begin(), names.end());
    return names;
}

bool SettingsCopyStore::WriteAtomically(const std::string& path, const std::string& text, std::string& error) const {
    return WriteStateFileAtomically(folder_, path, text, error);
}

bool SettingsCopyStore::Save(const SettingsCopy& copy, std::string& path, std::string& error) const {
    const std::string prefix = folder_ + "/" + FilePrefix(copy.productId, copy.serial);
    // The time in the name; a copy of the same millisecond takes the next.
    std::string stamp;
    // Takes the separators out of the date and time: "2026-12-15T13:36:23.123Z" becomes
    // "20261215T133623.123Z". The fixed width still sorts by time.
    for (char c : copy.created)
        if (c != '-' && c != ':') stamp += c;
    if (stamp.empty()) stamp = "undated";
    path = prefix + stamp + kSuffix;
    std::string made;
    // The folder has to exist before the lock on it is taken.
    if (!MakeStateFolder(folder_, made)) {
        error = made;
        return false;
    }
    // Naming, writing and pruning as one step among the user's programs.
    const StateFolderLock lock(folder_);
    struct stat st;
    // lstat does not follow links, so a link that leads nowhere also counts as a taken name. The
    // second copy of a stamp gets "_1", which sorts after the plain name because '.' comes before
    // '_'.
    for (int n = 1; lstat(path.c_str(), &st) == 0; ++n) path = prefix + stamp + "_" + std::to_string(n) + kSuffix;
    if (!WriteAtomically(path, FormatSettingsCopy(copy), error)) return false;
    // Old copies go once the new one is written, so a failed save costs none of them.
    Prune(copy.productId, copy.serial);
    return true;
}

// Replaces the content under the same name, so the copy keeps its place in the order by age.
// Nothing is pruned, as the number of files does not grow.
bool SettingsCopyStore::Rewrite(const std::string& path, const SettingsCopy& copy, std::string& error) const {
    const StateFolderLock lock(folder_);
    return WriteAtomically(path, FormatSettingsCopy(copy), error);
}

bool SettingsCopyStore::Load(const std::string& path, SettingsCopy& copy, std::string& error) const {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // waiting for a writer when the path is a pipe.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = StateFileError("cannot open", path);
        return false;
    }
    struct stat st;
    // Looks at the opened file, not the path, so what is checked is what is read. The size is
    // limited before memory is taken for it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFileBytes) {
        close(fd);
        error = path + " is not a settings copy (not a regular file of at most 1 MiB)";
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // One read may return less than asked, so it goes on until the size is reached. An interrupted
    // call is repeated; an error or an early end leaves a shorter text, which the parser then
    // judges.
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    std::string reason;
    if (!ParseSettingsCopy(text, copy, reason)) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

// Goes from the newest copy to the oldest. `path` is set for Found and Damaged, `copy` for Found
// alone and `error` for Damaged alone.
SettingsCopyStore::Lookup SettingsCopyStore::FindPending(uint16_t productId, const std::string& serial,
                                                         std::string& path, SettingsCopy& copy,
                                                         std::string& error) const {
    const std::vector<std::string> names = CopiesOf(productId, serial);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string candidate = folder_ + "/" + *it;
        SettingsCopy read;
        std::string reason;
        // Stops at an unreadable file instead of trying older ones, so the caller learns of the
        // damage and is not handed an older state as if it were the latest.
        if (!Load(candidate, read, reason)) {
            path = candidate;
            error = reason;
            return Lookup::Damaged;
        }
        // Two serials can reduce to the same file name: the file says whose it is.
        if (read.productId != productId || read.serial != serial) continue;
        // The search goes on past a copy already written back, so an older one that is still
        // pending can be found.
        if (read.writtenBack) continue;
        path = candidate;
        copy = std::move(read);
        return Lookup::Found;
    }
    return Lookup::None;
}

void SettingsCopyStore::Prune(uint16_t productId, const std::string& serial) const {
    // Two serials can reduce to the same file name: only the files that say
    // they are this device's count. One that cannot be read is left alone,
    // as it may be another device's. Only the program that holds the device
    // (discovery's claims) saves its copies, so no other program's pending
    // copy of it is pruned here.
    std::vector<std::string> own;
    for (const std::string& name : CopiesOf(productId, serial)) {
        SettingsCopy copy;
        std::string reason;
        if (Load(folder_ + "/" + name, copy, reason) && copy.productId == productId && copy.serial == serial)
            own.push_back(name);
    }
    if (own.size() <= kKeptCopies) return;
    // The names are sorted oldest first, so the oldest go: with two more than kKeptCopies, i takes
    // 0 and 1. Adding on the left avoids an unsigned subtraction.
    for (size_t i = 0; i + kKeptCopies < own.size(); ++i) unlink((folder_ + "/" + own[i]).c_str());
}

// Takes seconds and milliseconds from one reading of the clock, so they belong together. The
// fields are padded with zeros to a fixed width, which lets stamps be compared as text, as the
// file names here and the history's date filter do.
std::string UtcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}
