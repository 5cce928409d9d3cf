// A random schedule of faults over one whole update, drawn from a seed: the
// device (class, locked or not, N variant, in its bootloader) and up to a
// few faults, each at a moment of the run; in a few schedules one or two
// more devices updated at the same time, each with faults of its own. The
// same seed always gives the same schedule; Describe() gives it in one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace explore {

enum class DeviceMode { Plain, Locked, VariantN, InBootloader };

enum class FaultKind {
    Unplug,                // leaves the bus at `atMs`; back after `durationMs` unless `never`
    AckLost,               // the first copy of every frame goes unacknowledged for a while
    AckDoubled,            // every acknowledgement comes twice for a while
    AckWithheld,           // nothing is acknowledged for a while
    Garbage,               // a report of random bytes
    BadChecksum,           // a record frame whose checksum is wrong
    RecordSilent,          // requests for record `value` go unanswered `count` times
    WriteLost,             // writes of record `value` are lost in transit for a while
    BootReply,             // the bootloader answers line `value` with reply `count`
    BootSilentHandshakes,  // the bootloader ignores the first `count` handshakes
    RebootLate,            // each restart takes `durationMs`
    RollBack,              // the bootloader keeps the old firmware
    NamesNothing,          // the new firmware never names itself (drawn apart: see DrawSchedule)
    StrayRecord,           // after the host's `count`-th settings write, the firmware sends a
                           // settings record of its own with other values (drawn apart too)
};

struct Fault {
    FaultKind kind;
    uint32_t atMs = 0;  // from the start of the update
    uint32_t durationMs = 0;
    uint32_t value = 0;
    uint32_t count = 0;
    bool never = false;
};

// Another device of the family on the bus during the update: it is never
// the one updated, and must end as it began.
struct Companion {
    uint16_t productId = 4;
    bool inBootloader = false;  // waits in its bootloader (else runs its firmware)
    uint32_t device = 0;        // its settings and firmware
    uint32_t plugAtMs = 0;      // 0: on the bus before the list is made
    uint32_t unplugAtMs = 0;    // 0: stays
    // Its USB port cannot be read (drawn for a device waiting in its
    // bootloader): the list cannot tell it apart from a device of its
    // product that restarts into its bootloader.
    bool portUnknown = false;
};

// A device the user updates, and what goes wrong with it.
struct UpdatedDevice {
    uint16_t productId = 4;
    DeviceMode mode = DeviceMode::Plain;
    // The device's settings and the image it gets.
    uint32_t device = 0;
    std::vector<Fault> faults;
};

// The first device updated is the schedule's own; `alongside` are updated
// at the same time, each by an update of its own.
struct Schedule : UpdatedDevice {
    uint64_t seed = 0;
    // Up to two other devices, of the same product or another.
    std::vector<Companion> companions;
    // One or two more devices updated side by side with the first (in about
    // one schedule in ten), of the same product (sharing its bootloader's
    // serial, on another port) or another.
    std::vector<UpdatedDevice> alongside;

    std::string Describe() const;
};

// The schedule of `seed`. Every device class, each mode it supports, and
// every fault kind are drawn with a fair share; half the schedules have
// other devices on the bus. Two devices of one product that both wait in
// their bootloader when the list is made enumerate alike (which one is
// programmed is the user's guess too): no schedule has them.
Schedule DrawSchedule(uint64_t seed);

}  // namespace explore
