#include "cli/CliArguments.h"

#include <map>

#include "cli/ExitStatus.h"

namespace cli {

namespace {

// Which options a command takes.
struct CommandOptions {
    bool json = false, image = false, password = false, yes = false, keepGoing = false, all = false;
};

CommandOptions OptionsOf(Command command) {
    CommandOptions o;
    switch (command) {
    case Command::List:
        o.json = true;
        break;
    case Command::Update:
    case Command::UpdateAll:
        o.image = o.password = o.yes = o.keepGoing = o.all = true;
        break;
    case Command::SettingsSave:
    case Command::SettingsRestore:
        o.password = true;
        break;
    default:
        break;
    }
    return o;
}

bool TakesValue(const std::string& name) { return name == "--image" || name == "--password-file"; }

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, CliArguments& parsed, std::string& error) {
    parsed = CliArguments();
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // name, value
    bool all = false;
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyOperands || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        std::string name = arg, value;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            if (!TakesValue(name)) {
                error = "option " + name + " takes no value";
                return false;
            }
        } else if (TakesValue(name)) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (TakesValue(name) && value.empty()) {
            error = "option " + name + " needs a value";
            return false;
        }
        if (name == "-h") name = "--help";
        if (name == "-q") name = "--quiet";
        if (name == "-y") name = "--yes";
        if (name == "-V") name = "--version";
        options.emplace_back(name, value);
    }

    // The command: one word, or "settings" and a second word.
    size_t used = 0;
    if (!operands.empty()) {
        const std::string& word = operands[0];
        used = 1;
        if (word == "list")
            parsed.command = Command::List;
        else if (word == "images")
            parsed.command = Command::Images;
        else if (word == "update")
            parsed.command = Command::Update;
        else if (word == "settings") {
            if (operands.size() < 2) {
                parsed.command = Command::None;
                for (const auto& o : options)
                    if (o.first == "--help") {
                        parsed.help = true;
                        parsed.command = Command::SettingsShow;  // the settings help covers all three
                        return true;
                    }
                error = "settings needs save, restore or show";
                return false;
            }
            used = 2;
            const std::string& what = operands[1];
            if (what == "save")
                parsed.command = Command::SettingsSave;
            else if (what == "restore")
                parsed.command = Command::SettingsRestore;
            else if (what == "show")
                parsed.command = Command::SettingsShow;
            else {
                error = "unknown settings command '" + what + "' (save, restore or show)";
                return false;
            }
        } else {
            error = "unknown command '" + word + "'";
            return false;
        }
    }

    for (const auto& option : options) {
        const std::string& name = option.first;
        if (name == "--help")
            parsed.help = true;
        else if (name == "--version")
            parsed.version = true;
        else if (name == "--quiet")
            parsed.quiet = true;
        else if (name == "--json")
            parsed.json = true;
        else if (name == "--yes")
            parsed.yes = true;
        else if (name == "--keep-going")
            parsed.keepGoing = true;
        else if (name == "--all")
            all = true;
        else if (name == "--image")
            parsed.image = option.second;
        else if (name == "--password-file")
            parsed.passwordFile = option.second;
        else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (parsed.help || parsed.version) return true;
    if (parsed.command == Command::None) {
        error = "no command given";
        return false;
    }
    if (parsed.command == Command::Update && all) parsed.command = Command::UpdateAll;

    // Options the command does not take.
    const CommandOptions takes = OptionsOf(parsed.command);
    const std::pair<bool, const char*> given[] = {
        {parsed.json && !takes.json, "--json"},
        {!parsed.image.empty() && !takes.image, "--image"},
        {!parsed.passwordFile.empty() && !takes.password, "--password-file"},
        {parsed.yes && !takes.yes, "--yes"},
        {parsed.keepGoing && parsed.command != Command::UpdateAll, "--keep-going"},
        {all && !takes.all, "--all"},
        {!parsed.image.empty() && parsed.command == Command::UpdateAll, "--image"},
    };
    for (const auto& g : given)
        if (g.first) {
            error = std::string("option ") + g.second + " does not apply here";
            return false;
        }

    // Operands.
    const std::vector<std::string> rest(operands.begin() + static_cast<long>(used), operands.end());
    for (const std::string& operand : rest)
        if (operand.empty()) {
            error = "an empty SERIAL or FILE was given";
            return false;
        }
    auto count = [&](size_t least, size_t most) {
        if (rest.size() >= least && rest.size() <= most) return true;
        error = rest.size() < least ? "missing operand" : "unexpected operand '" + rest[most] + "'";
        return false;
    };
    switch (parsed.command) {
    case Command::List:
    case Command::Images:
    case Command::UpdateAll:
        return count(0, 0);
    case Command::Update:
        if (!count(1, 1)) {
            if (rest.empty()) error = "update needs a SERIAL (or --all)";
            return false;
        }
        parsed.serial = rest[0];
        return true;
    case Command::SettingsSave:
        if (!count(1, 2)) return false;
        parsed.serial = rest[0];
        if (rest.size() == 2) parsed.file = rest[1];
        return true;
    case Command::SettingsRestore:
        if (!count(1, 2)) return false;
        parsed.file = rest[0];
        if (rest.size() == 2) parsed.serial = rest[1];
        return true;
    case Command::SettingsShow:
        if (!count(1, 1)) return false;
        parsed.file = rest[0];
        return true;
    case Command::None:
        break;
    }
    return true;
}

std::string HelpText(Command command) {
    const std::string common =
        "\nOptions of every command:\n"
        "  --help, -h     this text\n"
        "  --version, -V  the program's version\n"
        "  --quiet, -q    print errors only (no progress, no notes)\n";
    switch (command) {
    case Command::List:
        return "Usage: mrq03-cli list [--json]\n\n"
               "Lists the devices of the family that are plugged in, in the order and with the\n"
               "texts of the updater's window: name, serial, model, running firmware, carried\n"
               "firmware, and a state: updatable, up to date, in bootloader, unknown firmware.\n\n"
               "  --json   one JSON object per device, in an array (fields in the README)\n" +
               common;
    case Command::Images:
        return "Usage: mrq03-cli images\n\n"
               "Lists the firmware images the program carries, in catalogue order, with their\n"
               "version and the models that are offered them in their bootloader.\n" +
               common;
    case Command::Update:
    case Command::UpdateAll:
        return "Usage: mrq03-cli update SERIAL [--image NAME] [--password-file FILE] [--yes]\n"
               "       mrq03-cli update --all [--keep-going] [--password-file FILE] [--yes]\n\n"
               "Updates one device (SERIAL as the list shows it, or the device's USB serial)\n"
               "the way the window does: access check, reading the settings (saved to a file\n"
               "first), flashing, waiting for the device, writing the settings back.\n\n"
               "  --image NAME          for a device in its bootloader: the image to program,\n"
               "                        one of those the window offers it\n"
               "  --password-file FILE  the password of a locked device (one line, at most\n"
               "                        16 characters); else MRQ03_PASSWORD, else it is asked\n"
               "                        on the terminal. A password is never an argument.\n"
               "  --yes                 do not ask before flashing (needed without a terminal)\n"
               "  --all                 every updatable device, one after another, then a\n"
               "                        summary; refused when a device waits in its bootloader\n"
               "                        while another of its product would need it too\n"
               "  --keep-going          with --all: go on after a device fails\n\n"
               "Ctrl-C before flashing ends with nothing flashed. From the bootloader's entry\n"
               "until every setting is written back it warns what stopping would leave the\n"
               "device without, and stops only on a second Ctrl-C within 3 s. The saved\n"
               "settings copy always stays.\n" +
               common + "\n" + ExitStatusTable(Command::Update);
    case Command::SettingsSave:
    case Command::SettingsRestore:
    case Command::SettingsShow:
        return "Usage: mrq03-cli settings save SERIAL [FILE] [--password-file FILE]\n"
               "       mrq03-cli settings restore FILE [SERIAL] [--password-file FILE]\n"
               "       mrq03-cli settings show FILE\n\n"
               "save     reads the device's settings (after the access check) into a saved copy\n"
               "         in the updater's folder and, when given, into FILE\n"
               "restore  writes a saved copy back (access check and writing only, nothing\n"
               "         flashed) to the device it was taken from, or to SERIAL of the same\n"
               "         product\n"
               "show     prints what a saved copy holds\n" +
               common + "\n" + ExitStatusTable(Command::SettingsSave);
    case Command::None:
        break;
    }
    return "Usage: mrq03-cli COMMAND [OPTIONS]\n\n"
           "Keeps the firmware of the family's USB devices up to date, without a window.\n\n"
           "Commands:\n"
           "  list [--json]                         the devices plugged in\n"
           "  images                                the carried firmware images\n"
           "  update SERIAL [--image NAME] [--password-file FILE] [--yes]\n"
           "  update --all [--keep-going] [--password-file FILE] [--yes]\n"
           "                                        every updatable device\n"
           "  settings save SERIAL [FILE]           save a device's settings\n"
           "  settings restore FILE [SERIAL]        write saved settings back\n"
           "  settings show FILE                    print a saved copy\n\n"
           "`mrq03-cli COMMAND --help` tells more.\n" +
           common + "\n" + ExitStatusTable(Command::None);
}

}  // namespace cli
