/*
 * Keeps the update history as a text file with one JSON object per line, which is appended to,
 * read back and from time to time cut to its newest records. Append writes a formatted record
 * under the folder's lock and, when the file has grown past another multiple of trimCheckBytes_,
 * calls Trim, which reads the file and replaces it with the last keptRecords_ records. The parser
 * is no general JSON reader: it takes the fields only in the writer's order and spelling, so
 * AppendHistoryFields and ParseHistoryLine have to change together.
 */
#include "update/UpdateHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/JsonText.h"
#include "common/Products.h"
#include "update/StateFolder.h"
#include "common/Utf8Field.h"

namespace {

// Reads a line exactly as FormatHistoryLine writes it.
class LineReader {
public:
    explicit LineReader(const std::string& line) : line_(line) {}

    // On a mismatch at_ stays where the match broke off. ParseHistoryLine can ignore that, as it
    // gives up on the whole line; Optional has to put the position back.
    bool Literal(const char* text) {
        for (; *text; ++text, ++at_)
            if (at_ >= line_.size() || line_[at_] != *text) return false;
        return true;
    }

    // Reads from the opening quote through the closing one and leaves the unescaped text in out. A
    // line that ends before the closing quote fails, and so does a raw control byte, which is
    // valid only in its escaped form.
    bool String(std::string& out) {
        out.clear();
        if (!Literal("\"")) return false;
        while (at_ < line_.size()) {
            const unsigned char c = static_cast<unsigned char>(line_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20 || c == 0x7F) return false;
            if (c == '\\') {
                if (!Escape(out)) return false;
                continue;
            }
            // A multi-byte character is copied whole, so its later bytes are not examined as
            // quotes or backslashes; a length of 0 makes the line damaged.
            const size_t length = Utf8SequenceLength(line_, at_);
            if (length == 0) return false;
            out.append(line_, at_, length);
            at_ += length;
        }
        return false;
    }

    bool Number(long long min, long long max, long long& value) {
        bool negative = false;
        if (at_ < line_.size() && line_[at_] == '-') {
            negative = true;
            ++at_;
        }
        const size_t digits = at_;
        unsigned long long magnitude = 0;
        while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') {
            // At most 18 digits are taken. The largest such value, 999999999999999999, fits a
            // signed 64-bit integer, so neither the multiplication nor the negation below can
            // overflow; a 19th digit fails before it is added.
            if (at_ - digits >= 18) return false;
            magnitude = magnitude * 10 + static_cast<unsigned>(line_[at_] - '0');
            ++at_;
        }
        if (at_ == digits) return false;
        // No leading zeros and no "-0": the writer never makes them.
        if (line_[digits] == '0' && (at_ - digits > 1 || negative)) return false;
        value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        return value >= min && value <= max;
    }

    bool Int(int min, int max, int& value) {
        long long wide = 0;
        if (!Number(min, max, wide)) return false;
        // The cast loses nothing, because Number has already held the value between two int
        // bounds.
        value = static_cast<int>(wide);
        return true;
    }

    bool Bool(bool& value) {
        // compare takes only what is left of the line, so a rest shorter than the word is simply
        // unequal and needs no length check.
        if (line_.compare(at_, 4, "true") == 0) {
            value = true;
            at_ += 4;
            return true;
        }
        if (line_.compare(at_, 5, "false") == 0) {
            value = false;
            at_ += 5;
            return true;
        }
        return false;
    }

    // Literal when the line has it there; otherwise nothing is consumed.
    bool Optional(const char* text) {
        const size_t from = at_;
        if (Literal(text)) return true;
        at_ = from;
        return false;
    }

    bool AtEnd() const { return at_ == line_.size(); }

private:
    // Entered with at_ on the backslash and left with at_ just after the escape, so String can
    // carry on from there.
    bool Escape(std::string& out) {
        if (++at_ >= line_.size()) return false;
        const char c = line_[at_++];
        switch (c) {
        case '"':
        case '\\':
            out += c;
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        // Only the control characters are written as \u00XX.
        if (at_ + 4 > line_.size()) return false;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = line_[at_++];
            const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (!(value < 0x20 || value == 0x7F) || value == '\n' || value == '\r' || value == '\t') return false;
        out += static_cast<char>(value);
        return true;
    }

    const std::string& line_;
    size_t at_ = 0;
};

// Records written before the name had a field of its own kept the device's
// name in "model"; the product id gives their model code.
bool NameAndModel(LineReader& in, HistoryRecord& r) {
    // The product id must be parsed before this runs, since the older form looks the model up by
    // it. In that form the text after "model" goes to r.name.
    if (in.Optional(",\"name\":")) return in.String(r.name) && in.Literal(",\"model\":") && in.String(r.model);
    if (!in.Literal(",\"model\":") || !in.String(r.name)) return false;
    r.model = ProductModelText(r.productId);
    return true;
}

// A file that does not exist is success with missing set and text left as the caller passed it, so
// a history not started yet reads as empty rather than as an error.
bool ReadWholeFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe, which the
    // regular file test then refuses. O_NOFOLLOW makes a symbolic link at the path fail to open.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        error = StateFileError("cannot open", path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > UpdateHistory::kMaxFileBytes) {
        close(fd);
        error = path + " is not an update history (not a regular file of at most 256 MiB)";
        return false;
    }
    text.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = StateFileError("cannot read", path);
            close(fd);
            return false;
        }
        // The file became shorter after fstat. The resize below drops the zero bytes that were not
        // filled, so they are not parsed as history.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    return true;
}

}  // namespace

// Compares the same fields that AppendHistoryFields writes. A field added to the record has to be
// added here as well, or two records differing only in it count as equal.
bool HistoryRecord::operator==(const HistoryRecord& o) const {
    return start == o.start && end == o.end && frontEnd == o.frontEnd && kind == o.kind &&
           productId == o.productId && name == o.name && model == o.model && serial == o.serial &&
           firmwareBefore == o.firmwareBefore && image == o.image && firmwareAfter == o.firmwareAfter &&
           code == o.code && outcome == o.outcome && interrupted == o.interrupted &&
           settingsRead == o.settingsRead && settingsWritten == o.settingsWritten &&
           settingsNotWritten == o.settingsNotWritten && savedCopy == o.savedCopy && durationMs == o.durationMs;
}

void AppendHistoryFields(std::string& line, const HistoryRecord& r) {
    // The fields in their fixed order, as ParseHistoryLine expects them.
    const size_t first = line.size();
    // The comma depends on whether anything was added since first, not on the line being empty:
    // FormatHistoryLine passes "{", so first is 1 and the first key still gets no comma. The
    // braces are left to the caller.
    const auto key = [&](const char* name) {
        line += line.size() == first ? "\"" : ",\"";
        line += name;
        line += "\":";
    };
    const auto text = [&](const char* name, const std::string& value) {
        key(name);
        AppendJsonString(line, value);
    };
    const auto number = [&](const char* name, long long value) {
        key(name);
        line += std::to_string(value);
    };
    text("start", r.start);
    text("end", r.end);
    text("frontEnd", r.frontEnd);
    text("kind", r.kind);
    number("productId", r.productId);
    text("name", r.name);
    text("model", r.model);
    text("serial", r.serial);
    text("firmwareBefore", r.firmwareBefore);
    text("image", r.image);
    text("firmwareAfter", r.firmwareAfter);
    number("code", r.code);
    text("outcome", r.outcome);
    key("interrupted");
    line += r.interrupted ? "true" : "false";
    number("settingsRead", r.settingsRead);
    number("settingsWritten", r.settingsWritten);
    number("settingsNotWritten", r.settingsNotWritten);
    text("savedCopy", r.savedCopy);
    number("durationMs", r.durationMs);
}

std::string FormatHistoryLine(const HistoryRecord& r) {
    std::string line = "{";
    AppendHistoryFields(line, r);
    return line + "}\n";
}

std::string ProductModelText(int productId) {
    // The range test comes before the cast, which would otherwise wrap: 65537 would become 1 and
    // find another product. An id that finds no product gives an empty text.
    const Product* product = productId >= 0 && productId <= 0xFFFF ? FindProduct(static_cast<uint16_t>(productId)) : nullptr;
    return product ? Utf8Field(product->model) : std::string();
}

// The line comes without its newline. The chain of && stops at the first thing that does not fit,
// and out is assigned only after the whole line has parsed, so a damaged line leaves it untouched.
// A number outside the ranges given here makes the line damaged too.
bool ParseHistoryLine(const std::string& line, HistoryRecord& out) {
    if (line.size() > UpdateHistory::kMaxLineBytes) return false;
    constexpr long long kMaxCount = 1000000;
    // One year of 365 days in milliseconds, 31536000000. The LL on the first factor makes the
    // product 64-bit; it does not fit a 32-bit int.
    constexpr long long kMaxDuration = 1000LL * 3600 * 24 * 365;
    HistoryRecord r;
    LineReader in(line);
    const bool ok = in.Literal("{\"start\":") && in.String(r.start) && in.Literal(",\"end\":") && in.String(r.end) &&
                    in.Literal(",\"frontEnd\":") && in.String(r.frontEnd) && in.Literal(",\"kind\":") &&
                    in.String(r.kind) && in.Literal(",\"productId\":") && in.Int(0, 65535, r.productId) &&
                    NameAndModel(in, r) && in.Literal(",\"serial\":") &&
                    in.String(r.serial) && in.Literal(",\"firmwareBefore\":") && in.String(r.firmwareBefore) &&
                    in.Literal(",\"image\":") && in.String(r.image) && in.Literal(",\"firmwareAfter\":") &&
                    in.String(r.firmwareAfter) && in.Literal(",\"code\":") && in.Int(-1000000, 1000000, r.code) &&
                    in.Literal(",\"outcome\":") && in.String(r.outcome) && in.Literal(",\"interrupted\":") &&
                    in.Bool(r.interrupted) && in.Literal(",\"settingsRead\":") &&
                    in.Number(0, kMaxCount, r.settingsRead) && in.Literal(",\"settingsWritten\":") &&
                    in.Number(0, kMaxCount, r.settingsWritten) && in.Literal(",\"settingsNotWritten\":") &&
                    in.Number(0, kMaxCount, r.settingsNotWritten) && in.Literal(",\"savedCopy\":") &&
                    in.String(r.savedCopy) && in.Literal(",\"durationMs\":") &&
                    in.Number(0, kMaxDuration, r.durationMs) && in.Literal("}") && in.AtEnd();
    if (!ok) return false;
    out = std::move(r);
    return true;
}

// trimCheckBytes_ is a divisor in Append, so 0 becomes 1, which checks for trimming after every
// append.
UpdateHistory::UpdateHistory(std::string folder, size_t keptRecords, size_t trimCheckBytes)
    : folder_(std::move(folder)), keptRecords_(keptRecords), trimCheckBytes_(trimCheckBytes ? trimCheckBytes : 1) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

UpdateHistory UpdateHistory::ForUser() { return UpdateHistory(UserStateFolder()); }

bool UpdateHistory::Append(const HistoryRecord& record, std::string& error) const {
    // The folder has to exist before the lock is taken, because StateFolderLock locks nothing
    // without it.
    if (!MakeStateFolder(folder_, error)) return false;
    const std::string path = Path();
    const std::string line = FormatHistoryLine(record);
    // The extra byte is the newline, which ParseHistoryLine does not see. A longer record would be
    // written only to be skipped as damaged on reading.
    if (line.size() > kMaxLineBytes + 1) {
        error = "the record is longer than a line of " + path + " may be";
        return false;
    }
    size_t before = 0, written = 0;
    {
        // A trim by another program cannot drop this line.
        const StateFolderLock lock(folder_);
        if (!AppendLine(path, line, before, written, error)) return false;
    }
    // True when this append reached or crossed a multiple of trimCheckBytes_. With 1000, growing
    // from 990 by 30 bytes compares 0 with 1 and trims, while growing from 1020 by 30 compares 1
    // with 1 and does not. Trim takes the lock itself, so the one above must have ended. Its
    // failure is ignored because the record is already stored.
    if (before / trimCheckBytes_ != (before + written) / trimCheckBytes_) {
        std::string ignored;
        Trim(ignored);
    }
    return true;
}

bool UpdateHistory::AppendLine(const std::string& path, const std::string& line, size_t& before, size_t& written,
                               std::string& error) const {
    // Opened for reading too, as pread below needs the last byte. O_APPEND puts the write at the
    // end of the file whatever the descriptor's position.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = StateFileError("cannot open", path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + " is not a regular file";
        return false;
    }
    before = static_cast<size_t>(st.st_size);
    // A line cut short by a crash is closed first, so that it alone is lost.
    char last = '\n';
    // If the unfinished line lacked nothing but its newline, this completes it and it reads as a
    // good record; otherwise Read reports it as damaged and goes on with the new one.
    const std::string text = before > 0 && pread(fd, &last, 1, static_cast<off_t>(before - 1)) == 1 && last != '\n'
                                 ? "\n" + line
                                 : line;
    // One write: concurrent appenders never interleave inside a line.
    ssize_t n;
    do {
        // A short write is not continued but reported as a failure; the piece left in the file is
        // closed by the next append.
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    const bool ok = n == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (!ok) error = n >= 0 && static_cast<size_t>(n) < text.size() ? path + ": the record was cut short"
                                                                      : StateFileError("cannot write", path);
    close(fd);
    written = text.size();
    return ok;
}

// Damaged lines become warnings and the rest is still returned; false means that the file as a
// whole could not be read. No lock is taken here, since Trim calls this while holding it.
bool UpdateHistory::Read(std::vector<HistoryRecord>& records, std::vector<std::string>& warnings,
                         std::string& error) const {
    records.clear();
    warnings.clear();
    std::string text;
    bool missing = false;
    const std::string path = Path();
    if (!ReadWholeFile(path, text, missing, error)) return false;
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        ++lineNumber;
        const size_t newline = text.find('\n', at);
        // Text after the last newline is not parsed even if it looks complete, because its end may
        // be missing.
        if (newline == std::string::npos) {
            warnings.push_back(path + ": line " + std::to_string(lineNumber) + " is cut short; skipped");
            break;
        }
        HistoryRecord record;
        if (ParseHistoryLine(text.substr(at, newline - at), record))
            records.push_back(std::move(record));
        else
            warnings.push_back(path + ": line " + std::to_string(lineNumber) + " is damaged; skipped");
        at = newline + 1;
    }
    return true;
}

bool UpdateHistory::Trim(std::string& error) const {
    // No other program appends between the reading and the renaming.
    const StateFolderLock lock(folder_);
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    // Without a full reading nothing is rewritten, so a read error cannot shorten the history.
    if (!Read(records, warnings, error)) return false;
    // Only readable records count. At or below the limit the file stays as it is, damaged lines
    // included; above it the rewrite leaves them out.
    if (records.size() <= keptRecords_) return true;
    std::string text;
    // Records are in file order, so the newest are last: with 1003 records and 1000 kept, copying
    // starts at index 3. Lines in the older form without "name" come out in the current one.
    for (size_t i = records.size() - keptRecords_; i < records.size(); ++i) text += FormatHistoryLine(records[i]);
    return WriteStateFileAtomically(folder_, Path(), text, error);
}
