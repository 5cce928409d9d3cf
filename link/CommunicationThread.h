// The worker that owns the USB HID connection to one device: opens it (and
// keeps trying), reads and decodes frames, transmits queued payloads one
// acknowledged frame at a time, and hands received frames to its owner as
// posted events or to a plain callback.
#pragma once

#include <hidapi.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/DeviceRecord.h"
#include "link/BootFrameSink.h"
#include "link/Frame.h"
#include "link/LinkQueue.h"
#include "platform/ActorMutex.h"
#include "platform/Clock.h"
#include "platform/ThreadExitSignal.h"
#include "platform/Win32Compat.h"

// Receiver of frames on links without an owner; runs on the link thread and
// the bytes are valid only during the call. The result is ignored.
using FrameCallback = int (*)(void* context, const uint8_t* data, uint32_t length);

// hidapi lets one thread at a time into a device handle: its hidraw back end
// frees and replaces the handle's error text in every read and write. The
// link therefore opens the device twice: the read handle belongs to the link
// thread alone (its reads and hid_error), and every write, from whichever
// thread, goes to the write handle one at a time under writeLock_.
class CommunicationThread : public wxThread {
public:
    // Owner form: frames reach the owner as events.
    CommunicationThread(wxEvtHandler* owner, LinkQueue* queue, const DeviceRecord& record, ChecksumMode mode);
    // Callback form: payload-sum frames go to callback(callbackContext, ...).
    CommunicationThread(FrameCallback callback, void* callbackContext, LinkQueue* queue, const DeviceRecord& record,
                        ChecksumMode mode);
    // Boot form: full-sum frames go to the sink's MatchResponse (the flash
    // burner is one).
    CommunicationThread(BootFrameSink* burner, wxEvtHandler* owner, LinkQueue* queue, const DeviceRecord& record,
                        ChecksumMode mode);
    ~CommunicationThread() override;

    // Encodes and writes one frame at once, report after report, under
    // handlesLock_; nothing if the device is not open. Any thread. Bypasses
    // the acknowledged transmission. Returns 1; 0 only for a payload that no
    // frame can carry (empty or longer than 255 bytes), which is not sent.
    int SendFrameNow(const uint8_t* payload, uint32_t n);
    bool IsLinkOpen();
    // Withdraws every frame of the entries posted so far with `sequence`
    // (nonzero; 0 is ignored): queued, waiting behind others, or at the head
    // being sent or retransmitted. Any thread, connected or not; the link
    // thread drops them at its next pass before writing any more of them,
    // and the frames behind go out as usual. A number is not to be reused:
    // an entry posted with it after the call may be dropped too.
    void AbandonFrames(uint32_t sequence);
    // Lets the entry just posted to the queue go out now, from the caller's
    // thread, instead of after the link's current read: frames it and writes
    // its first report (the whole frame, for up to 60 payload bytes), as the
    // link's pass would, but only when the link is open and idle (nothing
    // pending, nothing being withdrawn, clear to send) and the link thread
    // is not in its own pass right now. Otherwise it does nothing and the
    // link sends the entry on its next pass, as it always does.
    void TransmitPosted();
    void ResetAck();
    // 0 when an acknowledgement arrived within 1000 ms, -1 otherwise.
    int WaitAck();

    // Deletes a running link and waits for it to end; the caller then clears
    // its pointer (the detached object is gone).
    static void StopThread(CommunicationThread* thread);

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    // An encoded frame waiting for transmission or its acknowledgement.
    struct PendingFrame {
        PendingFrame* next;
        uint8_t* bytes;  // new[]-allocated encoded frame
        uint32_t length;
        uint32_t sequence;  // from the queue entry; 0: never abandoned
        bool sentWhole;     // written completely at least once
    };
    CommunicationThread(wxEvtHandler* owner, FrameCallback callback, void* callbackContext, BootFrameSink* burner,
                        LinkQueue* queue, const DeviceRecord& record, ChecksumMode mode);

    void TryOpen();
    void DropLostHandle();
    // Closes both handles; under handlesLock_ and transmitLock_.
    void CloseHandles();
    // Writes one report on the write handle, if open; any thread.
    void WriteReport(const uint8_t* report);
    // One read of the open device, fed to the decoder; false when the
    // handle failed (then nothing may be written this pass).
    bool Service();
    void Pump();
    void TakeQueueEntry();
    void FramePending(const LinkQueueEntry& entry);
    // Drops the frames of the sequence numbers handed over by AbandonFrames.
    void DropAbandonedFrames();
    void AppendPending(uint8_t* bytes, uint32_t length, uint32_t sequence);
    void RemovePendingHead();
    void FreePending();
    void DrainQueue();
    void Post(wxEventType type, int value, uint8_t* payloadCopy);
    void TakeAcknowledgement();
    // Frames one queued entry, drops withdrawn frames, and writes at most one
    // report of the head frame: the part of a pass after the read.
    void TransmitPass(bool read);

    static void OnPayloadSumFrame(void* self, const uint8_t* payload, uint32_t n);
    static void OnFullSumFrame(void* self, const uint8_t* payload, uint32_t n);

    // First, so that it is destroyed last: the thread takes part in the
    // clock's run until its object is gone.
    platform::ActorTicket actor_;
    // This link's handles: held while they are opened (and across the
    // device's settle delay), closed, used by an immediate write or looked
    // at. Outermost of the link's locks. Other links are not held up: a
    // device starting up keeps only its own link waiting.
    platform::ActorMutex handlesLock_;
    // The acknowledged transmission's state (pending list, send offset,
    // clear-to-send, retries, deadline) and the handle's changes are made
    // under this lock, so that TransmitPosted may write from another thread.
    // It may be held across a write that waits on the clock.
    platform::ActorMutex transmitLock_;
    PendingFrame* pending_ = nullptr;
    uint32_t sendOffset_ = 0;
    wxEvtHandler* owner_;
    // Both set and cleared together, under handlesLock_, transmitLock_ and
    // writeLock_. The read handle is the link thread's alone; the write
    // handle is used under writeLock_ only.
    hid_device* readHandle_ = nullptr;
    hid_device* writeHandle_ = nullptr;
    // Innermost of the link's locks; held across a write, which may wait on
    // the clock.
    platform::ActorMutex writeLock_;
    DeviceRecord record_;
    LinkQueue* queue_;
    ChecksumMode mode_;
    FrameDecoder decoder_;
    bool clearToSend_ = false;
    uint32_t retryCount_ = 0;
    platform::EventHandle ackEvent_;
    int32_t ackDeadline_ = 0;  // whole seconds of the clock
    BootFrameSink* burner_;
    FrameCallback callback_;
    void* callbackContext_;
    std::mutex abandonedMutex_;
    std::vector<uint32_t> abandoned_;        // under abandonedMutex_; taken by the link thread
    std::atomic<bool> anyAbandoned_{false};  // lets each pass skip the lock while there is none
    std::atomic<bool> anyPending_{false};    // pending_ != nullptr, written under transmitLock_, read without it
    std::shared_ptr<platform::ThreadExitSignal> exitSignal_;  // marked last by the destructor
};
