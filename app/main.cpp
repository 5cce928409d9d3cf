// Process entry: the command line is answered or refused before the toolkit
// starts (no display needed); otherwise the toolkit creates
// mrq03_configureApp and runs its loop.
#include <cstdlib>
#include <iostream>

#include "app/App.h"
#include "app/CommandLine.h"

wxIMPLEMENT_APP_NO_MAIN(mrq03_configureApp);

int main(int argc, char** argv) {
    int exitCode = 0;
    if (HandleCommandLine(argc, argv, std::cout, std::cerr, &exitCode)) return exitCode;
    // GTK hides a list's scroll bar until the pointer is over it, so a list
    // cut off at its bottom would not show that it is; a choice the user
    // made in the environment stands.
    setenv("GTK_OVERLAY_SCROLLING", "0", 0);
    const int status = wxEntry(argc, argv);
    // The toolkit's entry answers a failed start with -1 (255 to the shell).
    return mrq03_configureApp::DisplayUnavailable() ? kExitNoDisplay : status;
}
