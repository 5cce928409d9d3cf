#include "discovery/DeviceClaim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/FixedText.h"
#include "common/HidBusScope.h"

namespace {

// Two FNV-1a hashes with different starts: the key may be longer than an
// abstract name may be (107 bytes), and a name shows nothing of a serial.
std::string NameHash(const std::string& key) {
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (unsigned char c : key) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

std::string Scope() {
    const char* scope = mrq_hid_claim_scope ? mrq_hid_claim_scope() : nullptr;
    return scope ? scope : "machine";
}

std::string DeviceName(const DeviceRecord& r) {
    std::string serial;
    for (wchar_t c : FieldText(r.serial)) serial += std::to_string(static_cast<uint32_t>(c)) + ",";
    return "mrq03-configure/device/" +
           NameHash(Scope() + "\n" + std::to_string(r.vendorId) + ":" + std::to_string(r.productId) + "\n" + serial);
}

std::string ProductName(const DeviceRecord& r) {
    return "mrq03-configure/product/" +
           NameHash(Scope() + "\n" + std::to_string(r.vendorId) + ":" + std::to_string(r.productId));
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace.
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

std::string ProgramOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

enum class Probe { Free, Held, Unknown };

// Connects to the name: a listener there is its holder.
Probe WhoHolds(const std::string& name, ClaimHolder& holder) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Probe::Unknown;
    sockaddr_un address;
    const socklen_t length = AbstractAddress(name, address);
    Probe result = Probe::Free;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        result = Probe::Held;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0) {
            holder.pid = credentials.pid;
            holder.program = ProgramOf(credentials.pid);
        }
    } else if (errno == EAGAIN) {
        result = Probe::Held;  // a holder whose queue is full
    } else if (errno != ECONNREFUSED && errno != ENOENT) {
        result = Probe::Unknown;
    }
    close(fd);
    return result;
}

// The names this process holds, each counted, and the thread that takes and
// drops the connections of programs asking who holds them (unaccepted, they
// would fill the listener's queue).
class Registry {
public:
    static Registry& Instance() {
        static Registry* registry = new Registry();  // never destroyed: claims may outlive main's statics
        return *registry;
    }

    bool Holds(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.count(name) != 0;
    }

    // Takes the name, or counts it again when this process holds it.
    bool Take(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = held_.find(name);
        if (found != held_.end()) {
            ++found->second.count;
            return true;
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        sockaddr_un address;
        const socklen_t length = AbstractAddress(name, address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
            close(fd);
            return false;
        }
        held_[name] = {fd, 1};
        StartOrWakeDrainer();
        return true;
    }

    void Drop(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = held_.find(name);
        if (found == held_.end() || --found->second.count > 0) return;
        const int fd = found->second.fd;
        held_.erase(found);
        if (wakeWrite_ < 0) {
            close(fd);
            return;
        }
        // A socket that the drainer polls stays bound until its poll
        // returns, whatever close() says: the drainer closes it, and the
        // name is free when this returns.
        closing_.push_back(fd);
        const uint64_t wanted = ++closeRequests_;
        Wake();
        closed_.wait(lock, [&] { return closesDone_ >= wanted; });
    }

private:
    struct Held {
        int fd;
        int count;
    };

    void StartOrWakeDrainer() {
        if (wakeRead_ < 0) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
            wakeRead_ = fds[0];
            wakeWrite_ = fds[1];
            std::thread([this] { Drain(); }).detach();
        }
        Wake();
    }

    void Wake() {
        if (wakeWrite_ < 0) return;
        const char byte = 0;
        ssize_t ignored = write(wakeWrite_, &byte, 1);
        (void)ignored;
    }

    void Drain() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Out of poll: what was let go is closed here, for good.
                for (int fd : closing_) close(fd);
                closing_.clear();
                closesDone_ = closeRequests_;
                closed_.notify_all();
                fds.assign(1, pollfd{wakeRead_, POLLIN, 0});
                for (const auto& entry : held_) fds.push_back(pollfd{entry.second.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                // Nothing to wait on any more: what is let go from now on is
                // closed by whoever lets it go, and nobody waits for this
                // thread.
                std::lock_guard<std::mutex> lock(mutex_);
                for (int fd : closing_) close(fd);
                closing_.clear();
                closesDone_ = closeRequests_;
                wakeWrite_ = -1;
                closed_.notify_all();
                return;
            }
            char bytes[64];
            while (read(wakeRead_, bytes, sizeof bytes) > 0) {}
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                // Only a descriptor still held is ours to accept on (one let
                // go meanwhile waits in closing_ for the next round).
                bool stillHeld = false;
                for (const auto& entry : held_) stillHeld = stillHeld || entry.second.fd == fds[i].fd;
                if (!stillHeld) continue;
                for (int peer; (peer = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(peer);
            }
        }
    }

    std::mutex mutex_;
    std::map<std::string, Held> held_;
    std::vector<int> closing_;  // let go, for the drainer to close
    uint64_t closeRequests_ = 0;
    uint64_t closesDone_ = 0;
    std::condition_variable closed_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

// Another program holds the name: true, with who it is.
bool HeldElsewhere(const std::string& name, ClaimHolder& holder) {
    if (Registry::Instance().Holds(name)) return false;
    return WhoHolds(name, holder) != Probe::Free;
}

// Takes the name; when another program holds it, says who. A holder that
// lets go between our bind and our question is tried once more.
bool TakeOrLearnHolder(const std::string& name, ClaimHolder& holder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Registry::Instance().Take(name)) return true;
        holder = ClaimHolder{};
        if (WhoHolds(name, holder) != Probe::Free) return false;
    }
    return false;
}

}  // namespace

std::string ClaimHolderText(const ClaimHolder& holder) {
    if (holder.pid <= 0) return "another program";
    return (holder.program.empty() ? std::string("a program") : holder.program) + " (process " +
           std::to_string(holder.pid) + ")";
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept
    : held_(other.held_), names_(std::move(other.names_)), holder_(std::move(other.holder_)) {
    other.held_ = false;
    other.names_.clear();
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
    if (this != &other) {
        Release();
        held_ = other.held_;
        names_ = std::move(other.names_);
        holder_ = std::move(other.holder_);
        other.held_ = false;
        other.names_.clear();
    }
    return *this;
}

DeviceClaim::~DeviceClaim() { Release(); }

void DeviceClaim::Release() {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it) Registry::Instance().Drop(*it);
    names_.clear();
    held_ = false;
}

DeviceClaim ClaimDevice(const DeviceRecord& record, ClaimPurpose purpose) {
    DeviceClaim claim;
    const std::string device = DeviceName(record);
    const std::string product = ProductName(record);
    if (!TakeOrLearnHolder(device, claim.holder_)) return claim;
    claim.names_.push_back(device);
    const bool productFree = purpose == ClaimPurpose::Update ? TakeOrLearnHolder(product, claim.holder_)
                                                             : !HeldElsewhere(product, claim.holder_);
    if (!productFree) {
        claim.Release();
        return claim;
    }
    if (purpose == ClaimPurpose::Update) claim.names_.push_back(product);
    claim.held_ = true;
    return claim;
}

bool ClaimedElsewhere(const DeviceRecord& record, ClaimHolder& holder) {
    holder = ClaimHolder{};
    return HeldElsewhere(DeviceName(record), holder) || HeldElsewhere(ProductName(record), holder);
}
