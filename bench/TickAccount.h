// Where a settings tick's time goes, from the wire log that bench/WireLog.cpp
// writes inside the real program: the reports written (and by which thread),
// the reads that brought data, and the runs of the window's 10 ms timer.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct WireEvent {
    char kind = 0;       // 'w' written, 'r' data read, 't' timer run
    double ms = 0;       // when (a timer run: its start)
    double endMs = 0;    // a timer run's end
    bool gui = false;    // 'w': written on the program's main thread (else the link's)
    unsigned cmd = 0;    // 'w': the frame's first payload byte
    unsigned arg = 0;    // 'w': its second
};

std::vector<WireEvent> ReadWireLog(const std::string& path);

// Averages over the acknowledged requests of one phase, in ms; -1 where the
// log holds nothing to measure it by (a program without toolkit timers).
struct TickAccount {
    int requests = 0;
    int fromPoster = 0;            // written by the thread that posted them, not the link's
    double requestToRequest = -1;  // reading: one request a tick
    double tickToWrite = -1;       // the tick's start to the request's first report
    double writeToAck = -1;        // that report to the first read bringing data
    double ackToNextTick = -1;     // the acknowledgement to the start of the tick after
    double tickRun = -1;           // the tick's run, acknowledgement wait included
    int lateWrites = 0;            // requests written 5 ms or more after their tick began
    double phaseMs = -1;           // first request to the last one's acknowledgement
};

// The reading sweep: the record requests [0x03, id], ids 3..203.
TickAccount ReadingTicks(const std::vector<WireEvent>& events);
// The write-back: the record writes [0x01|0x02, id, ...].
TickAccount WritingTicks(const std::vector<WireEvent>& events);

}  // namespace bench

#include "bench/BenchTable.h"

namespace bench {

// The rows of one program's reading and writing ticks ("window", "console").
void AddTickRows(BenchTable& table, const std::string& program, const std::vector<WireEvent>& events);

}  // namespace bench

namespace bench {

// When an update's second pass began, from its first access command after
// the burner's last frame: that is the access query, sent by the pass's
// second tick; the first (the reset) sends nothing, and each tick starts
// 10 ms after the one before. -1 when the log holds no such command.
double SecondPassStart(const std::vector<WireEvent>& events);

}  // namespace bench
