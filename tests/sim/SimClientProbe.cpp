// A minimal program of the device server's tests: it links the server's bus
// library (libmrq_hidsim_client.so) directly and does one thing with one
// device, printing what happened, one flushed line at a time.
//   list                    "<product id> <serial> <path>" per device
//   open-path PATH          "opened", or "failed <errno> <hid_error(NULL)>"
//   watch SERIAL            "opened", then "frame <payload hex>" per frame
//                           received, until the device is lost ("lost <hid_error>")
//   send SERIAL HEX         writes one payload-sum frame, prints "sent"
//   send-until-lost SERIAL HEX   the same, then reads until the device is
//                           lost: "lost <hid_error>" (exit 4 if not within 10 s)
#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "link/Frame.h"

namespace {

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text);
    return out;
}

std::string Hex(const uint8_t* data, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

hid_device* OpenBySerial(const std::string& serial) {
    hid_device_info* list = hid_enumerate(0, 0);
    std::string path;
    for (hid_device_info* d = list; d; d = d->next)
        if (d->serial_number && Narrow(d->serial_number) == serial && path.empty()) path = d->path;
    hid_free_enumeration(list);
    hid_device* device = path.empty() ? nullptr : hid_open_path(path.c_str());
    if (!device) Line("failed " + Narrow(hid_error(nullptr)));
    return device;
}

void PrintFrame(void*, const uint8_t* payload, uint32_t n) { Line("frame " + Hex(payload, n)); }

uint32_t NowMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Reads until the device is lost or `timeoutMs` passes (< 0: no bound).
bool ReadUntilLost(hid_device* device, int timeoutMs) {
    FrameDecoder decoder(PrintFrame, PrintFrame, nullptr);
    const uint32_t start = NowMs();
    uint8_t report[64];
    while (timeoutMs < 0 || NowMs() - start < static_cast<uint32_t>(timeoutMs)) {
        const int n = hid_read_timeout(device, report, sizeof(report), 100);
        if (n < 0) {
            Line("lost " + Narrow(hid_error(device)));
            return true;
        }
        for (int i = 0; i < n; ++i)
            if (!decoder.Feed(report[i], NowMs())) break;
    }
    return false;
}

bool SendFrame(hid_device* device, const std::string& hex) {
    std::vector<uint8_t> payload;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) payload.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    uint8_t* frame = EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), PayloadSum);
    const size_t frameLength = payload.size() + 4;
    bool written = true;
    for (size_t i = 0; i < ReportCount(frameLength) && written; ++i) {
        uint8_t report[kReportSize];
        PackReport(frame, frameLength, i, report);
        written = hid_write(device, report, sizeof(report)) == static_cast<int>(sizeof(report));
    }
    delete[] frame;
    Line(written ? "sent" : "failed " + Narrow(hid_error(device)));
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) {
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next)
            Line(std::to_string(d->product_id) + " " + Narrow(d->serial_number) + " " + d->path);
        hid_free_enumeration(list);
        return 0;
    }
    if (command == "open-path" && argc == 3) {
        errno = 0;
        hid_device* device = hid_open_path(argv[2]);
        if (!device) {
            Line("failed " + std::to_string(errno) + " " + Narrow(hid_error(nullptr)));
            return 1;
        }
        Line("opened");
        hid_close(device);
        return 0;
    }
    if (command == "watch" && argc == 3) {
        hid_device* device = OpenBySerial(argv[2]);
        if (!device) return 1;
        Line("opened");
        ReadUntilLost(device, -1);
        hid_close(device);
        return 3;
    }
    if ((command == "send" || command == "send-until-lost") && argc == 4) {
        hid_device* device = OpenBySerial(argv[2]);
        if (!device) return 1;
        if (!SendFrame(device, argv[3])) return 1;
        const bool lost = command == "send" || ReadUntilLost(device, 10000);
        hid_close(device);
        return lost ? 0 : 4;
    }
    std::fprintf(stderr, "usage: %s list | open-path PATH | watch SERIAL | send[-until-lost] SERIAL HEX\n", argv[0]);
    return 2;
}
