// Lets the update workflow drive a device object. Starting the burner is
// its owner's (UpdateRunner), which holds the burner and the link's
// hand-over.
#pragma once

#include <functional>
#include <utility>

#include "devices/SettingsDevice.h"
#include "update/UpdateTarget.h"

// Passes the update workflow's calls on to one device object, so that the workflow depends on the
// UpdateTarget interface and not on the device's class. StartBurner is the exception to plain
// forwarding: it has the device check the image and then hands the image to the function given at
// construction. The device is held by reference and not owned, so it must outlive this object,
// while the start function is kept here by value.
class DeviceUpdateTarget : public UpdateTarget {
public:
    using BurnerStarter = std::function<BurnerStart(const CatalogueEntry& image)>;

    // Without a starter the burner is refused (ERR_IMAGE_REJECTED): for
    // callers that never flash.
    explicit DeviceUpdateTarget(SettingsDevice& device, BurnerStarter startBurner = nullptr)
        : device_(device), startBurner_(std::move(startBurner)) {}

    int SendInfoRequest(uint8_t code) override { return device_.SendInfoRequest(code); }
    bool IsVariantN() override { return device_.IsVariantN(); }
    bool IsConnected() override { return device_.IsConnected(); }
    void SetAccessState(uint8_t state) override { device_.SetAccessState(state); }
    uint8_t GetAccessState() override { return device_.GetAccessState(); }
    int SendAccessQuery() override { return device_.SendAccessQuery(); }
    int SendPassword(const wxString& password) override { return device_.SendPassword(password); }
    int RequestRecord(int id) override { return device_.RequestRecord(id); }
    void HandleRecord(const uint8_t* data, int length) override { device_.HandleRecord(data, length); }
    bool AcceptImage(const CatalogueEntry* entry) override { return device_.AcceptImage(entry); }
    BurnerStart StartBurner(const CatalogueEntry& image) override {
        // The starter is tested first, so without one the device is not asked at all. The image is
        // checked here even if the workflow has already called AcceptImage, so one the device
        // declines does not reach the starter. What the starter returns goes back unchanged.
        if (!startBurner_ || !device_.AcceptImage(&image)) return BurnerStart::Refused(ERR_IMAGE_REJECTED);
        return startBurner_(image);
    }
    std::vector<SettingsEntry> SettingsEntries() override { return device_.SettingsEntries(); }
    bool IsEntryMarked(int id, int index) override { return device_.IsEntryMarked(id, index); }
    bool HoldsRecord(int id) override { return device_.HoldsRecord(id); }
    bool RecordReceived(int id) override { return device_.RecordReceived(id); }
    std::vector<uint8_t> EntryBytes(int id, int index) override { return device_.EntryBytes(id, index); }
    int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) override {
        return device_.WriteEntryBytes(id, index, bytes);
    }
    void ForgetFirmwareName() override { device_.ForgetFirmwareName(); }
    std::string ReportedFirmwareName() override { return device_.FirmwareName(); }

private:
    SettingsDevice& device_;
    BurnerStarter startBurner_;
};
