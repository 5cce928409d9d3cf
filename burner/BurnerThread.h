// The flash burner: programs one catalogue image into a device through the
// device's bootloader. Whoever starts it has handed the device's link over
// first (UpdateRunner: a running device was asked on its own link to restart
// into its bootloader; a device already there gave its link up). The burner
// opens its own full-sum link to the bootloader, waits for it to identify
// itself, streams the S-record text one line per frame and waits for the
// bootloader's verdict on each line. Progress and the final result reach the
// owner as EVT_BURN_PROGRESS and EVT_BURN_RESULT (id -1, the integer carries
// the value).
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/DeviceRecord.h"
#include "common/Protocol.h"
#include "link/BootFrameSink.h"
#include "link/LinkQueue.h"
#include "package/Catalogue.h"
#include "platform/Clock.h"
#include "platform/Win32Compat.h"

class CommunicationThread;

// Its results (the integer of EVT_BURN_RESULT) are kBurn... in common/Protocol.h.

class BurnerThread : public wxThread, public BootFrameSink {
public:
    // owner: receives the progress and result events (not owned; may be
    // null). deviceInBootloader: the device was found in its bootloader and
    // gave its link up; the burner lets it settle before opening it. image:
    // the catalogue entry to program. bootloaderId / bootloaderSerial: how
    // the device's class identifies itself and enumerates while in its
    // bootloader.
    BurnerThread(wxEvtHandler* owner, const DeviceRecord& record, bool deviceInBootloader, const CatalogueEntry* image,
                 const char* bootloaderId, const wchar_t* bootloaderSerial);
    ~BurnerThread() override;

    // Called on the boot link's thread for every full-sum frame; only
    // signals the event that the reply stands for.
    void MatchResponse(const uint8_t* payload, uint32_t n) override;

    // How far the stream is, for a reader on another thread that cannot
    // wait for the progress events (they arrive only as its loop runs):
    // the line frames sent so far and the last percentage posted.
    uint32_t LinesSent() const { return linesSent_.load(std::memory_order_relaxed); }
    int32_t PercentSent() const { return percentSent_.load(std::memory_order_relaxed); }

    // Asks a running burner to end and blocks, without processing events,
    // until its object is gone. The caller then drops its pointer.
    static void StopBurner(BurnerThread* burner);

protected:
    ExitCode Entry() override;

    // The line streaming on its own, for a driver that runs it step by step
    // on its own thread without starting the burner (the fuzzer and its
    // replay in the tests: fuzz/BurnerStepDriver.h). UseBootLink names the
    // link the line frames go out on and starts the stream from its
    // beginning; the caller clears it again (null) before the burner is
    // deleted, and the link stays the caller's.
    void UseBootLink(CommunicationThread* link) {
        bootLink_ = link;
        streamState_ = StreamState::Begin;
    }
    // 0: call again, otherwise the result.
    int StreamStep();
    // A line frame went out and its reply is awaited.
    bool AwaitingLineReply() const { return streamState_ == StreamState::AwaitReply; }
    // The payload of the last line frame built (prefix included).
    const uint8_t* LastLine() const { return line_; }
    uint32_t LastLineLength() const { return lineLength_; }
    // Characters of the image text read so far, and the last progress posted.
    uint32_t Consumed() const { return consumed_; }
    int32_t LastPercent() const { return lastPercent_; }

private:
    // Reaching the bootloader, one ConnectStep each.
    enum class ConnectState {
        Start,              // open the boot link (after a pause for a device found in its bootloader)
        WaitForBootloader,  // poll until the boot link is open (countdown_ polls left)
        Identify,           // send handshakes until it names itself (countdown_ handshakes left)
    };
    // Streaming the image, one StreamStep each.
    enum class StreamState {
        Begin,       // rewind to the image's first line
        SendLine,    // build the next line's frame and send it
        AwaitReply,  // wait for the bootloader's reply to the line sent
        Failed,      // error_ holds why
        Finished,    // the termination record was accepted
        Close,       // stop the boot link and return the result
    };

    // 0: call again, -1: bootloader identified, otherwise a result code.
    int ConnectStep();
    bool LineIsTermination() const;
    void Post(wxEventType type, int value);

    // First, so that it is destroyed last: the thread takes part in the
    // clock's run until its object is gone.
    platform::ActorTicket actor_;
    StreamState streamState_ = StreamState::Begin;
    ConnectState connectState_ = ConnectState::Start;
    uint32_t consumed_ = 0;  // characters of the image text read so far
    int32_t countdown_ = 0;  // polls or handshakes left (see ConnectState)
    bool deviceInBootloader_;
    int32_t lastPercent_ = 0;
    std::atomic<uint32_t> linesSent_{0};
    std::atomic<int32_t> percentSent_{0};
    LinkQueue queue_;  // handed to the boot link; nothing is posted to it
    platform::EventHandle okEvent_;
    platform::EventHandle errorEvent_;
    platform::EventHandle nextLineEvent_;
    platform::EventHandle identityEvent_;
    platform::EventHandle waitSet_[3];  // ok, error, next-line: the first signalled wins
    CommunicationThread* bootLink_ = nullptr;
    wxEvtHandler* owner_;
    const CatalogueEntry* image_;
    DeviceRecord record_;
    std::string bootloaderId_;
    uint32_t idLength_;
    std::wstring bootloaderSerial_;
    uint8_t line_[1024];
    uint32_t lineLength_ = 0;
    const char* cursor_ = nullptr;
    int32_t error_ = 0;

    // Lets StopBurner wait for the end of a detached thread.
    struct StopHandshake;
    std::shared_ptr<StopHandshake> stop_;
};
