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
    std::vector<SettingsEntry> SettingsEntries() override { return device_.SettingsEntries(); }
    bool IsEntryMarked(int id, int index) override { return device_.IsEntryMarked(id, index); }
    int WriteRecord(int id) override { return device_.WriteRecord(id); }
    int WriteIndexedRecord(int id, int index) override { return device_.WriteIndexedRecord(id, index); }
    void UnmarkEntry(int id, int index) override { device_.UnmarkEntry(id, index); }
    bool HoldsRecord(int id) override { return device_.HoldsRecord(id); }
    bool RecordReceived(int id) override { return device_.RecordReceived(id); }
    std::vector<uint8_t> EntryBytes(int id, int index) override { return device_.EntryBytes(id, index); }
    int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) override {
        return device_.WriteEntryBytes(id, index, bytes);
    }
    void ForgetFirmwareName() override { ClearVersionText(); }
    std::string ReportedFirmwareName() override {
        char name[kVersionTextSize] = {};
        return CopyVersionText(name) ? std::string(name) : std::string();
    }

private:
    SettingsDevice& device_;
};
