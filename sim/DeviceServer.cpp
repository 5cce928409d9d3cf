/*
 * Carries hidapi calls of other processes over Unix sockets to the devices on this process's bus.
 * Serve accepts connections and gives each a detached thread running ServeConnection, which
 * answers requests until the peer leaves or breaks the protocol. A successful open hands the
 * program one end of a socket pair, and PumpInput sends input reports into the other end from its
 * own thread. The connection's thread owns the handle and tears it down in CloseHandle before
 * ConnectionEnded removes the connection. Listen has to succeed before Serve is called.
 */
#include "sim/DeviceServer.h"

#include <hidapi.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "sim/ServerProtocol.h"
#include "sim/ServerSocket.h"
#include "sim/SimBus.h"

namespace sim::server {

namespace {

// How often a handle's input pump looks whether its handle is being
// closed while no report arrives.
constexpr int kPumpPollMs = 20;

// A failed query and an empty string both come back as an empty result.
std::wstring HandleString(int (*get)(hid_device*, wchar_t*, size_t), hid_device* device) {
    wchar_t text[256] = {};
    return get(device, text, 256) == 0 ? std::wstring(text) : std::wstring();
}

// One handle a program has open, and the pump that moves its input reports.
// The pump alone reads `device`; the connection's thread alone writes to
// `writer`, a second handle of the same device.
struct OpenHandle {
    hid_device* device = nullptr;
    hid_device* writer = nullptr;
    int inputFd = -1;  // the server's end of the program's input socket
    uint16_t productId = 0;
    std::wstring serial;
    // Set by the connection's thread and read by the pump, hence atomic.
    std::atomic<bool> closing{false};
    std::thread pump;
};

// Runs until the handle is closing, the program's end of the socket is gone or the device fails. A
// time-out returns 0 and only leads to another look at the closing flag, so closing is noticed
// within about one poll interval. After a Lost message the pump ends, but the handle stays open
// until the connection's thread closes it.
void PumpInput(OpenHandle& handle, pid_t client, ServerLog& log) {
    uint8_t report[64];
    while (!handle.closing.load()) {
        const int n = hid_read_timeout(handle.device, report, sizeof(report), kPumpPollMs);
        if (n > 0) {
            MessageWriter message(MessageType::Report);
            message.Bytes(report, static_cast<size_t>(n));
            if (!SendMessage(handle.inputFd, message.Message())) return;  // the program closed its end
        } else if (n < 0) {
            const std::wstring text = hid_error(handle.device);
            log.Event(client, "lost", handle.productId, handle.serial);
            MessageWriter message(MessageType::Lost);
            message.Wide(text);
            SendMessage(handle.inputFd, message.Message());
            return;
        }
    }
}

// The order matters: the flag and the shutdown make the pump return, and the join must be over
// before the device and the socket it uses are closed. The join also keeps the OpenHandle alive
// for as long as the pump refers to it.
void CloseHandle(OpenHandle& handle, pid_t client, ServerLog& log) {
    handle.closing.store(true);
    shutdown(handle.inputFd, SHUT_RDWR);  // a pump stuck in a send to a full socket returns
    if (handle.pump.joinable()) handle.pump.join();
    hid_close(handle.device);
    hid_close(handle.writer);
    close(handle.inputFd);
    log.Event(client, "closed", handle.productId, handle.serial);
}

// Where the bus's plugged devices are plugged in, by their nodes: what
// sysfs would tell a program of a real node.
std::map<std::string, std::string> PortsByPath() {
    std::map<std::string, std::string> ports;
    for (const auto& device : Bus::Instance().PluggedDevices()) ports[device->Path()] = device->UsbPort();
    return ports;
}

std::vector<uint8_t> DeviceList(uint16_t vendorId, uint16_t productId) {
    hid_device_info* list = hid_enumerate(vendorId, productId);
    const std::map<std::string, std::string> ports = PortsByPath();
    std::vector<DeviceEntry> entries;
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
        DeviceEntry entry;
        entry.path = d->path ? d->path : "";
        entry.vendorId = d->vendor_id;
        entry.productId = d->product_id;
        // Separate flags let the client tell a missing string from an empty one, since both travel
        // as empty text.
        entry.hasSerial = d->serial_number != nullptr;
        entry.serial = d->serial_number ? d->serial_number : L"";
        entry.hasProduct = d->product_string != nullptr;
        entry.product = d->product_string ? d->product_string : L"";
        // A device that left since the enumeration has no port.
        const auto port = ports.find(entry.path);
        if (port != ports.end()) entry.usbPort = port->second;
        entries.push_back(std::move(entry));
    }
    hid_free_enumeration(list);
    // A list that would not fit one message is cut short (far more devices
    // than a scenario holds).
    MessageWriter body(MessageType::DeviceList);
    uint32_t count = 0;
    // The count precedes the entries in the body, so it has to be known first. This scratch
    // message only measures how many entries fit.
    MessageWriter measure(MessageType::DeviceList);
    for (const DeviceEntry& entry : entries) {
        WriteDeviceEntry(measure, entry);
        // The scratch message lacks the count that the body also holds, so some room is kept for
        // it.
        if (measure.Message().size() + 8 > kMaxMessage) break;
        ++count;
    }
    body.U32(count);
    for (uint32_t i = 0; i < count; ++i) WriteDeviceEntry(body, entries[i]);
    return body.Message();
}

// The product id a path enumerates with, 0 when none does.
uint16_t ProductIdOfPath(const std::string& path) {
    // An open by path brings no product id, yet the reply and the log need one. Zero for vendor
    // and product enumerates every device.
    uint16_t productId = 0;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d != nullptr; d = d->next)
        if (d->path && path == d->path) productId = d->product_id;
    hid_free_enumeration(list);
    return productId;
}

}  // namespace

DeviceServer::~DeviceServer() {
    if (listenFd_ >= 0) close(listenFd_);
}

bool DeviceServer::Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs its terminating zero inside sun_path, so a path as long as the array is
    // refused too.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "socket path empty or longer than " + std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return false;
    }
    struct stat existing;
    // lstat does not follow links, so a symbolic link at the path is refused even if it leads to a
    // socket.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        // Only a connection attempt tells a live socket from a stale one, as both look the same in
        // the file system.
        const int probe = ConnectToServer(path);
        if (probe >= 0) {
            close(probe);
            error = path + " is served by a running server";
            return false;
        }
        unlink(path.c_str());  // left behind by a server that ended without removing it
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one message.
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The mode is set before listen, so nobody can connect while the socket still has its default
    // permissions.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(listenFd_, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

void DeviceServer::Serve(int stopFd) {
    while (true) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the listening socket, so a stop request wins over a waiting connection.
        // Any event counts, a hang-up of the pipe included.
        if (watched[1].revents != 0) break;
        if ((watched[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // the program gave up before it was taken, or out of descriptors
        {
            std::lock_guard<std::mutex> lock(connectionsMutex_);
            // Registered before the thread starts; otherwise a short conversation could erase its
            // entry before it was inserted and leave a dead descriptor in the set.
            connections_.insert(fd);
        }
        // Nobody joins this thread, though it uses the server object; the wait at the end of Serve
        // stands in for a join.
        std::thread([this, fd] { ServeConnection(fd); }).detach();
    }
    close(listenFd_);
    // Tells the destructor that the descriptor is closed already.
    listenFd_ = -1;
    unlink(path_.c_str());
    // Ends every conversation; each connection's thread closes its handle.
    std::unique_lock<std::mutex> lock(connectionsMutex_);
    // shutdown wakes a thread blocked in a receive but leaves the descriptor open, as closing it
    // is up to ConnectionEnded.
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    // The wait releases the mutex, which ConnectionEnded needs to erase its entry. It gives up
    // after five seconds if a thread is stuck.
    connectionsChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return connections_.empty(); });
}

// Erasing and closing share one lock, so Serve cannot shut down a number that has been closed and
// given to another descriptor. A new connection that gets the same number is inserted only after
// the old entry is gone.
void DeviceServer::ConnectionEnded(int fd) {
    {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        connections_.erase(fd);
        close(fd);
    }
    connectionsChanged_.notify_all();
}

// A connection has two phases. Without a handle it may enumerate, ask for the status and try to
// open, as often as it likes; once an open succeeds, only writes are accepted. There is no close
// request: the handle lives until the loop ends, and each way out of the loop passes the clean-up
// below it.
void DeviceServer::ServeConnection(int fd) {
    const pid_t client = PeerProcessId(fd);
    std::unique_ptr<OpenHandle> handle;
    std::vector<uint8_t> message;
    // Anything but a well-formed request of the connection's kind ends it.
    while (ReceiveMessage(fd, message) == ReceiveResult::Message) {
        MessageReader request(message);
        const MessageType type = request.Type();
        if (type == MessageType::Enumerate && !handle) {
            const uint16_t vendorId = request.U16();
            const uint16_t productId = request.U16();
            if (!request.AtEnd() || !SendMessage(fd, DeviceList(vendorId, productId))) break;
        } else if (type == MessageType::Status && !handle) {
            MessageWriter reply(MessageType::StatusReply);
            reply.U32(openHandles_.load());
            if (!request.AtEnd() || !SendMessage(fd, reply.Message())) break;
        } else if ((type == MessageType::OpenPath || type == MessageType::OpenMatch) && !handle) {
            std::string path;
            uint16_t vendorId = 0, productId = 0;
            bool hasSerial = false;
            std::wstring serial;
            if (type == MessageType::OpenPath) {
                path = request.Text();
            } else {
                vendorId = request.U16();
                productId = request.U16();
                hasSerial = request.U8() != 0;
                serial = request.Wide();
            }
            if (!request.AtEnd()) break;
            int inputEnds[2] = {-1, -1};
            // Created before the device is opened, so a failure here leaves no bus handle to
            // close.
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, inputEnds) != 0) break;
            hid_device* device;
            hid_device* writer = nullptr;
            int error;
            std::wstring failure;
            {
                std::lock_guard<std::mutex> lock(openMutex_);
                if (type == MessageType::OpenPath) productId = ProductIdOfPath(path);
                auto open = [&] {
                    // Cleared so that an old error number is not reported for this open.
                    errno = 0;
                    return type == MessageType::OpenPath
                               ? hid_open_path(path.c_str())
                               : hid_open(vendorId, productId, hasSerial ? serial.c_str() : nullptr);
                };
                device = open();
                // Both handles are needed, so the open counts as failed unless the second one
                // succeeds too.
                if (device) writer = open();
                if (device && !writer) {  // the device left between the two opens
                    hid_close(device);
                    device = nullptr;
                }
                error = errno;
                // Fetched while the lock is held, because another connection's open could replace
                // the shared text.
                if (!device) failure = hid_error(nullptr);
            }
            if (!device) {
                close(inputEnds[0]);
                close(inputEnds[1]);
                MessageWriter reply(MessageType::OpenFailed);
                reply.I32(error).Wide(failure);
                if (!SendMessage(fd, reply.Message())) break;
                // A failed open keeps the connection, so the program can try again on it.
                continue;
            }
            handle = std::make_unique<OpenHandle>();
            handle->device = device;
            handle->writer = writer;
            // Counted only once both opens have succeeded; the clean-up after the loop takes it
            // back.
            ++openHandles_;
            handle->inputFd = inputEnds[0];
            handle->productId = productId;
            handle->serial = HandleString(hid_get_serial_number_string, device);
            log_.Event(client, "opened", handle->productId, handle->serial);
            MessageWriter reply(MessageType::Opened);
            reply.U16(productId).Wide(handle->serial).Wide(HandleString(hid_get_product_string, device));
            const bool sent = SendMessage(fd, reply.Message(), inputEnds[1]);
            // The program has its own copy by now. Were this one kept, the pump's sends would not
            // fail when the program closes its end.
            close(inputEnds[1]);
            // The reference stays valid because the OpenHandle is on the heap and is released only
            // after CloseHandle has joined the pump.
            OpenHandle& pumped = *handle;
            // Started after the serial and product strings were read, since from here on the pump
            // alone uses the device handle.
            pumped.pump = std::thread([&pumped, client, this] { PumpInput(pumped, client, log_); });
            if (!sent) break;
        } else if (type == MessageType::Write && handle) {
            const std::vector<uint8_t> report = request.Bytes();
            if (!request.AtEnd()) break;
            // An empty report is answered with -1 and no text, without reaching the device; it
            // would not even hold a report id.
            const int result = report.empty() ? -1 : hid_write(handle->writer, report.data(), report.size());
            std::wstring failure;
            if (result >= 0) {
                // The first byte is the report id, so the log gets the payload after it.
                log_.Event(client, "write", handle->productId, handle->serial, report.data() + 1, report.size() - 1);
            } else if (!report.empty()) {
                failure = hid_error(handle->writer);
            }
            MessageWriter reply(MessageType::WriteResult);
            // A failed write is reported to the program but does not end the connection.
            reply.I32(result).Wide(failure);
            if (!SendMessage(fd, reply.Message())) break;
        } else {
            break;
        }
    }
    if (handle) {
        CloseHandle(*handle, client, log_);
        // Lowered after the close, so a status reply still counts a handle that is being torn
        // down.
        --openHandles_;
    }
    // Comes last, so that an empty connection set tells Serve that the handles are closed as well.
    ConnectionEnded(fd);
}

}  // namespace sim::server
