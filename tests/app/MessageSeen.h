// The window tests' answer to a message box: notes its caption, text and
// style, then presses OK.
#pragma once

#include <wx/msgdlg.h>
#include <wx/testing.h>

struct MessageSeen {
    wxString caption, message;
    long style = 0;
};

class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    explicit ExpectMessage(MessageSeen* seen) : seen_(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        seen_->caption = dialog->GetCaption();
        seen_->message = dialog->GetMessage();
        seen_->style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    MessageSeen* seen_;
};
