#include "burner/BurnerThread.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "platform/ThreadExitSignal.h"

namespace {

using protocol::kBootHandshake;
using protocol::kBootLinePrefix;

constexpr uint32_t kLineBufferLimit = 1023;   // bytes the line buffer may hold
constexpr uint32_t kFramePayloadLimit = 255;  // a frame's length is one byte
constexpr int32_t kConnectPolls = 500;        // about 50 s at 100 ms
constexpr int32_t kHandshakes = 1000;         // 1001 handshakes, about 5 min
constexpr uint32_t kLineReplyWaitMs = 1500;

bool StartsWith(const uint8_t* payload, uint32_t n, const char* text, uint32_t length) {
    return n >= length && std::memcmp(payload, text, length) == 0;
}

// A reply given as its text constant.
template <size_t N>
bool IsReply(const uint8_t* payload, uint32_t n, const char (&reply)[N]) {
    return StartsWith(payload, n, reply, N - 1);
}

}  // namespace

// StopBurner cannot wait for a detached thread through wxThread: it learns
// from `exit` that the object is gone. The thread in turn does not end
// before Delete() has returned, because Delete() still uses the object
// after asking it to stop.
struct BurnerThread::StopHandshake {
    std::mutex mutex;
    std::condition_variable changed;
    bool deleteReturned = false;
    platform::ThreadExitSignal exit;
};

BurnerThread::BurnerThread(wxEvtHandler* owner, const DeviceRecord& record, bool deviceInBootloader,
                           const CatalogueEntry* image, const char* bootloaderId, const wchar_t* bootloaderSerial)
    : wxThread(wxTHREAD_DETACHED),
      deviceInBootloader_(deviceInBootloader),
      okEvent_(platform::CreateEvent()),
      errorEvent_(platform::CreateEvent()),
      nextLineEvent_(platform::CreateEvent()),
      identityEvent_(platform::CreateEvent()),
      waitSet_{okEvent_, errorEvent_, nextLineEvent_},
      owner_(owner),
      image_(image),
      record_(record),
      bootloaderId_(bootloaderId ? bootloaderId : ""),
      idLength_(static_cast<uint32_t>(bootloaderId_.size())),
      bootloaderSerial_(bootloaderSerial ? bootloaderSerial : L""),
      line_{},
      stop_(std::make_shared<StopHandshake>()) {}

BurnerThread::~BurnerThread() {
    if (bootLink_) {
        CommunicationThread::StopThread(bootLink_);
        bootLink_ = nullptr;
    }
    platform::CloseEvent(okEvent_);
    platform::CloseEvent(errorEvent_);
    platform::CloseEvent(nextLineEvent_);
    platform::CloseEvent(identityEvent_);
    // Last: StopBurner returns once this is marked, and the object is gone.
    stop_->exit.MarkGone();
}

void BurnerThread::StopBurner(BurnerThread* burner) {
    if (!burner) return;
    std::shared_ptr<StopHandshake> stop = burner->stop_;
    burner->Delete();
    {
        std::lock_guard<std::mutex> lock(stop->mutex);
        stop->deleteReturned = true;
    }
    stop->changed.notify_all();
    stop->exit.Wait();
}

void BurnerThread::MatchResponse(const uint8_t* payload, uint32_t n) {
    if (!payload) return;
    if (IsReply(payload, n, protocol::kBootReplyNextLine))
        platform::SetEvent(nextLineEvent_);
    else if (IsReply(payload, n, protocol::kBootReplyOk))
        platform::SetEvent(okEvent_);
    else if (IsReply(payload, n, protocol::kBootReplyError))
        platform::SetEvent(errorEvent_);
    else if (IsReply(payload, n, protocol::kBootReplySendNo))
        platform::SetEvent(okEvent_);
    else if (idLength_ > 0 && StartsWith(payload, n, bootloaderId_.data(), idLength_))
        platform::SetEvent(identityEvent_);
}

wxThread::ExitCode BurnerThread::Entry() {
    actor_.Enter();
    int result = kBurnNotFinished;
    bool stopped = false;
    while (!(stopped = TestDestroy())) {
        result = ConnectStep();
        if (result != kBurnNotFinished) break;
        platform::Sleep(100);
    }
    if (!stopped && result == kBurnSucceeded) {
        while (!(stopped = TestDestroy())) {
            result = StreamStep();
            if (result != kBurnNotFinished) break;
        }
    }
    if (!stopped) {
        Post(EVT_BURN_RESULT, result);
        while (!TestDestroy()) platform::Sleep(100);
    }
    // Delete() touches the object after asking it to stop; do not let the
    // object go before it has returned (bounded, should someone other than
    // StopBurner delete the thread).
    std::unique_lock<std::mutex> lock(stop_->mutex);
    platform::TheClock().WaitUntil(lock, stop_->changed, platform::DeadlineAfterMs(2000),
                                   [&] { return stop_->deleteReturned; });
    return 0;
}

int BurnerThread::ConnectStep() {
    switch (connectState_) {
    case ConnectState::Start: {
        // The device's own link was stopped just before: give the device a
        // moment before the boot link opens it.
        if (deviceInBootloader_) platform::Sleep(500);
        if (!bootLink_) {
            DeviceRecord bootRecord;
            std::memset(&bootRecord, 0, sizeof bootRecord);
            bootRecord.vendorId = DEVICE_VENDOR_ID;
            bootRecord.productId = record_.productId;
            const size_t capacity = sizeof bootRecord.serial / sizeof bootRecord.serial[0];
            bootloaderSerial_.copy(bootRecord.serial, capacity - 1);
            // The bootloader comes up on the port of the device that
            // restarted into it; one on another port is another device's.
            std::memcpy(bootRecord.usbPort, record_.usbPort, sizeof bootRecord.usbPort);
            auto* link = new CommunicationThread(this, owner_, &queue_, bootRecord, FullSum);
            if (link->Create() != wxTHREAD_NO_ERROR) {
                delete link;
                return kBurnNotFinished;
            }
            if (link->Run() != wxTHREAD_NO_ERROR) {
                delete link;
                return kBurnNotFinished;
            }
            bootLink_ = link;
        }
        countdown_ = kConnectPolls;
        connectState_ = ConnectState::WaitForBootloader;
        return kBurnNotFinished;
    }
    case ConnectState::WaitForBootloader:
        if (bootLink_->IsLinkOpen()) {
            countdown_ = kHandshakes;
            connectState_ = ConnectState::Identify;
            return kBurnNotFinished;
        }
        if (countdown_ == 0) {
            connectState_ = ConnectState::Start;
            return kBurnNoBootloader;
        }
        --countdown_;
        return kBurnNotFinished;
    case ConnectState::Identify:
        if (!bootLink_->IsLinkOpen()) {
            // The bootloader left the bus while identifying: wait for it as
            // for one that has not appeared yet, not for ever.
            countdown_ = kConnectPolls;
            connectState_ = ConnectState::WaitForBootloader;
            return kBurnNotFinished;
        }
        if (platform::WaitForSingleObject(identityEvent_, 1) == platform::WAIT_OBJECT_0) {
            streamState_ = StreamState::Begin;
            connectState_ = ConnectState::Start;
            return kBurnSucceeded;
        }
        bootLink_->SendFrameNow(kBootHandshake, sizeof kBootHandshake);
        platform::Sleep(200);
        if (countdown_ == 0) return kBurnNoIdentity;
        --countdown_;
        return kBurnNotFinished;
    }
    return kBurnNotFinished;  // not reached: every state returns above
}

int BurnerThread::StreamStep() {
    switch (streamState_) {
    case StreamState::Begin:
        consumed_ = 0;
        lastPercent_ = 0;
        linesSent_ = 0;
        percentSent_ = 0;
        cursor_ = image_ ? image_->text : nullptr;
        platform::ResetEvent(okEvent_);
        platform::ResetEvent(errorEvent_);
        platform::ResetEvent(nextLineEvent_);
        streamState_ = StreamState::SendLine;
        [[fallthrough]];
    case StreamState::SendLine: {
        const uint32_t textLength = (image_ && image_->text) ? image_->textLength : 0;
        std::memcpy(line_, kBootLinePrefix, sizeof kBootLinePrefix);
        lineLength_ = sizeof kBootLinePrefix;
        bool complete = false;
        while (consumed_ < textLength) {
            if (lineLength_ + 1 > kLineBufferLimit) {
                error_ = kBurnLineTooLong;
                streamState_ = StreamState::Failed;
                return kBurnNotFinished;
            }
            const char c = *cursor_++;
            ++consumed_;
            if (c == '\n') {
                line_[lineLength_++] = '\r';
                complete = true;
                break;
            }
            line_[lineLength_++] = static_cast<uint8_t>(c);
        }
        if (!complete) {
            // Text used up (or a last line without its line feed) and no
            // termination record accepted: nothing is sent from here on.
            error_ = kBurnImageEnded;
            streamState_ = StreamState::Failed;
            return kBurnNotFinished;
        }
        if (lineLength_ > kFramePayloadLimit) {
            // One frame cannot carry it; a cut length would send garbage.
            error_ = kBurnLineTooLong;
            streamState_ = StreamState::Failed;
            return kBurnNotFinished;
        }
        const int32_t percent = static_cast<int32_t>(uint64_t{consumed_} * 100 / textLength);
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            percentSent_.store(percent, std::memory_order_relaxed);
            Post(EVT_BURN_PROGRESS, percent);
        }
        bootLink_->SendFrameNow(line_, lineLength_);
        linesSent_.fetch_add(1, std::memory_order_relaxed);
        streamState_ = StreamState::AwaitReply;
        return kBurnNotFinished;
    }
    case StreamState::AwaitReply:
        switch (platform::WaitForMultipleObjects(3, waitSet_, kLineReplyWaitMs)) {
        case platform::WAIT_OBJECT_0:  // ok
            if (LineIsTermination()) {
                error_ = 0;
                streamState_ = StreamState::Finished;
            } else {
                streamState_ = StreamState::SendLine;
            }
            break;
        case platform::WAIT_OBJECT_0 + 1:  // error
            error_ = kBurnNoBootloader;
            streamState_ = StreamState::Failed;
            break;
        case platform::WAIT_OBJECT_0 + 2:  // next line
            streamState_ = StreamState::SendLine;
            break;
        case platform::WAIT_TIMEOUT:
            error_ = kBurnLineTimeout;
            streamState_ = StreamState::Failed;
            break;
        default:  // the wait failed: wait again on the next call
            break;
        }
        return kBurnNotFinished;
    case StreamState::Failed:
    case StreamState::Finished:
        streamState_ = StreamState::Close;
        return kBurnNotFinished;
    case StreamState::Close:
        if (bootLink_) {
            CommunicationThread::StopThread(bootLink_);
            bootLink_ = nullptr;
        }
        return error_ != 0 ? error_ : kBurnSucceeded;
    }
    return kBurnNotFinished;  // not reached: every state returns above
}

bool BurnerThread::LineIsTermination() const {
    const uint32_t s = sizeof kBootLinePrefix;
    if (lineLength_ < s + 2 || line_[s] != 'S') return false;
    const uint8_t type = line_[s + 1];
    return type == '7' || type == '8' || type == '9';
}

void BurnerThread::Post(wxEventType type, int value) {
    if (!owner_) return;
    LinkEvent event(type, -1);
    event.SetInt(value);
    owner_->AddPendingEvent(event);
}
