// The simulated device bus: a process-wide set of simulated USB HID devices
// behind our own implementation of hidapi's C API (in sim/SimBus.cpp). Tests
// plug devices in and out; the link code sees them through hid_enumerate,
// hid_open, hid_read_timeout, hid_write and hid_error exactly as it would
// see real devices through the hidraw back end.
//
// The bus lives in one process. For devices shared by several programs, a
// device server (mrq_simd, sim/DeviceServer.h) holds a bus in a process of
// its own and each program preloads libmrq_hidsim_client.so
// (sim/HidServerClient.cpp), which reaches it through the socket named by
// MRQ_SIM_SERVER; the server keeps hidraw's rules between the programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct hid_device_;

namespace sim {

struct HidApiAccess;

// One simulated device. Derived classes give it behaviour by overriding
// OnReport (the host wrote a report) and answering with SendReport.
class SimDevice : public std::enable_shared_from_this<SimDevice> {
public:
    SimDevice(uint16_t vendorId, uint16_t productId, std::wstring serial, std::wstring product, bool hasSerial = true,
              bool hasProduct = true);
    virtual ~SimDevice();

    uint16_t VendorId() const;
    uint16_t ProductId() const;
    std::wstring Serial() const;
    std::wstring Product() const;
    bool HasSerial() const;
    bool HasProduct() const;
    // Changes how the device enumerates (a reboot into another mode). Takes
    // effect for enumerations and opens after the call.
    void SetIdentity(uint16_t productId, std::wstring serial, std::wstring product);

    bool IsPlugged() const;

    // Refuse hid_open and hid_open_path while set (a device held by another
    // program: the open fails with EBUSY, not as a permission refusal).
    void SetOpenRefused(bool refused);
    bool OpenRefused() const;

    // While set, this user has no rights on the device's node: it still
    // enumerates, but hid_open_path and hid_open fail as hidraw does, with
    // errno EACCES and hid_error(NULL) "Failed to open a device with path
    // '<path>': Permission denied".
    void SetAccessDenied(bool denied);
    bool AccessDenied() const;

    // The node the device enumerates with ("/dev/hidrawN"): a new one each
    // time it is plugged in, as the kernel gives; empty while unplugged.
    std::string Path() const;

    // The USB port it is plugged into, as the kernel names it ("1-2.3").
    // Every device gets one of its own when made; a device that stands for
    // the same hardware in another mode (its bootloader) is given the same
    // port, and moving the cable gives another.
    void SetUsbPort(std::string port);
    std::string UsbPort() const;

    // Called on the host's writing thread with the 64 data bytes of a report
    // (report id stripped). Runs without any bus lock held.
    virtual void OnReport(const uint8_t* data, size_t length);
    // Called when the device is plugged in and when it leaves the bus.
    virtual void OnPlugged() {}
    virtual void OnUnplugged() {}

    // Queues one input report (up to 64 bytes, zero padded) for every open
    // handle of this device. Dropped when no handle is open.
    void SendReport(const uint8_t* data, size_t length);

    // Number of reports the host has written to this device.
    uint64_t ReportsWritten() const;
    // Reports sent by this device that an open handle has not read yet (a
    // device that restarts waits for its last answer to be read first).
    size_t UnreadReports() const;

    // Models a USB full-speed interrupt endpoint: every report the host
    // writes and every report the device sends spends one frame of
    // `frameUs` microseconds on the bus, one report per frame each way
    // (hid_write returns once its report has passed; a sent report can be
    // read once it has passed). 0, the default: reports pass at once.
    void SetReportPacing(uint32_t frameUs);

protected:
    mutable std::mutex identityMutex_;

private:
    friend class Bus;
    friend struct HidApiAccess;
    uint16_t vendorId_;
    uint16_t productId_;
    std::wstring serial_;
    std::wstring product_;
    bool hasSerial_;
    bool hasProduct_;
    bool plugged_ = false;
    bool openRefused_ = false;
    bool accessDenied_ = false;
    std::string path_;
    std::string usbPort_;
    uint64_t reportsWritten_ = 0;
    // Report pacing (see SetReportPacing), under the bus lock.
    // Times in microseconds of the clock (platform/Clock.h).
    uint64_t frameUs_ = 0;
    uint64_t outFree_ = 0;  // when the next host report may start
    uint64_t inFree_ = 0;   // when the next device report may start
};

class Bus {
public:
    static Bus& Instance();

    void Plug(const std::shared_ptr<SimDevice>& device);
    // The device leaves the bus: its open handles fail from now on (reads and
    // writes return -1 and hid_error reports the loss), even if it returns.
    void Unplug(const std::shared_ptr<SimDevice>& device);
    // Unplugs every device and cancels every scheduled action (test set-up).
    void Reset();

    std::vector<std::shared_ptr<SimDevice>> PluggedDevices() const;
    // Open hid_device handles not yet closed (leak checks).
    int OpenHandleCount() const;

    // Runs action on the bus's timer thread after delayMs (a device that
    // reboots and comes back later). Actions scheduled before Reset never run.
    void After(uint32_t delayMs, std::function<void()> action);

    // Loads devices from a scenario file (see sim/Scenario.h); called once by
    // hid_init/hid_enumerate when MRQ_SIM_SCENARIO names a file.
    void LoadScenarioFromEnvironmentOnce();

private:
    Bus();
    ~Bus();
    struct Impl;
    Impl* impl_;
    friend class SimDevice;
    friend struct HidApiAccess;
};

}  // namespace sim
