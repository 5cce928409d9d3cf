// The two fifth-generation classes, mrq05_94 and mrq05_D2 (their products:
// the Mrq05_94 and Mrq05_D2 rows of common/Products.cpp): their profile,
// their record table as changes to the mrq04 table, the records that no
// table row can describe (58's texts, 156's two counters, 159, 181, 197),
// their marking rules, and the host file service of record 79. The two
// differ only in a few entry counts and in whether they take records 168,
// 169 and 171 from the device: one row each of FifthGenerationClassOf.
#pragma once

#include <cstdint>
#include <vector>

#include "common/DeviceRecord.h"
#include "devices/DeviceProfile.h"
#include "devices/FileService.h"
#include "devices/RecordTable.h"
#include "devices/SettingsDevice.h"

// Where the two classes differ.
struct FifthGenerationCounts {
    uint8_t entries157;
    uint8_t entries181;
    uint8_t entries187;
    // Records 168, 169 and 171 are taken from the device as mrq04 takes
    // them; without, they are still written, from fields that stay zero.
    bool takes168To171;
};

// The row of a fifth-generation class (mrq05_94: 6, 6, 6, without 168, 169
// and 171; mrq05_D2: 7, 2, 7, with them).
const FifthGenerationCounts& FifthGenerationClassOf(DeviceClassId deviceClass);
// The class's record table, made once.
const records::RecordTable& FifthGenerationTableOf(DeviceClassId deviceClass);

// Both classes: bootloader "_R7_BOOT_V" / "12345678", ids up to 201,
// texts received by the fifth-generation rule, images "?F5P...".
const DeviceProfile& FifthGenerationProfile();

// The mrq04 table with the fifth generation's changes and records 172..201,
// for the counts of one class.
records::RecordTable FifthGenerationTable(const FifthGenerationCounts& counts);

class FifthGenerationDevice : public SettingsDevice {
public:
    // `deviceClass` is Mrq05_94 or Mrq05_D2.
    FifthGenerationDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode,
                          DeviceClassId deviceClass);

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

// The classes of the factory: one type per product, for the class's row.
template <DeviceClassId Class>
class FifthGenerationClass : public FifthGenerationDevice {
public:
    FifthGenerationClass(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode)
        : FifthGenerationDevice(owner, record, bootloaderMode, Class) {}
};
using mrq05_94 = FifthGenerationClass<DeviceClassId::Mrq05_94>;
using mrq05_D2 = FifthGenerationClass<DeviceClassId::Mrq05_D2>;
