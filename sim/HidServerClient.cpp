// hidapi's C API over a device server (mrq_simd, sim/DeviceServer.h): the
// bus library that programs preload to share the server's simulated
// devices (libmrq_hidsim_client.so). It holds no device of its own; the
// server named by MRQ_SIM_SERVER (its socket's path) keeps them. Return
// values and hid_error texts are those of the in-process bus
// (sim/SimBus.cpp), which the server runs.
//
// Each open handle has two sockets: its request connection, on which a
// write goes out and waits for its result, and its input socket, on which
// the server pushes the device's reports; a read polls the input socket
// with its time-out. As with hidapi, one thread at a time may be inside a
// handle (sim/HandleCallRule.h): a call that meets another is a violation,
// and the handle's error text is freed and replaced without a lock.
#include <hidapi.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/HidBusScope.h"
#include "sim/ServerProtocol.h"
#include "sim/ServerSocket.h"
#include "sim/HandleCallRule.h"
#include "sim/HidApiTexts.h"
#include "sim/Trace.h"

namespace server = sim::server;

struct hid_device_ {
    int requests = -1;  // the handle's request connection
    int input = -1;     // reports and the loss of the device, pushed by the server
    uint16_t productId = 0;
    std::wstring serial;
    std::wstring product;
    bool lost = false;  // the input socket said the device left, or ended
    sim::handle_rule::CallMarker calls;
    sim::handle_rule::ErrorText error;
};

namespace {

const wchar_t kDisconnected[] = L"hid_read_timeout: device disconnected";

std::mutex globalMutex;
std::wstring globalError;  // hid_error(NULL): the last open or enumeration

void SetGlobalError(std::wstring text) {
    std::lock_guard<std::mutex> lock(globalMutex);
    globalError = std::move(text);
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const char* ServerPath() {
    static const char* const path = std::getenv("MRQ_SIM_SERVER");
    return path;
}

// A new connection to the server, or -1 with hid_error(NULL) saying why.
int Connect() {
    const char* path = ServerPath();
    if (path == nullptr || *path == '\0') {
        SetGlobalError(L"MRQ_SIM_SERVER names no device server");
        return -1;
    }
    const int fd = server::ConnectToServer(path);
    if (fd < 0) SetGlobalError(Widen(std::string("device server ") + path + ": " + std::strerror(errno)));
    return fd;
}

// One request and its reply on a connection; false when the server did not
// answer with a message of the expected type.
bool Exchange(int fd, const server::MessageWriter& request, server::MessageType expected, std::vector<uint8_t>& reply,
              int* receivedFd = nullptr) {
    if (!server::SendMessage(fd, request.Message())) return false;
    if (server::ReceiveMessage(fd, reply, receivedFd) != server::ReceiveResult::Message) return false;
    if (!reply.empty() && server::MessageType{reply[0]} == expected) return true;
    if (receivedFd && *receivedFd >= 0) {
        close(*receivedFd);
        *receivedFd = -1;
    }
    return !reply.empty() && server::MessageType{reply[0]} == server::MessageType::OpenFailed &&
           expected == server::MessageType::Opened;
}

hid_device* Open(const server::MessageWriter& request) {
    const int fd = Connect();
    if (fd < 0) return nullptr;
    std::vector<uint8_t> replyBytes;
    int input = -1;
    if (!Exchange(fd, request, server::MessageType::Opened, replyBytes, &input)) {
        close(fd);
        SetGlobalError(L"device server: no answer to the open");
        return nullptr;
    }
    server::MessageReader reply(replyBytes);
    if (reply.Type() == server::MessageType::OpenFailed) {
        const int error = reply.I32();
        SetGlobalError(reply.Wide());
        close(fd);
        errno = error;
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->requests = fd;
    dev->input = input;
    dev->productId = reply.U16();
    dev->serial = reply.Wide();
    dev->product = reply.Wide();
    if (!reply.AtEnd() || input < 0) {
        close(fd);
        if (input >= 0) close(input);
        delete dev;
        SetGlobalError(L"device server: malformed answer to the open");
        return nullptr;
    }
    SetGlobalError(L"");
    sim::TraceEvent("opened", dev->productId, dev->serial);
    return dev;
}

// The ports of the nodes the program's enumerations listed: a node keeps
// its port while it exists (a device plugged in anew gets a new node), so
// the port of a listed node is answered without asking the server again.
std::mutex g_portsMutex;
std::map<std::string, std::string> g_listedPorts;

void RememberPort(const std::string& path, const std::string& port) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    g_listedPorts[path] = port;
}

bool RememberedPort(const std::string& path, std::string& port) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    const auto found = g_listedPorts.find(path);
    if (found == g_listedPorts.end()) return false;
    port = found->second;
    return true;
}

// The server's listing of every device, for the entry with `path`. Leaves
// hid_error(NULL) alone: a port lookup is no enumeration of the program's.
bool FindListedPort(const std::string& path, std::string& port) {
    const char* serverPath = ServerPath();
    if (serverPath == nullptr || *serverPath == '\0') return false;
    const int fd = server::ConnectToServer(serverPath);
    if (fd < 0) return false;
    server::MessageWriter request(server::MessageType::Enumerate);
    request.U16(0).U16(0);
    std::vector<uint8_t> replyBytes;
    const bool answered = Exchange(fd, request, server::MessageType::DeviceList, replyBytes);
    close(fd);
    if (!answered) return false;
    server::MessageReader reply(replyBytes);
    const uint32_t count = reply.U32();
    for (uint32_t i = 0; i < count && reply.Ok(); ++i) {
        server::DeviceEntry entry = server::ReadDeviceEntry(reply);
        if (!reply.Ok()) break;
        RememberPort(entry.path, entry.usbPort);
        if (entry.path == path) {
            port = std::move(entry.usbPort);
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int hid_init(void) { return 0; }

int hid_exit(void) { return 0; }

// Where the server's device with this node is plugged in, as the server's
// bus tells it with the node's listing (link/DevicePort.h); never the
// port of this machine's real node of the same name. -1: no device has
// the node now, it has no port, or the port does not fit.
__attribute__((visibility("default"))) int mrq_sim_usb_port(const char* path, char* out, size_t size) {
    if (path == nullptr || out == nullptr || size == 0) return -1;
    std::string port;
    if (!RememberedPort(path, port) && !FindListedPort(path, port)) return -1;
    if (port.empty() || port.size() >= size) return -1;
    std::memcpy(out, port.c_str(), port.size() + 1);
    return 0;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    const int fd = Connect();
    if (fd < 0) return nullptr;
    server::MessageWriter request(server::MessageType::Enumerate);
    request.U16(vendor_id).U16(product_id);
    std::vector<uint8_t> replyBytes;
    const bool answered = Exchange(fd, request, server::MessageType::DeviceList, replyBytes);
    close(fd);
    if (!answered) {
        SetGlobalError(L"device server: no answer to the enumeration");
        return nullptr;
    }
    server::MessageReader reply(replyBytes);
    const uint32_t count = reply.U32();
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (uint32_t i = 0; i < count && reply.Ok(); ++i) {
        const server::DeviceEntry entry = server::ReadDeviceEntry(reply);
        if (!reply.Ok()) break;
        RememberPort(entry.path, entry.usbPort);
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(entry.path.c_str());
        info->vendor_id = entry.vendorId;
        info->product_id = entry.productId;
        info->serial_number = entry.hasSerial ? sim::DuplicateWide(entry.serial) : nullptr;
        info->product_string = entry.hasProduct ? sim::DuplicateWide(entry.product) : nullptr;
        info->manufacturer_string = nullptr;
        info->interface_number = -1;
        info->bus_type = HID_API_BUS_USB;
        sim::TraceEvent("listed", entry.productId, entry.serial);
        *tail = info;
        tail = &info->next;
    }
    SetGlobalError(L"");
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) { sim::FreeDeviceInfoList(devs); }

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    server::MessageWriter request(server::MessageType::OpenMatch);
    request.U16(vendor_id).U16(product_id).U8(serial_number ? 1 : 0).Wide(serial_number ? serial_number : L"");
    return Open(request);
}

hid_device* hid_open_path(const char* path) {
    server::MessageWriter request(server::MessageType::OpenPath);
    request.Text(path ? path : "");
    return Open(request);
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_write");
    if (!data || length == 0) {
        dev->error.Register(L"hid_write: no report");
        return -1;
    }
    if (length > server::kMaxMessage - 64) {
        dev->error.Register(L"hid_write: report too long");
        return -1;
    }
    server::MessageWriter request(server::MessageType::Write);
    request.Bytes(data, length);
    std::vector<uint8_t> replyBytes;
    if (!Exchange(dev->requests, request, server::MessageType::WriteResult, replyBytes)) {
        dev->error.Register(L"hid_write: device disconnected");
        return -1;
    }
    server::MessageReader reply(replyBytes);
    const int result = reply.I32();
    std::wstring failure = reply.Wide();
    if (!reply.AtEnd()) {
        dev->error.Register(L"hid_write: device disconnected");
        return -1;
    }
    dev->error.Register(result < 0 ? failure.c_str() : nullptr);
    return result;
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_read_timeout");
    dev->error.Register(nullptr);
    if (!data) return -1;
    if (dev->lost) {
        dev->error.Register(kDisconnected);
        return -1;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    while (true) {
        int wait = -1;
        if (milliseconds >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd input{dev->input, POLLIN, 0};
        const int ready = poll(&input, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return 0;
        break;
    }
    std::vector<uint8_t> messageBytes;
    const server::ReceiveResult received = server::ReceiveMessage(dev->input, messageBytes);
    server::MessageReader message(messageBytes);
    if (received == server::ReceiveResult::Message && message.Type() == server::MessageType::Report) {
        const std::vector<uint8_t> report = message.Bytes();
        if (message.AtEnd()) {
            sim::TraceEvent("answered", dev->productId, dev->serial);
            const size_t n = std::min(length, report.size());
            std::memcpy(data, report.data(), n);
            return static_cast<int>(n);
        }
    }
    // The device left the bus, or the server went away: the handle is dead.
    std::wstring text = kDisconnected;
    if (received == server::ReceiveResult::Message && message.Type() == server::MessageType::Lost) {
        std::wstring said = message.Wide();
        if (message.AtEnd() && !said.empty()) text = std::move(said);
    }
    dev->lost = true;
    dev->error.Register(text.c_str());
    return -1;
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
    // The server closes the handle when its request connection ends.
    close(dev->requests);
    close(dev->input);
    delete dev;
}

int hid_get_manufacturer_string(hid_device*, wchar_t* string, size_t maxlen) {
    return sim::CopyWideString(L"", string, maxlen);
}
int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_get_product_string");
    return sim::CopyWideString(dev->product, string, maxlen);
}
int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (!dev) return -1;
    sim::handle_rule::CallScope call(dev->calls, dev, "hid_get_serial_number_string");
    return sim::CopyWideString(dev->serial, string, maxlen);
}
struct hid_device_info* hid_get_device_info(hid_device*) {
    return nullptr;
}
int hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

// As the in-process bus: never null, "Success" when the last call on the
// handle did not fail, the handle's own text, freed by its next read or write.
const wchar_t* hid_error(hid_device* dev) {
    if (dev) {
        sim::handle_rule::CallScope call(dev->calls, dev, "hid_error");
        return dev->error.Current();
    }
    thread_local std::wstring text;
    std::lock_guard<std::mutex> lock(globalMutex);
    text = globalError.empty() ? L"Success" : globalError;
    return text.c_str();
}

const struct hid_api_version* hid_version(void) {
    static const hid_api_version v = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &v;
}

const char* hid_version_str(void) { return HID_API_VERSION_STR; }

// Programs that share a server share its devices, and so their claims.
const char* mrq_hid_claim_scope(void) {
    static const std::string scope = [] {
        const char* path = ServerPath();
        std::error_code error;
        const std::filesystem::path absolute =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path ? path : "", error), error);
        return "sim-server:" + absolute.string();
    }();
    return scope.c_str();
}

}  // extern "C"
