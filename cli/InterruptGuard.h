// Ctrl-C while the console updater runs: the signal handler only counts the
// interrupts; the main loop asks here what to do about them.
#pragma once

#include <chrono>

namespace cli {

class InterruptGuard {
public:
    // Installs the SIGINT and SIGTERM handler (without SA_RESTART, so that a
    // blocking terminal read returns); the previous one comes back with the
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
    // Any interrupt since the guard was installed.
    bool Interrupted() const;

    static constexpr std::chrono::seconds kConfirmWindow{3};

private:
    unsigned seen_ = 0;
    bool warned_ = false;
    std::chrono::steady_clock::time_point warnedAt_{};
};

}  // namespace cli
