// The worker that owns the USB HID connection to one device: opens it (and
// keeps trying), reads and decodes frames, transmits queued payloads one
// acknowledged frame at a time, and hands received frames to its owner as
// posted events or to a plain callback.
#pragma once

#include <hidapi.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <cstdint>

#include "app/DeviceRecord.h"
#include "link/Frame.h"
#include "link/LinkQueue.h"
#include "platform/Win32Compat.h"

class mrq_device;
class BurnerThread;

// Receiver of frames on links without an owner; runs on the link thread and
// the bytes are valid only during the call. The result is ignored.
using FrameCallback = int (*)(void* context, const uint8_t* data, uint32_t length);

class CommunicationThread : public wxThread {
public:
    // Owner form: frames reach the owner as events.
    CommunicationThread(wxEvtHandler* owner, mrq_device* device, LinkQueue* queue, const DeviceRecord& record,
                        ChecksumMode mode);
    // Callback form: payload-sum frames go to callback(callbackContext, ...).
    CommunicationThread(FrameCallback callback, void* callbackContext, mrq_device* device, LinkQueue* queue,
                        const DeviceRecord& record, ChecksumMode mode);
    // Burner form: full-sum frames go to the burner's MatchResponse.
    CommunicationThread(BurnerThread* burner, wxEvtHandler* owner, LinkQueue* queue, const DeviceRecord& record,
                        ChecksumMode mode);
    ~CommunicationThread() override;

    // Encodes and writes one frame at once, report after report, under
    // g_linkLock; nothing if the device is not open. Any thread. Returns 1.
    int SendFrameNow(const uint8_t* payload, uint32_t n);
    bool IsLinkOpen();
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
    struct PendingFrame;
    // (private members per the link's design; see CommunicationThread.cpp)
};
