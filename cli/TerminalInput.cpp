/*
 * Reads a line byte by byte, waiting in short polls so that a Ctrl-C counted elsewhere is noticed
 * within about a tenth of a second. Echo is restored however the loop ends, and an unfinished line
 * is wiped.
 */
#include "cli/TerminalInput.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/InterruptGuard.h"

namespace cli {

namespace {
constexpr int kInterruptCheckMs = 100;
}

bool ReadTerminalLine(const std::string& prompt, bool hidden, std::string& line) {
    line.clear();
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios saved;
    // When standard input is no terminal, tcgetattr fails and saved stays unset, so the settings
    // are neither changed nor restored.
    const bool terminal = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Still echoes the Enter key, so that later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const unsigned interruptsBefore = InterruptCount();
    bool complete = false;
    while (true) {
        if (InterruptCount() != interruptsBefore) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kInterruptCheckMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        char c;
        // End of input before a newline leaves complete false, even if characters were read.
        if (ready < 0 || read(STDIN_FILENO, &c, 1) != 1) break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line.push_back(c);
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!complete) {
        std::fputc('\n', stderr);
        std::fill(line.begin(), line.end(), '\0');
        line.clear();
    }
    return complete;
}

}  // namespace cli
