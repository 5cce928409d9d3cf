// Process entry: --version and --help are answered before the toolkit starts
// (no display needed); otherwise the toolkit creates mrq03_configureApp and
// runs its loop.
#include <iostream>

#include "app/App.h"
#include "app/CommandLine.h"

wxIMPLEMENT_APP_NO_MAIN(mrq03_configureApp);

int main(int argc, char** argv) {
    int exitCode = 0;
    if (HandleCommandLine(argc, argv, std::cout, std::cerr, &exitCode)) return exitCode;
    return wxEntry(argc, argv);
}
