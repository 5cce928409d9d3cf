// Pieces shared by the device model tests: byte-building helpers, a Device
// Info display that records what it is shown, and a stand-in for the update
// dialog that hands the link's frames to the device object.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceInfoView.h"
#include "devices/RecordCodec.h"
#include "devices/SettingsDevice.h"
#include "devices/mrq_device.h"
#include "tests/support/LinkTestSupport.h"

namespace devicetest {

using linktest::Bytes;

// Concatenates byte runs: Cat({{1, 2}, Repeat(0xFF, 3), Ascii("AB")}).
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
inline Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }
// count bytes 1, 2, 3, ... (never 0x00 or 0xFF for count < 255)
inline Bytes Ramp(size_t count, uint8_t first = 1) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

inline std::string Hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

// Hands a record over in a buffer of exactly its size, so that a read past
// it is caught by the address sanitizer build.
inline void ReceiveExact(SettingsDevice* device, const Bytes& record) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size() + (record.empty() ? 1 : 0)]);
    std::copy(record.begin(), record.end(), exact.get());
    device->HandleRecord(exact.get(), static_cast<int>(record.size()));
}

// The write frame the device composes for one entry.
inline Bytes WriteFrameOf(SettingsDevice* device, int id, int index = 0) {
    uint8_t frame[records::kMaxFrame];
    const size_t n = device->ComposeWriteFrame(id, index, frame);
    return Bytes(frame, frame + n);
}

// Threads of this process. A detached link or burner thread still runs
// the toolkit's clean-up for a moment after its object is gone; the tests
// wait for it to end, so that none is left when the process exits.
inline size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Records every text a device object shows.
class LabelRecorder : public DeviceInfoView {
public:
    void SetLabelText(InfoLabel which, const wxString& text) override {
        labels[which] = text.ToStdWstring();
        ++updates;
    }
    bool Has(InfoLabel which) const { return labels.count(which) != 0; }
    std::wstring Text(InfoLabel which) const {
        auto it = labels.find(which);
        return it == labels.end() ? L"<none>" : it->second;
    }
    std::map<InfoLabel, std::wstring> labels;
    int updates = 0;
};

// Stands in for the update dialog: owner of the device's link, hands every
// received frame to the device's HandleRecord, and shows the Device Info
// texts. Keep it alive until the device is gone, then PumpFor(0) once so
// that payload copies still queued are freed.
class DialogStandIn : public wxEvtHandler, public LabelRecorder {
public:
    DialogStandIn() {
        Bind(LinkEventTag(EVT_LINK_FRAME), &DialogStandIn::OnFrame, this);
        Bind(LinkEventTag(EVT_LINK_BOOT_FRAME), &DialogStandIn::OnFrame, this);
        Bind(LinkEventTag(EVT_LINK_CONNECTED), &DialogStandIn::OnConnected, this);
    }
    SettingsDevice* device = nullptr;
    int framesHandled = 0;
    int connections = 0;
    std::vector<int> recordIds;

private:
    void OnFrame(LinkEvent& event) {
        auto* data = static_cast<uint8_t*>(event.GetClientData());
        if (data != nullptr && device != nullptr && event.GetEventType() == EVT_LINK_FRAME) {
            device->HandleRecord(data, event.GetInt());
            ++framesHandled;
            if (event.GetInt() > 0) recordIds.push_back(data[0]);
        }
        delete[] data;
    }
    void OnConnected(LinkEvent&) { ++connections; }
};

}  // namespace devicetest
