// What the two fifth-generation classes (mrq05_94, mrq05_D2) share: their
// profile, their record table as changes to the mrq04 table, the records
// that no table row can describe (58's texts, 156's two counters, 159, 181,
// 197), their marking rules, and the host file service of record 79.
#pragma once

#include <cstdint>
#include <vector>

#include "common/DeviceRecord.h"
#include "devices/DeviceProfile.h"
#include "devices/FileService.h"
#include "devices/RecordTable.h"
#include "devices/SettingsDevice.h"

// Entry counts in which the two classes differ.
struct FifthGenerationCounts {
    uint8_t entries157;
    uint8_t entries181;
    uint8_t entries187;
};

// Both classes: bootloader "_R7_BOOT_V" / "12345678", ids up to 201,
// texts received by the fifth-generation rule, images "?F5P...".
const DeviceProfile& FifthGenerationProfile();

// The mrq04 table with the fifth generation's changes and records 172..201.
// Records 168, 169 and 171 are as in mrq04; a class that does not take
// them from the device marks them IgnoredWhenReceived afterwards.
records::RecordTable FifthGenerationTable(const FifthGenerationCounts& counts);

class FifthGenerationDevice : public SettingsDevice {
public:
    FifthGenerationDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode,
                          DeviceClassId deviceClass, const records::RecordTable& table,
                          const FifthGenerationCounts& counts);
    // Ends the burner, then stops this object's own link and waits for that
    // link alone: other links of the process (a burner's boot link, other
    // device objects) may run on.
    ~FifthGenerationDevice() override;

    // Clears record 181's store as well.
    void CreateStore() override;

    const FifthGenerationCounts& Counts() const { return counts_; }
    files::FileService& Files() { return files_; }

protected:
    bool HandleClassRecord(const uint8_t* data, int length) override;
    size_t ComposeClassFrame(int id, int index, uint8_t* frame) override;
    void MarkStored(const records::Record& record, int index) override;

private:
    // Stores a received entry by its table row; false when it is refused.
    bool StoreEntry(int id, const uint8_t* payload, size_t length, int index);
    void HandleRecord58(const uint8_t* payload, size_t length);
    void HandleRecord156(const uint8_t* payload, size_t length);
    void HandleRecord159(const uint8_t* payload, size_t length);
    void HandleRecord181(const uint8_t* payload, size_t length);
    void HandleRecord197(const uint8_t* payload, size_t length);

    const FifthGenerationCounts counts_;
    files::FileService files_;
    // Record 181: the values, sized by the count of the first entry taken.
    bool has181_ = false;
    uint8_t count181_ = 0;
    std::vector<uint8_t> values181_;
};
