// Driving whole updates from tests: the modal-dialog hook that lets the
// update dialog run for real while every other modal box is answered by an
// expectation (wxTEST_DIALOG), the expectations for message boxes, the
// password prompt and the image choice, and a driver that watches the open
// update dialog and presses "Begin Update".
#pragma once

#include <gtest/gtest.h>

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <functional>
#include <string>
#include <vector>

#include "app/UpdateDialog.h"

// Failures of the dialog hook become test failures, and the update dialog
// itself is shown instead of being matched against an expectation.
class UpdateTestHook;
#define wxTEST_DIALOG_HOOK_CLASS UpdateTestHook
#include <wx/testing.h>

class UpdateTestHook : public wxTestingModalHook {
public:
    UpdateTestHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;
};

// What a test watches and does while an update dialog is open. One exists
// at a time; the hook hands it every update dialog that opens.
class UpdateDriver {
public:
    UpdateDriver();
    ~UpdateDriver();
    static UpdateDriver* Current();

    // When "Begin Update" is pressed: by default once the information
    // sequence has finished (at once for a device in its bootloader).
    std::function<bool(UpdateDialog&)> readyToBegin;
    // Called every poll while the dialog is open (after Begin too).
    std::function<void(UpdateDialog&)> onPoll;
    // False: the dialog is left alone (the test closes it itself).
    bool pressBegin = true;

    // What was seen.
    int dialogsOpened = 0;
    bool beginPressed = false;
    wxString title;
    std::vector<UpdateStateValue> statesSeen;  // each new state once, in order
    int maxBurnGauge = -1;

    void Attach(UpdateDialog* dialog);

private:
    struct Impl;
    Impl* impl_;
};

// Finds a control of the dialog by its window name.
template <class T>
T* FindControl(wxWindow* parent, const char* name) {
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, parent));
}
// The text of the "Device Info" row with the given box label.
wxString InfoText(UpdateDialog& dialog, const wxString& boxLabel);

// A message box with this caption whose text is `message` or starts with
// it as its first line (what the box adds below it is free), answered with
// OK. `onShown` runs while the box is up (the workflow is held meanwhile);
// `text`, when given, receives the box's whole text.
class ExpectMessage : public wxExpectModalBase<wxMessageDialogBase, ExpectMessage> {
public:
    ExpectMessage(wxString message, wxString caption, std::function<void()> onShown = {}, wxString* text = nullptr);
    // The "Restore settings" question, answered Yes or No.
    static ExpectMessage Restore(bool yes);

protected:
    int OnInvoked(wxMessageDialogBase* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    wxString message_;
    wxString caption_;
    std::function<void()> onShown_;
    wxString* text_;
    bool prefixOnly_ = false;
    int answer_ = wxID_OK;
};

// The password prompt: checks its texts and that the entry is masked, then
// enters `password` and presses OK, or presses Cancel.
class ExpectPassword : public wxExpectModalBase<wxPasswordEntryDialog, ExpectPassword> {
public:
    static ExpectPassword Enter(wxString password, std::function<void()> onShown = {});
    static ExpectPassword Cancel();

protected:
    int OnInvoked(wxPasswordEntryDialog* dialog) const override;

private:
    ExpectPassword(wxString password, bool confirm, std::function<void()> onShown);
    wxString password_;
    bool confirm_;
    std::function<void()> onShown_;
};

// The main window's image choice for a device in its bootloader: picks the
// entry with this name and records what was offered.
class ExpectImageChoice : public wxExpectModalBase<wxSingleChoiceDialog, ExpectImageChoice> {
public:
    ExpectImageChoice(wxString name, std::vector<wxString>* offered = nullptr);

protected:
    int OnInvoked(wxSingleChoiceDialog* dialog) const override;

private:
    wxString name_;
    std::vector<wxString>* offered_;
};
