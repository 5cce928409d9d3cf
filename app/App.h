// The application object: creates and shows the main window.
#pragma once

#include <wx/app.h>

class mrq03_configureApp : public wxApp {
public:
    bool OnInit() override;
};

wxDECLARE_APP(mrq03_configureApp);
