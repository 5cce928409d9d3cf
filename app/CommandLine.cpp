#include "app/CommandLine.h"

#include <cstring>

#include "app/AppVersion.h"

namespace {

void PrintUsage(std::ostream& out) {
    out << "Usage: " MRQ_APP_NAME
           " [--version | --help]\n"
           "Lists the family's USB devices that are plugged in and updates their firmware.\n"
           "\n"
           "  --version  print the version and exit\n"
           "  --help     print this help and exit\n";
}

}  // namespace

bool HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, int* exitCode) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
            out << MRQ_APP_NAME " " MRQ_APP_VERSION "\n";
            *exitCode = 0;
            return true;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintUsage(out);
            *exitCode = 0;
            return true;
        }
        // Options the toolkit takes for itself (--display=, --name=, ...) start
        // with "--" too, so only a stray single-dash word is refused.
        if (arg[0] == '-' && arg[1] != '-') {
            err << MRQ_APP_NAME ": unknown option '" << arg << "'\n";
            PrintUsage(err);
            *exitCode = 2;
            return true;
        }
    }
    return false;
}
