// Events posted by the link threads and the flash burner to their owner (the
// update's driver, or a test's stand-in). One event class of wxBase, so that
// programs without windows receive them too; see CommunicationThread and
// BurnerThread.
#pragma once

#include <wx/event.h>

// An id (the device record's serialValue; -1 from the burner), an integer
// and, for frames, a new[] payload copy that the receiver frees.
class LinkEvent : public wxEvent {
public:
    explicit LinkEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxEvent(id, type) {}
    wxEvent* Clone() const override { return new LinkEvent(*this); }

    int GetInt() const { return value_; }
    void SetInt(int value) { value_ = value; }
    void* GetClientData() const { return payload_; }
    void SetClientData(void* payload) { payload_ = payload; }

private:
    int value_ = 0;
    void* payload_ = nullptr;
};

// For Bind: wxEventTypeTag<LinkEvent>(EVT_LINK_FRAME), or LinkEventTag(...).
inline wxEventTypeTag<LinkEvent> LinkEventTag(wxEventType type) { return wxEventTypeTag<LinkEvent>(type); }

extern const wxEventType EVT_LINK_CONNECTED;
extern const wxEventType EVT_LINK_DISCONNECTED;
extern const wxEventType EVT_LINK_FRAME;       // int: N; client data: new[] payload copy
extern const wxEventType EVT_LINK_BOOT_FRAME;  // int: N; client data: new[] payload copy
extern const wxEventType EVT_BURN_PROGRESS;    // id -1; int: percent
extern const wxEventType EVT_BURN_RESULT;      // id -1; int: result code
