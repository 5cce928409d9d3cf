// The device server: serves the simulated devices of this process's bus
// (sim/SimBus.h) to programs in other processes, which reach it through
// libmrq_hidsim_client.so (sim/ServerProtocol.h for the conversation).
//
// The devices are opened here, through the bus's own hidapi functions, two
// bus handles per handle a program opens (one its reports are read from,
// one its writes go to: hidapi lets one thread at a time into a handle, and
// each of the server's two threads keeps to its own); the rules of hidraw follow from
// the bus: every handle has its own queue of the reports sent after its
// open, a device that leaves the bus makes its handles fail, report pacing
// and the devices' behaviour stay as they are in-process. A handle is
// closed as soon as its program closes it or its connection ends (the
// program died); a device keeps its state for the server's whole life.
//
// Threads: one per connection, which carries the program's requests and
// writes (a write runs the device, as hid_write does in-process), and one
// per open handle that moves the bus handle's input reports to the
// program's input socket, so that a write never waits behind a read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "sim/ServerLog.h"

namespace sim::server {

class DeviceServer {
public:
    explicit DeviceServer(ServerLog& log) : log_(log) {}
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Listens on a filesystem socket at `path` (mode 0600). A stale socket
    // left there is replaced; a live one, or any other file, is refused.
    bool Listen(const std::string& path, std::string& error);
    // Serves until `stopFd` becomes readable, then ends every connection
    // (closing their handles) and removes the socket.
    void Serve(int stopFd);

private:
    void ServeConnection(int fd);
    void ConnectionEnded(int fd);

    ServerLog& log_;
    std::string path_;
    int listenFd_ = -1;

    std::mutex openMutex_;  // one open at a time: hid_error(NULL) is the bus's, shared
    std::atomic<uint32_t> openHandles_{0};  // handles the programs hold open

    std::mutex connectionsMutex_;  // guards the two below
    std::condition_variable connectionsChanged_;
    std::set<int> connections_;  // descriptors of the connections being served
};

}  // namespace sim::server
