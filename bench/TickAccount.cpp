/*
 * Turns a wire log into averages that show where the time of a settings tick goes. ReadWireLog
 * parses the log and sorts it by time, an order the searches here depend on. ReadingTicks and
 * WritingTicks each choose the requests of one phase and hand them to Account, which pairs a
 * request with the timer run before it, the data read after it and the next timer run. AddTickRows
 * prints both accounts and adds rows for the figures that could be measured; SecondPassStart works
 * on the same events.
 */
#include "bench/TickAccount.h"

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <sstream>

#include "common/Protocol.h"

namespace bench {

std::vector<WireEvent> ReadWireLog(const std::string& path) {
    std::vector<WireEvent> events;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        WireEvent event;
        std::string thread;
        // "w 12.5 gui 3 7" becomes a write at 12.5 ms on the main thread with cmd 3 and arg 7; a
        // 't' line has its end time after the start, an 'r' line needs no more than its time.
        fields >> event.kind >> event.ms;
        if (event.kind == 'w')
            fields >> thread >> event.cmd >> event.arg, event.gui = thread == "gui";
        else if (event.kind == 't')
            fields >> event.endMs;
        // A line that is cut short or malformed leaves the stream failed and is dropped.
        if (fields) events.push_back(event);
    }
    // Stable, so events with the same time keep their order in the log.
    std::stable_sort(events.begin(), events.end(),
                     [](const WireEvent& a, const WireEvent& b) { return a.ms < b.ms; });
    return events;
}

namespace {

// The latest timer run that started at or before `ms`, or null.
const WireEvent* TickBefore(const std::vector<WireEvent>& events, double ms) {
    const WireEvent* found = nullptr;
    for (const WireEvent& e : events) {
        if (e.ms > ms) break;
        if (e.kind == 't') found = &e;
    }
    return found;
}

// Matches by time alone: the first data read at or after `ms` is taken as the acknowledgement,
// whatever it carried.
const WireEvent* DataAfter(const std::vector<WireEvent>& events, double ms) {
    for (const WireEvent& e : events)
        if (e.kind == 'r' && e.ms >= ms) return &e;
    return nullptr;
}

template <typename Pick>
TickAccount Account(const std::vector<WireEvent>& events, Pick pick) {
    std::vector<const WireEvent*> writes;
    for (const WireEvent& e : events)
        if (e.kind == 'w' && pick(e)) writes.push_back(&e);
    TickAccount account;
    account.requests = static_cast<int>(writes.size());
    for (const WireEvent* w : writes) account.fromPoster += w->gui ? 1 : 0;
    // Without requests the averages keep their -1, and front() and back() below are never reached.
    if (writes.empty()) return account;

    double toWrite = 0, toAck = 0, toNext = 0, run = 0;
    int ticked = 0, acked = 0, followed = 0;
    const WireEvent* lastAck = nullptr;
    for (size_t i = 0; i < writes.size(); ++i) {
        const WireEvent* ack = DataAfter(events, writes[i]->ms);
        if (ack) toAck += ack->ms - writes[i]->ms, ++acked, lastAck = ack;
        const WireEvent* tick = TickBefore(events, writes[i]->ms);
        if (!tick) continue;
        toWrite += writes[i]->ms - tick->ms;
        run += tick->endMs - tick->ms;
        if (writes[i]->ms - tick->ms >= 5) ++account.lateWrites;
        ++ticked;
        if (ack) {
            // The first tick after the acknowledgement.
            for (const WireEvent& e : events)
                if (e.kind == 't' && e.ms > ack->ms) {
                    toNext += e.ms - ack->ms, ++followed;
                    break;
                }
        }
    }
    if (ticked) account.tickToWrite = toWrite / ticked, account.tickRun = run / ticked;
    if (acked) account.writeToAck = toAck / acked;
    if (followed) account.ackToNextTick = toNext / followed;
    // The gaps between first and last add up to their distance, so n writes are divided by n - 1:
    // writes at 100, 112 and 124 give 24 / 2 = 12.
    if (writes.size() > 1)
        account.requestToRequest = (writes.back()->ms - writes.front()->ms) / static_cast<double>(writes.size() - 1);
    if (lastAck) account.phaseMs = lastAck->ms - writes.front()->ms;
    return account;
}

}  // namespace

TickAccount ReadingTicks(const std::vector<WireEvent>& events) {
    // The last sweep: a second pass reads again after the update.
    double from = -1;
    // Id 3 opens a sweep, so its last request marks where the last sweep starts: seen at 500 and
    // 9000, it leaves 9000. If it never appears, -1 lets requests of any time through.
    for (const WireEvent& e : events)
        if (e.kind == 'w' && e.cmd == protocol::kRequestRecord && e.arg == 3) from = e.ms;
    return Account(events, [from](const WireEvent& e) {
        return e.ms >= from && e.cmd == protocol::kRequestRecord && e.arg >= 3 && e.arg <= 203;
    });
}

// Takes both kinds of record write over the whole log, with no limit to one pass.
TickAccount WritingTicks(const std::vector<WireEvent>& events) {
    return Account(events, [](const WireEvent& e) {
        return e.cmd == protocol::kWriteRecord || e.cmd == protocol::kWriteIndexedRecord;
    });
}

}  // namespace bench

namespace bench {

// The stderr line shows all figures, with -1 where nothing was measured, while the table leaves
// such rows out. The request-to-request row needs at least two requests, and its mean is over one
// gap fewer than there are requests.
void AddTickRows(BenchTable& table, const std::string& program, const std::vector<WireEvent>& events) {
    const TickAccount read = ReadingTicks(events);
    const TickAccount write = WritingTicks(events);
    std::fprintf(stderr,
                 "%s ticks: reading %d requests, %.2f ms apart, tick start to write %.2f, write to ack %.2f, ack to "
                 "next tick %.2f, tick run %.2f, %d written 5 ms or more after their tick began; writing %d requests, "
                 "tick start to write %.2f, write to ack %.2f, ack to next tick %.2f, %d late; written by the posting "
                 "thread: %d of the reading requests, %d of the writes\n",
                 program.c_str(), read.requests, read.requestToRequest, read.tickToWrite, read.writeToAck,
                 read.ackToNextTick, read.tickRun, read.lateWrites, write.requests, write.tickToWrite,
                 write.writeToAck, write.ackToNextTick, write.lateWrites, read.fromPoster, write.fromPoster);
    const std::string what = program + ", reading tick: ";
    if (read.requestToRequest > 0)
        table.Add({"Ticks", what + "one record request to the next (mean of " + std::to_string(read.requests - 1) + ")",
                   read.requestToRequest, 10, "ms",
                   "one request a 10 ms tick; " + std::to_string(read.fromPoster) + " of " +
                       std::to_string(read.requests) + " written by the posting thread"});
    if (read.tickToWrite >= 0)
        table.Add({"Ticks", what + "tick start to the request's report on the wire", read.tickToWrite, 0, "ms",
                   std::to_string(read.lateWrites) + " of " + std::to_string(read.requests) +
                       " written 5 ms or more after their tick began"});
    if (read.writeToAck >= 0)
        table.Add({"Ticks", what + "request's report to the acknowledgement read", read.writeToAck, 0, "ms",
                   "the simulated device answers at once"});
    if (read.ackToNextTick >= 0)
        table.Add({"Ticks", what + "acknowledgement to the next tick's start", read.ackToNextTick, 10, "ms",
                   "the one-shot 10 ms timer, re-armed when the tick ends"});
    if (write.tickToWrite >= 0)
        table.Add({"Ticks",
                   program + ", writing tick: tick start to the write's report on the wire (mean of " +
                       std::to_string(write.requests) + ")",
                   write.tickToWrite, 0, "ms",
                   std::to_string(write.lateWrites) + " written 5 ms or more after their tick began"});
}

}  // namespace bench

namespace bench {

double SecondPassStart(const std::vector<WireEvent>& events) {
    double burnerEnd = -1;
    // Overwritten at each match, so the last such frame counts.
    for (const WireEvent& e : events)
        if (e.kind == 'w' && e.cmd == protocol::kEnterBootloader) burnerEnd = e.ms;
    if (burnerEnd < 0) return -1;
    // Steps back two ticks of 10 ms from the first access command after that frame: a command at
    // 5020 gives 5000.
    for (const WireEvent& e : events)
        if (e.kind == 'w' && e.ms > burnerEnd && e.cmd == protocol::kAccess) return e.ms - 2 * 10;
    return -1;
}

}  // namespace bench
