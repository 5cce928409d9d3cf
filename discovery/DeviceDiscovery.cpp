/*
 * Turns what hidapi lists for a product into records in a table the caller owns, then reads those
 * records back as row texts, counts and hint lines. The table and its two counters are the only
 * state shared between the steps: clearing comes first, and each product's listing then appends
 * behind the previous one. Each entry is tested for access, then for running firmware, then for a
 * foreign claim on its bootloader; the outcome decides whether it is blocked, probed or offered an
 * image. Running devices are probed under a claim, either during the listing or together on
 * threads once it is complete. The text functions work from the records alone and contact no
 * device.
 */
#include "discovery/DeviceDiscovery.h"

#include <hidapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "discovery/DeviceAccess.h"
#include "discovery/DeviceClaim.h"
#include "link/DevicePort.h"
#include "package/Catalogue.h"
#include "platform/ActorThreads.h"

namespace {

constexpr size_t kSerialChars = 19;
constexpr size_t kProductNameChars = 99;

const wchar_t kBootloaderName[] = L"WARDEN";
const wchar_t kUnknownVersion[] = L"--.---";
const wchar_t kChooseAtSelect[] = L"??.???";
// Picked by DeviceRowTexts when a row is drawn and not stored: the record's deviceVersion keeps
// its own text.
const wchar_t kNoAccess[] = L"no access";
const wchar_t kBusy[] = L"busy";

}  // namespace

void MarkDeviceBusy(DeviceRecord& r, const ClaimHolder& holder) {
    r.busy = true;
    r.blocked = true;
    r.imageIndex = -1;
    // With this false the package column shows the unknown version, whatever packageVersion holds.
    r.packageKnown = false;
    r.busyHolderPid = static_cast<int32_t>(holder.pid);
    const std::wstring program(holder.program.begin(), holder.program.end());
    CopyWideText(r.busyHolder, sizeof r.busyHolder / sizeof r.busyHolder[0], program.c_str(), program.size());
    CopyWideText(r.deviceVersion, kUnknownVersion);
}

// Reading stops at the first character that is not a digit, so " -12x" gives -12, and "A7" gives
// 0.
int32_t ParseSerialValue(const wchar_t* serial) {
    if (!serial) return 0;
    const wchar_t* p = serial;
    while (*p != L'\0' && std::iswspace(static_cast<wint_t>(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    int64_t magnitude = 0;
    // The negative limit is one larger (2147483648 against 2147483647), so that INT32_MIN itself
    // can be reached.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : static_cast<int64_t>(INT32_MAX);
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        magnitude = magnitude * 10 + (*p - L'0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits however long
        // the text is: 9999999999 becomes 2147483647, and one more 9 gives 21474836479, which is
        // clamped again.
        if (magnitude > limit) magnitude = limit;
    }
    // The sign is applied in 64 bits, because 2147483648 does not fit an int32_t before it is
    // negated.
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

const wchar_t* DeviceModelText(uint16_t productId) {
    const Product* product = FindProduct(productId);
    return product != nullptr ? product->model : kUnknownProductModel;
}

// The array must have room for kMaxDeviceRecords records: all of it is wiped, not just the first
// deviceCount.
void ClearDeviceTable(DeviceRecord* devices, uint32_t& deviceCount, uint32_t& updatableCount) {
    std::memset(static_cast<void*>(devices), 0, sizeof(DeviceRecord) * kMaxDeviceRecords);
    deviceCount = 0;
    updatableCount = 0;
}

namespace {

// Claimed for the probe's length: nobody else talks to the device meanwhile.
void ClaimAndProbe(DeviceRecord& r, const FirmwareProbeFunction& probe) {
    // The claim is let go by its destructor, after the probe has returned. ClaimPurpose::Use takes
    // only the device's own name, yet it also fails while another program holds the product's name
    // for an update.
    const DeviceClaim claim = ClaimDevice(r, ClaimPurpose::Use);
    if (!claim.Held())
        MarkDeviceBusy(r, claim.Holder());
    else if (probe)
        probe(r);
}

// Probes the records at `indexes` at once, each on a thread of its own
// with its own claim and link; returns when every probe is done.
void ProbeSideBySide(DeviceRecord* devices, const std::vector<uint32_t>& indexes, const FirmwareProbeFunction& probe) {
    platform::ActorThreads probes;
    for (uint32_t index : indexes) {
        DeviceRecord& record = devices[index];
        // Capturing the reference binds to the array element, not to the loop variable, so it
        // outlives the iteration. All threads share one probe object, but each gets a different
        // record.
        probes.Start([&record, &probe] { ClaimAndProbe(record, probe); });
    }
    // The threads borrow the table and the probe from the caller, so none may still run when this
    // returns.
    probes.JoinAll();
}

// Lists one product's devices; a running device is probed here
// (OneAfterAnother) or left for later in `toProbe` (SideBySide).
void ListDevicesOfProduct(uint16_t vendorId, uint16_t productId, DeviceRecord* devices, uint32_t& deviceCount,
                          uint32_t& updatableCount, const FirmwareProbeFunction& probe, ProbeOrder order,
                          std::vector<uint32_t>& toProbe) {
    hid_device_info* list = hid_enumerate(vendorId, productId);
    ClaimHolder busyHolder;
    for (hid_device_info* entry = list; entry; entry = entry->next) {
        // Leaves the loop rather than the function, so the list is still freed below.
        if (deviceCount >= kMaxDeviceRecords) break;
        // hidraw reports a device without serial number with an empty text.
        if (!entry->serial_number || entry->serial_number[0] == L'\0') continue;

        // The next free slot, taken for good only when deviceCount is raised at the end of the
        // loop body. Fields that a branch does not set keep what the slot held, so the table has
        // to be cleared before the first listing.
        DeviceRecord& r = devices[deviceCount];
        r.vendorId = entry->vendor_id;
        r.productId = entry->product_id;
        r.serialValue = ParseSerialValue(entry->serial_number);
        CopyWideText(r.serial, sizeof r.serial / sizeof r.serial[0], entry->serial_number, kSerialChars);

        const Product* product = FindProduct(r.productId);
        // A provisional name: the bootloader branches below overwrite it, and the probe may do so
        // for a running device.
        if (product != nullptr && product->namedByDevice) {
            CopyWideText(r.name, sizeof r.name / sizeof r.name[0], entry->product_string, kProductNameChars);
        } else {
            CopyWideText(r.name, kBootloaderName);
        }

        // Decided here once; the list, the probe, the update and the console
        // read it from the record.
        r.inBootloader = IsBootloaderSerial(entry->serial_number, r.productId);
        // A device restarted into its bootloader comes back on its port.
        const std::string port = DevicePortOf(entry->path);
        // A port text that does not fit is stored as empty instead of cut short, since a shortened
        // one could name a different port. Empty counts as not known, and ListedRowTexts then adds
        // nothing.
        std::snprintf(r.usbPort, sizeof r.usbPort, "%s", port.size() < sizeof r.usbPort ? port.c_str() : "");

        const NodeAccess access = CheckDeviceAccess(entry->path);
        r.noAccess = access.denied;
        CopyWideText(r.accessError, access.message.c_str());
        if (access.denied) {
            // Neither probed nor offered anything: nothing can reach it.
            r.blocked = true;
            // A cleared record holds 0 here, which would read as an index; -1 means no image.
            r.imageIndex = -1;
            CopyWideText(r.deviceVersion, kUnknownVersion);
            if (r.inBootloader) CopyWideText(r.name, kBootloaderName);
        } else if (!r.inBootloader) {
            // Blocked until the probe clears it, so a device whose probe is missing or matches
            // nothing cannot be selected.
            r.blocked = true;
            CopyWideText(r.deviceVersion, kUnknownVersion);
            // deviceCount has not been raised yet, so it is this record's own index. Indexes from
            // several products can gather in one list because they all count from the start of the
            // table.
            if (order == ProbeOrder::SideBySide)
                toProbe.push_back(deviceCount);
            else
                ClaimAndProbe(r, probe);
        } else if (ClaimedElsewhere(r, busyHolder)) {
            // Another program's update is under way through this bootloader.
            CopyWideText(r.name, kBootloaderName);
            MarkDeviceBusy(r, busyHolder);
        } else {
            // The bootloader is not asked anything: the user picks the image
            // from the package when the device is selected.
            r.blocked = false;
            // Makes the row show packageVersion, which is set just below.
            r.packageKnown = true;
            r.imageIndex = -1;
            // The device stays selectable either way; without a candidate image it is just not
            // counted as updatable.
            if (CountCandidates(r.productId) > 0) {
                CopyWideText(r.packageVersion, kChooseAtSelect);
                ++updatableCount;
            } else {
                CopyWideText(r.packageVersion, kUnknownVersion);
            }
            CopyWideText(r.deviceVersion, kUnknownVersion);
            CopyWideText(r.name, kBootloaderName);
        }
        ++deviceCount;
    }
    // The entries' strings and paths are freed with the list, so the record may keep copies only.
    hid_free_enumeration(list);
}

}  // namespace

void AddDevicesOfProduct(uint16_t vendorId, uint16_t productId, DeviceRecord* devices, uint32_t& deviceCount,
                         uint32_t& updatableCount, const FirmwareProbeFunction& probe) {
    // Stays empty, since only SideBySide order fills it. The table is not cleared here, so calls
    // for several products add up.
    std::vector<uint32_t> none;
    ListDevicesOfProduct(vendorId, productId, devices, deviceCount, updatableCount, probe, ProbeOrder::OneAfterAnother,
                         none);
}

void FindAllDevices(DeviceRecord* devices, uint32_t& deviceCount, uint32_t& updatableCount,
                    const FirmwareProbeFunction& probe, ProbeOrder order) {
    ClearDeviceTable(devices, deviceCount, updatableCount);
    std::vector<uint32_t> toProbe;
    for (size_t i = 0; i < kProductCount; ++i) {
        ListDevicesOfProduct(DEVICE_VENDOR_ID, kProducts[i].productId, devices, deviceCount, updatableCount, probe,
                             order, toProbe);
    }
    // Also the way out for OneAfterAnother, where the probes already ran during the listing.
    if (toProbe.empty()) return;
    ProbeSideBySide(devices, toProbe, probe);
    // The probes counted nothing themselves: a probed device that may be
    // updated is one whose firmware matched an image.
    for (uint32_t index : toProbe)
        if (!devices[index].blocked) ++updatableCount;
}

std::array<std::wstring, 5> DeviceRowTexts(const DeviceRecord& r) {
    wchar_t serialText[16];
    // Shows the parsed number, not the serial's text: 42 reads 00000042, and -1 reads 4294967295.
    // Ten digits are the most it can need, so 16 characters suffice. Two long serials that both
    // saturate look the same here.
    std::swprintf(serialText, sizeof serialText / sizeof serialText[0], L"%08u",
                  static_cast<unsigned>(static_cast<uint32_t>(r.serialValue)));
    // Fields are NUL-terminated by construction; bound the reads anyway.
    return {FieldText(r.name), serialText, DeviceModelText(r.productId),
            r.noAccess ? std::wstring(kNoAccess)
            : r.busy   ? std::wstring(kBusy)
                       : FieldText(r.deviceVersion),
            r.packageKnown ? FieldText(r.packageVersion) : std::wstring(kUnknownVersion)};
}

// `index` must be a listed row; it is not checked.
std::array<std::wstring, 5> ListedRowTexts(const DeviceRecord* devices, uint32_t deviceCount, uint32_t index) {
    std::array<std::wstring, 5> texts = DeviceRowTexts(devices[index]);
    const std::string port(devices[index].usbPort, strnlen(devices[index].usbPort, sizeof devices[index].usbPort));
    if (port.empty()) return texts;
    for (uint32_t other = 0; other < deviceCount && other < kMaxDeviceRecords; ++other) {
        // Compares the serials as displayed, because rows that look alike are what needs telling
        // apart. The other row's text is built afresh without a port, so the result does not
        // depend on which row is asked for first.
        if (other == index || devices[other].productId != devices[index].productId ||
            DeviceRowTexts(devices[other])[1] != texts[1])
            continue;
        texts[1] += L" (port " + std::wstring(port.begin(), port.end()) + L")";
        // One match is enough; going on would append the port again for a third row with the same
        // serial.
        break;
    }
    return texts;
}

uint32_t CountNoAccess(const DeviceRecord* devices, uint32_t deviceCount) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i)
        if (devices[i].noAccess) ++count;
    return count;
}

uint32_t CountBusy(const DeviceRecord* devices, uint32_t deviceCount) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i)
        if (devices[i].busy) ++count;
    return count;
}

// Reverses MarkDeviceBusy. A pid of 0 stays 0, which ClaimHolderText words as "another program".
ClaimHolder BusyHolderOf(const DeviceRecord& record) {
    ClaimHolder holder;
    holder.pid = record.busyHolderPid;
    for (wchar_t c : FieldText(record.busyHolder)) holder.program += static_cast<char>(c < 0x80 ? c : '?');
    return holder;
}

std::string BusyHintLine(const DeviceRecord* devices, uint32_t deviceCount) {
    const uint32_t busy = CountBusy(devices, deviceCount);
    if (busy == 0) return "";
    std::string holders;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i) {
        if (!devices[i].busy) continue;
        const std::string text = ClaimHolderText(BusyHolderOf(devices[i]));
        // Names each holder once, however many devices it has. The process number is closed by a
        // bracket in the text, so process 12 is not mistaken for part of process 123.
        if (holders.find(text) != std::string::npos) continue;
        holders += (holders.empty() ? "" : ", ") + text;
    }
    return (busy == 1 ? std::string("1 device is") : std::to_string(busy) + " devices are") + " in use by " + holders +
           (busy == 1 ? "; listed again once it is free." : "; listed again once they are free.");
}

int FirstSelectableRow(const DeviceRecord* devices, uint32_t deviceCount) {
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i) {
        if (!devices[i].blocked) return static_cast<int>(i);
    }
    return -1;
}
