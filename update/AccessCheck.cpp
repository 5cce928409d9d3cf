/*
 * Checks access to a device one step per tick: reset the access state, send a query, then poll for
 * the answer. The caller passes in the current state and gets the next one back, while the poll
 * count carries over between calls. A locked device leads to a password prompt and a fresh start;
 * silence leads to repeated queries and finally to Idle.
 */
#include "update/AccessCheck.h"

#include <wx/string.h>

#include <string>

namespace {

// Overwrites the characters of an entered password before it is released,
// so that it does not linger in freed memory longer than needed.
void Wipe(wxString& text) {
    for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
    text.clear();
}

void Wipe(std::string& text) {
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile char* bytes = &text[0];
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

}  // namespace

AccessCheck::Result AccessCheck::Tick(UpdateStateValue state, UpdateTarget& device, UpdateView& view) {
    switch (state) {
    case UpdateStateValue::AccessReset:
        accessPolls = 0;
        device.SetAccessState(protocol::kAccessWaiting);
        return {false, UpdateStateValue::AccessQuery};

    case UpdateStateValue::AccessQuery:
        device.SendAccessQuery();
        return {false, UpdateStateValue::AccessWait};

    case UpdateStateValue::AccessWait:
        break;

    default:
        return {false, state};
    }

    switch (device.GetAccessState()) {
    case protocol::kAccessOpen:
        return {true, UpdateStateValue::AccessWait};

    case protocol::kAccessLocked: {
        device.SetAccessState(protocol::kAccessWaiting);
        accessPolls = 0;
        std::string entered;
        if (!view.AskPassword(entered)) {
            Wipe(entered);
            // The third member tells a cancelled prompt from running out of polls, which also
            // returns Idle.
            return {false, UpdateStateValue::Idle, true};
        }
        wxString password = wxString::FromUTF8(entered.data(), entered.size());
        Wipe(entered);
        device.SendPassword(password);
        Wipe(password);
        // Ask again: a wrong password brings the prompt back.
        return {false, UpdateStateValue::AccessReset};
    }

    default:
        ++accessPolls;
        if (accessPolls > kMaxPolls) return {false, UpdateStateValue::Idle};
        // AccessQuery does not clear the count, so the limit spans all re-queries.
        if (accessPolls % kRequeryPolls == 0) return {false, UpdateStateValue::AccessQuery};
        return {false, UpdateStateValue::AccessWait};
    }
}
