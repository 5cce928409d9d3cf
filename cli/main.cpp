// Process entry of the console updater: wxBase without windows, then one
// command.
#include <wx/app.h>
#include <wx/init.h>

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/CliMain.h"

int main(int argc, char** argv) {
    wxInitializer wx(argc, argv);
    if (!wx.IsOk()) {
        std::cerr << "mrq03-cli: cannot start wxBase" << std::endl;
        return 99;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    cli::CliIo io{std::cout, std::cerr, isatty(STDIN_FILENO) != 0, isatty(STDERR_FILENO) != 0};
    return cli::RunCli(args, io);
}
