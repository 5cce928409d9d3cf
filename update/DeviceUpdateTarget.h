// Lets the update workflow drive a device object.
#pragma once

#include "devices/SettingsDevice.h"
#include "devices/VersionText.h"
#include "devices/mrq_device.h"
#include "update/UpdateTarget.h"

class DeviceUpdateTarget : public UpdateTarget {
public:
    explicit DeviceUpdateTarget(SettingsDevice& device) : device_(device) {}

    int SendInfoRequest(uint8_t code) override { return device_.SendInfoRequest(code); }
    bool IsVariantN() override { return mrq_device::IsVariantN(); }
    bool IsConnected() override { return device_.IsConnected(); }
    void SetAccessState(uint8_t state) override { device_.SetAccessState(state); }
    uint8_t GetAccessState() override { return device_.GetAccessState(); }
    int SendAccessQuery() override { return device_.SendAccessQuery(); }
    int SendPassword(const wxString& password) override { return device_.SendPassword(password); }
    int RequestRecord(int id) override { return device_.RequestRecord(id); }
    bool AcceptImage(const CatalogueEntry* entry) override { return device_.AcceptImage(entry); }
    int StartBurner() override { return device_.StartBurner(); }
    unsigned GetPendingCount() override { return device_.GetPendingCount(); }
    int EntryCount(int id) override { return device_.EntryCount(id); }
    bool IsEntryMarked(int id, int index) override { return device_.IsEntryMarked(id, index); }
    int WriteRecord(int id) override { return device_.WriteRecord(id); }
    int WriteIndexedRecord(int id, int index) override { return device_.WriteIndexedRecord(id, index); }
    void UnmarkEntry(int id, int index) override { device_.UnmarkEntry(id, index); }
    bool HoldsRecord(int id) override { return device_.HoldsRecord(id); }
    bool RecordReceived(int id) override { return device_.RecordReceived(id); }
    std::vector<uint8_t> WriteFrame(int id, int index) override {
        uint8_t frame[records::kMaxFrame];
        const size_t length = device_.ComposeWriteFrame(id, index, frame);
        return std::vector<uint8_t>(frame, frame + length);
    }
    int SendWriteFrame(const std::vector<uint8_t>& frame) override {
        return device_.SendWithAck(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    void ForgetFirmwareName() override { ClearVersionText(); }
    std::string ReportedFirmwareName() override {
        char name[kVersionTextSize] = {};
        return CopyVersionText(name) ? std::string(name) : std::string();
    }

private:
    SettingsDevice& device_;
};
