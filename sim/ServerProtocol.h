// The messages between the device server (mrq_simd) and the bus library
// preloaded in each program (libmrq_hidsim_client.so). They travel over
// Unix sequenced-packet sockets, one message a packet, so a message is never
// split or merged; each starts with its type byte.
//
// A connection begins as a bus connection: it may list the devices, ask how
// many handles are open, or open a device. A successful open makes it the
// handle's request connection (writes and their results, in order) and
// hands the program, with the reply, the other end of a second socket on
// which the server pushes the device's input reports and, once, the loss of
// the device. The handle lives as long as the request connection: a program
// that closes it, or dies, closes the handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::server {

// The longest message either side sends or accepts; longer packets are
// refused whole.
constexpr size_t kMaxMessage = 64 * 1024;

enum class MessageType : uint8_t {
    // Program to server, on a bus connection.
    Enumerate = 1,  // u16 vendor id, u16 product id          -> DeviceList
    OpenPath = 2,   // text path                              -> Opened (+ input socket) | OpenFailed
    OpenMatch = 3,  // u16 vid, u16 pid, u8 has serial, wide serial -> Opened | OpenFailed
    Status = 4,     //                                        -> StatusReply
    // Program to server, on a handle's request connection.
    Write = 5,  // bytes: the report as given to hid_write    -> WriteResult
    // Server to program.
    DeviceList = 20,   // u32 count, then per device: text path, u16 vid, u16 pid,
                       // u8 has serial, wide serial, u8 has product, wide product,
                       // text USB port ("" when the device has none)
    Opened = 21,       // u16 product id, wide serial, wide product
    OpenFailed = 22,   // i32 errno, wide hid_error(NULL) text
    StatusReply = 23,  // u32 open handles
    WriteResult = 24,  // i32 hid_write's result, wide hid_error text ("" when it did not fail)
    // Server to program, on a handle's input socket.
    Report = 30,  // bytes: one input report
    Lost = 31,    // wide hid_error text: the device left the bus
};

struct DeviceEntry {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool hasSerial = false;
    std::wstring serial;
    bool hasProduct = false;
    std::wstring product;
    std::string usbPort;  // where the device is plugged in ("1-2.3")
};

// Builds a message field by field (integers little-endian; texts and byte
// strings as a u32 count and their units; wide characters as u32).
class MessageWriter {
public:
    explicit MessageWriter(MessageType type) { bytes_.push_back(static_cast<uint8_t>(type)); }
    MessageWriter& U8(uint8_t v);
    MessageWriter& U16(uint16_t v);
    MessageWriter& U32(uint32_t v);
    MessageWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    MessageWriter& Text(const std::string& s);
    MessageWriter& Wide(const std::wstring& s);
    MessageWriter& Bytes(const uint8_t* data, size_t length);
    const std::vector<uint8_t>& Message() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads a received message field by field. Every read checks the bounds:
// once a field does not fit, Ok() is false and every later read yields zero
// or empty values.
class MessageReader {
public:
    explicit MessageReader(const std::vector<uint8_t>& message) : message_(message), at_(message.empty() ? 0 : 1) {
        ok_ = !message.empty();
    }
    MessageType Type() const { return message_.empty() ? MessageType{0} : MessageType{message_[0]}; }
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    std::string Text();
    std::wstring Wide();
    std::vector<uint8_t> Bytes();
    // True while every read fit; AtEnd: and nothing is left over.
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == message_.size(); }

private:
    bool Take(size_t n);
    const std::vector<uint8_t>& message_;
    size_t at_;
    bool ok_;
};

void WriteDeviceEntry(MessageWriter& writer, const DeviceEntry& entry);
DeviceEntry ReadDeviceEntry(MessageReader& reader);

}  // namespace sim::server
