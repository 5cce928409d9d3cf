#include "bench/TransferBench.h"

#include <wx/event.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <hidapi.h>

#include "link/Frame.h"
#include "link/LinkEvents.h"
#include "package/Catalogue.h"
#include "sim/BootloaderDevice.h"
#include "sim/SimBus.h"
#include "burner/BurnerThread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Stands in for the update dialog: takes the burner's result on the
// posting thread, so no event loop is needed.
class ResultSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        auto* command = dynamic_cast<LinkEvent*>(event);
        if (command && command->GetEventType() == EVT_BURN_RESULT) {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = command->GetInt();
            at_ = Clock::now();
            done_ = true;
            changed_.notify_all();
        } else if (command &&
                   (command->GetEventType() == EVT_LINK_FRAME || command->GetEventType() == EVT_LINK_BOOT_FRAME)) {
            delete[] static_cast<uint8_t*>(command->GetClientData());
        }
        delete event;
    }
    bool Wait(int& result, Clock::time_point& at, long timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_; })) return false;
        result = result_;
        at = at_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int result_ = 0;
    Clock::time_point at_;
};

const CatalogueEntry* LargestImage() {
    const CatalogueEntry* largest = &firmwareCatalogue[0];
    for (const CatalogueEntry& entry : firmwareCatalogue)
        if (entry.textLength > largest->textLength) largest = &entry;
    return largest;
}

// The product whose bootloader takes the image's family ("QF1..", "QF3..").
uint16_t ProductForImage(const CatalogueEntry& image) {
    switch (image.name[2]) {
    case '3':
        return 7;
    case '4':
        return 8;
    case '5':
        return 11;
    default:
        return 4;
    }
}

// HID reports each line frame needs: prefix 0xFC "FW_SRE", the line with its
// line feed stored as a carriage return, 4 bytes of framing.
std::vector<uint32_t> ReportsPerLine(const CatalogueEntry& image) {
    std::vector<uint32_t> reports;
    uint32_t lineLength = 0;
    for (uint32_t i = 0; i < image.textLength; ++i) {
        ++lineLength;
        if (image.text[i] == '\n') {
            const uint32_t frame = 7 + lineLength + 4;
            reports.push_back(static_cast<uint32_t>(ReportCount(frame)));
            lineLength = 0;
        }
    }
    return reports;
}

struct TransferResult {
    bool ok = false;
    double totalMs = 0;    // burner start to its result
    double connectMs = 0;  // burner start to the first line at the bootloader
    double streamMs = 0;   // first line to last line at the bootloader
    uint32_t lines = 0;
};

TransferResult RunOne(const CatalogueEntry* image, uint32_t frameUs) {
    TransferResult out;
    sim::Bus::Instance().Reset();
    const uint16_t productId = ProductForImage(*image);
    auto bootloader = std::make_shared<sim::BootloaderDevice>(productId, L"Bootloader");
    bootloader->SetReportPacing(frameUs);
    sim::Bus::Instance().Plug(bootloader);

    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = productId;
    ResultSink sink;
    // The device already restarted into its bootloader and its own link is
    // gone: the burner opens the bootloader at once.
    const auto& identity = bootloader->Identity();
    const auto start = Clock::now();
    auto* burner = new BurnerThread(&sink, record, false, image, identity.id.c_str(), identity.serial.c_str());
    if (burner->Run() != wxTHREAD_NO_ERROR) {
        delete burner;
        return out;
    }
    int result = 0;
    Clock::time_point end;
    const bool finished = sink.Wait(result, end, 15 * 60 * 1000);
    BurnerThread::StopBurner(burner);
    if (!finished) return out;

    // Line frames as the bootloader received them (time of their last byte).
    std::vector<Clock::time_point> lineTimes;
    for (const auto& frame : bootloader->ReceivedFrames())
        if (frame.payload.size() > 7 && std::memcmp(frame.payload.data(),
                                                    "\xFC"
                                                    "FW_SRE",
                                                    7) == 0)
            lineTimes.push_back(frame.at);
    const auto transfer = bootloader->GetTransfer();
    out.ok = result == kBurnSucceeded && transfer.finished && transfer.invalidLines == 0 && lineTimes.size() >= 2;
    out.lines = static_cast<uint32_t>(lineTimes.size());
    out.totalMs = Ms(end - start).count();
    if (!lineTimes.empty()) {
        out.connectMs = Ms(lineTimes.front() - start).count();
        out.streamMs = Ms(lineTimes.back() - lineTimes.front()).count();
    }
    return out;
}

// The same lines through hidapi with nothing of the tool in between: write
// a line frame's reports, wait for the reply report, go on. What the bus
// model costs on this machine (its timed waits overshoot a little).
double BareHostStreamMs(const CatalogueEntry* image, uint32_t frameUs) {
    sim::Bus::Instance().Reset();
    const uint16_t productId = ProductForImage(*image);
    auto bootloader = std::make_shared<sim::BootloaderDevice>(productId, L"Bootloader");
    bootloader->SetReportPacing(frameUs);
    sim::Bus::Instance().Plug(bootloader);
    hid_device* handle = hid_open(DEVICE_VENDOR_ID, productId, bootloader->Identity().serial.c_str());
    if (!handle) return -1;
    std::vector<uint8_t> payload = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};
    uint8_t report[kReportSize];
    bool ok = true;
    for (uint32_t i = 0; i < image->textLength && ok; ++i) {
        const char c = image->text[i];
        payload.push_back(static_cast<uint8_t>(c == '\n' ? '\r' : c));
        if (c != '\n') continue;
        uint8_t* frame = EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), FullSum);
        const size_t length = payload.size() + 4;
        for (size_t r = 0; r < ReportCount(length); ++r) {
            PackReport(frame, length, r, report);
            hid_write(handle, report, sizeof report);
        }
        delete[] frame;
        payload.resize(7);
        ok = hid_read_timeout(handle, report, sizeof report, 1500) > 0;
    }
    hid_close(handle);
    std::vector<Clock::time_point> lineTimes;
    for (const auto& frame : bootloader->ReceivedFrames())
        if (frame.payload.size() > 7 && std::memcmp(frame.payload.data(),
                                                    "\xFC"
                                                    "FW_SRE",
                                                    7) == 0)
            lineTimes.push_back(frame.at);
    sim::Bus::Instance().Reset();
    if (!ok || lineTimes.size() < 2) return -1;
    return Ms(lineTimes.back() - lineTimes.front()).count();
}

// The median run by stream time.
TransferResult Median(std::vector<TransferResult> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const TransferResult& a, const TransferResult& b) { return a.streamMs < b.streamMs; });
    return runs[runs.size() / 2];
}

}  // namespace

bool RunTransferBench(BenchTable& table, int repeats) {
    const CatalogueEntry* image = LargestImage();
    const std::vector<uint32_t> reports = ReportsPerLine(*image);
    const uint32_t lines = static_cast<uint32_t>(reports.size());
    uint64_t totalReports = 0;
    for (uint32_t r : reports) totalReports += r;
    std::fprintf(stderr, "transfer: image %.16s, %u bytes, %u lines, %llu reports\n", image->name, image->textLength,
                 lines, static_cast<unsigned long long>(totalReports));

    // The burner's own waits before the first line (none of them depend on
    // the device): the boot link's 700 ms settle delay (the first 100 ms
    // pause after starting the link runs inside it, and IsLinkOpen waits for
    // it under the link lock), a 100 ms pause, the 1 ms look for the
    // identity, the handshake's 200 ms sleep and one more 100 ms pause.
    const double connectFloorMs = 700 + 100 + 1 + 200 + 100;

    std::vector<TransferResult> instant;
    for (int i = 0; i < repeats; ++i) {
        instant.push_back(RunOne(image, 0));
        std::fprintf(stderr, "transfer (answers at once) run %d: %s, total %.0f ms, connect %.0f ms, stream %.0f ms\n",
                     i + 1, instant.back().ok ? "ok" : "FAILED", instant.back().totalMs, instant.back().connectMs,
                     instant.back().streamMs);
        if (!instant.back().ok) return false;
    }
    const TransferResult fast = Median(instant);

    const double bareMs = BareHostStreamMs(image, 1000);
    std::fprintf(stderr, "transfer (USB full-speed model, bare hidapi loop): stream %.0f ms\n", bareMs);
    const TransferResult paced = RunOne(image, 1000);
    std::fprintf(stderr, "transfer (USB full-speed model): %s, total %.0f ms, connect %.0f ms, stream %.0f ms\n",
                 paced.ok ? "ok" : "FAILED", paced.totalMs, paced.connectMs, paced.streamMs);
    if (!paced.ok) return false;

    // The model's minimum between the first and the last line's arrival:
    // for every later line, the reply to the line before it (one IN frame)
    // and its own reports (one OUT frame each).
    double modelStreamMs = 0;
    for (uint32_t i = 1; i < lines; ++i) modelStreamMs += reports[i] + 1;
    const double modelPerLineMs = modelStreamMs / (lines - 1);

    const std::string image16(image->name, strnlen(image->name, 16));
    const double fastPerLine = fast.streamMs / (fast.lines - 1);
    table.Add(
        {"Transfer",
         "largest image (" + image16 + ", " + std::to_string(lines) + " lines), bootloader answers at once: total",
         fast.totalMs, connectFloorMs + 0.0, "ms",
         "burner's connect waits: settle 700, pauses 2 x 100, identity look 1, handshake sleep 200; streaming adds 0"});
    table.Add({"Transfer", "same: connect and identify (start to first line)", fast.connectMs, connectFloorMs, "ms",
               "as above"});
    table.Add({"Transfer", "same: host time per line (median of " + std::to_string(repeats) + " runs)", fastPerLine,
               modelPerLineMs, "ms", "USB full-speed minimum per line (reports + reply, 1 ms frames)"});
    table.Add({"Transfer", "USB full-speed model: streaming, " + std::to_string(lines) + " lines", paced.streamMs,
               modelStreamMs, "ms", "one report per 1 ms frame each way: sum of (reports + 1 reply) per line"});
    if (bareMs > 0)
        table.Add({"Transfer", "USB full-speed model: same lines by a bare hidapi loop (no tool)", bareMs,
                   modelStreamMs, "ms", "as above; shows what the model's own timed waits cost here"});
    table.Add({"Transfer", "USB full-speed model: total", paced.totalMs, connectFloorMs + modelStreamMs, "ms",
               "connect waits + streaming minimum"});
    return true;
}
