// The update of one device as a state machine driven by the dialog's timers:
// the information sequence after each connection, and the workflow proper
// (access check, reading the settings, flashing, waiting for the reboot,
// access check again, writing the settings back). Holds no window: the
// device is reached through UpdateTarget, the dialog through UpdateView.
#pragma once

#include <cstdint>

#include "app/DeviceRecord.h"
#include "update/AccessCheck.h"
#include "update/UpdateState.h"
#include "update/UpdateTarget.h"

// The device was selected while running its bootloader: its serial is
// "1.0.0.0.0.0.A", or it is of product 8..12 with a serial starting "1234567".
bool IsBootloaderRecord(const DeviceRecord& record);

class UpdateWorkflow {
public:
    // Pacing of the timers that drive the workflow.
    static constexpr unsigned kTickMs = 10;
    static constexpr unsigned kFirstTickMs = 100;
    static constexpr unsigned kInfoFirstMs = 100;
    static constexpr unsigned kInfoTickMs = 50;
    static constexpr unsigned kInfoDuringReadMs = 20;
    static constexpr unsigned kBlinkMs = 500;
    static constexpr unsigned kRebootSettleMs = 500;
    // Ticks the device is given to come back after flashing (>= 50 s).
    static constexpr uint32_t kRebootTicks = 5000;
    // Settings ids: read 3..60 and 120..203, written back 4..202.
    static constexpr uint32_t kReadTotal = 143;
    static constexpr uint32_t kFirstWriteId = 4;
    static constexpr uint32_t kLastWriteId = 202;

    UpdateWorkflow(UpdateTarget* device, UpdateView& view, bool bootloaderMode, int imageIndex);

    // The device's link has opened it: true when the information sequence
    // is to start (the caller arms the info timer with kInfoFirstMs).
    bool OnLinkConnected();
    // One step of the information sequence; false: do not re-arm.
    bool InfoTick();

    // "Begin Update": the caller then arms the workflow timer with
    // kFirstTickMs and starts blinking.
    void Begin();
    // One workflow tick; false: the tick ends without re-arming.
    bool Tick();
    // The check box to blink for the running state; false: none.
    bool BlinkStep(UpdateStep& step) const;
    // One blink of the running step's check box.
    void Blink();

    void OnBurnResult(int code) { resultCode = code; }

    // The dialog's close handler: may the dialog close, and with what code.
    bool CanClose() const { return UpdateState == Idle; }
    int CloseCode() const;

    // Public for the dialog's handlers and for tests.
    int32_t resultCode = kResultNone;
    uint32_t readSubState = 99;
    uint32_t writeSubState = 99;
    bool keepSettings = true;
    uint32_t UpdatePhase = 0;
    uint32_t InfoStep = 0;
    UpdateStateValue UpdateState = Idle;
    bool bootloaderMode;
    int32_t imageIndex;
    AccessCheck access;

    uint32_t readId = 0, readTotal = kReadTotal, readTicks = 0, lastReadPercent = 0;
    uint32_t writeId = 0, writeEntryIndex = 0, writeTotal = 0;
    uint32_t rebootCountdown = kRebootTicks;

private:
    void AccessGranted();
    void ReadTick();
    void WriteTick();

    UpdateTarget* device_;  // null when the product id has no device class
    UpdateView& view_;
};
