/*
 * Shows one device's progress on a stream of its own or through its slot on a shared board. With a
 * board, lines are handed over and nothing is written here. Alone, a terminal gets a bar redrawn
 * in place, and open_ records that its line still lacks a newline, so Finish must run before other
 * text follows.
 */
#include "cli/ProgressDisplay.h"

namespace cli {

namespace {
constexpr unsigned kBarWidth = 24;
}

ProgressDisplay::ProgressDisplay(std::ostream& err, bool terminal, bool quiet, std::string device)
    : err_(&err), terminal_(terminal), quiet_(quiet), device_(std::move(device)) {}

// err_ stays null here, so the methods turn to the board before they would write to it; open_ is
// never set either, which makes Finish harmless.
ProgressDisplay::ProgressDisplay(ProgressBoard& board, size_t slot, bool quiet, std::string device)
    : board_(&board), slot_(slot), terminal_(false), quiet_(quiet), device_(std::move(device)) {}

ProgressDisplay::~ProgressDisplay() { Finish(); }

std::string ProgressDisplay::BarLine(const std::string& device, const std::string& phase, unsigned done, unsigned total,
                                     const std::string& detail) {
    std::string line = device + ": " + phase;
    if (total > 0) {
        // Capped at total, or kBarWidth - filled could wrap below zero. The division rounds down:
        // 5 of 10 fills 12 of the 24 cells, 1 of 100 fills none.
        const unsigned shown = done > total ? total : done;
        const unsigned filled = shown * kBarWidth / total;
        line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + std::to_string(shown) +
                "/" + std::to_string(total);
    }
    if (!detail.empty()) line += " " + detail;
    return line;
}

void ProgressDisplay::Show(const std::string& phase, unsigned done, unsigned total, const std::string& detail) {
    if (quiet_) return;
    if (board_) {
        board_->Show(slot_, phase, BarLine(device_, phase, done, total, detail));
        return;
    }
    if (!terminal_) {
        if (phase != phase_) *err_ << device_ << ": " << phase << std::endl;
        phase_ = phase;
        return;
    }
    if (phase != phase_ && open_) {
        *err_ << "\n";
        open_ = false;
    }
    phase_ = phase;
    const std::string line = BarLine(device_, phase, done, total, detail);
    // Skips a redraw that changes nothing, but a bar whose line was ended is drawn again even with
    // the same text.
    if (line == drawn_ && open_) return;
    drawn_ = line;
    // Back to the line's start and clear it, then draw.
    *err_ << "\r\033[K" << line << std::flush;
    open_ = true;
}

void ProgressDisplay::Finish() {
    if (open_) *err_ << "\n" << std::flush;
    open_ = false;
    drawn_.clear();
}

void ProgressDisplay::Note(const std::string& text, bool important) {
    if (quiet_ && !important) return;
    if (board_) {
        board_->Note(device_ + ": " + text);
        return;
    }
    Finish();
    *err_ << device_ << ": " << text << std::endl;
}

std::unique_ptr<ProgressBoard::Question> ProgressDisplay::HoldForQuestion() {
    // The board stays cleared until the caller destroys the returned object. A null result means
    // there is no board to hold.
    if (board_) return std::make_unique<ProgressBoard::Question>(*board_);
    Finish();
    return nullptr;
}

}  // namespace cli
