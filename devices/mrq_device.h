// What every device object speaks, whatever its records: it owns the link to
// one device and the queue that feeds it, sends commands with
// acknowledgement and retries, asks for device information and settings
// records, keeps the firmware name the device last named in its record 0,
// and hands its link over to a flash burner. What a platform's records mean
// is the settings-record model's (SettingsDevice), which builds on this
// through its public and protected calls only.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/DeviceRecord.h"
#include "common/Protocol.h"
#include "devices/VersionText.h"
#include "link/LinkQueue.h"

class CommunicationThread;

class mrq_device {
public:
    // The link is not started yet: the class's constructor starts it
    // (StartLink) once the object is complete.
    mrq_device(wxEvtHandler* owner, const DeviceRecord& record, const char* bootloaderId,
               const wchar_t* bootloaderSerial);
    mrq_device(const mrq_device&) = delete;
    mrq_device& operator=(const mrq_device&) = delete;

    // Stops the link if the class has not, then frees what is still queued.
    virtual ~mrq_device();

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

    // The link exists and holds an open device.
    bool IsConnected();

    // ---- The firmware name this device named ----
    // Takes the name out of a record 0 (data[0] is the record id) and keeps
    // it; a record that names none clears it. Returns the extraction's
    // result (ExtractVersionText). Any thread: the probe's link thread
    // stores here while the prober waits.
    bool StoreFirmwareName(const uint8_t* data, size_t length);
    // Forgets the name kept: a name found afterwards is a new answer.
    void ForgetFirmwareName();
    // The name kept, NUL-terminated; false while there is none.
    bool CopyFirmwareName(char out[kVersionTextSize]) const;
    // The name kept, empty while there is none.
    std::string FirmwareName() const;
    // Waits up to 40 x 50 ms for a firmware name; copies it (at most 16
    // characters and a NUL) and returns true, or false when none came.
    bool WaitFirmwareName(char* destination) const;
    // The firmware this device named is an N variant (keeps no settings).
    bool IsVariantN() const;
    // Receiver of the frames of a link without an owner (the probe's): keeps
    // the firmware name of a record 0, ignores everything else. Returns -1.
    // Runs on the link's thread.
    int ReceiveCallback(const uint8_t* data, uint32_t length);

    // ---- The link's hand-over to a flash burner ----
    // Asks the running firmware, on this object's own link and at once, to
    // restart into its bootloader; the link stays and opens the device again
    // when it is back. Nothing without a link.
    void RequestBootloader();
    // Stops and deletes the link; Link() is null afterwards. A device found
    // in its bootloader gives its link up this way, so that the burner's own
    // link can open the device.
    void StopLink();

    // Copies characters of `source` until `count` or a NUL into
    // `destination` (room for count + 1) and terminates it. Bytes are taken
    // as Latin-1.
    static void CopyNarrowToWide(wchar_t* destination, const char* source, size_t count);

    wxEvtHandler* Owner() const { return owner; }
    const DeviceRecord& GetDeviceRecord() const { return deviceRecord; }
    CommunicationThread* Link() const { return link; }
    const char* BootloaderId() const { return bootloaderId; }
    const wchar_t* BootloaderSerial() const { return bootloaderSerial; }

protected:
    // Sets the checksum mode, forgets the firmware name and creates and runs
    // the link: with an owner its frames reach the owner as events (the
    // owner hands them to the class), without one (the probe) this object
    // keeps the firmware name of each record 0 and ignores the rest. A link
    // whose thread cannot be created is deleted and stays null.
    void StartLink(bool bootloaderMode);
    // The link member, read under the lock.
    CommunicationThread* CurrentLink();

private:
    static int LinkCallback(void* context, const uint8_t* data, uint32_t length);

    wxCriticalSection lock;  // guards the link member
    wxEvtHandler* owner;     // not owned; null for the probe
    DeviceRecord deviceRecord;
    LinkQueue queue;
    CommunicationThread* link = nullptr;  // owned
    const char* bootloaderId;             // how the bootloader identifies the platform
    const wchar_t* bootloaderSerial;      // USB serial of the device while in its bootloader
    uint32_t lastSequence = 0;            // of the acknowledged sends; never 0 once used

    mutable std::mutex firmwareNameMutex_;
    char firmwareName_[kVersionTextSize] = {};  // under firmwareNameMutex_; empty: none
};
