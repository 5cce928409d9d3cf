/*
 * Parses a text script of file requests and plays it to the host as the device's side of the
 * exchange. Parse turns the text into steps, and AttachTo hooks the script into a device, whose
 * host frames then reach OnHostFrame. The trigger frame releases the first requests and an answer
 * releases the next ones. Handles from answers are collected on the way and put into later
 * requests when those are built. One mutex guards the progress, and methods ending in Locked
 * expect the caller to hold it.
 */
#include "platform/Clock.h"
#include "sim/FileServiceScript.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "sim/AppFirmwareDevice.h"

namespace sim {

namespace {

constexpr uint8_t kFileServiceRecord = 79;
constexpr uint8_t kAnswerCode = 0x30;
// Marks a raw step inside the script. It is not sent as a sub-code: a raw step supplies its own
// bytes after the record number.
constexpr uint8_t kRaw = 0xFF;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes; '' is the empty word.
bool DecodeWord(const std::string& word, std::vector<uint8_t>& out) {
    // Cleared so that a caller can reuse one buffer for several words; DecodeHex appends instead.
    out.clear();
    // Words are split at whitespace and so cannot be empty themselves, which is why the empty word
    // needs a spelling of its own.
    if (word == "''") return true;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out.push_back(static_cast<uint8_t>(word[i]));
            continue;
        }
        // Both digits must be there: in "a%4" the escape starts at index 1, and 1 + 2 reaches the
        // size 3, so the word is refused.
        if (i + 2 >= word.size()) return false;
        const int high = HexDigit(word[i + 1]);
        const int low = HexDigit(word[i + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
        // Skips the two digits, and the loop steps past the '%'. "a%00b" gives the three bytes 61
        // 00 62.
        i += 2;
    }
    return true;
}

// Appends to `out` without clearing it, which lets a raw step join its words: "01 00 00" and "0100
// 00" give the same three bytes. An odd number of digits is refused.
bool DecodeHex(const std::string& word, std::vector<uint8_t>& out) {
    if (word.size() % 2 != 0) return false;
    for (size_t i = 0; i < word.size(); i += 2) {
        const int high = HexDigit(word[i]);
        const int low = HexDigit(word[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Returns false so that a parser can report and leave in one statement. A null `error` drops the
// message.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// `w` needs at least the verb; Parse skips blank parts before calling. On failure `step` may be
// partly filled, and Parse discards it.
bool ParseStep(const std::vector<std::string>& w, FileServiceScript::Step& step, std::string* error) {
    const std::string& verb = w[0];
    std::vector<uint8_t> bytes;
    if (verb == "open") {
        if (w.size() != 3) return Fail(error, "open takes a name and a mode");
        step.subCode = 0;
        for (size_t i = 1; i < 3; ++i) {
            // The length travels in one byte, so 255 is the most a word can hold; 256 would be
            // sent as length 0.
            if (!DecodeWord(w[i], bytes) || bytes.size() > 255) return Fail(error, "bad word: " + w[i]);
            step.words.push_back(bytes);
        }
        return true;
    }
    if (verb == "write") {
        if (w.size() != 3) return Fail(error, "write takes a handle and data");
        step.subCode = 1;
        step.handle = w[1];
        if (!DecodeWord(w[2], bytes) || bytes.size() > 255) return Fail(error, "bad data: " + w[2]);
        step.words.push_back(bytes);
        return true;
    }
    if (verb == "close") {
        if (w.size() != 2) return Fail(error, "close takes a handle");
        step.subCode = 3;
        step.handle = w[1];
        return true;
    }
    if (verb == "raw") {
        step.subCode = kRaw;
        for (size_t i = 1; i < w.size(); ++i)
            if (!DecodeHex(w[i], bytes)) return Fail(error, "bad hex: " + w[i]);
        // Pushed even when no hex words follow, because BuildLocked reads words[0]. A bare "raw"
        // thus sends the record number alone.
        step.words.push_back(bytes);
        return true;
    }
    return Fail(error, "unknown step: " + verb);
}

bool IsHandleWord(const std::string& word) {
    if (word.empty()) return false;
    // A lone '@' passes, as the digit loop has nothing to check. Whether an '@N' has a matching
    // handle is not known until the request is built.
    if (word[0] == '@') {
        for (size_t i = 1; i < word.size(); ++i)
            if (word[i] < '0' || word[i] > '9') return false;
        return true;
    }
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. The end pointer must reach the
    // terminator, so "12x" is refused.
    std::strtoul(word.c_str(), &end, 0);
    return end != nullptr && *end == 0;
}

void PutBigEndian(uint32_t value, std::vector<uint8_t>& out) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// The first bad step ends parsing with null. Blank parts, such as after a trailing ';', are
// skipped, so empty text gives a valid script without steps, which counts as finished from the
// start.
std::shared_ptr<FileServiceScript> FileServiceScript::Parse(const std::string& text, std::string* error) {
    auto script = std::make_shared<FileServiceScript>();
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ';')) {
        const std::vector<std::string> words = Words(part);
        if (words.empty()) continue;
        Step step;
        if (!ParseStep(words, step, error)) return nullptr;
        if ((step.subCode == 1 || step.subCode == 3) && !IsHandleWord(step.handle)) {
            if (error) *error = "bad handle: " + step.handle;
            return nullptr;
        }
        script->steps_.push_back(std::move(step));
    }
    return script;
}

void FileServiceScript::AttachTo(AppFirmwareDevice& device, uint8_t trigger) {
    // Set before the hook is installed, because OnHostFrame compares frames with it.
    trigger_ = trigger;
    std::shared_ptr<FileServiceScript> self = shared_from_this();
    device.afterFrame = [self](const std::vector<uint8_t>& payload) { return self->OnHostFrame(payload); };
}

std::vector<std::vector<uint8_t>> FileServiceScript::OnHostFrame(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (payload.empty()) return {};
    // Answers are recorded even when no step is waiting, for example those to raw requests, but
    // then they release nothing.
    if (payload[0] == kAnswerCode) {
        answers_.push_back(payload);
        if (payload.size() >= 6 && payload[1] == 0) {
            uint32_t handle = 0;
            // Bytes 2 to 5 are the handle, high byte first: 30 00 00 00 01 02 gives 0x102. Handles
            // are numbered for '@N' by the arrival of such answers.
            for (size_t i = 2; i < 6; ++i) handle = (handle << 8) | payload[i];
            openHandles_.push_back(handle);
        }
        changed_.notify_all();
        if (!waiting_) return {};
        waiting_ = false;
        return SendReadyLocked();
    }
    // The trigger must be a frame of exactly one byte. started_ stays set, so a repeated trigger
    // does not replay the script.
    if (!started_ && payload.size() == 1 && payload[0] == trigger_) {
        started_ = true;
        return SendReadyLocked();
    }
    return {};
}

// Sends raw steps in a row up to and including the first step that needs an answer. For "raw 01;
// open a w; close @" the trigger releases two frames, and the answer to the open releases the
// close.
std::vector<std::vector<uint8_t>> FileServiceScript::SendReadyLocked() {
    std::vector<std::vector<uint8_t>> out;
    while (next_ < steps_.size()) {
        const Step& step = steps_[next_++];
        out.push_back(BuildLocked(step));
        requests_.push_back(out.back());
        if (step.subCode != kRaw) {
            waiting_ = true;
            break;
        }
    }
    // Needed for a script of raw steps alone: it ends here, with no answer to wake a waiter.
    changed_.notify_all();
    return out;
}

// With handles 5 and 9 collected, '@' gives 9, '@1' gives 5 and '@3' gives 0. Having no handle yet
// also gives 0, so the request is still sent.
uint32_t FileServiceScript::HandleLocked(const std::string& word) const {
    if (word[0] != '@') return static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 0));
    if (openHandles_.empty()) return 0;
    if (word.size() == 1) return openHandles_.back();
    const size_t n = std::strtoul(word.c_str() + 1, nullptr, 10);
    return n >= 1 && n <= openHandles_.size() ? openHandles_[n - 1] : 0;
}

// Handles are resolved here, not in Parse, since they come from answers received during the run.
// "write 5 hi" becomes 4F 01 00 00 00 05 02 68 69.
std::vector<uint8_t> FileServiceScript::BuildLocked(const Step& step) const {
    std::vector<uint8_t> frame = {kFileServiceRecord};
    switch (step.subCode) {
    case 0:
        frame.push_back(0);
        for (const auto& word : step.words) {
            frame.push_back(static_cast<uint8_t>(word.size()));
            frame.insert(frame.end(), word.begin(), word.end());
        }
        break;
    case 1:
        frame.push_back(1);
        PutBigEndian(HandleLocked(step.handle), frame);
        frame.push_back(static_cast<uint8_t>(step.words[0].size()));
        frame.insert(frame.end(), step.words[0].begin(), step.words[0].end());
        break;
    case 3:
        frame.push_back(3);
        PutBigEndian(HandleLocked(step.handle), frame);
        break;
    default:
        frame.insert(frame.end(), step.words[0].begin(), step.words[0].end());
        break;
    }
    return frame;
}

std::vector<std::vector<uint8_t>> FileServiceScript::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

std::vector<std::vector<uint8_t>> FileServiceScript::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FileServiceScript::Finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ == steps_.size() && !waiting_ && (started_ || steps_.empty());
}

bool FileServiceScript::WaitFinished(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return platform::TheClock().WaitUntil(lock, changed_, platform::DeadlineAfterMs(timeoutMs), [&] {
        // Repeats the test of Finished() instead of calling it, because the lock is already held
        // and Finished() would take it again.
        return next_ == steps_.size() && !waiting_ && (started_ || steps_.empty());
    });
}

}  // namespace sim
