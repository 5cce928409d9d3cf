// Devices known by the USB port they are plugged into, on the virtual clock.
// Two devices of one product restart into bootloaders that enumerate under
// one serial: updated side by side, each must get its own image and keep its
// own settings. A device whose cable moves while it restarts comes back on
// another port: the update must not take that for its device; it fails and
// keeps the saved copy.
#include <functional>
#include <string>
#include <vector>

#include "sim/FamilyDevice.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/VirtualUpdate.h"
#include "update/UpdateRunner.h"
#include "update/UpdateWorkflow.h"

namespace {

using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;
using Settings = sim::AppFirmwareDevice::Settings;

constexpr uint16_t kProductId = 4;

// The entries of `before` that the update brings back exactly and that
// `after` does not hold as they were: "record 12 entry 0".
std::vector<std::string> EntriesNotKept(const Settings& before, const Settings& after) {
    std::vector<std::string> lost;
    for (const auto& [id, entries] : before) {
        if (!sim_checks::WrittenBack(kProductId, id)) continue;
        const auto found = after.find(id);
        for (size_t index = 0; index < entries.size(); ++index) {
            if (!sim_checks::RestoredExactly(kProductId, id, static_cast<int>(index))) continue;
            if (found == after.end() || index >= found->second.size() || found->second[index] != entries[index])
                lost.push_back("record " + std::to_string(id) + " entry " + std::to_string(index));
        }
    }
    return lost;
}

class SideBySideUpdate : public virtual_update::VirtualUpdateFixture {
protected:
    struct Device {
        std::wstring serial;
        std::string image;  // the catalogue image the list offers for its firmware
        std::shared_ptr<sim::FamilyDevice> family;
        Settings before;
    };

    Device Make(const std::wstring& serial, uint32_t seed, const std::string& firmware, const std::string& image,
                const std::string& port, uint32_t restartDelayMs) {
        sim::FamilyDevice::Options options;
        options.restartDelayMs = restartDelayMs;
        Device d{serial, image, sim::FamilyDevice::Make(kProductId, serial, L"Warden", seed, firmware, options), {}};
        d.family->MoveToPort(port);
        d.before = d.family->Application()->GetSettings();
        d.family->PlugRunning();
        return d;
    }

    // The newest saved copy of the device that was not written back, as
    // the next update or restore would find it.
    bool PendingCopy(const Device& d, SettingsCopy& copy) {
        std::string path, error;
        return Copies().FindPending(kProductId, std::string(d.serial.begin(), d.serial.end()), path, copy, error) ==
               SettingsCopyStore::Lookup::Found;
    }
};

// Which twin comes back in its bootloader first: the other's burner then
// finds a bootloader under its serial that is not its device's.
struct RestartCase {
    const char* name;
    uint32_t firstDelayMs, secondDelayMs;
};

class TwinsOnTwoPorts : public SideBySideUpdate, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(TwinsOnTwoPorts, EachGetsItsOwnImageAndKeepsItsOwnSettings) {
    const RestartCase& c = GetParam();
    // One product, two images that tell the devices apart, two settings.
    Device first = Make(L"00004711", 3, "QF1A.01.040.0000", "QF1A.01.047.0000", "1-3.1", c.firstDelayMs);
    Device second = Make(L"00004712", 7, "QF1P.01.040.0000", "QF1P.01.047.0000", "1-3.2", c.secondDelayMs);
    ASSERT_NE(first.before, second.before) << "the two must hold settings that tell them apart";

    std::vector<DeviceRecord> records{Listed(first.serial), Listed(second.serial)};
    UserView firstView, secondView;
    const std::vector<DialogRun> runs = RunDialogsSideBySide(records, {&firstView, &secondView});

    ASSERT_EQ(runs.size(), 2u);
    const std::vector<std::pair<Device*, UserView*>> devices{{&first, &firstView}, {&second, &secondView}};
    for (size_t i = 0; i < devices.size(); ++i) {
        const Device& d = *devices[i].first;
        SCOPED_TRACE(i == 0 ? "the first device" : "the second device");
        virtual_update::ExpectPlainSuccess(runs[i], *devices[i].second);
        // Its own bootloader took its own image, whole, and nothing else.
        const auto transfer = d.family->Bootloader()->GetTransfer();
        EXPECT_TRUE(transfer.finished);
        EXPECT_EQ(transfer.firmwareName, d.image);
        EXPECT_EQ(d.family->Updates(), 1u);
        EXPECT_EQ(d.family->Application()->FirmwareName(), d.image);
        EXPECT_EQ(EntriesNotKept(d.before, d.family->Application()->GetSettings()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(SideBySideUpdate, TwinsOnTwoPorts,
                         ::testing::Values(RestartCase{"FirstBackFirst", 200, 1500},
                                           RestartCase{"SecondBackFirst", 1500, 200}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

// The moment the cable moves to another port.
enum class Move {
    RestartingIntoBootloader,   // after the device was told to restart, before its bootloader enumerates
    InBootloader,               // while the image streams: it leaves and comes back there in its bootloader
    RestartingWithNewFirmware,  // after the image was accepted, before the new firmware enumerates
};

struct MovedCase {
    const char* name;
    Move move;
};

class MovedCable : public SideBySideUpdate, public ::testing::WithParamInterface<MovedCase> {};

TEST_P(MovedCable, TheDeviceOnAnotherPortIsNotTakenForTheOneUpdated) {
    const Move move = GetParam().move;
    Device d = Make(L"00004711", 3, "QF1A.01.040.0000", "QF1A.01.047.0000", "1-3.1", 2000);
    const std::string elsewhere = "1-4";
    bool moved = false;
    auto family = d.family;
    if (move == Move::RestartingIntoBootloader) {
        auto app = family->Application();
        auto enter = app->onEnterBootloader;
        app->onEnterBootloader = [&, enter] {
            family->MoveToPort(elsewhere);
            moved = true;
            if (enter) enter();
        };
    }
    DialogScript script;
    script.onPoll = [&](UpdateRunner& runner) {
        if (moved) return;
        if (move == Move::InBootloader && runner.BurnLinesSent() >= 50) {
            family->Unplug();
            family->MoveToPort(elsewhere);
            family->PlugInBootloader();
            moved = true;
        }
        if (move == Move::RestartingWithNewFirmware && family->Bootloader()->GetTransfer().finished) {
            family->MoveToPort(elsewhere);
            moved = true;
        }
    };
    UserView view;
    const DialogRun run = RunDialog(Listed(d.serial), view, script);

    ASSERT_TRUE(moved) << "the cable never moved";
    ASSERT_TRUE(run.closed) << "the dialog hangs";
    EXPECT_EQ(run.result, wxID_ABORT);
    ASSERT_FALSE(view.boxes.empty());
    EXPECT_NE(view.boxes.back(), "Update Ok!") << "the device on another port was taken for the one updated";
    if (move != Move::RestartingWithNewFirmware) {
        // Nothing reached the bootloader on the other port.
        const auto transfer = family->Bootloader()->GetTransfer();
        EXPECT_EQ(transfer.handshakes, 0u);
        EXPECT_EQ(transfer.lines, 0u);
    } else {
        EXPECT_TRUE(sim_checks::FramesStartingWith(*family->Application(), {0x01}).empty())
            << "settings were written to the firmware on the other port";
    }
    // The settings the device held are in its saved copy, not written back.
    SettingsCopy copy;
    ASSERT_TRUE(PendingCopy(d, copy));
    Settings fromCopy;
    for (const SettingsCopy::Entry& e : copy.entries) {
        auto& entries = fromCopy[e.id];
        if (entries.size() <= static_cast<size_t>(e.index)) entries.resize(e.index + 1);
        entries[e.index] = e.bytes;
    }
    EXPECT_EQ(EntriesNotKept(d.before, fromCopy), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SideBySideUpdate, MovedCable,
                         ::testing::Values(MovedCase{"RestartingIntoBootloader", Move::RestartingIntoBootloader},
                                           MovedCase{"InBootloader", Move::InBootloader},
                                           MovedCase{"RestartingWithNewFirmware", Move::RestartingWithNewFirmware}),
                         [](const ::testing::TestParamInfo<MovedCase>& info) { return info.param.name; });

}  // namespace
