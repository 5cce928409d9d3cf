// Preloaded (beside the simulated bus) into the unmodified updater when the
// benchmark measures the real program: it waits for the device list, opens
// the update dialog on the first selectable row, presses "Begin Update" and
// answers the message boxes, and writes what it saw, with the process's
// resident memory, to the file named by MRQ_BENCH_REPORT. Never part of the
// product.
//
// MRQ_BENCH_DRIVE: "list"   - report "ready" once MRQ_BENCH_ROWS rows are listed
//                  "dialog" - open the update dialog, report "ready" once its
//                             information sequence has had time to finish
//                  "update" - as "dialog", then run the whole update; each
//                             workflow state is reported when the first
//                             event after it is dispatched
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "app/UpdateDialog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ProcStatus.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_loaded = Clock::now();

// Settle time for the dialog's information sequence (about 1.2 s for a
// device that answers at once).
constexpr int kDialogSettleMs = 3000;

std::string Mode() {
    const char* mode = std::getenv("MRQ_BENCH_DRIVE");
    return mode ? mode : "";
}

// One line per event: milliseconds, the event, memory.
void Say(const char* format, ...) {
    static FILE* out = [] {
        const char* path = std::getenv("MRQ_BENCH_REPORT");
        FILE* f = path ? std::fopen(path, "a") : nullptr;
        if (f) std::setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    if (!out) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // On the monotonic clock's own scale, which the wire log and the
    // benchmark share.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    std::fprintf(out, "%.1f %s VmRSS=%ld VmHWM=%ld\n", ms, text, StatusKb("VmRSS"), StatusKb("VmHWM"));
}

void Click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

const char* StateName(int state) {
    static const char* const names[] = {
        "?",           "AccessReset", "AccessQuery",  "AccessWait", "ReadSettings", "WriteSettings", "Idle",
        "SelectImage", "WaitBurner",  "LaunchBurner", "WaitReboot", "Succeeded",    "Failed"};
    return state >= 1 && state <= 12 ? names[state] : "?";
}

// Sees every event the program dispatches while an update runs and reports
// each new workflow state (the dialog is only read).
class StateWatch : public wxEventFilter {
public:
    explicit StateWatch(wxDialog* dialog) : dialog_(static_cast<UpdateDialog*>(dialog)) {
        wxEvtHandler::AddFilter(this);
    }
    ~StateWatch() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent&) override {
        const int state = static_cast<int>(dialog_->Workflow().State());
        if (state != last_) {
            last_ = state;
            Say("state:%s", StateName(state));
        }
        return Event_Skip;
    }

private:
    UpdateDialog* dialog_;
    int last_ = -1;
};

class Driver : public wxEvtHandler, public wxModalDialogHook {
public:
    Driver() {
        pollTimer_.SetOwner(this);
        dialogTimer_.SetOwner(this);
        Bind(wxEVT_TIMER, &Driver::OnTimer, this);
        Register();
        pollTimer_.Start(100);
    }

private:
    void OnTimer(wxTimerEvent& event) {
        if (&event.GetTimer() == &dialogTimer_)
            OnDialogSettled();
        else
            PollMainWindow();
    }

    void PollMainWindow() {
        wxWindow* top = wxTheApp->GetTopWindow();
        if (!top) return;
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", top));
        auto* select = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", top));
        if (!list || !select) return;
        const std::string mode = Mode();
        if (mode == "list") {
            const char* rowsText = std::getenv("MRQ_BENCH_ROWS");
            const int rows = rowsText ? std::atoi(rowsText) : 0;
            const bool listed = rows == 0 ? Clock::now() - g_loaded > std::chrono::seconds(2)
                                          : list->GetItemCount() >= rows && select->IsEnabled();
            if (!listed) return;
            pollTimer_.Stop();
            Say("ready rows=%d", list->GetItemCount());
            return;
        }
        if (!select->IsEnabled()) return;
        pollTimer_.Stop();
        Say("select rows=%d", list->GetItemCount());
        // After this handler: Select runs the dialog's modal loop.
        wxTheApp->CallAfter([select] { Click(select); });
    }

    void OnDialogSettled() {
        if (!dialog_) return;
        if (Mode() == "dialog") {
            Say("ready dialog");
            return;
        }
        auto* begin = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", dialog_));
        if (!begin) {
            Say("error no-begin-button");
            return;
        }
        Say("begin");
        watch_ = new StateWatch(dialog_);
        Click(begin);
    }

    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            const wxString message = box->GetMessage();
            if (message == "Update Ok!")
                Say("done");
            else
                Say("box:%s", static_cast<const char*>(message.utf8_str()));
            return wxID_OK;
        }
        if (dialog->GetName() == "wxID_ANY" && !dialog_) {
            // The update dialog: shown for real.
            dialog_ = dialog;
            Say("dialog");
            dialogTimer_.StartOnce(kDialogSettleMs);
            return wxID_NONE;
        }
        Say("error unexpected-dialog");
        return wxID_CANCEL;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == dialog_) {
            Say("dialog-closed");
            delete watch_;
            watch_ = nullptr;
            dialog_ = nullptr;
        }
    }

    wxTimer pollTimer_;
    wxTimer dialogTimer_;
    wxDialog* dialog_ = nullptr;
    StateWatch* watch_ = nullptr;
};

// Started at load time; hands over to the GUI thread once the program's
// event loop runs.
struct Starter {
    Starter() {
        if (Mode().empty()) return;
        std::thread([] {
            while (!wxTheApp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            wxTheApp->CallAfter([] {
                Say("loaded");
                new Driver();  // lives as long as the program
            });
        }).detach();
    }
} g_starter;

}  // namespace
