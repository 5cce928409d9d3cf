#include "app/App.h"

#include <wx/image.h>
#include <wx/log.h>

#include <csignal>
#include <iostream>

#include "app/AppVersion.h"
#include "app/MainFrame.h"

namespace {

bool g_displayUnavailable = false;

}  // namespace

bool mrq03_configureApp::Initialize(int& argc, wxChar** argv) {
    bool started;
    {
        // The toolkit logs its failure to start as a bare "Unable to
        // initialize GTK+": the line below says what to do instead.
        wxLogNull quiet;
        started = wxApp::Initialize(argc, argv);
    }
    if (!started) {
        g_displayUnavailable = true;
        std::cerr << MRQ_APP_NAME
            ": cannot open a display: this program needs a graphical session (mrq03-cli works without one)\n";
    }
    return started;
}

bool mrq03_configureApp::DisplayUnavailable() { return g_displayUnavailable; }

bool mrq03_configureApp::OnInit() {
    wxInitAllImageHandlers();
    auto* frame = new mrq03_configureFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    // A logout's SIGTERM: taken in the event loop, where the window can
    // wait for an update under way to end before it closes.
    SetSignalHandler(SIGTERM, [](int) {
        if (auto* main = dynamic_cast<mrq03_configureFrame*>(wxTheApp->GetTopWindow()))
            main->RequestQuit();
        else
            wxTheApp->ExitMainLoop();
    });
    return true;
}
