#include "cli/InterruptGuard.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "platform/Clock.h"

namespace cli {

namespace {

std::atomic<unsigned> g_interrupts{0};
std::atomic<unsigned> g_hangups{0};
struct sigaction g_previousInt;
struct sigaction g_previousTerm;
struct sigaction g_previousHup;
struct sigaction g_previousPipe;
sigset_t g_previousMask;

std::atomic<bool> g_lastWasTerminate{false};

extern "C" void CountInterrupt(int signal) {
    g_lastWasTerminate.store(signal == SIGTERM, std::memory_order_relaxed);
    g_interrupts.fetch_add(1, std::memory_order_relaxed);
}
extern "C" void CountHangup(int) { g_hangups.fetch_add(1, std::memory_order_relaxed); }

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

unsigned InterruptCount() { return g_interrupts.load(); }

bool InterruptGuard::LastWasTerminate() { return g_lastWasTerminate.load(); }

InterruptGuard::InterruptGuard() : seen_(g_interrupts.load()), hangupsSeen_(g_hangups.load()) {
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    struct sigaction hangup = action;
    hangup.sa_handler = CountHangup;
    sigaction(SIGHUP, &hangup, &g_previousHup);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipe);
    const sigset_t signals = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &signals, &g_previousMask);
    // The one thread of ours that takes the signals.
    watcher_ = std::thread([this] {
        const sigset_t wanted = InterruptSignals();
        pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
        while (!stopWatcher_.load()) usleep(20000);
    });
}

InterruptGuard::~InterruptGuard() {
    stopWatcher_ = true;
    watcher_.join();
    // A signal sent to this thread while it was blocked is counted now,
    // before the previous handler returns.
    pthread_sigmask(SIG_SETMASK, &g_previousMask, nullptr);
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGHUP, &g_previousHup, nullptr);
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
}

InterruptGuard::Action InterruptGuard::Poll(bool dangerous) {
    const unsigned now = g_interrupts.load();
    const unsigned hangups = g_hangups.load();
    if (hangups != hangupsSeen_) {
        hangupsSeen_ = hangups;
        // Before the risk, as Ctrl-C; once the device is at risk, nobody is
        // left to confirm a stop, and none is taken.
        if (!dangerous && !hungUpWhileAtRisk_) return Action::Stop;
        hungUpWhileAtRisk_ = true;
    }
    const uint64_t timeMs = platform::NowMs();
    if (warned_ && timeMs - warnedAtMs_ > kConfirmWindowMs) warned_ = false;
    if (now == seen_) return Action::None;
    seen_ = now;
    if (!dangerous) return Action::Stop;
    // Presses before the warning was shown do not confirm it.
    if (warned_) return Action::Stop;
    warned_ = true;
    warnedAtMs_ = timeMs;
    return Action::Warn;
}

}  // namespace cli
