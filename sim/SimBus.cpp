#include "sim/SimBus.h"

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include <unistd.h>

#include "common/HidBusScope.h"
#include "platform/Clock.h"
#include "sim/Scenario.h"
#include "sim/HandleCallRule.h"
#include "sim/HidApiTexts.h"
#include "sim/Trace.h"

// An open handle of the simulated hidapi. Reports the device sends wait in
// `input` until the host reads them; `lost` is set for good when the device
// leaves the bus while the handle is open.
struct hid_device_ {
    struct InputReport {
        std::vector<uint8_t> bytes;
        uint64_t readableUs;  // passed the bus (report pacing), clock microseconds
    };
    std::shared_ptr<sim::SimDevice> device;
    std::deque<InputReport> input;
    std::condition_variable inputChanged;
    bool lost = false;
    bool reads = false;  // the handle has been read from (a writer's handle never is)
    // Not under the bus lock: hidapi keeps both in the handle, for the one
    // thread that may be inside it.
    sim::handle_rule::CallMarker calls;
    sim::handle_rule::ErrorText error;
};

namespace sim {

namespace {
constexpr size_t kHandleBufferReports = 64;  // hidraw's per-open buffer
}  // namespace

struct Bus::Impl {
    mutable std::mutex mutex;  // guards everything below and every handle
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::vector<hid_device_*> handles;
    std::wstring globalError;
    bool scenarioLoaded = false;
    uint32_t nextNode = 0;  // hidraw minor numbers handed out by Plug

    // Timer thread for Bus::After.
    std::mutex timerMutex;
    std::condition_variable timerChanged;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<uint64_t, std::function<void()>>> timers;
    uint64_t generation = 0;
    bool stopping = false;
    std::thread timerThread;

    void TimerLoop() {
        std::unique_lock<std::mutex> lock(timerMutex);
        while (!stopping) {
            if (timers.empty()) {
                timerChanged.wait(lock);
                continue;
            }
            // A copy: Reset may free the node while this thread waits.
            const auto when = timers.begin()->first;
            if (timerChanged.wait_until(lock, when) == std::cv_status::no_timeout)
                continue;  // something changed; look again
            auto first = timers.begin();
            if (first == timers.end() || first->first > std::chrono::steady_clock::now()) continue;
            auto [gen, action] = first->second;
            timers.erase(first);
            if (gen != generation) continue;
            lock.unlock();
            action();
            lock.lock();
        }
    }
};

// ---- SimDevice ------------------------------------------------------------

SimDevice::SimDevice(uint16_t vendorId, uint16_t productId, std::wstring serial, std::wstring product, bool hasSerial,
                     bool hasProduct)
    : vendorId_(vendorId),
      productId_(productId),
      serial_(std::move(serial)),
      product_(std::move(product)),
      hasSerial_(hasSerial),
      hasProduct_(hasProduct) {
    // A port of its own on the first bus's root hub, until told otherwise.
    static std::atomic<uint32_t> made{0};
    usbPort_ = "1-" + std::to_string(++made);
}

SimDevice::~SimDevice() = default;

uint16_t SimDevice::VendorId() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return vendorId_;
}
uint16_t SimDevice::ProductId() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return productId_;
}
std::wstring SimDevice::Serial() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return serial_;
}
std::wstring SimDevice::Product() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return product_;
}
bool SimDevice::HasSerial() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return hasSerial_;
}
bool SimDevice::HasProduct() const {
    std::lock_guard<std::mutex> l(identityMutex_);
    return hasProduct_;
}

void SimDevice::SetIdentity(uint16_t productId, std::wstring serial, std::wstring product) {
    std::lock_guard<std::mutex> l(identityMutex_);
    productId_ = productId;
    serial_ = std::move(serial);
    product_ = std::move(product);
    hasSerial_ = true;
    hasProduct_ = true;
}

bool SimDevice::IsPlugged() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return plugged_;
}

void SimDevice::SetOpenRefused(bool refused) {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    openRefused_ = refused;
}

bool SimDevice::OpenRefused() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return openRefused_;
}

void SimDevice::SetAccessDenied(bool denied) {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    accessDenied_ = denied;
}

bool SimDevice::AccessDenied() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return accessDenied_;
}

std::string SimDevice::Path() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return path_;
}

void SimDevice::SetUsbPort(std::string port) {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    usbPort_ = std::move(port);
}

std::string SimDevice::UsbPort() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return usbPort_;
}

void SimDevice::OnReport(const uint8_t*, size_t) {}

void SimDevice::SendReport(const uint8_t* data, size_t length) {
    std::vector<uint8_t> report(64, 0);
    std::memcpy(report.data(), data, std::min<size_t>(length, 64));
    Bus::Impl* impl = Bus::Instance().impl_;
    std::lock_guard<std::mutex> l(impl->mutex);
    if (!plugged_) return;
    uint64_t readable = 0;
    if (frameUs_ > 0) {
        inFree_ = std::max(platform::NowUs(), inFree_) + frameUs_;
        readable = inFree_;
    }
    for (hid_device_* h : impl->handles) {
        // hidraw keeps a ring of reports per open node and drops new ones
        // while it is full (a handle nobody reads, such as a writer's).
        if (h->device.get() == this && !h->lost && h->input.size() < kHandleBufferReports) {
            h->input.push_back({report, readable});
            h->inputChanged.notify_all();
        }
    }
}

void SimDevice::SetReportPacing(uint32_t frameUs) {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    frameUs_ = frameUs;
}

uint64_t SimDevice::ReportsWritten() const {
    std::lock_guard<std::mutex> l(Bus::Instance().impl_->mutex);
    return reportsWritten_;
}

size_t SimDevice::UnreadReports() const {
    Bus::Impl* impl = Bus::Instance().impl_;
    std::lock_guard<std::mutex> l(impl->mutex);
    size_t count = 0;
    for (hid_device_* h : impl->handles)
        if (h->device.get() == this && !h->lost && h->reads) count += h->input.size();
    return count;
}

// ---- Bus ------------------------------------------------------------------

Bus::Bus() : impl_(new Impl) {
    impl_->timerThread = std::thread([this] { impl_->TimerLoop(); });
}

Bus::~Bus() {
    {
        std::lock_guard<std::mutex> l(impl_->timerMutex);
        impl_->stopping = true;
    }
    impl_->timerChanged.notify_all();
    impl_->timerThread.join();
    // Devices and handles are left to process exit: destructors of other
    // statics may still call into hidapi.
}

Bus& Bus::Instance() {
    static Bus* bus = new Bus();  // never destroyed: link threads may outlive main's statics
    return *bus;
}

void Bus::Plug(const std::shared_ptr<SimDevice>& device) {
    {
        std::lock_guard<std::mutex> l(impl_->mutex);
        if (device->plugged_) return;
        device->plugged_ = true;
        device->path_ = "/dev/hidraw" + std::to_string(impl_->nextNode++);
        impl_->devices.push_back(device);
    }
    device->OnPlugged();
}

void Bus::Unplug(const std::shared_ptr<SimDevice>& device) {
    {
        std::lock_guard<std::mutex> l(impl_->mutex);
        if (!device->plugged_) return;
        device->plugged_ = false;
        auto& d = impl_->devices;
        d.erase(std::remove(d.begin(), d.end(), device), d.end());
        for (hid_device_* h : impl_->handles) {
            if (h->device == device) {
                h->lost = true;
                h->input.clear();
                h->inputChanged.notify_all();
            }
        }
    }
    device->OnUnplugged();
}

void Bus::Reset() {
    {
        std::lock_guard<std::mutex> l(impl_->timerMutex);
        impl_->timers.clear();
        ++impl_->generation;
    }
    impl_->timerChanged.notify_all();
    for (auto& d : PluggedDevices()) Unplug(d);
}

std::vector<std::shared_ptr<SimDevice>> Bus::PluggedDevices() const {
    std::lock_guard<std::mutex> l(impl_->mutex);
    return impl_->devices;
}

int Bus::OpenHandleCount() const {
    std::lock_guard<std::mutex> l(impl_->mutex);
    return static_cast<int>(impl_->handles.size());
}

void Bus::After(uint32_t delayMs, std::function<void()> action) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> l(impl_->timerMutex);
        generation = impl_->generation;
    }
    Impl* impl = impl_;
    auto guarded = [impl, generation, action] {
        bool current;
        {
            std::lock_guard<std::mutex> l(impl->timerMutex);
            current = generation == impl->generation;
        }
        if (current) action();
    };
    if (platform::TheClock().ScheduleAt(platform::DeadlineAfterMs(delayMs), guarded)) return;
    {
        std::lock_guard<std::mutex> l(impl_->timerMutex);
        impl_->timers.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                              std::make_pair(impl_->generation, std::move(action)));
    }
    impl_->timerChanged.notify_all();
}

void Bus::LoadScenarioFromEnvironmentOnce() {
    {
        std::lock_guard<std::mutex> l(impl_->mutex);
        if (impl_->scenarioLoaded) return;
        impl_->scenarioLoaded = true;
    }
    const char* path = std::getenv("MRQ_SIM_SCENARIO");
    if (path && *path) LoadScenarioFile(path);
}

// Gives the hidapi functions below access to the bus internals.
struct HidApiAccess {
    static Bus::Impl& Impl() { return *Bus::Instance().impl_; }
    static bool& Plugged(SimDevice& d) { return d.plugged_; }
    static bool OpenRefused(SimDevice& d) { return d.openRefused_; }
    static bool AccessDenied(SimDevice& d) { return d.accessDenied_; }
    static const std::string& Path(SimDevice& d) { return d.path_; }
    static const std::string& UsbPort(SimDevice& d) { return d.usbPort_; }
    static void CountWrite(SimDevice& d) { ++d.reportsWritten_; }
    // When a report written now has passed the bus (now without pacing).
    static uint64_t TakeOutFrame(SimDevice& d) {
        const uint64_t now = platform::NowUs();
        if (d.frameUs_ == 0) return now;
        d.outFree_ = std::max(now, d.outFree_) + d.frameUs_;
        return d.outFree_;
    }
};

}  // namespace sim

// ---- hidapi ---------------------------------------------------------------

using sim::HidApiAccess;

namespace {

const wchar_t kDisconnected[] = L"hid_read_timeout: device disconnected";

// hidraw's words for a node that open(2) refused (strerror in the C locale).
std::wstring OpenFailure(const std::string& path, int error) {
    const char* reason = error == EACCES  ? "Permission denied"
                         : error == EBUSY ? "Device or resource busy"
                                          : "No such file or directory";
    const std::string text = "Failed to open a device with path '" + path + "': " + reason;
    return std::wstring(text.begin(), text.end());
}

// Opens a handle on a plugged device, or fails as hidraw does for a node
// this user has no rights on. Takes the bus lock held.
hid_device* OpenLocked(const std::shared_ptr<sim::SimDevice>& d) {
    auto& impl = HidApiAccess::Impl();
    if (HidApiAccess::AccessDenied(*d)) {
        impl.globalError = OpenFailure(HidApiAccess::Path(*d), EACCES);
        errno = EACCES;
        return nullptr;
    }
    auto* h = new hid_device_;
    h->device = d;
    impl.handles.push_back(h);
    impl.globalError.clear();
    sim::TraceDeviceEvent("opened", *d);
    return h;
}

}  // namespace

extern "C" {

int hid_init(void) {
    sim::Bus::Instance().LoadScenarioFromEnvironmentOnce();
    return 0;
}

int hid_exit(void) { return 0; }

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    hid_init();
    auto devices = sim::Bus::Instance().PluggedDevices();
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (auto& d : devices) {
        if (vendor_id && d->VendorId() != vendor_id) continue;
        if (product_id && d->ProductId() != product_id) continue;
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(d->Path().c_str());
        info->vendor_id = d->VendorId();
        info->product_id = d->ProductId();
        info->serial_number = d->HasSerial() ? sim::DuplicateWide(d->Serial()) : nullptr;
        info->product_string = d->HasProduct() ? sim::DuplicateWide(d->Product()) : nullptr;
        info->manufacturer_string = nullptr;
        info->interface_number = -1;
        info->bus_type = HID_API_BUS_USB;
        sim::TraceDeviceEvent("listed", *d);
        *tail = info;
        tail = &info->next;
    }
    std::lock_guard<std::mutex> l(HidApiAccess::Impl().mutex);
    HidApiAccess::Impl().globalError.clear();
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) { sim::FreeDeviceInfoList(devs); }

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    hid_init();
    auto& impl = HidApiAccess::Impl();
    std::lock_guard<std::mutex> l(impl.mutex);
    for (auto& d : impl.devices) {
        if (d->VendorId() != vendor_id || d->ProductId() != product_id) continue;
        if (serial_number && (!d->HasSerial() || d->Serial() != serial_number)) continue;
        if (HidApiAccess::OpenRefused(*d)) {
            impl.globalError = L"hid_open: Permission denied";
            return nullptr;
        }
        // hidraw's hid_open opens the first match by its path.
        return OpenLocked(d);
    }
    impl.globalError = L"hid_open: device not found";
    return nullptr;
}

hid_device* hid_open_path(const char* path) {
    hid_init();
    auto& impl = HidApiAccess::Impl();
    std::lock_guard<std::mutex> l(impl.mutex);
    const std::string wanted = path ? path : "";
    for (auto& d : impl.devices) {
        if (wanted.empty() || HidApiAccess::Path(*d) != wanted) continue;
        if (HidApiAccess::OpenRefused(*d)) {
            impl.globalError = OpenFailure(wanted, EBUSY);
            errno = EBUSY;
            return nullptr;
        }
        return OpenLocked(d);
    }
    impl.globalError = OpenFailure(wanted, ENOENT);
    errno = ENOENT;
    return nullptr;
}

// Where the plugged device with this node is plugged in (link/DevicePort.h):
// the simulated bus's answer to what sysfs tells of a real node.
extern "C" __attribute__((visibility("default"))) int mrq_sim_usb_port(const char* path, char* out, size_t size) {
    if (path == nullptr || out == nullptr || size == 0) return -1;
    auto& impl = HidApiAccess::Impl();
    std::lock_guard<std::mutex> l(impl.mutex);
    for (auto& d : impl.devices) {
        if (HidApiAccess::Path(*d) != path) continue;
        const std::string& port = HidApiAccess::UsbPort(*d);
        if (port.size() >= size) return -1;
        std::memcpy(out, port.c_str(), port.size() + 1);
        return 0;
    }
    return -1;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_write");
    if (!data || length == 0) {
        dev->error.Register(L"hid_write: no report");
        return -1;
    }
    std::shared_ptr<sim::SimDevice> device;
    uint64_t passed = 0;
    bool lost;
    {
        std::lock_guard<std::mutex> l(HidApiAccess::Impl().mutex);
        lost = dev->lost;
        if (!lost) {
            device = dev->device;
            HidApiAccess::CountWrite(*device);
            passed = HidApiAccess::TakeOutFrame(*device);
        }
    }
    // As hidraw's: the text is replaced after the write, outside any lock.
    if (lost) {
        dev->error.Register(L"hid_write: device disconnected");
        return -1;
    }
    if (passed > platform::NowUs()) platform::TheClock().SleepUntil(passed);
    // data[0] is the report id; the device sees the report's data bytes.
    device->OnReport(data + 1, length - 1);
    dev->error.Register(nullptr);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_read_timeout");
    // hidraw's read clears the handle's error first, outside any lock.
    dev->error.Register(nullptr);
    if (!data) return -1;
    platform::Clock& clock = platform::TheClock();
    std::unique_lock<std::mutex> l(HidApiAccess::Impl().mutex);
    dev->reads = true;
    // A report is there once it has passed the bus (at once without pacing).
    auto ready = [dev](uint64_t nowUs) {
        return dev->lost || (!dev->input.empty() && dev->input.front().readableUs <= nowUs);
    };
    // One reading of the clock a round serves both the readiness and the
    // deadline: a read that finds nothing costs little more than its wait.
    uint64_t now = clock.NowUs();
    const uint64_t deadline =
        milliseconds < 0 ? platform::kNoDeadline : platform::DeadlineAfterMs(now, static_cast<uint64_t>(milliseconds));
    while (!ready(now) && now < deadline) {
        // Wake for a new report, a lost device, or the head report passing
        // the bus; readiness is judged again out here, with the time.
        const size_t queued = dev->input.size();
        const uint64_t until = queued > 0 ? std::min(dev->input.front().readableUs, deadline) : deadline;
        clock.WaitUntil(l, dev->inputChanged, until,
                        [dev, queued] { return dev->lost || dev->input.size() != queued; });
        now = clock.NowUs();
    }
    if (dev->lost) {
        l.unlock();
        dev->error.Register(kDisconnected);
        return -1;
    }
    if (!ready(now)) return 0;
    std::vector<uint8_t> report = std::move(dev->input.front().bytes);
    dev->input.pop_front();
    const std::shared_ptr<sim::SimDevice> device = dev->device;
    l.unlock();
    sim::TraceDeviceEvent("answered", *device);
    size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) { return hid_read_timeout(dev, data, length, -1); }

int hid_set_nonblocking(hid_device*, int) { return 0; }

int hid_send_feature_report(hid_device*, const unsigned char*, size_t) { return -1; }
int hid_get_feature_report(hid_device*, unsigned char*, size_t) { return -1; }
int hid_get_input_report(hid_device*, unsigned char*, size_t) { return -1; }

void hid_close(hid_device* dev) {
    if (!dev) return;
    // A call still inside the handle would use it freed.
    if (dev->calls.Enter(dev, "hid_close")) dev->calls.Leave();
    auto& impl = HidApiAccess::Impl();
    std::lock_guard<std::mutex> l(impl.mutex);
    impl.handles.erase(std::remove(impl.handles.begin(), impl.handles.end(), dev), impl.handles.end());
    delete dev;
}

int hid_get_manufacturer_string(hid_device*, wchar_t* string, size_t maxlen) {
    return sim::CopyWideString(L"", string, maxlen);
}
int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_get_product_string");
    return sim::CopyWideString(dev->device->Product(), string, maxlen);
}
int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_get_serial_number_string");
    return sim::CopyWideString(dev->device->Serial(), string, maxlen);
}
struct hid_device_info* hid_get_device_info(hid_device*) {
    return nullptr;
}
int hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

// Like the hidraw back end of hidapi 0.13: never null, "Success" when the
// last call on the handle did not fail; the handle's own text, which its
// next read or write frees.
const wchar_t* hid_error(hid_device* dev) {
    if (dev) {
        sim::handle_rule::CallScope call(dev->calls, dev, "hid_error");
        return dev->error.Current();
    }
    thread_local std::wstring text;
    std::lock_guard<std::mutex> l(HidApiAccess::Impl().mutex);
    const std::wstring& e = HidApiAccess::Impl().globalError;
    text = e.empty() ? L"Success" : e;
    return text.c_str();
}

const struct hid_api_version* hid_version(void) {
    static const hid_api_version v = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &v;
}

const char* hid_version_str(void) { return HID_API_VERSION_STR; }

// The bus's devices live in this process alone: so do the claims on them.
const char* mrq_hid_claim_scope(void) {
    static const std::string scope = "sim-process-" + std::to_string(getpid());
    return scope.c_str();
}

}  // extern "C"
