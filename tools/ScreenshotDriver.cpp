// Takes the README's pictures on a virtual display: the main window listing
// simulated devices, and the update dialog while it burns the new firmware.
// With --every-window it also takes each other window and box a user meets
// on the way (the main window at its first size, the image chooser, the
// success box, Help > Device access, the update history, the About box), to
// be looked at. Run by scripts/readme-pictures.sh; each picture is cut out
// of the screen with ImageMagick's `import`. The window's remembered size
// is not read: the configuration folder is a fresh one.
//   mrq_screenshot_driver OUTPUT_DIR SCENARIO [--every-window]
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/GuiTestSupport.h"
#include "app/MainFrame.h"
#include "link/LinkEvents.h"
#include "sim/Scenario.h"
#include "sim/SimBus.h"
#include "app/UpdateDialog.h"

namespace {

wxString g_outputDir;
int g_failures = 0;
bool g_everyWindow = false;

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
// answers the message boxes with OK. Any other dialog named in `shots`
// is shown, pictured once it has painted, and answered.
class PictureHook : public wxModalDialogHook {
public:
    struct Shot {
        std::function<bool(wxDialog*)> matches;
        wxString name;
        int answer;
    };

    PictureHook() {
        Register();
        timer_.Bind(wxEVT_TIMER, &PictureHook::OnPoll, this);
        shotTimer_.Bind(wxEVT_TIMER, &PictureHook::OnShot, this);
    }

    std::vector<Shot> shots;

protected:
    int Enter(wxDialog* dialog) override {
        auto* update = dynamic_cast<UpdateDialog*>(dialog);
        if (!update) {
            for (auto shot = shots.begin(); shot != shots.end(); ++shot) {
                if (!shot->matches(dialog)) continue;
                shooting_ = dialog;
                current_ = *shot;
                shots.erase(shot);
                shotTimer_.StartOnce(300);
                return wxID_NONE;  // shown for real
            }
            return wxID_OK;
        }
        dialog_ = update;
        // Sees each burn progress event before the runner's own handler:
        // the burn is far quicker than any poll.
        dialog_->Runner().Bind(kProgress, &PictureHook::OnProgress, this);
        timer_.Start(20);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == shooting_) shooting_ = nullptr;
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

    void OnShot(wxTimerEvent&) {
        if (!shooting_) return;
        Shoot(shooting_, current_.name, true);
        shooting_->EndModal(current_.answer);
    }

    UpdateDialog* dialog_ = nullptr;
    bool shot_ = false;
    wxTimer timer_;
    wxDialog* shooting_ = nullptr;
    Shot current_;
    wxTimer shotTimer_;
    const wxEventTypeTag<LinkEvent> kProgress{EVT_BURN_PROGRESS};
};

void ChooseMenu(wxFrame* frame, const wxString& menu, const wxString& entry) {
    wxCommandEvent event(wxEVT_MENU, frame->GetMenuBar()->FindMenuItem(menu, entry));
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

int Run(const char* scenario) {
    // The devices of the pictures are the demo's (scripts/demo.scenario).
    const int devices = sim::LoadScenarioFile(scenario);
    if (devices <= 0) {
        std::fprintf(stderr, "no devices in %s\n", scenario);
        return 1;
    }

    auto* frame = new mrq03_configureFrame(nullptr, wxID_ANY);
    frame->Move(40, 40);
    frame->Show();
    auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", frame));
    auto* select = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", frame));
    if (!RunEventsUntil([&] { return list->GetItemCount() == devices && select->IsEnabled(); }, 30000)) {
        std::fprintf(stderr, "the devices were not listed\n");
        return 1;
    }
    if (g_everyWindow) Shoot(frame, "main-window-first-start.png", true);
    // Made taller, as a user would, until every demo device shows.
    const auto lastRowShows = [&] {
        wxRect rect;
        return list->GetItemRect(devices - 1, rect) && rect.GetBottom() < list->GetClientSize().y;
    };
    for (int i = 0; i < 40 && !lastRowShows(); ++i) {
        frame->SetClientSize(frame->GetClientSize() + wxSize(0, list->GetCharHeight()));
        RunEventsFor(20);
    }
    Shoot(frame, "main-window.png", true);

    PictureHook hook;
    const auto selectRow = [&](const wxString& serial) {
        long row = 0;
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemText(i, 1) == serial) row = i;
        wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        selected.SetEventObject(list);
        selected.m_itemIndex = row;
        list->GetEventHandler()->ProcessEvent(selected);
        wxCommandEvent press(wxEVT_BUTTON, select->GetId());
        press.SetEventObject(select);
        select->GetEventHandler()->ProcessEvent(press);
    };
    const auto titled = [](const wxString& title) {
        return [title](wxDialog* dialog) { return dialog->GetTitle() == title; };
    };
    if (g_everyWindow) {
        // The device in its bootloader: its image chooser, cancelled.
        hook.shots.push_back({titled("Choose correct firmware from the list."), "image-chooser.png", wxID_CANCEL});
        selectRow("12345678");
        hook.shots.push_back({titled("Succeeded!"), "success-box.png", wxID_OK});
    }

    // Update the demo's first Warden: select its row and press Select.
    selectRow("10000004");

    if (g_everyWindow) {
        RunEventsUntil([&] { return list->GetItemCount() == devices && select->IsEnabled(); }, 30000);
        hook.shots.push_back({titled("Device access"), "device-access-box.png", wxID_OK});
        ChooseMenu(frame, "Help", "Device access");
        hook.shots.push_back({titled("Update history"), "update-history.png", wxID_CLOSE});
        ChooseMenu(frame, "File", "Update history");
        hook.shots.push_back({titled("Notices for open source software"), "about-box.png", wxID_OK});
        ChooseMenu(frame, "Help", "About");
        for (const auto& missed : hook.shots) {
            std::fprintf(stderr, "no %s was shown\n", static_cast<const char*>(missed.name.utf8_str()));
            ++g_failures;
        }
    }

    frame->Destroy();
    RunEventsFor(100);
    sim::Bus::Instance().Reset();
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    g_everyWindow = argc == 4 && std::strcmp(argv[3], "--every-window") == 0;
    if (argc != 3 && !g_everyWindow) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SCENARIO [--every-window]\n", argv[0]);
        return 2;
    }
    // The first-start size, whatever the user's window last had; and the
    // update's saved copy and history kept out of the user's folders.
    char folder[] = "/tmp/mrq-pictures-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the GUI (is there a display?)\n");
        return 1;
    }
    wxTheApp->SetAppName("mrq03-configure");
    g_outputDir = wxString::FromUTF8(argv[1]);
    const int result = Run(argv[2]);
    wxEntryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
