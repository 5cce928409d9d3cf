// Ctrl-C while the console updater runs: the signal handler only counts the
// interrupts; the main loop asks here what to do about them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace cli {

class InterruptGuard {
public:
    // Installs the SIGINT and SIGTERM handler and keeps both signals away
    // from this thread and every thread it starts from now on (the link and
    // burner threads, whose device reads must not be cut short): a watcher
    // thread of its own takes them. The previous state comes back with the
    // destructor.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    enum class Action { None, Stop, Warn };
    // Called by the loop on every turn. `dangerous`: stopping now would leave
    // the device without firmware, so the first interrupt only warns and a
    // second one within kConfirmWindow stops.
    Action Poll(bool dangerous);

    static constexpr uint64_t kConfirmWindowMs = 3000;

private:
    unsigned seen_ = 0;
    bool warned_ = false;
    uint64_t warnedAtMs_ = 0;
    std::atomic<bool> stopWatcher_{false};
    std::thread watcher_;
};

// Interrupts counted since the program started (terminal reads end on a
// new one).
unsigned InterruptCount();

}  // namespace cli
