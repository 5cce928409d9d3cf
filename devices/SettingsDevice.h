// The settings-record model shared by the device classes: the settings
// store, the pending set, device-information records, the write frames, the
// access state and the remaining commands, all driven by the class's record
// table and profile. A device class supplies those two (and its
// constructors); a class with records that no table row can describe
// overrides HandleClassRecord / ComposeClassFrame for just those ids.
#pragma once

#include <vector>

#include "common/Products.h"
#include "devices/DeviceProfile.h"
#include "devices/RecordTable.h"
#include "devices/SettingsEntries.h"
#include "devices/mrq_device.h"

class SettingsDevice : public mrq_device {
public:
    // Creates the link (owner form when `owner` is given, callback form
    // otherwise) and starts the object. `profile` and `table` must outlive it;
    // the bootloader and the images accepted are those of the product row of
    // `deviceClass`.
    SettingsDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode, DeviceClassId deviceClass,
                   const DeviceProfile& profile, const records::RecordTable& table);
    // Ends a burner that was started, then stops the link; then the base
    // destructor runs.
    ~SettingsDevice() override;

    void MarkAllSettings() override;
    int HandleRecord(const uint8_t* data, int length) override;
    void MarkEntry(int id, int index) override;
    bool HasModuleFeature(int feature) override;
    int WriteIndexedRecord(int id, int index) override;
    int WriteRecord(int id) override;
    int ChangePassword(const wxString& oldPassword, const wxString& newPassword) override;
    bool AcceptImage(const CatalogueEntry* entry) override;
    int SendPassword(const wxString& password) override;
    int SendSubCommand(uint8_t code) override;
    wxString GetRecord3Text() override;
    void SetRecord3Text(const wxString& text) override;
    uint8_t GetDirectValue() override;
    void SetDirectValue(int value) override;
    int SendDirectValue(int value) override;
    void SetAccessState(uint8_t state) override;
    int SendAccessEnd() override;
    uint8_t GetAccessState() override;
    uint8_t GetPendingCount() override;
    bool IsRecordMarked(int id) override;
    bool IsEntryMarked(int id, int index) override;
    bool IsConnected() override;
    void ClearMarks() override;
    int SendAccessQuery() override;
    bool HasPendingEntries() override;
    int WriteMarkedEntries(int id, int count) override;
    void UnmarkEntry(int id, int index) override;
    // Clears the change tracking and the settings store.
    void CreateStore() override;
    int EntryCount(int id) override;

    // The write frame WriteRecord / WriteIndexedRecord would send for an
    // entry (index 0 for a plain record): its length, or 0 when the class
    // writes no such entry. `frame` holds records::kMaxFrame bytes.
    size_t ComposeWriteFrame(int id, int index, uint8_t* frame);
    // The entries an update writes back, in order (SettingsEntries.h).
    std::vector<SettingsEntry> SettingsEntries();
    // What writing an entry back would carry now: its write frame without
    // the header (empty: the class writes no such entry).
    std::vector<uint8_t> EntryBytes(int id, int index);
    // The write frame of an entry carrying `bytes` (a saved copy's) in place
    // of the stored ones: its length, or 0 when they do not fit the entry.
    size_t ComposeEntryFrame(int id, int index, const std::vector<uint8_t>& bytes, uint8_t* frame);
    // Sends that frame: 0 acknowledged, -1 not, 1 when the bytes do not
    // fit (nothing sent).
    int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes);
    // Stored bytes of one entry (its write frame without the header), or
    // null; StoredEntrySize gives their number.
    const uint8_t* StoredEntry(int id, int index) const;
    size_t StoredEntrySize(int id) const;

    // Settings records as the update reads them: whether the class keeps
    // this record from the device, and whether all its entries have arrived
    // since the store was created.
    bool HoldsRecord(int id);
    bool RecordReceived(int id) const;

    const DeviceProfile& Profile() const { return profile_; }
    const records::RecordTable& Table() const { return table_; }

    // The 16 password bytes of the access commands: the low byte of each of
    // the first 16 UTF-16 code units, 0xFF where the text has ended.
    static void EncodePassword(const wxString& password, uint8_t out[16]);

protected:
    // Records of the class that no table row describes: true when handled.
    virtual bool HandleClassRecord(const uint8_t* /*data*/, int /*length*/) { return false; }
    // Write frames of such records: length, or 0 when not one of them.
    virtual size_t ComposeClassFrame(int /*id*/, int /*index*/, uint8_t* /*frame*/) { return 0; }
    // Applies the record's mark rule after an entry was stored.
    virtual void MarkStored(const records::Record& record, int index);

    uint8_t* MutableEntry(int id, int index);

private:
    SettingsDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode, const Product& product,
                   const DeviceProfile& profile, const records::RecordTable& table);
    bool HandleInformationRecord(const uint8_t* data, size_t length);
    int WriteEntry(const records::Record& record, int index);

    const Product& product_;
    const DeviceProfile& profile_;
    const records::RecordTable& table_;
    std::vector<uint8_t> store_[256];     // per record id: EntryCount (at least 1) entries
    uint32_t receivedEntries_[256] = {};  // bit i of word id: entry i of record id arrived
    uint8_t accessState_ = 0;
};
