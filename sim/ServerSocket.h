// Socket plumbing shared by the device server and its client library:
// sequenced-packet Unix sockets carrying one message (sim/ServerProtocol.h)
// a packet, optionally with one file descriptor attached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim::server {

// Connects to the server's socket; -1 (errno set) on failure.
int ConnectToServer(const std::string& path);

// Sends one message, with `passFd` attached when it is not -1. Never raises
// SIGPIPE. False when the message could not be sent whole.
bool SendMessage(int fd, const std::vector<uint8_t>& message, int passFd = -1);

enum class ReceiveResult { Message, Closed, Failed, TooLong };
// Receives one message. A descriptor attached to it is handed out through
// `receivedFd` when asked for and closed otherwise (a peer cannot leave
// descriptors behind). A message longer than kMaxMessage is dropped whole
// and reported as TooLong.
ReceiveResult ReceiveMessage(int fd, std::vector<uint8_t>& message, int* receivedFd = nullptr);

// The process id of the peer of a connected Unix socket, or -1.
pid_t PeerProcessId(int fd);

}  // namespace sim::server
