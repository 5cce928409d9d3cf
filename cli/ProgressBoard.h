// The progress of several devices updated at once, on standard error: on a
// terminal one line per device, redrawn in place below the notes; otherwise
// one plain line per phase per device, as each begins. The runs' threads
// only hand their lines in; the terminal is written by whoever calls Draw
// (the console's main thread), so that no two threads ever draw at once.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

class ProgressBoard {
public:
    // `width`: the terminal's columns (a line longer than that is cut, so
    // that the board's height stays one line per device).
    ProgressBoard(std::ostream& err, bool terminal, size_t devices, size_t width = 80);
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // Device `slot`'s line now (a phase and its bar); `phase` tells a new
    // phase from the same phase moving on.
    void Show(size_t slot, const std::string& phase, const std::string& line);
    // A line of its own, above the board.
    void Note(const std::string& line);
    // Writes what changed since the last call. Any thread; the console's
    // main thread calls it on every turn.
    void Draw();
    // Draws a last time and leaves the lines in place, for what follows.
    void Close();

    // Held while a run asks a question on the terminal: the board is
    // cleared and not drawn, and other runs' questions wait their turn.
    class Question {
    public:
        explicit Question(ProgressBoard& board);
        ~Question();
        Question(const Question&) = delete;
        Question& operator=(const Question&) = delete;

    private:
        ProgressBoard& board_;
        std::unique_lock<std::mutex> turn_;
    };

    // The line as the board draws it: cut to `width` columns (bytes of
    // UTF-8 that start a character), never split within a character.
    static std::string Cut(const std::string& line, size_t width);

private:
    void DrawLocked();
    void EraseLocked();

    std::ostream& err_;
    const bool terminal_;
    const size_t width_;
    std::mutex questions_;  // one question at a time
    std::mutex mutex_;      // everything below, and every write to err_
    std::vector<std::string> lines_;
    std::vector<std::string> phases_;
    std::vector<std::string> notes_;
    size_t drawnLines_ = 0;  // board lines on the screen below the notes
    bool changed_ = false;
    bool asking_ = false;
    bool closed_ = false;
};

}  // namespace cli
