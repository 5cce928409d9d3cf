/*
 * Connects, sends and receives over sequenced-packet Unix sockets, where one call moves one whole
 * message and no length prefix or reassembly is needed. A file descriptor can travel beside the
 * bytes as ancillary data. Calls interrupted by a signal are retried, and the process id of the
 * other end comes from the kernel, not from a message.
 */
#include "sim/ServerSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/ServerProtocol.h"

namespace sim::server {

int ConnectToServer(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so a path exactly as long as sun_path is refused. An
    // empty path gets the same errno.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // close may overwrite errno, and the caller is to see the reason connect failed.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool SendMessage(int fd, const std::vector<uint8_t>& message, int passFd) {
    // iovec has no const form; sendmsg only reads the buffer.
    iovec part{const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* attached = CMSG_FIRSTHDR(&header);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &passFd, sizeof(int));
    }
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends
        // the process by default; with it, the call fails with EPIPE.
        sent = sendmsg(fd, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

ReceiveResult ReceiveMessage(int fd, std::vector<uint8_t>& message, int* receivedFd) {
    if (receivedFd) *receivedFd = -1;
    // One byte more than the longest message, so that a longer one shows.
    message.resize(kMaxMessage + 1);
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few descriptors: every one that arrives is taken and closed
    // unless it is the one asked for.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    ssize_t received;
    do {
        // Sets close-on-exec as the descriptor arrives, leaving no gap in which another thread's
        // fork and exec could leak it to a child.
        received = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len includes the header, so that is taken off first: 8 bytes of data are two 4-byte
        // descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            // The first descriptor goes to the caller, who then owns it; further ones are closed.
            if (receivedFd && *receivedFd < 0) {
                *receivedFd = passed;
            } else {
                close(passed);
            }
        }
    }
    // Used on each path that yields no message, so the caller has a descriptor to close only with
    // ReceiveResult::Message.
    auto dropPassed = [receivedFd] {
        if (receivedFd && *receivedFd >= 0) {
            close(*receivedFd);
            *receivedFd = -1;
        }
    };
    if (received < 0) {
        dropPassed();
        message.clear();
        return ReceiveResult::Failed;
    }
    // An empty packet reads the same as the end of the connection; the
    // protocol has no empty message, so both end the conversation.
    if (received == 0 && (header.msg_flags & MSG_TRUNC) == 0) {
        dropPassed();
        message.clear();
        return ReceiveResult::Closed;
    }
    // Both tests are needed: a packet of kMaxMessage + 1 bytes just fits the buffer and is not
    // flagged as truncated, while a longer one is.
    if ((header.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(received) > kMaxMessage) {
        dropPassed();
        message.clear();
        return ReceiveResult::TooLong;
    }
    // MessageReader takes its bounds from the vector's size, so the unused tail must go.
    message.resize(static_cast<size_t>(received));
    return ReceiveResult::Message;
}

pid_t PeerProcessId(int fd) {
    // The kernel recorded these credentials when the connection was made, so the pid stays that of
    // the process that connected.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return credentials.pid;
}

}  // namespace sim::server
