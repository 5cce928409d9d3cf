// The console updater's command line, parsed into one plain value; nothing
// here touches a device or a file.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class Command { None, List, Images, Update, UpdateAll, SettingsSave, SettingsRestore, SettingsShow, History };

// At most this many devices are updated at once, whatever --jobs asks.
constexpr unsigned kMaxJobs = 32;

struct CliArguments {
    Command command = Command::None;
    bool help = false;         // --help: the command's help (or the program's)
    bool version = false;      // --version
    bool quiet = false;        // --quiet: errors only
    bool json = false;         // list, history, update: JSON on standard output
    bool yes = false;          // update: no confirmation question
    bool keepGoing = false;    // update --all: go on after a failed device
    unsigned jobs = 0;         // update --all --jobs: devices updated at once (0: every one, up to kMaxJobs)
    std::string jobsText;      // --jobs as given, checked once the command is known
    std::string serial;        // update, settings save, settings restore, history
    std::string image;         // update --image
    std::string passwordFile;  // --password-file
    std::string file;          // settings save/restore/show
    std::string since;         // history --since: "YYYY-MM-DD", a date that exists
};

// Parses argv without the program name. False with a message for a usage
// error (status 2). Options may come before or after the operands;
// "--option=value" and "--option value" both work.
bool ParseArguments(const std::vector<std::string>& args, CliArguments& parsed, std::string& error);

// The help text of a command (Command::None: the program's).
std::string HelpText(Command command);

}  // namespace cli
