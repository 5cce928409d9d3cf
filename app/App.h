// The application object: creates and shows the main window.
#pragma once

#include <wx/app.h>

class mrq03_configureApp : public wxApp {
public:
    // The toolkit's start-up; when it cannot open a display, says so in one
    // line on standard error instead of the toolkit's own complaints.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;

    // Whether the last start-up failed for want of a display (the
    // application object is gone by the time the entry returns).
    static bool DisplayUnavailable();
};

wxDECLARE_APP(mrq03_configureApp);
