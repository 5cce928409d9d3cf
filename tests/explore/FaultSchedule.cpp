#include "tests/explore/FaultSchedule.h"

#include <algorithm>
#include <random>

#include "common/Products.h"

namespace explore {

namespace {

const char* ModeName(DeviceMode mode) {
    switch (mode) {
    case DeviceMode::Plain:
        return "plain";
    case DeviceMode::Locked:
        return "locked";
    case DeviceMode::VariantN:
        return "N-variant";
    case DeviceMode::InBootloader:
        return "in-bootloader";
    }
    return "?";
}

const char* KindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Unplug:
        return "unplug";
    case FaultKind::AckLost:
        return "ack-lost";
    case FaultKind::AckDoubled:
        return "ack-doubled";
    case FaultKind::AckWithheld:
        return "ack-withheld";
    case FaultKind::Garbage:
        return "garbage";
    case FaultKind::BadChecksum:
        return "bad-checksum";
    case FaultKind::RecordSilent:
        return "record-silent";
    case FaultKind::WriteLost:
        return "write-lost";
    case FaultKind::BootReply:
        return "boot-reply";
    case FaultKind::BootSilentHandshakes:
        return "boot-silent-handshakes";
    case FaultKind::RebootLate:
        return "reboot-late";
    case FaultKind::RollBack:
        return "roll-back";
    case FaultKind::NamesNothing:
        return "names-nothing";
    case FaultKind::StrayRecord:
        return "stray-record";
    }
    return "?";
}

// Products whose catalogue has N-variant images.
bool HasVariantN(uint16_t productId) { return productId == 4 || productId == 7; }

// One fault of the first twelve kinds, at a moment of the update's first
// 25 s. `below(n)` draws from 0..n-1; the order of its draws is part of
// every seed's schedule.
template <typename Below>
Fault DrawFault(Below& below) {
    Fault f;
    f.kind = static_cast<FaultKind>(below(12));
    f.atMs = below(25000);
    switch (f.kind) {
    case FaultKind::Unplug:
        f.durationMs = 20 + below(8000);
        f.never = below(6) == 0;
        break;
    case FaultKind::AckLost:
    case FaultKind::AckDoubled:
    case FaultKind::AckWithheld:
    case FaultKind::WriteLost:
        f.durationMs = 10 + below(6000);
        f.value = 4 + below(199);  // a record id (write-lost)
        break;
    case FaultKind::RecordSilent:
        f.atMs = 0;
        f.value = 3 + below(200);
        f.count = below(4) == 0 ? UINT32_MAX : 1 + below(3);
        break;
    case FaultKind::BootReply:
        f.atMs = 0;
        f.value = 1 + below(400);  // a line number
        f.count = 1 + below(5);    // a reply other than Ok (see BootReply)
        break;
    case FaultKind::BootSilentHandshakes:
        f.atMs = 0;
        f.count = below(5) == 0 ? UINT32_MAX : 1 + below(20);
        break;
    case FaultKind::RebootLate:
        f.atMs = 0;
        f.durationMs = 200 + below(70000);
        break;
    case FaultKind::RollBack:
    case FaultKind::NamesNothing:
    case FaultKind::StrayRecord:
        f.atMs = 0;
        break;
    case FaultKind::Garbage:
    case FaultKind::BadChecksum:
        f.value = 1 + below(1u << 30);  // the garbage's seed
        break;
    }
    return f;
}

// "product 4 locked device 3; unplug at 120 ms ...": the device and its faults.
std::string DescribeDevice(const UpdatedDevice& d) {
    std::string text =
        "product " + std::to_string(d.productId) + " " + ModeName(d.mode) + " device " + std::to_string(d.device);
    for (const Fault& f : d.faults) {
        text += "; " + std::string(KindName(f.kind)) + " at " + std::to_string(f.atMs) + " ms";
        if (f.durationMs) text += " for " + std::to_string(f.durationMs) + " ms";
        if (f.never) text += " (never back)";
        if (f.value) text += " value " + std::to_string(f.value);
        if (f.count) text += " count " + std::to_string(f.count);
    }
    return text;
}

}  // namespace

std::string Schedule::Describe() const {
    std::string text = "seed " + std::to_string(seed) + ": " + DescribeDevice(*this);
    for (const Companion& c : companions) {
        text += "; with product " + std::to_string(c.productId) + (c.inBootloader ? " in-bootloader" : " running") +
                " device " + std::to_string(c.device);
        if (c.plugAtMs) text += " plugged at " + std::to_string(c.plugAtMs) + " ms";
        if (c.unplugAtMs) text += " unplugged at " + std::to_string(c.unplugAtMs) + " ms";
        if (c.portUnknown) text += " port unknown";
    }
    for (const UpdatedDevice& d : alongside) text += "; updated alongside: " + DescribeDevice(d);
    return text;
}

Schedule DrawSchedule(uint64_t seed) {
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    Schedule s;
    s.seed = seed;
    s.productId = kProducts[below(static_cast<uint32_t>(kProductCount))].productId;
    s.mode = static_cast<DeviceMode>(below(4));
    if (s.mode == DeviceMode::VariantN && !HasVariantN(s.productId)) s.mode = DeviceMode::Plain;
    s.device = 1 + below(8);

    // The update's phases spread over about 20 s of device time; faults
    // land anywhere in it, a few beyond.
    const uint32_t faults = below(4);  // 0..3
    for (uint32_t i = 0; i < faults; ++i) s.faults.push_back(DrawFault(below));

    // The other devices come from a stream of their own, so that a seed's
    // device and faults are what they were before devices were added.
    std::mt19937_64 others(seed * 0xD1B54A32D192ED03ull + 7);
    auto otherBelow = [&](uint32_t n) { return static_cast<uint32_t>(others() % n); };
    const uint32_t companions = otherBelow(2) == 0 ? 0 : 1 + otherBelow(2);
    for (uint32_t i = 0; i < companions; ++i) {
        Companion c;
        c.productId =
            otherBelow(2) == 0 ? s.productId : kProducts[otherBelow(static_cast<uint32_t>(kProductCount))].productId;
        c.inBootloader = otherBelow(3) == 0;
        c.device = 1 + otherBelow(8);
        if (otherBelow(4) == 0) c.plugAtMs = 1 + otherBelow(25000);
        if (otherBelow(4) == 0) c.unplugAtMs = (c.plugAtMs ? c.plugAtMs : 0) + 1 + otherBelow(25000);
        // A device plugged in its bootloader while the update runs is not
        // in the list the user chose from: its own case, not drawn here.
        if (c.inBootloader) c.plugAtMs = 0;
        const bool twinBootloaders = c.inBootloader && c.productId == s.productId && s.mode == DeviceMode::InBootloader;
        bool secondWaiting = false;
        for (const Companion& other : s.companions)
            secondWaiting |= c.inBootloader && other.inBootloader && other.productId == c.productId;
        if (twinBootloaders || secondWaiting) c.inBootloader = false;
        s.companions.push_back(c);
    }

    // Faults added later come from streams of their own too, so that the
    // seeds found before them keep their schedules.
    std::mt19937_64 later(seed * 0x94D049BB133111EBull + 11);
    if (later() % 12 == 0 && s.faults.size() < 4) s.faults.push_back({FaultKind::NamesNothing});
    if (later() % 6 == 0 && s.faults.size() < 4) {
        Fault f{FaultKind::StrayRecord};
        f.value = static_cast<uint32_t>(later() % 1000);     // picks the record (see ApplyFaults)
        f.count = 1 + static_cast<uint32_t>(later() % 150);  // the write it follows
        s.faults.push_back(f);
    }

    // Whether a waiting device's port can be read: a stream of its own.
    std::mt19937_64 ports(seed * 0x2545F4914F6CDD1Dull + 17);
    for (Companion& c : s.companions) c.portUnknown = c.inBootloader && ports() % 3 == 0;

    // Devices updated side by side with the first: a stream of their own
    // too, and a minority of the schedules (each costs a whole update).
    std::mt19937_64 together(seed * 0xBF58476D1CE4E5B9ull + 13);
    auto togetherBelow = [&](uint32_t n) { return static_cast<uint32_t>(together() % n); };
    if (togetherBelow(10) != 0) return s;
    // Who waits in its bootloader when the list is made, by product.
    std::vector<uint16_t> waiting;
    if (s.mode == DeviceMode::InBootloader) waiting.push_back(s.productId);
    for (const Companion& c : s.companions)
        if (c.inBootloader) waiting.push_back(c.productId);
    const uint32_t alongside = 1 + togetherBelow(2);
    for (uint32_t i = 0; i < alongside; ++i) {
        UpdatedDevice d;
        // Half of them of the first device's product: two devices whose
        // bootloaders share one serial, each on its own port.
        d.productId = togetherBelow(2) == 0 ? s.productId
                                            : kProducts[togetherBelow(static_cast<uint32_t>(kProductCount))].productId;
        d.mode = static_cast<DeviceMode>(togetherBelow(4));
        if (d.mode == DeviceMode::VariantN && !HasVariantN(d.productId)) d.mode = DeviceMode::Plain;
        // Two of one product waiting in their bootloader enumerate alike.
        if (d.mode == DeviceMode::InBootloader &&
            std::find(waiting.begin(), waiting.end(), d.productId) != waiting.end())
            d.mode = DeviceMode::Plain;
        if (d.mode == DeviceMode::InBootloader) waiting.push_back(d.productId);
        d.device = 1 + togetherBelow(8);
        const uint32_t faults = togetherBelow(3);  // 0..2
        for (uint32_t k = 0; k < faults; ++k) d.faults.push_back(DrawFault(togetherBelow));
        s.alongside.push_back(d);
    }
    return s;
}

}  // namespace explore
