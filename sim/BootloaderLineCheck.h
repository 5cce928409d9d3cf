// The checks a simulated bootloader makes on each S-record line before it
// would program it: record type, byte count, hex digits, checksum, the S0
// header first, data records of the class's address width at contiguous
// addresses, and the class's termination record.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class BootloaderLineCheck {
public:
    // dataType: '3' (32-bit addresses, closed by S7) or '2' (24-bit, S8).
    explicit BootloaderLineCheck(char dataType);

    // Forgets every line seen (a new transfer).
    void Reset();

    // Checks one record (its characters without the line end) and, when it
    // is valid, advances the transfer. Returns "" for a valid record,
    // otherwise what is wrong with it.
    std::string Check(const std::string& record);

    // The last valid record was the termination record.
    bool Terminated() const { return terminated_; }
    // The S0 header's data as text (empty before a header was seen).
    const std::string& HeaderText() const { return header_; }
    // Data bytes of the valid data records so far.
    uint64_t DataBytes() const { return dataBytes_; }

private:
    char dataType_;
    char endType_;
    bool headerSeen_ = false;
    bool terminated_ = false;
    bool haveNext_ = false;
    uint64_t nextAddress_ = 0;
    uint64_t dataBytes_ = 0;
    std::string header_;
};

// The running firmware name a header names: the file name without a
// trailing ".srec".
std::string FirmwareNameFromHeader(const std::string& header);

}  // namespace sim
