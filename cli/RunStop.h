// Whether an update run goes on: its loop asks on every turn, telling what
// stopping now would leave the device without. Alone in the program, the
// run asks the Ctrl-C guard itself; updated beside others, it asks a stop
// the program sets for every run at once (the program's main thread then
// watches Ctrl-C for them all).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "cli/InterruptGuard.h"
#include "update/UpdateWorkflow.h"

namespace cli {

class RunStop {
public:
    virtual ~RunStop() = default;
    // `savedCopy`: where the run's settings are saved ("" before).
    virtual InterruptGuard::Action Poll(UpdateRisk risk, const std::string& savedCopy) = 0;
    // The stop came as SIGTERM (a job's time-out, a kill), not Ctrl-C.
    virtual bool Terminated() const { return InterruptGuard::LastWasTerminate(); }
};

// The one run of the program: the guard's own rule.
class GuardedStop final : public RunStop {
public:
    explicit GuardedStop(InterruptGuard& guard) : guard_(guard) {}
    InterruptGuard::Action Poll(UpdateRisk risk, const std::string&) override {
        return guard_.Poll(risk != UpdateRisk::None);
    }

private:
    InterruptGuard& guard_;
};

// One of several runs at once: it only reports its risk, and stops when
// told to.
class SharedStop final : public RunStop {
public:
    InterruptGuard::Action Poll(UpdateRisk risk, const std::string& savedCopy) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            risk_ = risk;
            if (!savedCopy.empty()) savedCopy_ = savedCopy;
        }
        return stop_.load() ? InterruptGuard::Action::Stop : InterruptGuard::Action::None;
    }
    void Stop() { stop_.store(true); }
    UpdateRisk Risk() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return risk_;
    }
    std::string SavedCopy() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return savedCopy_;
    }
    // A run that ended is at no risk any more.
    void Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        risk_ = UpdateRisk::None;
    }

private:
    mutable std::mutex mutex_;
    UpdateRisk risk_ = UpdateRisk::None;
    std::string savedCopy_;
    std::atomic<bool> stop_{false};
};

}  // namespace cli
