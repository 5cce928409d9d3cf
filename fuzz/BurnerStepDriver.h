// Runs the flash burner's line streaming on the caller's thread, one stream
// step at a time, against a boot link that was never started (its frames go
// nowhere) and replies that the caller hands in. No device, no thread, no
// waiting: a reply is signalled before the step that waits for it.
//
// Used by the burner fuzzer (and so by its replay among the robustness
// tests) to stream arbitrary image texts, through the burner's protected
// step interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/CommunicationThread.h"
#include "burner/BurnerThread.h"

class BurnerStepDriver {
public:
    static constexpr uint32_t kPrefixLength = 7;  // 0xFC "FW_SRE"

    // `image` must outlive the driver. Call with wx initialised.
    explicit BurnerStepDriver(const CatalogueEntry* image, const char* bootloaderId = "_MRQ01",
                              const wchar_t* bootloaderSerial = L"1.0.0.0.0.0.A") {
        DeviceRecord record{};
        record.vendorId = DEVICE_VENDOR_ID;
        record.productId = 4;
        burner_ = new SteppedBurner(nullptr, record, true, image, bootloaderId, bootloaderSerial);
        bootLink_ = new CommunicationThread(static_cast<BootFrameSink*>(burner_), nullptr, &queue_, record, FullSum);
        burner_->UseBootLink(bootLink_);
    }

    ~BurnerStepDriver() {
        // Neither thread ever ran: both objects are still ours to delete.
        burner_->UseBootLink(nullptr);
        delete burner_;
        delete bootLink_;
    }

    BurnerStepDriver(const BurnerStepDriver&) = delete;
    BurnerStepDriver& operator=(const BurnerStepDriver&) = delete;

    // One stream step: 0 while the transfer goes on, otherwise its result.
    int Step() { return burner_->StreamStep(); }

    // A line frame went out and its reply is awaited.
    bool AwaitingReply() const { return burner_->AwaitingLineReply(); }

    // The payload of the last line frame built (prefix included).
    std::vector<uint8_t> LastLine() const {
        return std::vector<uint8_t>(burner_->LastLine(), burner_->LastLine() + burner_->LastLineLength());
    }

    uint32_t Consumed() const { return burner_->Consumed(); }
    int32_t LastPercent() const { return burner_->LastPercent(); }

    // Hands the burner a reply frame from the bootloader.
    void Reply(const std::string& payload) {
        burner_->MatchResponse(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
    }

private:
    // The burner with its step interface in reach of the driver.
    class SteppedBurner : public BurnerThread {
    public:
        using BurnerThread::AwaitingLineReply;
        using BurnerThread::BurnerThread;
        using BurnerThread::Consumed;
        using BurnerThread::LastLine;
        using BurnerThread::LastLineLength;
        using BurnerThread::LastPercent;
        using BurnerThread::StreamStep;
        using BurnerThread::UseBootLink;
    };

    SteppedBurner* burner_ = nullptr;
    CommunicationThread* bootLink_ = nullptr;
    LinkQueue queue_;
};
