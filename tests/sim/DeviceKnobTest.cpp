// The fault knobs of the simulated devices, driven by hand through the bus:
// unanswered record requests, frames lost in transit, and a bootloader that
// rolls the firmware back.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"

using sim::AppFirmwareDevice;
using sim::Bus;

namespace {

using Bytes = std::vector<uint8_t>;

// The host end of one open handle. A device answers within the host's
// hid_write, so everything it sent is queued by the time Write returns.
class Host {
public:
    // The handle is null when no such device is on the bus, so tests check IsOpen before they
    // write.
    Host(uint16_t productId, const wchar_t* serial) : handle_(hid_open(DEVICE_VENDOR_ID, productId, serial)) {}
    ~Host() {
        if (handle_) hid_close(handle_);
    }
    // A copy would close the same handle a second time.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }

    void Write(const Bytes& payload, ChecksumMode mode) {
        std::unique_ptr<uint8_t[]> frame(EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), mode));
        // The frame adds four bytes to the payload, and the reports are cut from that whole
        // length.
        const size_t length = payload.size() + 4;
        uint8_t report[kReportSize];
        for (size_t i = 0; i < ReportCount(length); ++i) {
            PackReport(frame.get(), length, i, report);
            hid_write(handle_, report, sizeof report);
        }
    }

    // The payloads of the frames sent back so far, either checksum.
    std::vector<Bytes> ReadQueued() {
        std::vector<Bytes> got;
        // Captures nothing and reaches the vector through the context pointer, so the same
        // function can serve for both checksums.
        const auto sink = [](void* context, const uint8_t* p, uint32_t n) {
            static_cast<std::vector<Bytes>*>(context)->emplace_back(p, p + n);
        };
        // One decoder for the whole queue, so that a frame split over several reports is put
        // together again.
        FrameDecoder decoder(sink, sink, &got);
        uint8_t report[kReportSize];
        int n;
        // With a timeout of 0 the read returns at once; nothing queued (0) or an error (-1) ends
        // the loop. When Feed returns false, only the rest of that report is skipped.
        while ((n = hid_read_timeout(handle_, report, sizeof report, 0)) > 0)
            for (int i = 0; i < n; ++i)
                if (!decoder.Feed(report[i], 0)) break;
        return got;
    }

private:
    hid_device* handle_;
};

class DeviceKnobTest : public ::testing::Test {
protected:
    // The bus is one instance shared by all tests, so devices left over from an earlier one are
    // cleared first.
    void SetUp() override { Bus::Instance().Reset(); }
    void TearDown() override {
        Bus::Instance().Reset();
        EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
    }
};

// ---- the application firmware: silence and loss --------------------------------

struct Step {
    std::function<void(AppFirmwareDevice&)> before;  // may be empty
    Bytes request;
    // Frames that are exactly one 0xFF byte; any other frame counts as an answer.
    size_t acks;
    size_t answers;
};

struct FirmwareKnobCase {
    const char* name;
    std::function<void(AppFirmwareDevice&)> knob;
    std::vector<Step> steps;
    // Requests lost over all steps of the case, not per step.
    size_t lost;
};

TEST_F(DeviceKnobTest, FirmwareLeavesRequestsUnansweredOrLosesFramesAsTold) {
    // The bare request is shorter than the prefix {0x03, 5}, so losing that prefix must not touch
    // it; it is acknowledged but gets no answer.
    const Bytes record5{0x03, 5}, record7{0x03, 7}, bare{0x03};
    // The prefix is captured by value because the returned function runs long after this call,
    // either as the knob or before a step.
    const auto lose = [](Bytes prefix) { return [prefix](AppFirmwareDevice& d) { d.SetLostPrefix(prefix); }; };
    // Count is how many requests for that record go unanswered; 0 lifts the silence.
    const auto silence = [](int id, uint32_t count) {
        return [id, count](AppFirmwareDevice& d) { d.SetRecordSilence(id, count); };
    };
    // Silence and loss differ in the acknowledgement: a silenced request still gets one, a lost
    // one gets nothing. In the first case record 7 is answered in between without using up the two
    // silences of record 5, whose third request is answered again.
    const FirmwareKnobCase cases[] = {
        {"two requests silent",
         silence(5, 2),
         {{{}, record5, 1, 0}, {{}, record7, 1, 1}, {{}, record5, 1, 0}, {{}, record5, 1, 1}},
         0},
        {"silent for ever",
         silence(5, UINT32_MAX),
         {{{}, record5, 1, 0}, {{}, record5, 1, 0}, {{}, record5, 1, 0}, {{}, record7, 1, 1}},
         0},
        {"silence lifted", silence(5, UINT32_MAX), {{silence(5, 0), record5, 1, 1}}, 0},
        {"prefix lost every time",
         lose(record5),
         {{{}, record5, 0, 0}, {{}, record5, 0, 0}, {{}, bare, 1, 0}, {{}, record7, 1, 1}},
         2},
        {"prefix lifted in use", lose(record5), {{{}, record5, 0, 0}, {lose({}), record5, 1, 1}}, 1},
    };
    for (const FirmwareKnobCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bus::Instance().Reset();
        auto device = std::make_shared<AppFirmwareDevice>(4, L"00000042", L"Warden", sim::Mrq01SettingsLayout(), 3);
        // Set before plugging in, so that the very first request already meets the fault.
        c.knob(*device);
        Bus::Instance().Plug(device);
        Host host(4, L"00000042");
        ASSERT_TRUE(host.IsOpen());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Changes the knob on the plugged device between two requests; the steps of a case
            // share one device, so its counters run on.
            if (step.before) step.before(*device);
            host.Write(step.request, PayloadSum);
            size_t acks = 0, answers = 0;
            for (const Bytes& frame : host.ReadQueued()) ++(frame == Bytes{0xFF} ? acks : answers);
            EXPECT_EQ(acks, step.acks);
            EXPECT_EQ(answers, step.answers);
        }
        EXPECT_EQ(device->LostFrames().size(), c.lost);
        // With four steps and two lost frames, for example, two must have been received.
        EXPECT_EQ(device->ReceivedCount(), c.steps.size() - c.lost);  // lost frames never arrived
    }
}

// ---- the family device: a bootloader that rolls back -------------------------------

// One S-record line as the bootloader checks it.
std::string SRecord(char type, size_t addressBytes, uint32_t address, const Bytes& data) {
    // The count covers address, data and the checksum byte, so the three together must stay within
    // 255. Four data bytes behind a four-byte address give 4 + 4 + 1 = 9.
    Bytes bytes = {static_cast<uint8_t>(addressBytes + data.size() + 1)};
    // Most significant address byte first.
    for (size_t i = addressBytes; i-- > 0;) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    // The complement of the low byte of the sum. For the termination record at 0x08000000 the sum
    // is 5 + 8 = 0x0D, so the line ends in F2.
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = {'S', type};
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

Bytes LineFrame(const std::string& record) {
    // The line travels behind a fixed prefix and ends in a carriage return, which is not part of
    // the record's count or checksum.
    Bytes payload = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};
    payload.insert(payload.end(), record.begin(), record.end());
    payload.push_back('\r');
    return payload;
}

// The table crosses both options: the firmware that runs afterwards follows rollBack alone, the
// settings follow keepSettings alone.
struct UpdateCase {
    bool rollBack;
    bool keepSettings;
    const char* runningAfter;
    bool settingsKept;
};

TEST_F(DeviceKnobTest, BootloaderRollsBackTheFirmwareWithTheSettingsRuleUnchanged) {
    const std::string header = "QF1A.01.050.0000.srec";
    const std::vector<Bytes> accepted = {{'_', 'O', 'K', '_'}};
    const std::vector<std::string> image = {
        SRecord('0', 2, 0, Bytes(header.begin(), header.end())),
        SRecord('3', 4, 0x08000000, {0x01, 0x02, 0x03, 0x04}),
        SRecord('7', 4, 0x08000000, {}),
    };
    const UpdateCase cases[] = {
        {false, false, "QF1A.01.050.0000", false},
        {false, true, "QF1A.01.050.0000", true},
        {true, false, "QF1A.01.040.0000", false},
        {true, true, "QF1A.01.040.0000", true},
    };
    // The reference set comes from a device that is never plugged in. Its product id, layout and
    // seed 3 have to match those of the family made below.
    const auto factory = AppFirmwareDevice(4, L"x", L"", sim::Mrq01SettingsLayout(), 3).GetSettings();
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(std::string("rollBack ") + (c.rollBack ? "on" : "off") + ", keepSettings " +
                     (c.keepSettings ? "on" : "off"));
        Bus::Instance().Reset();
        sim::FamilyDevice::Options options;
        options.restartDelayMs = 10;
        options.keepSettings = c.keepSettings;
        options.rollBack = c.rollBack;
        auto family = sim::FamilyDevice::Make(4, L"00000042", L"Warden", 3, "QF1A.01.040.0000", options);
        const auto configured = family->Application()->GetSettings();
        // If both sets were equal, the two comparisons at the end could not tell kept settings
        // from reset ones.
        ASSERT_NE(configured, factory);
        family->PlugInBootloader();
        {
            // The bootloader is opened under the serial it reports itself. The handle is closed at
            // the end of this block, before the wait for the restart.
            Host host(4, family->Bootloader()->Identity().serial.c_str());
            ASSERT_TRUE(host.IsOpen());
            for (const std::string& line : image) {
                // The bootloader is addressed with the full sum, unlike the application firmware
                // above.
                host.Write(LineFrame(line), FullSum);
                // Exactly one reply per line: a missing or an additional frame fails as well.
                EXPECT_EQ(host.ReadQueued(), accepted) << line;
            }
        }
        // The restart runs on a timer, so name and settings are read only after the update has
        // been counted.
        ASSERT_TRUE(family->WaitUpdates(1, 5000));
        EXPECT_EQ(family->Application()->FirmwareName(), c.runningAfter);
        EXPECT_EQ(family->Application()->GetSettings() == configured, c.settingsKept);
        // Together with the line before, the settings must equal exactly one of the two sets; a
        // mixture of both fails.
        EXPECT_EQ(family->Application()->GetSettings() == factory, !c.settingsKept);
    }
}

}  // namespace
