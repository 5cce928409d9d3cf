// The abstract device: owns the link to one device and the queue that feeds
// it, sends commands with acknowledgement and retries, asks for device
// information and settings records, takes the running firmware name out of
// record 0, and keeps what the device reported about its radio module.
// Everything that depends on a platform's settings records is virtual and
// implemented by the device classes (see SettingsDevice).
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstddef>
#include <cstdint>

#include "common/DeviceRecord.h"
#include "common/Protocol.h"
#include "devices/DeviceInfoView.h"
#include "devices/ModuleInfo.h"
#include "devices/VersionText.h"
#include "link/LinkQueue.h"

class BurnerThread;
class CommunicationThread;
struct CatalogueEntry;

// Ends a burner that is still running and deletes it, blocking until it is
// gone. Defined in devices/StartBurner.cpp, the one file of this folder
// that includes the burner, so that this header needs only its name.
void DeleteBurner(BurnerThread* burner);

class mrq_device {
public:
    // The base part of every device class. The class's constructor then
    // creates and starts the link (StartLink).
    mrq_device(wxEvtHandler* owner, const DeviceRecord& record, const char* bootloaderId,
               const wchar_t* bootloaderSerial);
    mrq_device(const mrq_device&) = delete;
    mrq_device& operator=(const mrq_device&) = delete;

    // Deletes a burner that was started, then frees what is still queued.
    // The classes stop the link before this runs.
    virtual ~mrq_device();

    virtual void MarkAllSettings() = 0;
    // One record from the device: data[0] is the record id. Always 0.
    virtual int HandleRecord(const uint8_t* data, int length) = 0;
    virtual void MarkEntry(int id, int index) = 0;
    virtual bool HasModuleFeature(int feature) = 0;
    virtual int WriteIndexedRecord(int id, int index) = 0;
    virtual int WriteRecord(int id) = 0;
    virtual int ChangePassword(const wxString& oldPassword, const wxString& newPassword) = 0;
    // Keeps the entry as the image to program when it belongs to the class.
    virtual bool AcceptImage(const CatalogueEntry* entry) = 0;
    virtual int SendPassword(const wxString& password) = 0;
    virtual int SendSubCommand(uint8_t code) = 0;
    virtual wxString GetRecord3Text() = 0;
    virtual void SetRecord3Text(const wxString& text) = 0;
    virtual uint8_t GetDirectValue() = 0;
    virtual void SetDirectValue(int value) = 0;
    virtual int SendDirectValue(int value) = 0;
    virtual void SetAccessState(uint8_t state) = 0;
    virtual int SendAccessEnd() = 0;
    virtual uint8_t GetAccessState() = 0;
    virtual uint8_t GetPendingCount() = 0;
    virtual bool IsRecordMarked(int id) = 0;
    virtual bool IsEntryMarked(int id, int index) = 0;
    // The link exists and holds an open device.
    virtual bool IsConnected() = 0;
    virtual void ClearMarks() = 0;
    virtual int SendAccessQuery() = 0;
    virtual bool HasPendingEntries() = 0;
    virtual int WriteMarkedEntries(int id, int count) = 0;
    virtual void UnmarkEntry(int id, int index) = 0;
    // Clears the change tracking: pending bitmap, touched array, counter.
    virtual void CreateStore();
    // Entries of an indexed record, 0 for a plain one.
    virtual int EntryCount(int id);

    // Posts a copy of the payload to the link's queue, tagged with the
    // sender's sequence number (0: none). Returns 0.
    int Enqueue(const uint8_t* payload, uint32_t length, uint32_t sequence = 0);
    // Up to three attempts of {Enqueue, wait 1000 ms for the acknowledgement}.
    // 0 when acknowledged, -1 otherwise (at once without a link). Blocks the
    // calling thread for up to about 3 s. A payload given up on is withdrawn
    // from the link, so that it does not hold back the frames behind it.
    int SendWithAck(const uint8_t* payload, uint32_t length);

    int SendInfoRequest(uint8_t code);
    int RequestInfo0D() { return SendInfoRequest(protocol::kInfoFirmwareName); }
    int RequestInfo0E() { return SendInfoRequest(protocol::kInfoIdentification); }
    int RequestInfo13() { return SendInfoRequest(protocol::kInfoImei); }
    int RequestInfo0F() { return SendInfoRequest(protocol::kInfoGsm); }
    int RequestInfo10() { return SendInfoRequest(protocol::kInfoGps); }
    int RequestInfo2B() { return SendInfoRequest(protocol::kInfoModule); }
    // [0x03, id]: the device answers with settings record id.
    int RequestRecord(int id);

    // Receiver of frames on links without an owner (the list probe): takes
    // the firmware name out of record 0, ignores everything else. Returns -1.
    static int ReceiveCallback(const uint8_t* data, uint32_t length);
    // Waits up to 40 x 50 ms for a firmware name; copies it (at most 16
    // characters and a NUL) and returns true, or false when none came.
    static bool WaitVersion(char* destination);
    // The firmware the device reported is an N variant (keeps no settings).
    static bool IsVariantN();
    // The radio module's firmware text; false only for "No module".
    bool ModuleVersionText(char* destination, size_t capacity) const;

    // Starts the flash burner for the accepted image: -1 started, 0 not yet
    // (its thread did not start: ask again), ERR_IMAGE_REJECTED without an
    // accepted image (common/Protocol.h).
    int StartBurner();
    // The burner once started (null before), for reading its progress; it
    // stays the device's.
    const BurnerThread* Burner() const { return burner; }

    // Copies characters of `source` until `count` or a NUL into
    // `destination` (room for count + 1) and terminates it. Bytes are taken
    // as Latin-1.
    static void CopyNarrowToWide(wchar_t* destination, const char* source, size_t count);
    // First offset i in 0..count-1 at which `pattern` occurs in `buffer`
    // entirely within its `bufferLength` bytes, or -1.
    static int FindPattern(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern, size_t patternLength,
                           size_t count);

    // Where the Device Info texts go; by default the owner when it is one.
    void SetInfoView(DeviceInfoView* view) { infoView = view; }

    wxEvtHandler* Owner() const { return owner; }
    const DeviceRecord& GetDeviceRecord() const { return deviceRecord; }
    CommunicationThread* Link() const { return link; }
    uint8_t GetChecksumMode() const { return checksumMode; }
    const CatalogueEntry* SelectedImage() const { return selectedImage; }
    const char* BootloaderId() const { return bootloaderId; }
    const wchar_t* BootloaderSerial() const { return bootloaderSerial; }
    const uint8_t* Identification() const { return identification; }
    const ModuleInformation& Module() const { return moduleInfo; }

    // The fifth generation's texts of the serial number and GPS labels.
    static wxString SerialText(const uint8_t identification[kIdentificationSize]);
    wxString GpsText(const uint8_t* payload, size_t length);

protected:
    // Sets the checksum mode, clears the firmware name and creates and runs
    // the link (owner form with an owner, callback form without). A link
    // whose thread cannot be created is deleted and stays null.
    void StartLink(bool bootloaderMode);
    // Stops and deletes the link; it is null afterwards.
    void StopLink();
    // The link member, read under the lock.
    CommunicationThread* CurrentLink();
    // Deletes a burner that was started (blocking until it has ended), then
    // stops a link that was handed to it and that it never took over. Runs
    // before the link is stopped, so that the two never stop the same link.
    void EndBurner();

    // Device Info display; nothing without a view.
    void ShowLabel(InfoLabel which, const wxString& text);
    void ShowVariantNModuleText(const uint8_t bytes[6]);
    void ShowGpsText(const uint8_t* payload, size_t length);
    void ShowSerialText();

    wxCriticalSection lock;
    uint8_t checksumMode = 0;  // 1: the device was found in its bootloader (full-sum frames)
    wxEvtHandler* owner;       // not owned; null for the probe
    const CatalogueEntry* selectedImage = nullptr;
    DeviceRecord deviceRecord;
    LinkQueue queue;
    CommunicationThread* link = nullptr;  // owned; the burner may stop it and clear this
    uint32_t pendingBitmap[255] = {};     // bit i of word id: entry i of record id is pending
    uint8_t touched[255] = {};            // set when an entry of a record was first marked or unmarked
    uint8_t pendingCounter = 0;           // set bits in pendingBitmap
    uint8_t identification[kIdentificationSize] = {};
    ModuleInformation moduleInfo;
    BurnerThread* burner = nullptr;  // owned once started
    // The link as the burner sees it. For a device in its bootloader it is
    // handed over when the burner starts (the link member is cleared then,
    // so no other thread ever changes the link member) and the burner stops
    // and clears it; otherwise it is a copy the burner only sends on.
    CommunicationThread* burnerLink = nullptr;
    const char* bootloaderId;         // how the bootloader identifies the platform
    const wchar_t* bootloaderSerial;  // USB serial of the device while in its bootloader
    DeviceInfoView* infoView;
    uint32_t lastSequence = 0;  // of the acknowledged sends; never 0 once used

private:
    static int LinkCallback(void* context, const uint8_t* data, uint32_t length);
};
