/*
 * Checks every word of the command line, then answers the first one or reports the first bad one,
 * writing only to the streams it is given.
 */
#include "app/CommandLine.h"

#include <cstring>

#include "app/AppVersion.h"

namespace {

bool IsVersionOption(const char* arg) { return std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0; }

bool IsHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// The exit statuses are typed into the text: a change to kExitNoDisplay or kExitUsage has to be
// repeated here.
void PrintUsage(std::ostream& out) {
    out << "Usage: " MRQ_APP_NAME
           " [--version | --help]\n"
           "Lists the family's USB devices that are plugged in and updates their firmware.\n"
           "\n"
           "  -V, --version  print the version and exit\n"
           "  -h, --help     print this help and exit\n"
           "\n"
           "Exit status: 0 when the window was closed or an option answered, 1 when no\n"
           "display could be opened, 2 for an unknown option.\n";
}

}  // namespace

bool HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, int* exitCode) {
    // The toolkit would take words of its own (--display=, --name=, ...) and
    // ignore the rest: every word is checked here first, so that a mistyped
    // option is not silently dropped.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (IsVersionOption(arg) || IsHelpOption(arg)) continue;
        // The first bad word ends the check before anything is answered: "--version foo" prints no
        // version and gives status 2. An empty word counts as an unexpected argument.
        err << MRQ_APP_NAME ": " << (arg[0] == '-' ? "unknown option '" : "unexpected argument '") << arg << "'\n"
            << "Try '" MRQ_APP_NAME " --help' for more information.\n";
        *exitCode = kExitUsage;
        return true;
    }
    // With no words to answer, *exitCode is left untouched.
    if (argc < 2) return false;
    // Only the first word chooses the answer: "-h -V" prints the help.
    if (IsVersionOption(argv[1]))
        out << MRQ_APP_NAME " " MRQ_APP_VERSION "\n";
    else
        PrintUsage(out);
    *exitCode = 0;
    return true;
}
