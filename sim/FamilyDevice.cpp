/*
 * Makes two simulated devices, an application and a bootloader, behave on the bus like one piece
 * of hardware going through an update. The constructor hooks their callbacks to a shared State,
 * which schedules the other half's plug, or the application's own return, on the bus after the
 * restart delay. Plugging or unplugging by hand advances a generation number, which outdates a
 * restart still pending. Counters rise once a scheduled plug has been made, and the Wait methods
 * block on them.
 */
#include "platform/Clock.h"
#include "sim/FamilyDevice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sim {

// Has to be owned by a shared_ptr before a restart is scheduled, since shared_from_this() supplies
// the weak pointers that the callbacks carry.
struct FamilyDevice::State : std::enable_shared_from_this<State> {
    std::shared_ptr<AppFirmwareDevice> application;
    std::shared_ptr<BootloaderDevice> bootloader;
    Options options;

    mutable std::mutex mutex;  // the counters and the generation
    mutable std::condition_variable changed;
    uint64_t generation = 0;  // restarts scheduled under an older one are dropped
    uint32_t bootloaderEntries = 0;
    uint32_t updates = 0;

    // Locks the mutex itself, so it must not be called with the mutex held: std::mutex is not
    // recursive.
    uint64_t Generation() const {
        std::lock_guard<std::mutex> lock(mutex);
        return generation;
    }

    // Runs `plug` after the restart delay unless the device was unplugged
    // (or plugged anew) in between.
    void AfterRestart(uint64_t generationThen, std::function<void()> plug) {
        std::weak_ptr<State> weak = shared_from_this();
        // The generation is compared when the timer fires. A restart scheduled under generation 3
        // finds 4 after an Unplug() and returns without calling `plug`.
        Bus::Instance().After(options.restartDelayMs, [weak, generationThen, plug] {
            auto self = weak.lock();
            if (!self || self->Generation() != generationThen) return;
            plug();
        });
    }

    void EnterBootloader() {
        // Read before the device leaves the bus, so an unplug during that wait cancels the restart
        // just as one during the delay does.
        const uint64_t generationThen = Generation();
        std::weak_ptr<State> weak = shared_from_this();
        // The delay is scheduled from inside the callback, so it counts from the moment the
        // callback runs, not from the enter request.
        LeaveBusOnceRead(application, [weak, generationThen] {
            auto self = weak.lock();
            if (!self) return;
            self->AfterRestart(generationThen, [weak] {
                auto state = weak.lock();
                if (!state) return;
                Bus::Instance().Plug(state->bootloader);
                {
                    // Counted after Plug, so a waiter that sees the new count knows the call has
                    // been made. The lock covers the increment alone; Plug runs without it.
                    std::lock_guard<std::mutex> lock(state->mutex);
                    ++state->bootloaderEntries;
                }
                // Waiters for entries and for updates share this condition variable. Waking just
                // one could pick a waiter whose own count has not changed.
                state->changed.notify_all();
            });
        });
    }

    // The bootloader has left the bus after accepting an image.
    void ImageAccepted(const std::string& firmwareName) {
        std::weak_ptr<State> weak = shared_from_this();
        // The changes to the firmware happen inside the delayed callback, so an unplug during the
        // delay leaves name, settings and update count as they were.
        AfterRestart(Generation(), [weak, firmwareName] {
            auto state = weak.lock();
            if (!state) return;
            // Rolling back skips the name altogether, so namesNothing has no effect with it. The
            // settings are decided separately: a rollback without keepSettings still resets them.
            if (!state->options.rollBack)
                state->application->SetFirmwareName(state->options.namesNothing ? std::string() : firmwareName);
            if (!state->options.keepSettings) state->application->ResetToFactorySettings();
            // Plugged after name and settings are in place, so the host does not meet the old
            // state on the returning device.
            Bus::Instance().Plug(state->application);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                ++state->updates;
            }
            state->changed.notify_all();
        });
    }

    // Called ahead of the bus calls in the public plug and unplug methods, so a restart already
    // pending is outdated before the bus changes.
    void NewGeneration() {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
    }
};

FamilyDevice::FamilyDevice(std::shared_ptr<AppFirmwareDevice> application)
    : FamilyDevice(std::move(application), Options()) {}

// `application` must not be null: its product id, product and port are read here to make the
// matching bootloader.
FamilyDevice::FamilyDevice(std::shared_ptr<AppFirmwareDevice> application, Options options)
    : state_(std::make_shared<State>()) {
    state_->application = std::move(application);
    state_->options = options;
    state_->bootloader =
        std::make_shared<BootloaderDevice>(state_->application->ProductId(), state_->application->Product());
    // One piece of hardware: its bootloader enumerates on its port.
    state_->bootloader->SetUsbPort(state_->application->UsbPort());
    // The state owns both devices and they own these callbacks. A shared pointer here would close
    // a cycle and keep all three alive.
    std::weak_ptr<State> weak = state_;
    state_->application->onEnterBootloader = [weak] {
        if (auto state = weak.lock()) state->EnterBootloader();
    };
    state_->bootloader->SetOnFinished([weak](const std::string& firmwareName) {
        if (auto state = weak.lock()) state->ImageAccepted(firmwareName);
    });
}

std::shared_ptr<FamilyDevice> FamilyDevice::Make(uint16_t productId, std::wstring serial, std::wstring product,
                                                 uint32_t seed, std::string firmwareName) {
    return Make(productId, std::move(serial), std::move(product), seed, std::move(firmwareName), Options());
}

std::shared_ptr<FamilyDevice> FamilyDevice::Make(uint16_t productId, std::wstring serial, std::wstring product,
                                                 uint32_t seed, std::string firmwareName, Options options) {
    static const SettingsLayout kNoSettings;
    const SettingsLayout* layout = SettingsLayoutForProduct(productId);
    if (!layout) layout = &kNoSettings;
    // The strings are copied rather than moved because the second device below is built from them
    // again.
    auto application = std::make_shared<AppFirmwareDevice>(productId, serial, product, *layout, seed, firmwareName);
    // The settings of another seed, kept in the same forms, stand for what
    // the user configured.
    AppFirmwareDevice configured(productId, serial, product, *layout, seed ^ 0x5EED5EEDu, firmwareName);
    // The XOR with a nonzero constant makes the second seed differ from the first: seed 1 gives
    // 0x5EED5EEC. That device serves just as a source of entries and is gone when Make returns.
    for (const auto& record : configured.GetSettings())
        for (size_t index = 0; index < record.second.size(); ++index)
            application->SetEntry(record.first, static_cast<int>(index), record.second[index]);
    return std::make_shared<FamilyDevice>(std::move(application), options);
}

// The devices' callbacks and scheduled restarts hold the state weakly: once
// the family device is gone they do nothing.
FamilyDevice::~FamilyDevice() = default;

void FamilyDevice::MoveToPort(const std::string& port) {
    state_->application->SetUsbPort(port);
    state_->bootloader->SetUsbPort(port);
}

// The other half is taken off before this one is plugged, so the two are not put on the bus side
// by side.
void FamilyDevice::PlugRunning() {
    state_->NewGeneration();
    Bus::Instance().Unplug(state_->bootloader);
    Bus::Instance().Plug(state_->application);
}

void FamilyDevice::PlugInBootloader() {
    state_->NewGeneration();
    Bus::Instance().Unplug(state_->application);
    Bus::Instance().Plug(state_->bootloader);
}

// Both halves are unplugged because nothing here records which of them is on the bus.
void FamilyDevice::Unplug() {
    state_->NewGeneration();
    Bus::Instance().Unplug(state_->application);
    Bus::Instance().Unplug(state_->bootloader);
}

std::shared_ptr<AppFirmwareDevice> FamilyDevice::Application() const { return state_->application; }
std::shared_ptr<BootloaderDevice> FamilyDevice::Bootloader() const { return state_->bootloader; }

uint32_t FamilyDevice::BootloaderEntries() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->bootloaderEntries;
}

uint32_t FamilyDevice::Updates() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->updates;
}

// Counts run from construction and are not reset, so to await the next entry pass
// BootloaderEntries() + 1, read before triggering it. A count already reached satisfies the test
// at once.
bool FamilyDevice::WaitBootloaderEntries(uint32_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return platform::TheClock().WaitUntil(lock, state_->changed, platform::DeadlineAfterMs(timeoutMs),
                                          [&] { return state_->bootloaderEntries >= count; });
}

bool FamilyDevice::WaitUpdates(uint32_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return platform::TheClock().WaitUntil(lock, state_->changed, platform::DeadlineAfterMs(timeoutMs),
                                          [&] { return state_->updates >= count; });
}

}  // namespace sim
