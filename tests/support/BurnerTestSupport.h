// Shared pieces of the flash burner tests: wxBase start-up, an owner that
// records what it is posted from any thread, S-record images made to
// measure, and a device link of the kind a device object keeps.
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/DeviceRecord.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "package/Catalogue.h"
#include "sim/SimBus.h"
#include "platform/Clock.h"
#include "platform/Win32Compat.h"
#include "tests/support/SrecordText.h"

namespace burntest {

// Milliseconds of the clock the code under test runs on (virtual in the
// burner tests).
inline uint64_t NowMs() { return platform::NowMs(); }

// Stands in for the update dialog. Events are recorded on the thread that
// posts them (QueueEvent is where a posted copy arrives), so tests wait on
// a condition instead of running an event loop.
class EventSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        auto* command = dynamic_cast<LinkEvent*>(event);
        if (command) {
            const wxEventType type = command->GetEventType();
            if (type == EVT_LINK_FRAME || type == EVT_LINK_BOOT_FRAME)
                delete[] static_cast<uint8_t*>(command->GetClientData());
            std::lock_guard<std::mutex> lock(mutex_);
            if (type == EVT_BURN_PROGRESS) {
                progress_.push_back(command->GetInt());
                EXPECT_EQ(-1, command->GetId());
            } else if (type == EVT_BURN_RESULT) {
                results_.push_back(command->GetInt());
                EXPECT_EQ(-1, command->GetId());
            }
        }
        delete event;
        changed_.notify_all();
    }

    // Waits for the burner's result; false when none came in time.
    bool WaitResult(int& result, long timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!platform::TheClock().WaitUntil(lock, changed_, platform::DeadlineAfterMs(timeoutMs),
                                            [&] { return !results_.empty(); }))
            return false;
        result = results_.front();
        return true;
    }
    std::vector<int> Progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<int> Results() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> progress_;
    std::vector<int> results_;
};

inline bool WaitUntil(const std::function<bool()>& condition, long timeoutMs) {
    const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
    while (!condition()) {
        if (NowMs() > deadline) return false;
        platform::Sleep(5);
    }
    return true;
}

// An image made in the test: owns its text and the catalogue entry that
// points at it.
class TestImage {
public:
    // Joins the lines, each followed by `lineEnd` (the last too unless
    // lastLineEnd is false).
    TestImage(const std::string& name, const std::vector<std::string>& lines, bool lastLineEnd = true,
              const std::string& lineEnd = "\r\n") {
        for (size_t i = 0; i < lines.size(); ++i) {
            text_ += lines[i];
            if (i + 1 < lines.size() || lastLineEnd) text_ += lineEnd;
        }
        std::memset(&entry_, 0, sizeof entry_);
        std::strncpy(entry_.name, name.c_str(), sizeof entry_.name - 1);
        entry_.textLength = static_cast<uint32_t>(text_.size());
        entry_.text = text_.c_str();
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    const CatalogueEntry* Entry() const { return &entry_; }

    // A valid image for a family-1 or -3 bootloader: S0 naming
    // `name`.srec, `records` S3 records of 16 bytes, S7.
    static std::vector<std::string> ValidLines(const std::string& name, int records) {
        std::vector<std::string> lines;
        const std::string file = name + ".srec";
        lines.push_back(Record('0', 0, 2, std::vector<uint8_t>(file.begin(), file.end())));
        for (int i = 0; i < records; ++i)
            lines.push_back(Record('3', 0x08004000u + 16u * i, 4, std::vector<uint8_t>(16, static_cast<uint8_t>(i))));
        lines.push_back(Record('7', 0x08004000u, 4, {}));
        return lines;
    }

private:
    std::string text_;
    CatalogueEntry entry_;
};

// The lines of an image text, without their line ends.
inline std::vector<std::string> SplitLines(const char* text, uint32_t length) {
    std::vector<std::string> lines;
    std::string line;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (text[i] != '\r') {
            line += text[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

inline DeviceRecord MakeRecord(uint16_t productId, const wchar_t* serial) {
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = productId;
    record.serialValue = static_cast<int32_t>(std::wcstol(serial, nullptr, 10));
    std::wcsncpy(record.serial, serial, sizeof(record.serial) / sizeof(record.serial[0]) - 1);
    return record;
}

// A link such as a device object keeps (owner form), started and, when
// `waitOpen`, open. Stop it with CommunicationThread::StopThread.
inline CommunicationThread* StartDeviceLink(wxEvtHandler* owner, LinkQueue* queue, const DeviceRecord& record,
                                            ChecksumMode mode) {
    auto* link = new CommunicationThread(owner, queue, record, mode);
    if (link->Create() != wxTHREAD_NO_ERROR || link->Run() != wxTHREAD_NO_ERROR) {
        delete link;
        return nullptr;
    }
    return link;
}

}  // namespace burntest
