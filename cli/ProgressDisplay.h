// Progress of one device's update on standard error: a bar redrawn in place
// when standard error is a terminal, one plain line per phase otherwise; or,
// when several devices are updated at once, this device's line of their
// board (cli/ProgressBoard.h).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/ProgressBoard.h"

namespace cli {

class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& err, bool terminal, bool quiet, std::string device);
    // Line `slot` of `board`.
    ProgressDisplay(ProgressBoard& board, size_t slot, bool quiet, std::string device);
    ~ProgressDisplay();

    // The phase under way and how far it is (total 0: no count); a new
    // phase closes the previous one's line.
    void Show(const std::string& phase, unsigned done, unsigned total, const std::string& detail = "");
    // Ends the bar's line so that other text can follow.
    void Finish();
    // A line of its own, prefixed with the device (never dropped by --quiet
    // when `important`).
    void Note(const std::string& text, bool important = false);
    // Held while a question is asked on the terminal: nothing else draws
    // meanwhile, and on a board other devices' questions wait.
    std::unique_ptr<ProgressBoard::Question> HoldForQuestion();

    // The bar's line for a state, as it is drawn (without the carriage return).
    static std::string BarLine(const std::string& device, const std::string& phase, unsigned done, unsigned total,
                               const std::string& detail);

private:
    std::ostream* err_ = nullptr;
    ProgressBoard* board_ = nullptr;
    size_t slot_ = 0;
    bool terminal_;
    bool quiet_;
    std::string device_;
    std::string phase_;
    std::string drawn_;
    bool open_ = false;
};

}  // namespace cli
