#include "cli/InterruptGuard.h"

#include <atomic>
#include <csignal>

namespace cli {

namespace {

std::atomic<unsigned> g_interrupts{0};
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

extern "C" void CountInterrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupts.store(0);
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
}

bool InterruptGuard::Interrupted() const { return g_interrupts.load() != 0; }

InterruptGuard::Action InterruptGuard::Poll(bool dangerous) {
    const unsigned now = g_interrupts.load();
    const auto time = std::chrono::steady_clock::now();
    if (warned_ && time - warnedAt_ > kConfirmWindow) warned_ = false;
    if (now == seen_) return Action::None;
    seen_ = now;
    if (!dangerous) return Action::Stop;
    // Presses before the warning was shown do not confirm it.
    if (warned_) return Action::Stop;
    warned_ = true;
    warnedAt_ = time;
    return Action::Warn;
}

}  // namespace cli
