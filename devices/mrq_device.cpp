/*
 * Connects a device object with its link thread. Commands are copied into a queue that the link
 * empties, and SendWithAck adds a sequence number, a wait for the acknowledgement and retries. In
 * the other direction, record 0 gives the firmware name, which may be stored on one thread and
 * read on another and so has its own mutex. The link pointer is guarded by a separate lock, and
 * StartLink and StopLink are the calls here that change it.
 */
#include "devices/mrq_device.h"

#include <cstring>

#include "common/FixedText.h"
#include "link/CommunicationThread.h"
#include "platform/Win32Compat.h"

namespace {
constexpr int kSendAttempts = 3;
constexpr int kVersionPolls = 40;
constexpr uint32_t kVersionPollMs = 50;
}  // namespace

mrq_device::mrq_device(wxEvtHandler* owner_, const DeviceRecord& record, const char* bootloaderId_,
                       const wchar_t* bootloaderSerial_)
    : owner(owner_), deviceRecord(record), bootloaderId(bootloaderId_), bootloaderSerial(bootloaderSerial_) {}

mrq_device::~mrq_device() {
    // Before the queue is drained: the link thread reads the same queue and must have ended by
    // then.
    StopLink();
    // Entries the link never took still own their payload copies.
    LinkQueueEntry entry;
    while (queue.ReceiveTimeout(0, entry) == wxMSGQUEUE_NO_ERROR) delete[] entry.data;
}

int mrq_device::Enqueue(const uint8_t* payload, uint32_t length, uint32_t sequence) {
    LinkQueueEntry entry;
    entry.kind = 0;
    entry.length = length;
    entry.sequence = sequence;
    // At least one byte is allocated, so an empty payload also has a buffer to delete.
    entry.data = new uint8_t[length > 0 ? length : 1];
    if (length > 0) std::memcpy(entry.data, payload, length);
    if (queue.Post(entry) != wxMSGQUEUE_NO_ERROR) delete[] entry.data;  // never reaches the link
    return 0;
}

int mrq_device::SendWithAck(const uint8_t* payload, uint32_t length) {
    // Only this (the GUI) thread replaces the link, so it stays valid while
    // this waits without the lock.
    CommunicationThread* l = CurrentLink();
    // A frame carries at most 255 payload bytes.
    if (l == nullptr || payload == nullptr || length == 0 || length > 255) return -1;
    // Zero means an untracked frame, so the counter skips it when it wraps: after 0xFFFFFFFF comes
    // 1.
    if (++lastSequence == 0) lastSequence = 1;
    const uint32_t sequence = lastSequence;
    // Cleared once, before the first attempt and not before each, so an acknowledgement that
    // arrives between two attempts is not thrown away here.
    l->ResetAck();
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // Every attempt posts a new copy under the same sequence number, which lets AbandonFrames
        // withdraw them all with one call.
        Enqueue(payload, length, sequence);
        // Out now if the link is idle, rather than after its current read.
        l->TransmitPosted();
        if (l->WaitAck() == 0) return 0;
    }
    // Given up: its copies would otherwise be retransmitted for as long as
    // the link runs, and every later frame would wait behind them.
    l->AbandonFrames(sequence);
    return -1;
}

int mrq_device::SendInfoRequest(uint8_t code) { return SendWithAck(&code, 1); }

int mrq_device::RequestRecord(int id) {
    const uint8_t request[2] = {protocol::kRequestRecord, static_cast<uint8_t>(id)};
    return SendWithAck(request, sizeof request);
}

bool mrq_device::IsConnected() {
    CommunicationThread* l = CurrentLink();
    return l != nullptr && l->IsLinkOpen();
}

// ---- firmware name ----

bool mrq_device::StoreFirmwareName(const uint8_t* data, size_t length) {
    char parsed[kVersionTextSize];
    // Parsed into a local buffer, so the mutex is held only for the copy. A failed parse leaves
    // zeros, and copying those clears the name kept before.
    const bool ok = ExtractVersionText(data, length, parsed);
    std::lock_guard<std::mutex> guard(firmwareNameMutex_);
    std::memcpy(firmwareName_, parsed, kVersionTextSize);
    return ok;
}

void mrq_device::ForgetFirmwareName() {
    std::lock_guard<std::mutex> guard(firmwareNameMutex_);
    std::memset(firmwareName_, 0, kVersionTextSize);
}

bool mrq_device::CopyFirmwareName(char out[kVersionTextSize]) const {
    std::lock_guard<std::mutex> guard(firmwareNameMutex_);
    // An empty first character stands for no name, so a record whose name field is empty counts as
    // none here, although StoreFirmwareName returned true for it.
    if (firmwareName_[0] == 0) return false;
    std::memcpy(out, firmwareName_, kVersionTextSize);
    out[kVersionTextSize - 1] = 0;
    return true;
}

std::string mrq_device::FirmwareName() const {
    char name[kVersionTextSize] = {};
    return CopyFirmwareName(name) ? std::string(name) : std::string();
}

bool mrq_device::WaitFirmwareName(char* destination) const {
    // Looks before it sleeps, so a name already kept returns at once; without one the caller is
    // blocked for about 40 x 50 = 2000 ms.
    for (int attempt = 0; attempt < kVersionPolls; ++attempt) {
        if (CopyFirmwareName(destination)) return true;
        platform::Sleep(kVersionPollMs);
    }
    return false;
}

bool mrq_device::IsVariantN() const {
    std::lock_guard<std::mutex> guard(firmwareNameMutex_);
    // Tests the fourth character. The buffer is zero behind a shorter name, so a name of three
    // characters or fewer, or none, gives false.
    return firmwareName_[3] == 'N';
}

int mrq_device::ReceiveCallback(const uint8_t* data, uint32_t length) {
    if (data != nullptr && length >= 1 && data[0] == protocol::kFirmwareNameRecord) StoreFirmwareName(data, length);
    return -1;
}

int mrq_device::LinkCallback(void* context, const uint8_t* data, uint32_t length) {
    return static_cast<mrq_device*>(context)->ReceiveCallback(data, length);
}

// ---- the link ----

void mrq_device::StartLink(bool bootloaderMode) {
    // A name found from now on is this device's answer.
    ForgetFirmwareName();
    const ChecksumMode mode = bootloaderMode ? FullSum : PayloadSum;
    CommunicationThread* created =
        owner != nullptr ? new CommunicationThread(owner, &queue, deviceRecord, mode)
                         : new CommunicationThread(&mrq_device::LinkCallback, this, &queue, deviceRecord, mode);
    // Create makes the thread without starting it; a thread that was never started is deleted
    // directly, not through StopThread.
    if (created->Create() != wxTHREAD_NO_ERROR) {
        delete created;
        created = nullptr;
    } else {
        created->Run();
    }
    {
        // The old pointer is overwritten, not stopped: call StopLink first if a link is running.
        wxCriticalSectionLocker guard(lock);
        link = created;
    }
}

CommunicationThread* mrq_device::CurrentLink() {
    wxCriticalSectionLocker guard(lock);
    return link;
}

void mrq_device::StopLink() {
    CommunicationThread* running;
    {
        wxCriticalSectionLocker guard(lock);
        running = link;
        // Cleared under the lock before the stop, so CurrentLink returns null from here on. The
        // stop itself runs outside the lock, so callers of CurrentLink do not wait for the thread
        // to end. A second call finds null and does nothing.
        link = nullptr;
    }
    if (running != nullptr) CommunicationThread::StopThread(running);
}

void mrq_device::RequestBootloader() {
    if (CommunicationThread* l = CurrentLink()) l->SendFrameNow(&protocol::kEnterBootloader, 1);
}

void mrq_device::CopyNarrowToWide(wchar_t* destination, const char* source, size_t count) {
    ::CopyNarrowToWide(destination, source, count);
}
