// Takes the README's pictures on a virtual display: the main window listing
// simulated devices, and the update dialog while it burns the new firmware.
// Run by scripts/readme-pictures.sh; each picture is cut out of the screen with
// ImageMagick's `import`.
//   mrq_screenshot_driver OUTPUT_DIR SCENARIO   (the demo's: scripts/demo.scenario)
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "tests/support/GuiTestSupport.h"
#include "app/MainFrame.h"
#include "link/LinkEvents.h"
#include "sim/Scenario.h"
#include "sim/SimBus.h"
#include "update/SettingsDialog.h"

namespace {

wxString g_outputDir;
int g_failures = 0;

// Saves the screen area of `window` as OUTPUT_DIR/name. With `settle`,
// queued events run first; without, only painting runs, so the picture
// shows the state the caller left (the link's and the burner's events, which
// are command events, wait).
void Shoot(wxWindow* window, const wxString& name, bool settle) {
    window->Refresh();
    for (int i = 0; i < 10; ++i) {
        if (settle)
            wxTheApp->Yield(true);
        else if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI);
        wxMilliSleep(20);
    }
    const wxRect r = window->GetScreenRect();
    const wxString path = g_outputDir + "/" + name;
    const wxString command =
        wxString::Format("import -window root -crop %dx%d+%d+%d +repage \"%s\"", r.width, r.height, r.x, r.y, path);
    // Blocks the GUI thread: the picture shows one moment of the update.
    const long status = wxExecute(command, wxEXEC_BLOCK);
    if (status != 0) {
        std::fprintf(stderr, "'%s' failed (%ld)\n", static_cast<const char*>(command.utf8_str()), status);
        ++g_failures;
    } else {
        std::printf("saved %s\n", static_cast<const char*>(path.utf8_str()));
    }
}

// Runs the update dialog for real: presses "Begin Update" once the device
// has told who it is, takes the picture when the burn has reached 40 %, and
// answers the message boxes with OK.
class PictureHook : public wxModalDialogHook {
public:
    PictureHook() {
        Register();
        timer_.Bind(wxEVT_TIMER, &PictureHook::OnPoll, this);
    }

protected:
    int Enter(wxDialog* dialog) override {
        auto* update = dynamic_cast<SettingsDialog*>(dialog);
        if (!update) return wxID_OK;
        dialog_ = update;
        // Sees each burn progress event before the runner's own handler:
        // the burn is far quicker than any poll.
        dialog_->Runner().Bind(kProgress, &PictureHook::OnProgress, this);
        timer_.Start(20);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == dialog_) {
            timer_.Stop();
            dialog_->Runner().Unbind(kProgress, &PictureHook::OnProgress, this);
            dialog_ = nullptr;
        }
    }

private:
    void OnPoll(wxTimerEvent&) {
        if (!dialog_ || !dialog_->IsModal()) return;
        auto* begin = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", dialog_));
        if (begin && begin->IsEnabled() && dialog_->Workflow().InfoComplete()) {
            wxCommandEvent press(wxEVT_BUTTON, begin->GetId());
            press.SetEventObject(begin);
            begin->GetEventHandler()->ProcessEvent(press);
        }
    }

    void OnProgress(LinkEvent& event) {
        event.Skip();
        if (shot_ || !dialog_ || event.GetInt() < 40) return;
        shot_ = true;
        if (auto* burn = dynamic_cast<wxGauge*>(wxWindow::FindWindowByName("ID_GAUGE1", dialog_)))
            burn->SetValue(event.GetInt());
        Shoot(dialog_, "update-dialog.png", false);
    }

    SettingsDialog* dialog_ = nullptr;
    bool shot_ = false;
    wxTimer timer_;
    const wxEventTypeTag<LinkEvent> kProgress{EVT_BURN_PROGRESS};
};

int Run(const char* scenario) {
    // The devices of the pictures are the demo's (scripts/demo.scenario).
    const int devices = sim::LoadScenarioFile(scenario);
    if (devices <= 0) {
        std::fprintf(stderr, "no devices in %s\n", scenario);
        return 1;
    }

    auto* frame = new mrq03_configureFrame(nullptr, wxID_ANY);
    frame->Move(40, 40);
    // Tall enough for every demo device to show without scrolling.
    frame->SetSize(frame->GetSize().x, frame->GetSize().y + 23 * std::max(0, devices - 5));
    frame->Show();
    auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", frame));
    auto* select = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", frame));
    if (!RunEventsUntil([&] { return list->GetItemCount() == devices && select->IsEnabled(); }, 30000)) {
        std::fprintf(stderr, "the devices were not listed\n");
        return 1;
    }
    Shoot(frame, "main-window.png", true);

    // Update the demo's first Warden: select its row and press Select.
    PictureHook hook;
    long row = 0;
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemText(i, 1) == "10000004") row = i;
    wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, list->GetId());
    selected.SetEventObject(list);
    selected.m_itemIndex = row;
    list->GetEventHandler()->ProcessEvent(selected);
    wxCommandEvent press(wxEVT_BUTTON, select->GetId());
    press.SetEventObject(select);
    select->GetEventHandler()->ProcessEvent(press);

    frame->Destroy();
    RunEventsFor(100);
    sim::Bus::Instance().Reset();
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SCENARIO\n", argv[0]);
        return 2;
    }
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the GUI (is there a display?)\n");
        return 1;
    }
    wxTheApp->SetAppName("mrq03-configure");
    g_outputDir = wxString::FromUTF8(argv[1]);
    const int result = Run(argv[2]);
    wxEntryCleanup();
    return result;
}
