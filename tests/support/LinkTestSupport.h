// Shared pieces of the link tests: wxBase start-up, an owner window stand-in
// that records the events it is sent, and waits that poll a condition with a
// generous upper bound.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/init.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/DeviceRecord.h"
#include "link/LinkEvents.h"
#include "link/LinkQueue.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Processes the owner's posted events on this (the main) thread until the
// condition holds or the time-out passes.
inline bool PumpUntil(const std::function<bool()>& condition, long timeoutMs) {
    const auto start = Clock::now();
    while (true) {
        // A console app object (wxBase); wxTheApp would claim a GUI one.
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
        if (condition()) return true;
        if (MillisecondsSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Processes posted events for a while (to see that nothing more arrives).
inline void PumpFor(long ms) {
    PumpUntil([] { return false; }, ms);
}

// Stands in for the update dialog: records every link event it is sent,
// with the thread it was handled on, and frees the payload copies.
class EventRecorder : public wxEvtHandler {
public:
    struct Record {
        wxEventType type;
        int id;
        int value;
        Bytes payload;
        std::thread::id thread;
    };

    EventRecorder() {
        for (wxEventType type : {EVT_LINK_CONNECTED, EVT_LINK_DISCONNECTED, EVT_LINK_FRAME, EVT_LINK_BOOT_FRAME})
            Bind(LinkEventTag(type), &EventRecorder::OnLinkEvent, this);
    }

    int Count(wxEventType type) const {
        int n = 0;
        for (const Record& r : records)
            if (r.type == type) ++n;
        return n;
    }

    std::vector<Record> Of(wxEventType type) const {
        std::vector<Record> out;
        for (const Record& r : records)
            if (r.type == type) out.push_back(r);
        return out;
    }

    std::vector<Record> records;

private:
    void OnLinkEvent(LinkEvent& event) {
        Record r{event.GetEventType(), event.GetId(), event.GetInt(), {}, std::this_thread::get_id()};
        auto* data = static_cast<uint8_t*>(event.GetClientData());
        if (data) {
            r.payload.assign(data, data + event.GetInt());
            delete[] data;
        }
        records.push_back(r);
    }
};

inline DeviceRecord MakeRecord(uint16_t productId, const wchar_t* serial, int32_t serialValue) {
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = productId;
    record.serialValue = serialValue;
    wcsncpy(record.serial, serial, sizeof(record.serial) / sizeof(record.serial[0]) - 1);
    return record;
}

// Posts a payload the way the device objects do: a new[] copy owned by the
// link from now on, tagged with the sender's sequence number (0: none).
inline void PostPayload(LinkQueue& queue, const Bytes& payload, uint32_t sequence = 0) {
    auto* copy = new uint8_t[payload.size()];
    std::copy(payload.begin(), payload.end(), copy);
    queue.Post(LinkQueueEntry{0, static_cast<uint32_t>(payload.size()), copy, sequence});
}

}  // namespace linktest
