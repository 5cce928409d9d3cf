// Ctrl-C while the console updater runs, and the terminal going away (a
// closed window, a dropped SSH session): the signal handlers only count;
// the main loop asks here what to do about them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace cli {

class InterruptGuard {
public:
    // Installs the SIGINT, SIGTERM and SIGHUP handler and keeps the signals
    // away from this thread and every thread it starts from now on (the link
    // and burner threads, whose device reads must not be cut short): a
    // watcher thread of its own takes them. SIGPIPE is ignored: output to a
    // terminal or pipe that has gone fails quietly instead of ending the
    // program. The previous state comes back with the destructor.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    enum class Action { None, Stop, Warn };
    // Called by the loop on every turn. `dangerous`: stopping now would leave
    // the device without firmware, so the first interrupt only warns and a
    // second one within kConfirmWindow stops. A hang-up stops like Ctrl-C
    // while nothing is at risk; from then on nobody is watching, and the run
    // goes on to its end.
    Action Poll(bool dangerous);

    // The last interrupt was SIGTERM, not SIGINT (Ctrl-C).
    static bool LastWasTerminate();

    // The terminal hung up while the device was at risk: the run went on.
    bool HungUp() const { return hungUpWhileAtRisk_; }

    static constexpr uint64_t kConfirmWindowMs = 3000;

private:
    unsigned seen_ = 0;
    unsigned hangupsSeen_ = 0;
    bool hungUpWhileAtRisk_ = false;
    bool warned_ = false;
    uint64_t warnedAtMs_ = 0;
    std::atomic<bool> stopWatcher_{false};
    std::thread watcher_;
};

// Interrupts counted since the program started (terminal reads end on a
// new one).
unsigned InterruptCount();

}  // namespace cli
