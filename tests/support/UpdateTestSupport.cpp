/*
 * Runs the real update dialog unattended inside a test. The hook is asked before a modal dialog
 * shows: an UpdateDialog is attached to the current UpdateDriver and then runs, while other
 * dialogs go to the wxWidgets testing hook, which matches them with the Expect classes and returns
 * their answer without showing them. The attached driver polls the dialog from a timer, notes what
 * it sees in its own public fields and presses Begin Update. The driver has to exist before the
 * dialog opens, since Attach is what starts the polling.
 */
#include "tests/support/UpdateTestSupport.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

namespace {

UpdateDriver* g_current = nullptr;

const int kPollMs = 20;

void CollectChildren(wxWindow* window, std::vector<wxWindow*>& out) {
    for (wxWindow* child : window->GetChildren()) {
        out.push_back(child);
        CollectChildren(child, out);
    }
}

}  // namespace

int UpdateTestHook::Enter(wxDialog* dialog) {
    if (auto* update = dynamic_cast<UpdateDialog*>(dialog)) {
        // The update dialog runs for real; the driver presses its buttons.
        if (UpdateDriver* driver = UpdateDriver::Current()) driver->Attach(update);
        // wxID_NONE tells ShowModal to carry on and show the dialog; another value would become
        // its result at once.
        return wxID_NONE;
    }
    const int result = wxTestingModalHook::Enter(dialog);
    // An unexpected box has been reported; answer it rather than leave the
    // test waiting for a click that never comes.
    return result == wxID_NONE ? wxID_CANCEL : result;
}

void UpdateTestHook::ReportFailure(const wxString& message) { ADD_FAILURE() << message.utf8_string(); }

struct UpdateDriver::Impl : wxEvtHandler {
    UpdateDriver* owner;
    wxWeakRef<UpdateDialog> dialog;
    wxTimer timer;

    explicit Impl(UpdateDriver* o) : owner(o), timer(this) { Bind(wxEVT_TIMER, &Impl::OnPoll, this); }

    void OnPoll(wxTimerEvent&) {
        UpdateDialog* d = dialog.get();
        if (!d) {
            // The weak reference turns null when the dialog is destroyed, so the timer ends itself
            // on the next tick.
            timer.Stop();
            return;
        }
        // Attach runs from the hook, before the dialog's modal loop has begun, so ticks outside
        // that loop are ignored.
        if (!d->IsModal()) return;
        const UpdateStateValue state = d->Workflow().State();
        // Only a change from the last entry is added: polls seeing A, A, B, A leave A, B, A. A
        // state that comes and goes between two polls is not recorded.
        if (owner->statesSeen.empty() || owner->statesSeen.back() != state) owner->statesSeen.push_back(state);
        if (auto* gauge = FindControl<wxGauge>(d, "ID_GAUGE1"))
            owner->maxBurnGauge = std::max(owner->maxBurnGauge, gauge->GetValue());
        if (owner->onPoll) owner->onPoll(*d);
        // This comes after onPoll, so a callback that changes pressBegin or readyToBegin takes
        // effect in the same tick.
        if (owner->pressBegin && !owner->beginPressed && owner->readyToBegin(*d)) {
            wxButton* begin = FindControl<wxButton>(d, "ID_BUTTON1");
            if (begin && begin->IsEnabled()) {
                // Set before the event is sent, because ProcessEvent runs the handler
                // synchronously. If that handler opens a modal box, the timer keeps ticking inside
                // it and would otherwise press again. A disabled button leaves the flag false, and
                // the next poll retries.
                owner->beginPressed = true;
                wxCommandEvent press(wxEVT_BUTTON, begin->GetId());
                press.SetEventObject(begin);
                begin->GetEventHandler()->ProcessEvent(press);
            }
        }
    }
};

UpdateDriver::UpdateDriver() : impl_(new Impl(this)) {
    readyToBegin = [](UpdateDialog& d) { return d.IsBootloaderMode() || d.Workflow().InfoComplete(); };
    g_current = this;
}

UpdateDriver::~UpdateDriver() {
    impl_->timer.Stop();
    delete impl_;
    // Clears the registration only if it is still this driver's, so a driver created later stays
    // current.
    if (g_current == this) g_current = nullptr;
}

UpdateDriver* UpdateDriver::Current() { return g_current; }

// Counts and titles follow each dialog, but beginPressed, statesSeen and maxBurnGauge carry over.
// A second dialog under the same driver is therefore not pressed unless the test clears
// beginPressed.
void UpdateDriver::Attach(UpdateDialog* dialog) {
    ++dialogsOpened;
    title = dialog->GetTitle();
    impl_->dialog = dialog;
    impl_->timer.Start(kPollMs);
}

wxString InfoText(UpdateDialog& dialog, const wxString& boxLabel) {
    std::vector<wxWindow*> all;
    CollectChildren(&dialog, all);
    for (wxWindow* w : all) {
        auto* box = dynamic_cast<wxStaticBox*>(w);
        if (!box || box->GetLabel() != boxLabel) continue;
        for (wxWindow* child : box->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child)) return text->GetLabelText();
    }
    // Also reached when the box exists but has no static text as a direct child; the marker keeps
    // both cases apart from an empty label.
    return "<no such box>";
}

ExpectMessage::ExpectMessage(wxString message, wxString caption, std::function<void()> onShown, wxString* text)
    : message_(std::move(message)), caption_(std::move(caption)), onShown_(std::move(onShown)), text_(text) {}

ExpectMessage ExpectMessage::Restore(bool yes) {
    ExpectMessage expectation("The settings of this device were saved on ", "Restore settings");
    expectation.prefixOnly_ = true;
    expectation.answer_ = yes ? wxID_YES : wxID_NO;
    return expectation;
}

int ExpectMessage::OnInvoked(wxMessageDialogBase* dialog) const {
    const wxString text = dialog->GetMessage();
    // With "Update Ok!" expected, "Update Ok!" and "Update Ok!\nmore" match, but "Update Ok! more"
    // does so only with prefixOnly_. A mismatch is a non-fatal failure, so the box still gets its
    // answer.
    const bool matches = prefixOnly_ ? text.StartsWith(message_) : text == message_ || text.StartsWith(message_ + "\n");
    if (!matches || dialog->GetCaption() != caption_) {
        ADD_FAILURE() << "message box \"" << text.utf8_string() << "\" / \"" << dialog->GetCaption().utf8_string()
                      << "\", expected " << GetDefaultDescription().utf8_string();
    }
    // Stored before the callback, so onShown_ can already read the text.
    if (text_) *text_ = text;
    if (onShown_) onShown_();
    return answer_;
}

wxString ExpectMessage::GetDefaultDescription() const {
    return "message box \"" + message_ + "\" captioned \"" + caption_ + "\"";
}

ExpectPassword::ExpectPassword(wxString password, bool confirm, std::function<void()> onShown)
    : password_(std::move(password)), confirm_(confirm), onShown_(std::move(onShown)) {}

ExpectPassword ExpectPassword::Enter(wxString password, std::function<void()> onShown) {
    return ExpectPassword(std::move(password), true, std::move(onShown));
}

ExpectPassword ExpectPassword::Cancel() { return ExpectPassword(wxString(), false, {}); }

int ExpectPassword::OnInvoked(wxPasswordEntryDialog* dialog) const {
    EXPECT_EQ(dialog->GetTitle(), "Enter password");
    std::vector<wxWindow*> all;
    CollectChildren(dialog, all);
    bool messageFound = false;
    int masked = 0;
    for (wxWindow* w : all) {
        if (auto* text = dynamic_cast<wxStaticText*>(w)) messageFound |= text->GetLabelText() == "Password query";
        if (auto* entry = dynamic_cast<wxTextCtrl*>(w)) {
            masked += entry->HasFlag(wxTE_PASSWORD) ? 1 : 0;
            EXPECT_TRUE(entry->GetValue().empty()) << "the prompt starts empty";
        }
    }
    EXPECT_TRUE(messageFound) << "prompt text \"Password query\"";
    EXPECT_EQ(masked, 1) << "one masked entry field";
    if (onShown_) onShown_();
    if (!confirm_) return wxID_CANCEL;
    // Nobody types into the prompt, so the value is put in the dialog for its caller to read after
    // wxID_OK.
    dialog->SetValue(password_);
    return wxID_OK;
}

ExpectImageChoice::ExpectImageChoice(wxString name, std::vector<wxString>* offered)
    : name_(std::move(name)), offered_(offered) {}

int ExpectImageChoice::OnInvoked(wxSingleChoiceDialog* dialog) const {
    std::vector<wxWindow*> all;
    CollectChildren(dialog, all);
    int found = -1;
    for (wxWindow* w : all) {
        auto* list = dynamic_cast<wxListBox*>(w);
        if (!list) continue;
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            // Names are appended in list order without clearing the vector first. If a name occurs
            // twice, the later index is the one selected.
            if (offered_) offered_->push_back(list->GetString(i));
            if (list->GetString(i) == name_) found = static_cast<int>(i);
        }
    }
    if (found < 0) {
        ADD_FAILURE() << "image " << name_.utf8_string() << " not offered";
        return wxID_CANCEL;
    }
    dialog->SetSelection(found);
    return wxID_OK;
}
