// Claims on a device across programs and users of one machine: the window,
// the console and a fleet job never drive one device at once.
//
// A claim is a name in Linux's abstract Unix socket namespace, bound and
// listened on by the program that holds it. The kernel lets one socket at a
// time bind a name and drops the name with the last descriptor, so a claim
// ends with its program however that ends (SIGKILL, a crash), no file is
// left behind, and no other user can plant one that blocks ours: a name is
// held only while a live process holds it. Whoever meets a taken name
// connects to it and learns the holder's process id from the kernel
// (SO_PEERCRED) and its program name from /proc. The names are shared by
// the processes of one network namespace (a program inside a container with
// a network of its own does not see them).
//
// Two names are used. A device's own name (vendor id, product id, USB
// serial) is claimed by whatever opens the device beyond listing it: the
// probe, an update, a settings save or restore. An update also claims its
// product's name for its whole run: the device restarts into a bootloader
// whose serial every device of the product shares, and comes back under a
// serial of its own, so while that name is held every device of the
// product is busy to the other programs: none probes the device that comes
// back, and none sends another device of the product into the same
// bootloader.
//
// Claims are shared by the claims of one process (taken again, a name is
// counted, not refused), and scoped to the hidapi implementation's bus
// (common/HidBusScope.h).
#pragma once

#include <string>
#include <vector>

#include "common/DeviceRecord.h"

// The program that holds a claim. pid 0: it could not be learned.
struct ClaimHolder {
    long pid = 0;
    std::string program;  // its /proc name, "" when it cannot be read
};

// "mrq03-cli (process 1234)", or "another program" when nothing is known.
std::string ClaimHolderText(const ClaimHolder& holder);

enum class ClaimPurpose {
    Use,     // the probe, a settings save or restore: the device alone
    Update,  // a whole update: the device and its product
};

// Holds its names until destroyed or released. Move-only.
class DeviceClaim {
public:
    DeviceClaim() = default;
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;
    ~DeviceClaim();

    // True when the device was claimed; false: another program holds it.
    bool Held() const { return held_; }
    // Who holds the device when it could not be claimed.
    const ClaimHolder& Holder() const { return holder_; }
    void Release();

private:
    friend DeviceClaim ClaimDevice(const DeviceRecord& record, ClaimPurpose purpose);
    bool held_ = false;
    std::vector<std::string> names_;
    ClaimHolder holder_;
};

// Claims the device of `record` for this process. Not held when another
// program holds the device, or its product for an update.
DeviceClaim ClaimDevice(const DeviceRecord& record, ClaimPurpose purpose);

// True when another program holds the device of `record` or runs an update
// of its product; `holder` then says who. Takes nothing.
bool ClaimedElsewhere(const DeviceRecord& record, ClaimHolder& holder);
