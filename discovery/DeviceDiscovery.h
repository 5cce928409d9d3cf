// Finding the family's devices on the HID bus and turning each enumeration
// entry into a DeviceRecord, plus the texts a list row shows for a record.
// Free of windows so the rules can be checked without a display; the main
// window owns the table and draws the rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/DeviceRecord.h"
#include "common/FixedText.h"
#include "common/Products.h"
#include "discovery/DeviceClaim.h"

// The main window lists at most this many devices; further entries are ignored.
constexpr uint32_t kMaxDeviceRecords = 20;

// The serial text read as a signed decimal: leading blanks, optional sign,
// digits; 0 when no digit leads. Values beyond 32 bits saturate, as a 32-bit
// wcstol does.
int32_t ParseSerialValue(const wchar_t* serial);

// Model code shown in the "Device" column.
const wchar_t* DeviceModelText(uint16_t productId);

// Learns the running firmware of a normally running device and may fill its
// version, name and image fields (and clear `blocked`).
using FirmwareProbeFunction = std::function<void(DeviceRecord& record)>;

// Enumerates one product id and appends a record per entry that has a
// (non-empty) serial number, up to kMaxDeviceRecords in all. Each entry's node
// is opened and closed at once first: one this user may not open is marked
// `noAccess`, blocked and neither probed nor counted. A device another program
// holds (discovery/DeviceClaim.h) is marked `busy` the same way. Bootloader
// devices are not contacted; every other device is claimed and handed to
// `probe`.
void AddDevicesOfProduct(uint16_t vendorId, uint16_t productId, DeviceRecord* devices, uint32_t& deviceCount,
                         uint32_t& updatableCount, const FirmwareProbeFunction& probe);

// Zeroes the whole table and both counters.
void ClearDeviceTable(DeviceRecord* devices, uint32_t& deviceCount, uint32_t& updatableCount);

// How FindAllDevices probes the running devices it lists.
enum class ProbeOrder {
    // On the caller's thread, one after another in listing order, each
    // while its device is claimed (the window's refresh).
    OneAfterAnother,
    // Once every product is listed, all at once: each on a thread of its
    // own, with its own link, while its device is claimed (the console). The
    // probe runs beside the others and may change nothing but its record;
    // FindAllDevices counts the probed devices whose image matched.
    SideBySide,
};

// Clears the table and enumerates every product of the product table, in
// its order. The table, its order and every record come out the same in
// either order of probing.
void FindAllDevices(DeviceRecord* devices, uint32_t& deviceCount, uint32_t& updatableCount,
                    const FirmwareProbeFunction& probe, ProbeOrder order = ProbeOrder::OneAfterAnother);

// The five column texts of a row: name, serial, model, device firmware
// ("no access" for a device this user may not open, "busy" for one another
// program holds), package firmware.
std::array<std::wstring, 5> DeviceRowTexts(const DeviceRecord& record);
// The texts of row `index` of the listed table: DeviceRowTexts, except that
// where another row of the same product shows the same serial (two rows
// nothing else tells apart), the serial reads with the port the device is
// plugged into ("10000004 (port 1-3)"), when that is known.
std::array<std::wstring, 5> ListedRowTexts(const DeviceRecord* devices, uint32_t deviceCount, uint32_t index);

// Another program holds the device: the record is marked `busy` and blocked,
// offers no image, and names the holder.
void MarkDeviceBusy(DeviceRecord& record, const ClaimHolder& holder);
// Number of records marked `busy`.
uint32_t CountBusy(const DeviceRecord* devices, uint32_t deviceCount);
// The program that holds a busy record's device.
ClaimHolder BusyHolderOf(const DeviceRecord& record);
// One line for below the device list: how many devices other programs hold,
// and which programs. Empty when none.
std::string BusyHintLine(const DeviceRecord* devices, uint32_t deviceCount);
// Number of records marked `noAccess`.
uint32_t CountNoAccess(const DeviceRecord* devices, uint32_t deviceCount);

// Index of the first record that may be selected, -1 when all are blocked.
int FirstSelectableRow(const DeviceRecord* devices, uint32_t deviceCount);
