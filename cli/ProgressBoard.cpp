/*
 * Holds one line per device and a queue of notes, and paints them together. On a terminal, Show
 * and Note store text and set changed_, and Draw erases the old block, then writes the notes and
 * the lines below them; elsewhere text goes straight out. Shared state is touched under mutex_,
 * which the helpers ending in Locked expect to be held already.
 */
#include "cli/ProgressBoard.h"

namespace cli {

ProgressBoard::ProgressBoard(std::ostream& err, bool terminal, size_t devices, size_t width)
    : err_(err), terminal_(terminal), width_(width < 20 ? 20 : width), lines_(devices), phases_(devices) {}

ProgressBoard::~ProgressBoard() { Close(); }

std::string ProgressBoard::Cut(const std::string& line, size_t width) {
    size_t columns = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx and add no column: "aéb" cut to width 2
        // keeps the three bytes of "aé".
        const bool starts = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        if (starts && ++columns > width) return line.substr(0, i);
    }
    return line;
}

void ProgressBoard::Show(size_t slot, const std::string& phase, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= lines_.size() || closed_) return;
    const bool newPhase = phase != phases_[slot];
    phases_[slot] = phase;
    if (!terminal_) {
        // A log reads one line per phase per device, as it begins.
        if (newPhase) err_ << line << std::endl;
        return;
    }
    if (line == lines_[slot]) return;
    lines_[slot] = line;
    changed_ = true;
}

void ProgressBoard::Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminal_ || closed_) {
        err_ << line << std::endl;
        return;
    }
    notes_.push_back(line);
    changed_ = true;
}

void ProgressBoard::Draw() {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked();
}

void ProgressBoard::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // Drawn before closed_ is set, since DrawLocked does nothing on a closed board.
    DrawLocked();
    closed_ = true;
}

void ProgressBoard::EraseLocked() {
    // Terminals take a cursor-up count of 0 as 1, which would erase a line above the board.
    if (drawnLines_ == 0) return;
    // Up to the board's first line, and clear from there down.
    err_ << "\r\033[" << drawnLines_ << "A\033[J";
    drawnLines_ = 0;
}

void ProgressBoard::DrawLocked() {
    if (!terminal_ || asking_ || closed_ || !changed_) return;
    EraseLocked();
    for (const std::string& note : notes_) err_ << note << "\n";
    notes_.clear();
    // One column short of the width, so that no line wraps and drawnLines_ matches the rows to
    // erase.
    for (const std::string& line : lines_) err_ << Cut(line, width_ - 1) << "\n";
    drawnLines_ = lines_.size();
    err_ << std::flush;
    changed_ = false;
}

// The turn is taken before mutex_: a run waiting here with mutex_ held would block the destructor
// of the question it waits for.
ProgressBoard::Question::Question(ProgressBoard& board) : board_(board), turn_(board.questions_) {
    std::lock_guard<std::mutex> lock(board_.mutex_);
    if (!board_.terminal_ || board_.closed_) return;
    // The notes so far stay; the bars make way for the question.
    board_.EraseLocked();
    for (const std::string& note : board_.notes_) board_.err_ << note << "\n";
    board_.notes_.clear();
    board_.asking_ = true;
    board_.err_ << std::flush;
}

// turn_ is released after this body, so asking_ is cleared before the next question can set it.
// The board was erased, hence changed_ to bring it back.
ProgressBoard::Question::~Question() {
    std::lock_guard<std::mutex> lock(board_.mutex_);
    board_.asking_ = false;
    board_.changed_ = true;
}

}  // namespace cli
