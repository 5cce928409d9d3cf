/*
 * Tracks which call is inside each handle and deals with an entry that finds the marker taken.
 * Enter words the violation while it holds the marker's mutex and passes it on once that is
 * released; it is then either stored for TakeViolations or printed, after which the process aborts
 * unless told only to print. The stored violations and the recording switch are process-wide and
 * share one mutex, separate from the markers' own.
 */
#include "sim/HandleCallRule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>

#include <sys/syscall.h>
#include <unistd.h>

namespace sim::handle_rule {

namespace {

enum class Mode { Abort, Print, Record };

std::mutex g_violationsMutex;
std::vector<std::string> g_violations;  // under g_violationsMutex
bool g_recording = false;               // under g_violationsMutex

// Recording takes precedence over the environment setting. The variable is read once, at the first
// call, so a later change to it has no effect; unset, or set to anything but "print", it means
// Abort.
Mode CurrentMode() {
    static const bool printOnly = [] {
        const char* setting = std::getenv("MRQ_SIM_HANDLE_RULE");
        return setting && std::strcmp(setting, "print") == 0;
    }();
    if (g_recording) return Mode::Record;
    return printOnly ? Mode::Print : Mode::Abort;
}

// The kernel's thread id, as debuggers and /proc name the thread.
long ThisThread() {
    static thread_local const long id = syscall(SYS_gettid);
    return id;
}

void Violation(const std::string& text) {
    {
        // The mode test and the append happen under one lock, so SetRecording cannot fall between
        // them.
        std::lock_guard<std::mutex> lock(g_violationsMutex);
        if (CurrentMode() == Mode::Record) {
            g_violations.push_back(text);
            return;
        }
    }
    std::fprintf(stderr, "simulated hidapi: %s\n", text.c_str());
    std::fflush(stderr);
    if (CurrentMode() == Mode::Abort) std::abort();
}

}  // namespace

bool CallMarker::Enter(const void* handle, const char* call) {
    const long me = ThisThread();
    std::string violation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (call_ == nullptr) {
            owner_ = me;
            call_ = call;
            return true;
        }
        std::ostringstream text;
        text << "one handle, two threads: thread " << me << " entered " << call << " on handle " << handle
             << " while thread " << owner_ << " was inside " << call_ << " on it";
        violation = text.str();
    }
    Violation(violation);
    // The first call keeps the marker; on false CallScope skips Leave, which would otherwise clear
    // the marker under that call.
    return false;
}

void CallMarker::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = nullptr;
    owner_ = 0;
}

ErrorText::~ErrorText() { std::free(text_); }

// The old text is freed before the new one is read, so `text` must not be a pointer obtained from
// Current().
void ErrorText::Register(const wchar_t* text) {
    std::free(text_);
    text_ = nullptr;
    if (!text) return;
    const size_t length = std::wcslen(text) + 1;
    text_ = static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t)));
    if (text_) std::wmemcpy(text_, text, length);
}

const wchar_t* ErrorText::Current() const { return text_ ? text_ : L"Success"; }

void SetRecording(bool recording) {
    std::lock_guard<std::mutex> lock(g_violationsMutex);
    g_recording = recording;
}

std::vector<std::string> TakeViolations() {
    std::lock_guard<std::mutex> lock(g_violationsMutex);
    std::vector<std::string> taken;
    // The swap empties the shared list, so each violation is handed out once.
    taken.swap(g_violations);
    return taken;
}

}  // namespace sim::handle_rule
