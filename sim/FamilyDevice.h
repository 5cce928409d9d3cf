// One device of the family as it appears on the bus over an update: its
// application firmware and its bootloader take turns. When the firmware is
// asked to restart into its bootloader (0xFC) it leaves the bus and, after
// the restart delay, the bootloader enumerates under the class's bootloader
// serial. When the bootloader has accepted a whole image it leaves the bus
// and, after the restart delay, the firmware comes back under its own
// serial, running the firmware the image's header names (or, if told so,
// the firmware it ran before), with its factory settings (or, if told so,
// with the settings it had).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/AppFirmwareDevice.h"
#include "sim/BootloaderDevice.h"

namespace sim {

class FamilyDevice {
public:
    struct Options {
        uint32_t restartDelayMs = 200;  // time off the bus for each restart
        bool keepSettings = false;      // the new firmware keeps the settings it had
        // A bootloader that rolls back: after an accepted image the device
        // runs the firmware it had before (settings as keepSettings says).
        bool rollBack = false;
        // The firmware it restarts with names no firmware when asked.
        bool namesNothing = false;
    };

    // Takes the application firmware as it is; the bootloader is made for
    // its product id. Nothing is plugged yet.
    explicit FamilyDevice(std::shared_ptr<AppFirmwareDevice> application);
    FamilyDevice(std::shared_ptr<AppFirmwareDevice> application, Options options);
    // A device whose settings differ from its factory settings (those of
    // `seed`), so that an update that loses the settings shows.
    static std::shared_ptr<FamilyDevice> Make(uint16_t productId, std::wstring serial, std::wstring product,
                                              uint32_t seed, std::string firmwareName);
    static std::shared_ptr<FamilyDevice> Make(uint16_t productId, std::wstring serial, std::wstring product,
                                              uint32_t seed, std::string firmwareName, Options options);
    ~FamilyDevice();
    FamilyDevice(const FamilyDevice&) = delete;
    FamilyDevice& operator=(const FamilyDevice&) = delete;

    // Plugs the device in running its application firmware / sitting in its
    // bootloader.
    // Its cable moved to another USB port: it enumerates there from its
    // next plug on, running or in its bootloader.
    void MoveToPort(const std::string& port);
    void PlugRunning();
    void PlugInBootloader();
    // Takes the device off the bus and cancels a restart under way.
    void Unplug();

    std::shared_ptr<AppFirmwareDevice> Application() const;
    std::shared_ptr<BootloaderDevice> Bootloader() const;

    // Times the bootloader came onto the bus after an enter request, and
    // times the firmware came back after an accepted image.
    uint32_t BootloaderEntries() const;
    uint32_t Updates() const;
    // Waits until the bootloader entries / updates reach `count`.
    bool WaitBootloaderEntries(uint32_t count, uint32_t timeoutMs) const;
    bool WaitUpdates(uint32_t count, uint32_t timeoutMs) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sim
