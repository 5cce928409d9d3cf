#include "link/CommunicationThread.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "common/Protocol.h"
#include "link/LinkEvents.h"
#include "link/DevicePort.h"
#include "link/LinkLock.h"

namespace {

constexpr int kReadTimeoutMs = 10;
constexpr uint32_t kReconnectPauseMs = 100;
constexpr uint32_t kSettleDelayMs = 700;  // the device needs this after an open
constexpr int32_t kAckDeadlineSeconds = 2;
constexpr uint32_t kMaxRetries = 3;
constexpr uint32_t kAckWaitMs = 1000;
using protocol::kAcknowledgement;
constexpr uint32_t kMaxPayload = 255;  // the frame's length byte

// hidapi's hidraw back end answers "Success" when the last call on the handle
// did not fail; any other text means the device is gone. Only the link
// thread calls it, on its read handle.
bool HandleFailed(hid_device* handle) {
    const wchar_t* message = hid_error(handle);
    return message && std::wcscmp(message, L"Success") != 0;
}

using TransmitGuard = std::lock_guard<platform::ActorMutex>;
using HandlesGuard = std::lock_guard<platform::ActorMutex>;

// Whole seconds, as the acknowledgement deadline counts them.
int32_t NowSeconds() { return static_cast<int32_t>(platform::NowUs() / 1000000); }

}  // namespace

CommunicationThread::CommunicationThread(wxEvtHandler* owner, LinkQueue* queue, const DeviceRecord& record,
                                         ChecksumMode mode)
    : CommunicationThread(owner, nullptr, nullptr, nullptr, queue, record, mode) {}

CommunicationThread::CommunicationThread(FrameCallback callback, void* callbackContext, LinkQueue* queue,
                                         const DeviceRecord& record, ChecksumMode mode)
    : CommunicationThread(nullptr, callback, callbackContext, nullptr, queue, record, mode) {}

CommunicationThread::CommunicationThread(BootFrameSink* burner, wxEvtHandler* owner, LinkQueue* queue,
                                         const DeviceRecord& record, ChecksumMode mode)
    : CommunicationThread(owner, nullptr, nullptr, burner, queue, record, mode) {}

CommunicationThread::CommunicationThread(wxEvtHandler* owner, FrameCallback callback, void* callbackContext,
                                         BootFrameSink* burner, LinkQueue* queue, const DeviceRecord& record,
                                         ChecksumMode mode)
    : wxThread(wxTHREAD_DETACHED),
      owner_(owner),
      record_(record),
      queue_(queue),
      mode_(mode),
      decoder_(&CommunicationThread::OnPayloadSumFrame, &CommunicationThread::OnFullSumFrame, this),
      ackEvent_(platform::CreateEvent()),
      burner_(burner),
      callback_(callback),
      callbackContext_(callbackContext),
      exitSignal_(std::make_shared<platform::ThreadExitSignal>()) {
    // hid_open needs a terminated serial number whatever the record held.
    record_.serial[sizeof(record_.serial) / sizeof(record_.serial[0]) - 1] = L'\0';
    record_.usbPort[sizeof(record_.usbPort) - 1] = '\0';
}

CommunicationThread::~CommunicationThread() {
    {
        LinkLockGuard lock(g_linkLock);
        g_linkActive = false;
    }
    platform::CloseEvent(ackEvent_);
    // Last: StopThread returns once this is set, and the object is gone.
    exitSignal_->MarkGone();
}

// ---- the connection loop -----------------------------------------------------

wxThread::ExitCode CommunicationThread::Entry() {
    actor_.Enter();
    {
        LinkLockGuard lock(g_linkLock);
        g_linkActive = true;
    }
    {
        HandlesGuard handles(handlesLock_);
        TransmitGuard transmit(transmitLock_);
        CloseHandles();
        clearToSend_ = false;
    }

    while (!TestDestroy()) {
        bool read = false;
        if (!readHandle_)
            TryOpen();
        else if (HandleFailed(readHandle_))
            DropLostHandle();
        else
            read = Service();
        TransmitPass(read);
    }

    if (readHandle_) {
        HandlesGuard handles(handlesLock_);
        TransmitGuard transmit(transmitLock_);
        CloseHandles();
        clearToSend_ = false;
    }
    return nullptr;
}

void CommunicationThread::TransmitPass(bool read) {
    // An idle link has nothing to frame, drop or write, and passes without
    // the lock. An entry that another thread frames meanwhile is pumped by
    // the next pass, as one posted during this read would be.
    if (!anyPending_.load(std::memory_order_acquire) && !(queue_ && queue_->AnyPosted()) &&
        !anyAbandoned_.load(std::memory_order_acquire))
        return;
    TransmitGuard transmit(transmitLock_);
    // The entry posted while this pass read is framed before the pump,
    // so that a command for an idle link goes out in this pass rather
    // than after one more read time-out. The pump still writes at most
    // one report per pass.
    TakeQueueEntry();
    // Every pass, connected or not, so that a frame its sender gave up on
    // neither goes out again nor holds back the frames behind it.
    DropAbandonedFrames();
    if (read) Pump();
}

void CommunicationThread::TransmitPosted() {
    std::unique_lock<platform::ActorMutex> transmit(transmitLock_, std::try_to_lock);
    // The link thread is in its pass and takes the entry itself.
    if (!transmit.owns_lock()) return;
    if (!writeHandle_ || !clearToSend_ || pending_ || anyAbandoned_.load(std::memory_order_acquire)) return;
    TakeQueueEntry();
    // One report, as a pass writes: the rest of a longer frame follows one
    // report a pass, from the link thread.
    Pump();
}

void CommunicationThread::OnExit() {
    {
        TransmitGuard transmit(transmitLock_);
        // Nothing goes out any more, from another thread either.
        clearToSend_ = false;
        FreePending();
        // Entries posted but not yet framed belong to the link as well.
        DrainQueue();
    }
    if (readHandle_) {
        HandlesGuard handles(handlesLock_);
        TransmitGuard transmit(transmitLock_);
        CloseHandles();
    }
}

void CommunicationThread::TryOpen() {
    bool opened = false;
    {
        // The settle delay is spent holding this link's handles, so that
        // nothing is written to the device while it starts up; other links
        // go on.
        HandlesGuard handles(handlesLock_);
        hid_device* reader = nullptr;
        hid_device* writer = nullptr;
        {
            // hidapi's opens and closes, one at a time in the process.
            LinkLockGuard lock(g_linkLock);
            // Two handles of the same node, each receiving every report: one
            // the link thread reads, one the writers share (see the header).
            if (record_.usbPort[0] == '\0') {
                reader = hid_open(record_.vendorId, record_.productId, record_.serial);
                writer = reader ? hid_open(record_.vendorId, record_.productId, record_.serial) : nullptr;
            } else {
                // Known by its port: only the node there is this device.
                const std::string path =
                    PathOnPort(record_.vendorId, record_.productId, record_.serial, record_.usbPort);
                reader = path.empty() ? nullptr : hid_open_path(path.c_str());
                writer = reader ? hid_open_path(path.c_str()) : nullptr;
            }
            if (reader && !writer) {  // the device left between the two opens
                hid_close(reader);
                reader = nullptr;
            }
        }
        {
            TransmitGuard transmit(transmitLock_);
            std::lock_guard<platform::ActorMutex> write(writeLock_);
            readHandle_ = reader;
            writeHandle_ = writer;
        }
        if (readHandle_) {
            platform::Sleep(kSettleDelayMs);
            TransmitGuard transmit(transmitLock_);
            clearToSend_ = true;
            opened = true;
            // A frame cut off by the loss of the device never completes; its
            // bytes must not swallow the first frame of the new connection.
            decoder_.Reset();
        }
    }
    if (opened)
        Post(EVT_LINK_CONNECTED, 0, nullptr);
    else
        platform::Sleep(kReconnectPauseMs);
}

void CommunicationThread::DropLostHandle() {
    {
        HandlesGuard handles(handlesLock_);
        TransmitGuard transmit(transmitLock_);
        clearToSend_ = false;
        CloseHandles();
    }
    Post(EVT_LINK_DISCONNECTED, 0, nullptr);
}

void CommunicationThread::CloseHandles() {
    std::lock_guard<platform::ActorMutex> write(writeLock_);
    {
        LinkLockGuard lock(g_linkLock);
        hid_close(readHandle_);
        hid_close(writeHandle_);
    }
    readHandle_ = nullptr;
    writeHandle_ = nullptr;
}

void CommunicationThread::WriteReport(const uint8_t* report) {
    std::lock_guard<platform::ActorMutex> write(writeLock_);
    // Not examined: the retransmission covers a lost write, and a lost
    // device shows on the read handle.
    if (writeHandle_) hid_write(writeHandle_, report, kReportSize);
}

bool CommunicationThread::Service() {
    uint8_t report[kReportSize];
    const int n = hid_read_timeout(readHandle_, report, sizeof report, kReadTimeoutMs);
    if (HandleFailed(readHandle_)) return false;  // the next pass drops the handle
    // Nothing came and no frame is under way: the time-out check has nothing
    // to end, so the idle pass reads no clock.
    if (n <= 0 && decoder_.GetState() == FrameDecoder::WaitStart) return true;

    // One reading of the tick count serves the bytes and the time-out check
    // that follows them at once.
    const uint32_t now = platform::GetTickCount();
    for (int i = 0; i < n && i < static_cast<int>(sizeof report); ++i)
        if (!decoder_.Feed(report[i], now)) break;
    decoder_.CheckTimeout(now);
    return true;
}

// ---- acknowledged transmission -----------------------------------------------

void CommunicationThread::Pump() {
    if (!pending_) return;

    if (clearToSend_) {
        const uint32_t count = std::min<uint32_t>(kReportDataSize, pending_->length - sendOffset_);
        if (count > 0) {
            uint8_t report[kReportSize] = {};
            std::memcpy(report + 1, pending_->bytes + sendOffset_, count);
            sendOffset_ += count;
            WriteReport(report);
            if (sendOffset_ == pending_->length) pending_->sentWhole = true;
        }
        if (sendOffset_ == pending_->length) {
            ackDeadline_ = NowSeconds() + kAckDeadlineSeconds;
            retryCount_ = 0;
            clearToSend_ = false;
        }
        return;
    }

    // Waiting for the acknowledgement: send the whole head frame again once
    // the deadline has passed. Frames behind it keep waiting.
    if (NowSeconds() > ackDeadline_) {
        if (++retryCount_ > kMaxRetries) {
            retryCount_ = 0;
            return;
        }
        clearToSend_ = true;
        sendOffset_ = 0;
    }
}

void CommunicationThread::TakeQueueEntry() {
    if (!queue_) return;
    LinkQueueEntry entry;
    // Never blocks: an empty queue is passed over without its lock or condition.
    if (queue_->TakeNow(entry) == wxMSGQUEUE_NO_ERROR) FramePending(entry);
}

void CommunicationThread::FramePending(const LinkQueueEntry& entry) {
    // A frame carries 1..255 payload bytes; anything else would go out
    // truncated or as an empty frame no device acknowledges, stalling every
    // frame behind it, so it is dropped.
    if (entry.kind == 0 && entry.data && entry.length >= 1 && entry.length <= kMaxPayload)
        AppendPending(EncodeFrame(entry.data, entry.length, mode_), entry.length + 4, entry.sequence);
    delete[] entry.data;
}

void CommunicationThread::DropAbandonedFrames() {
    if (!anyAbandoned_.load(std::memory_order_acquire)) return;
    std::vector<uint32_t> abandoned;
    {
        std::lock_guard<std::mutex> lock(abandonedMutex_);
        anyAbandoned_.store(false, std::memory_order_relaxed);
        abandoned.swap(abandoned_);
    }
    // Copies may still be queued (the sender posts, then gives up): framing
    // every queued entry now lets one sweep of the pending list catch them
    // all; the order is kept.
    if (queue_) {
        LinkQueueEntry entry;
        while (queue_->TakeNow(entry) == wxMSGQUEUE_NO_ERROR) FramePending(entry);
    }

    bool headDropped = false;
    for (PendingFrame** at = &pending_; *at;) {
        PendingFrame* frame = *at;
        if (std::find(abandoned.begin(), abandoned.end(), frame->sequence) == abandoned.end()) {
            at = &frame->next;
            continue;
        }
        headDropped = headDropped || at == &pending_;
        *at = frame->next;
        delete[] frame->bytes;
        delete frame;
    }
    anyPending_.store(pending_ != nullptr, std::memory_order_release);
    if (headDropped) {
        // The next frame starts from its first byte, at once if the device
        // is open: no acknowledgement is awaited for a frame given up on.
        sendOffset_ = 0;
        retryCount_ = 0;
        clearToSend_ = readHandle_ != nullptr;
    }
}

void CommunicationThread::AppendPending(uint8_t* bytes, uint32_t length, uint32_t sequence) {
    auto* node = new PendingFrame{nullptr, bytes, length, sequence, false};
    PendingFrame** tail = &pending_;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    anyPending_.store(true, std::memory_order_release);
}

void CommunicationThread::RemovePendingHead() {
    PendingFrame* head = pending_;
    if (!head) return;
    pending_ = head->next;
    anyPending_.store(pending_ != nullptr, std::memory_order_release);
    delete[] head->bytes;
    delete head;
}

void CommunicationThread::FreePending() {
    while (pending_) RemovePendingHead();
    sendOffset_ = 0;
}

void CommunicationThread::DrainQueue() {
    if (!queue_) return;
    LinkQueueEntry entry;
    while (queue_->ReceiveTimeout(0, entry) == wxMSGQUEUE_NO_ERROR) delete[] entry.data;
}

void CommunicationThread::TakeAcknowledgement() {
    TransmitGuard transmit(transmitLock_);
    clearToSend_ = true;
    platform::SetEvent(ackEvent_);
    // Acknowledgements carry no sequence number. One that arrives before the
    // head frame was ever written whole (a duplicate for the frame before it)
    // cannot be for the head, and freeing the head then would lose it.
    if (pending_ && pending_->sentWhole) {
        RemovePendingHead();
        sendOffset_ = 0;
    }
}

// ---- receive dispatch ----------------------------------------------------------

void CommunicationThread::OnPayloadSumFrame(void* context, const uint8_t* payload, uint32_t n) {
    auto* self = static_cast<CommunicationThread*>(context);
    if (n == 1 && payload[0] == kAcknowledgement) {
        self->TakeAcknowledgement();
        return;
    }
    auto* copy = new uint8_t[n];
    std::memcpy(copy, payload, n);
    if (self->owner_) {
        self->Post(EVT_LINK_FRAME, static_cast<int>(n), copy);
    } else if (self->callback_) {
        self->callback_(self->callbackContext_, copy, n);
        delete[] copy;
    } else {
        delete[] copy;
    }
}

void CommunicationThread::OnFullSumFrame(void* context, const uint8_t* payload, uint32_t n) {
    auto* self = static_cast<CommunicationThread*>(context);
    if (self->burner_) {
        // The burner pairs replies with its own requests; no acknowledgement.
        self->burner_->MatchResponse(payload, n);
        return;
    }
    {
        TransmitGuard transmit(self->transmitLock_);
        self->clearToSend_ = true;
    }
    if (self->callback_) {
        self->callback_(self->callbackContext_, payload, n);
        return;
    }
    // A bootloader answers instead of acknowledging: the reply stands for
    // the acknowledgement of the head frame.
    self->TakeAcknowledgement();
    if (self->owner_) {
        auto* copy = new uint8_t[n];
        std::memcpy(copy, payload, n);
        self->Post(EVT_LINK_BOOT_FRAME, static_cast<int>(n), copy);
    }
}

void CommunicationThread::Post(wxEventType type, int value, uint8_t* payloadCopy) {
    if (!owner_) {
        delete[] payloadCopy;
        return;
    }
    // Always queued, never processed here: the owner handles it on its own
    // thread, and the receiver frees the payload copy.
    LinkEvent event(type, record_.serialValue);
    event.SetInt(value);
    event.SetClientData(payloadCopy);
    wxQueueEvent(owner_, event.Clone());
}

// ---- calls from other threads --------------------------------------------------

int CommunicationThread::SendFrameNow(const uint8_t* payload, uint32_t n) {
    if (!payload || n == 0 || n > kMaxPayload) return 0;
    uint8_t* frame = EncodeFrame(payload, n, mode_);
    const size_t length = n + 4;
    uint8_t report[kReportSize];
    for (size_t i = 0; i < ReportCount(length); ++i) {
        PackReport(frame, length, i, report);
        HandlesGuard handles(handlesLock_);
        if (!writeHandle_) break;
        WriteReport(report);
    }
    delete[] frame;
    return 1;
}

void CommunicationThread::AbandonFrames(uint32_t sequence) {
    if (sequence == 0) return;
    std::lock_guard<std::mutex> lock(abandonedMutex_);
    abandoned_.push_back(sequence);
    anyAbandoned_.store(true, std::memory_order_release);
}

bool CommunicationThread::IsLinkOpen() {
    HandlesGuard handles(handlesLock_);
    return readHandle_ != nullptr;
}

void CommunicationThread::ResetAck() { platform::ResetEvent(ackEvent_); }

int CommunicationThread::WaitAck() {
    return platform::WaitForSingleObject(ackEvent_, kAckWaitMs) == platform::WAIT_OBJECT_0 ? 0 : -1;
}

void CommunicationThread::StopThread(CommunicationThread* thread) {
    if (!thread || !thread->IsAlive()) return;
    // A thread cannot wait for its own end.
    if (wxThread::This() == thread) return;
    std::shared_ptr<platform::ThreadExitSignal> signal = thread->exitSignal_;
    thread->Delete();
    signal->Wait();
}
