#include "app/App.h"

#include <wx/image.h>

#include "app/MainFrame.h"

bool mrq03_configureApp::OnInit() {
    wxInitAllImageHandlers();
    auto* frame = new mrq03_configureFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    return true;
}
