// hidapi's rule for one device handle, as both simulated hidapi
// implementations enforce it: no two threads inside calls on the same handle
// at once. The hidraw back end keeps each handle's last error text in the
// handle and frees and replaces it in every read and write, so two threads
// in one handle can free it twice; the simulated handles keep their text the
// same way (HandleErrorText), and a call that finds another thread inside
// its handle is a violation, noted at its entry whatever the timing.
//
// A violation is printed on standard error at once. By default the process
// then aborts (a program run against simulated devices: the demo, the device
// server, a program under test); a test binary or the explorer switches to
// recording (SetRecording) and fails the test or the schedule that left
// violations. MRQ_SIM_HANDLE_RULE=print only prints.
#pragma once

#include <cstddef>
#include <string>
#include <mutex>
#include <vector>

namespace sim::handle_rule {

// Which call, if any, a thread is inside on one handle.
class CallMarker {
public:
    // Notes that the calling thread enters `call` on `handle`; a violation
    // when another thread is inside a call on it. Returns whether this
    // thread took the marker (and must Leave it).
    bool Enter(const void* handle, const char* call);
    void Leave();

private:
    std::mutex mutex_;
    long owner_ = 0;  // the kernel's id of the thread inside
    const char* call_ = nullptr;
};

// The marker held for the length of one call.
class CallScope {
public:
    CallScope(CallMarker& marker, const void* handle, const char* call)
        : marker_(marker), owns_(marker.Enter(handle, call)) {}
    ~CallScope() {
        if (owns_) marker_.Leave();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallMarker& marker_;
    bool owns_;
};

// A handle's last error text as hidapi 0.13's hidraw back end keeps it: a
// malloc'd text (null: the last call succeeded) that every read and write
// frees and replaces, with no lock. A second thread in the same handle frees
// it twice or reads it freed, as with the real library.
class ErrorText {
public:
    ~ErrorText();
    // Frees the text and keeps a copy of `text` (null: no error).
    void Register(const wchar_t* text);
    // What hid_error returns: the text, or "Success" without one.
    const wchar_t* Current() const;

private:
    wchar_t* text_ = nullptr;
};

// Tests and the explorer: violations are kept for TakeViolations instead of
// ending the process.
void SetRecording(bool recording);
// The violations noted since the last call, oldest first.
std::vector<std::string> TakeViolations();

}  // namespace sim::handle_rule
