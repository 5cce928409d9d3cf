// The settings-record model shared by the device classes: the settings
// store, the pending set, device-information records (and what the update
// dialog's Device Info box shows of them), the write frames, the access
// state and the remaining commands, all driven by the class's record table
// and profile. It speaks to the device through mrq_device's calls. A device
// class supplies its table and profile; a class with records that no table
// row can describe overrides HandleClassRecord / ComposeClassFrame for just
// those ids.
#pragma once

#include <wx/string.h>

#include <vector>

#include "common/Products.h"
#include "devices/DeviceInfoView.h"
#include "devices/DeviceProfile.h"
#include "devices/ModuleInfo.h"
#include "devices/RecordTable.h"
#include "devices/SettingsEntries.h"
#include "devices/mrq_device.h"

struct CatalogueEntry;

class SettingsDevice : public mrq_device {
public:
    // Creates the link (its frames reach `owner` as events; without an owner,
    // as for the probe, the object keeps only the firmware name) and starts
    // the object. `profile` and `table` must outlive it; the bootloader and
    // the images accepted are those of the product row of `deviceClass`.
    SettingsDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode, DeviceClassId deviceClass,
                   const DeviceProfile& profile, const records::RecordTable& table);
    // Stops the link; then the base destructor runs.
    ~SettingsDevice() override;

    // One record from the device: data[0] is the record id. Always 0.
    int HandleRecord(const uint8_t* data, int length);

    // ---- The pending set: which entries are to be written ----
    void MarkEntry(int id, int index);
    void UnmarkEntry(int id, int index);
    bool IsEntryMarked(int id, int index);
    bool IsRecordMarked(int id);
    uint8_t GetPendingCount();
    bool HasPendingEntries();
    void ClearMarks();
    // Marks entry 0 of every settings record read and written back
    // (settings_entries::MarkAllIds).
    void MarkAllSettings();
    // Clears the pending set and the settings store.
    virtual void CreateStore();
    // Entries of an indexed record, 0 for a plain one: the record table's.
    int EntryCount(int id) const;
    // The pending set itself, kPendingWords words (bit i of word id: entry i
    // of record id), for checks that count marks without the calls above.
    static constexpr int kPendingWords = 255;
    const uint32_t* PendingWords() const { return pendingBitmap_; }

    // ---- Writing ----
    int WriteIndexedRecord(int id, int index);
    int WriteRecord(int id);
    int WriteMarkedEntries(int id, int count);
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

    // ---- Images, access, commands ----
    // Whether the image is one this class's product accepts.
    bool AcceptImage(const CatalogueEntry* entry) const;
    bool HasModuleFeature(int feature);
    int ChangePassword(const wxString& oldPassword, const wxString& newPassword);
    int SendPassword(const wxString& password);
    int SendSubCommand(uint8_t code);
    void SetAccessState(uint8_t state);
    int SendAccessEnd();
    uint8_t GetAccessState();
    int SendAccessQuery();
    wxString GetRecord3Text();
    void SetRecord3Text(const wxString& text);
    uint8_t GetDirectValue();
    void SetDirectValue(int value);
    int SendDirectValue(int value);

    // ---- What the device said about itself ----
    // Where the Device Info texts go; by default the owner when it is one.
    void SetInfoView(DeviceInfoView* view) { infoView_ = view; }
    const uint8_t* Identification() const { return identification_; }
    const ModuleInformation& Module() const { return moduleInfo_; }
    // The radio module's firmware text; false only for "No module".
    bool ModuleVersionText(char* destination, size_t capacity) const;
    // The fifth generation's texts of the serial number and GPS labels.
    static wxString SerialText(const uint8_t identification[kIdentificationSize]);
    wxString GpsText(const uint8_t* payload, size_t length);
    // First offset i in 0..count-1 at which `pattern` occurs in `buffer`
    // entirely within its `bufferLength` bytes, or -1.
    static int FindPattern(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern, size_t patternLength,
                           size_t count);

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

    // Device Info display; nothing without a view.
    void ShowLabel(InfoLabel which, const wxString& text);
    void ShowVariantNModuleText(const uint8_t bytes[6]);

    const Product& product_;
    const DeviceProfile& profile_;
    const records::RecordTable& table_;
    std::vector<uint8_t> store_[256];             // per record id: EntryCount (at least 1) entries
    uint32_t receivedEntries_[256] = {};          // bit i of word id: entry i of record id arrived
    uint32_t pendingBitmap_[kPendingWords] = {};  // bit i of word id: entry i of record id is pending
    uint8_t pendingCounter_ = 0;                  // set bits in pendingBitmap_
    uint8_t accessState_ = 0;
    uint8_t identification_[kIdentificationSize] = {};
    ModuleInformation moduleInfo_;
    DeviceInfoView* infoView_;
};
