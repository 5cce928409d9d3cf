// Answers of the window tests to the dialogs they expect: a message box
// noted and closed with OK, and any dialog checked while it is up.
#pragma once

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <functional>
#include <utility>

struct MessageSeen {
    wxString caption, message;
    long style = 0;
};

class ExpectMessage : public wxExpectModalBase<wxMessageDialogBase, ExpectMessage> {
public:
    explicit ExpectMessage(MessageSeen* seen) : seen_(seen) {}

protected:
    int OnInvoked(wxMessageDialogBase* dialog) const override {
        seen_->caption = dialog->GetCaption();
        seen_->message = dialog->GetMessage();
        seen_->style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    MessageSeen* seen_;
};

// Runs `check` on the dialog while it is up, then closes it with `answer`.
template <class Dialog>
class ExpectChecked : public wxExpectModalBase<Dialog, ExpectChecked<Dialog>> {
public:
    explicit ExpectChecked(std::function<void(Dialog*)> check, int answer = wxID_OK)
        : check_(std::move(check)), answer_(answer) {}

protected:
    int OnInvoked(Dialog* dialog) const override {
        check_(dialog);
        return answer_;
    }

private:
    std::function<void(Dialog*)> check_;
    int answer_;
};
