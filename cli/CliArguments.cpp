/*
 * Turns the words of a command line into one CliArguments value or a one-line usage error, and
 * builds the help texts. A single option table drives the work: it says how an option is spelled,
 * whether it takes a value, which commands accept it and what it sets. Parsing first splits the
 * words into options and operands, then names the command, then applies the options, and only
 * after that checks them and the operands against the command. That order matters because options
 * may stand before the command word, and --all changes which command is meant. The help texts take
 * the lines of the options common to every command from the same table, while the rest is written
 * out by hand.
 */
#include "cli/CliArguments.h"

#include <algorithm>

#include "cli/ExitStatus.h"

namespace cli {

namespace {

// What the options set while they are read: the arguments, and --all,
// which turns `update` into `update --all` once the command is known.
struct Given {
    // A reference, so what an option's setter writes lands directly in the result of
    // ParseArguments, even when a later check fails.
    CliArguments& parsed;
    bool all = false;
};

// The commands that take an option, one bit per Command.
constexpr unsigned Bit(Command command) { return 1u << static_cast<unsigned>(command); }
// All bits set, which also serves as a marker: CommonOptionsHelp compares with this exact value to
// pick the options it prints.
constexpr unsigned kEveryCommand = ~0u;
constexpr unsigned kUpdates = Bit(Command::Update) | Bit(Command::UpdateAll);

// One option of the command line: its spellings, whether it takes a value,
// the commands it applies to, what it sets, and (for the options of every
// command) its line of the help.
struct OptionSpec {
    // Holds the dashes too, because FindOption compares it with the whole word from the command
    // line.
    const char* name;  // "--image"
    char shortName;    // 'h' for -h, 0 for none
    bool takesValue;   // "--name VALUE" or "--name=VALUE"
    // Tested against the final command, after --all has turned Update into UpdateAll. An option
    // for both forms of update therefore needs both bits, as in kUpdates.
    unsigned commands;
    // A plain function pointer, so the lambdas in the table cannot capture anything and reach the
    // result through `given`. For an option without a value, `value` is empty.
    void (*set)(Given& given, const std::string& value);
    // May be null only when `commands` is not kEveryCommand, since CommonOptionsHelp appends it to
    // a string without a check.
    const char* help;  // the help's line for an option of every command
};

// In the order a usage error names the first option that does not apply.
const OptionSpec kOptions[] = {
    {"--help", 'h', false, kEveryCommand, [](Given& g, const std::string&) { g.parsed.help = true; }, "this text"},
    {"--version", 'V', false, kEveryCommand, [](Given& g, const std::string&) { g.parsed.version = true; },
     "the program's version"},
    {"--quiet", 'q', false, kEveryCommand, [](Given& g, const std::string&) { g.parsed.quiet = true; },
     "print errors only (no progress, no notes)"},
    {"--json", 0, false, Bit(Command::List) | Bit(Command::History) | kUpdates,
     [](Given& g, const std::string&) { g.parsed.json = true; }, nullptr},
    {"--since", 0, true, Bit(Command::History), [](Given& g, const std::string& v) { g.parsed.since = v; }, nullptr},
    // Not with --all: each device gets the image the window offers it.
    {"--image", 0, true, Bit(Command::Update), [](Given& g, const std::string& v) { g.parsed.image = v; }, nullptr},
    {"--password-file", 0, true, kUpdates | Bit(Command::SettingsSave) | Bit(Command::SettingsRestore),
     [](Given& g, const std::string& v) { g.parsed.passwordFile = v; }, nullptr},
    {"--yes", 'y', false, kUpdates, [](Given& g, const std::string&) { g.parsed.yes = true; }, nullptr},
    {"--keep-going", 0, false, Bit(Command::UpdateAll), [](Given& g, const std::string&) { g.parsed.keepGoing = true; },
     nullptr},
    {"--jobs", 'j', true, Bit(Command::UpdateAll), [](Given& g, const std::string& v) { g.parsed.jobsText = v; },
     nullptr},
    {"--all", 0, false, Bit(Command::UpdateAll), [](Given& g, const std::string&) { g.all = true; }, nullptr},
};

// The option spelled `name` ("--name" or "-n"), nullptr for none.
const OptionSpec* FindOption(const std::string& name) {
    // Compares whole words, so short options cannot be bundled or carry a value: "-qy" and "-j4"
    // match nothing, while "-q" and "-j" do.
    for (const OptionSpec& option : kOptions)
        if (name == option.name || (option.shortName != 0 && name == std::string{'-', option.shortName}))
            return &option;
    // Not yet an error: ParseArguments records the null and reports the unknown option once the
    // command word has been accepted.
    return nullptr;
}

// An unknown option counts as taking no value, so the word after it is not swallowed but read on
// its own.
bool TakesValue(const OptionSpec* option) { return option != nullptr && option->takesValue; }

// The help's lines of the options every command takes.
std::string CommonOptionsHelp() {
    std::string text = "\nOptions of every command:\n";
    for (const OptionSpec& option : kOptions) {
        // Tests for equality rather than a single bit, so an option that merely fits several
        // commands stays out of the common list.
        if (option.commands != kEveryCommand) continue;
        std::string spelling = option.name;
        if (option.shortName != 0) spelling += std::string(", -") + option.shortName;
        // Pads the spelling to 15 characters but always leaves at least two spaces before the
        // text. "--help, -h" has 10 characters and is filled up to 15; "--version, -V" has 13, so
        // its two spaces reach 15 exactly.
        spelling.resize(std::max<size_t>(spelling.size() + 2, 15), ' ');
        text += "  " + spelling + option.help + "\n";
    }
    return text;
}

// "YYYY-MM-DD" naming a day that exists.
bool IsCalendarDate(const std::string& text) {
    // The fixed length and dash positions are checked first, so the indexing and substr calls
    // below stay inside the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // The eight positions besides the two dashes. With digits alone in them, the stoi calls below
    // cannot throw or meet a sign or a space.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1) return false;
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not. So "2024-02-29" passes with
    // 29 days in February, and "1900-02-29" fails against 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month was limited to 1 to 12 above, which keeps this index within the table.
    return day <= days[month - 1];
}

// "1" to kMaxJobs, in decimal digits only.
bool ParseJobs(const std::string& text, unsigned& jobs) {
    // Two characters at most keep the value below 100, so the sum cannot overflow. It also means
    // "07" is read as 7 but "007" is refused, and that raising kMaxJobs above 99 needs a longer
    // limit here.
    if (text.empty() || text.size() > 2) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Refuses "0" and "33" alike. `jobs` is written only after this check, so a failed parse
    // leaves it untouched.
    if (value < 1 || value > kMaxJobs) return false;
    jobs = value;
    return true;
}

}  // namespace

// On false, `error` holds the message and `parsed` may be partly filled, so it should not be used.
// On true, `error` is left as it came in. When help or version is set, true does not mean that the
// operands or the options' fit were checked.
bool ParseArguments(const std::vector<std::string>& args, CliArguments& parsed, std::string& error) {
    // Clears what an earlier call may have left, since the options and operands below set only the
    // fields they concern.
    parsed = CliArguments();
    Given given{parsed};
    std::vector<std::string> operands;
    // Each option as it was given (option nullptr: unknown), with its value.
    struct Found {
        // Points into kOptions, so two spellings of one option, such as "-h" and "--help", compare
        // equal by address.
        const OptionSpec* option;
        std::string spelling, value;
    };
    // Options are collected here and applied later, because the command they must fit may come
    // after them.
    std::vector<Found> options;
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as operands. An empty one is refused further down,
        // either as an unknown command or as an empty SERIAL or FILE.
        if (onlyOperands || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // The first "--" is dropped and everything after it is an operand, so `update -- -12`
        // names a device whose serial starts with a dash.
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        std::string name = arg, value;
        const size_t equals = arg.find('=');
        // Only the long form may carry its value after "=". "-j=4" is looked up as a whole and
        // found unknown. The split is at the first "=", so "--image=a=b" gives the value "a=b".
        const bool inlineValue = arg.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (inlineValue) name = arg.substr(0, equals);
        const OptionSpec* option = FindOption(name);
        if (inlineValue) {
            value = arg.substr(equals + 1);
            if (!TakesValue(option)) {
                error = "option " + name + " takes no value";
                return false;
            }
        } else if (TakesValue(option)) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            // Takes the next word whatever it looks like, even one starting with a dash, and
            // advances the index so that the loop does not read it again.
            value = args[++i];
        }
        // Catches both "--image=" and a separate empty word. Later checks rely on this: an empty
        // jobsText or since there means that the option was not given.
        if (TakesValue(option) && value.empty()) {
            error = "option " + name + " needs a value";
            return false;
        }
        options.push_back({option, name, value});
    }
    const OptionSpec* const help = FindOption("--help");

    // The command: one word, or "settings" and a second word.
    size_t used = 0;
    // Without operands the command stays None, which is not refused until help and version have
    // been looked at, so `--help` alone works.
    if (!operands.empty()) {
        const std::string& word = operands[0];
        used = 1;
        if (word == "list")
            parsed.command = Command::List;
        else if (word == "images")
            parsed.command = Command::Images;
        else if (word == "update")
            parsed.command = Command::Update;
        else if (word == "history")
            parsed.command = Command::History;
        else if (word == "settings") {
            // "settings" alone is complete only together with --help, which has to be searched for
            // here because the options have not been applied yet. This path returns before they
            // are, so the other options given are neither set nor checked.
            if (operands.size() < 2) {
                parsed.command = Command::None;
                for (const Found& o : options)
                    if (o.option == help) {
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
            // Comes before the options are applied, so an unknown command is an error even when
            // --help is given.
            error = "unknown command '" + word + "'";
            return false;
        }
    }

    // Applied in the order given, so the last of a repeated option wins: `--image a --image b`
    // leaves "b". An unknown option ends the parse even after --help.
    for (const Found& found : options) {
        if (found.option == nullptr) {
            error = "unknown option " + found.spelling;
            return false;
        }
        found.option->set(given, found.value);
    }
    // Returns before the operand checks, so `update --help` needs no SERIAL.
    if (parsed.help || parsed.version) return true;
    if (parsed.command == Command::None) {
        error = "no command given";
        return false;
    }
    // Must come before the check below, where --all is accepted for UpdateAll alone. With another
    // command, such as `list --all`, nothing changes here and that check refuses the option. After
    // the change `update --all --image x` is refused too, since --image belongs to Update.
    if (parsed.command == Command::Update && given.all) parsed.command = Command::UpdateAll;

    // Options the command does not take.
    for (const OptionSpec& option : kOptions) {
        // The outer loop follows the table, not the command line: `list --jobs 4 --yes` names
        // --yes, which stands earlier in the table. The message uses the long name, even for an
        // option given as "-j".
        if ((option.commands & Bit(parsed.command)) != 0) continue;
        for (const Found& found : options)
            if (found.option == &option) {
                error = std::string("option ") + option.name + " does not apply here";
                return false;
            }
    }

    // Operands.
    const std::vector<std::string> rest(operands.begin() + static_cast<long>(used), operands.end());
    // An empty serial or file in the result means that none was given, so an empty operand must
    // not get through and pass for an omitted one.
    for (const std::string& operand : rest)
        if (operand.empty()) {
            error = "an empty SERIAL or FILE was given";
            return false;
        }
    // Checks the number of operands and sets the message itself. When there are too many,
    // rest[most] is the first one too many: count(1, 2) with three operands names rest[2].
    auto count = [&](size_t least, size_t most) {
        if (rest.size() >= least && rest.size() <= most) return true;
        error = rest.size() < least ? "missing operand" : "unexpected operand '" + rest[most] + "'";
        return false;
    };
    switch (parsed.command) {
    case Command::List:
    case Command::Images:
        return count(0, 0);
    case Command::UpdateAll:
        // Checked only now, so that --jobs with a command that does not take it is reported as not
        // applying, rather than for its number. Without the option, `jobs` stays 0.
        if (!parsed.jobsText.empty() && !ParseJobs(parsed.jobsText, parsed.jobs)) {
            error = "--jobs takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + parsed.jobsText + "'";
            return false;
        }
        return count(0, 0);
    case Command::Update:
        if (!count(1, 1)) {
            // Replaces the general "missing operand" with a message that mentions --all. With two
            // or more operands the message from count stays.
            if (rest.empty()) error = "update needs a SERIAL (or --all)";
            return false;
        }
        parsed.serial = rest[0];
        return true;
    case Command::SettingsSave:
        if (!count(1, 2)) return false;
        // Here the serial comes first and the file is optional; `settings restore` below takes
        // them the other way round.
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
    case Command::History:
        if (!count(0, 1)) return false;
        if (rest.size() == 1) parsed.serial = rest[0];
        // The date is checked as a real day, so "2023-02-30" is refused although its shape is
        // right.
        if (!parsed.since.empty() && !IsCalendarDate(parsed.since)) {
            error = "--since takes a date as YYYY-MM-DD (UTC), not '" + parsed.since + "'";
            return false;
        }
        return true;
    // Not reached in practice, as a missing command has already been refused above.
    case Command::None:
        break;
    }
    return true;
}

// The usage lines and command-specific options are plain text that does not follow kOptions, so a
// new option with a null help line has to be described here by hand. The same goes for the limit
// of 32 in the --jobs text, which does not change with kMaxJobs.
std::string HelpText(Command command) {
    const std::string common = CommonOptionsHelp();
    switch (command) {
    case Command::List:
        return "Usage: mrq03-cli list [--json]\n\n"
               "Lists the devices of the family that are plugged in, in the order and with the\n"
               "texts of the updater's window: name, serial, model, running firmware, carried\n"
               "firmware, and a state: updatable, up to date, in bootloader, unknown firmware,\n"
               "no access (this user may not open it; the fix is printed), busy (another\n"
               "program holds it), interrupted (in its bootloader after a cut-off update) or\n"
               "settings pending (on its new firmware without the settings of that update).\n\n"
               "  --json   one JSON object per device, in an array (fields in the README)\n" +
               common;
    case Command::Images:
        return "Usage: mrq03-cli images\n\n"
               "Lists the firmware images the program carries, in catalogue order, with their\n"
               "version and the models that are offered them in their bootloader.\n" +
               common;
    // Both forms share one text. `update --all --help` arrives here as Update, since
    // ParseArguments returns for help before it turns the command into UpdateAll.
    case Command::Update:
    case Command::UpdateAll:
        return "Usage: mrq03-cli update SERIAL [--image NAME] [--password-file FILE] [--yes] [--json]\n"
               "       mrq03-cli update --all [--jobs N] [--keep-going] [--password-file FILE] [--yes]\n"
               "                              [--json]\n\n"
               "Updates one device (SERIAL as the list shows it, or the device's USB serial)\n"
               "the way the window does: access check, reading the settings (saved to a file\n"
               "first), flashing, waiting for the device, writing the settings back.\n\n"
               "  --image NAME          for a device in its bootloader: the image to program,\n"
               "                        one of those the window offers it\n"
               "  --password-file FILE  the password of a locked device (one line, at most\n"
               "                        16 characters); else MRQ03_PASSWORD, else it is asked\n"
               "                        on the terminal. A password is never an argument.\n"
               "  --yes                 do not ask before flashing (needed without a terminal)\n"
               "  --all                 every updatable device, side by side, then a summary;\n"
               "                        first it finishes what cut-off updates left\n"
               "                        (interrupted, settings pending); refused when a device\n"
               "                        waits in its bootloader while another of its product\n"
               "                        would need it too and a USB port of the two is not\n"
               "                        known. Devices of one product whose port is not known\n"
               "                        are updated one after another.\n"
               "  --jobs N, -j N        with --all: at most N devices at once (1 to 32; the\n"
               "                        default is every device, up to 32)\n"
               "  --keep-going          with --all: go on after a device fails (without it, no\n"
               "                        device starts after one failed; those under way finish)\n"
               "  --json                standard output holds one JSON document and nothing\n"
               "                        else: the exit status and, for each device tried, its\n"
               "                        update history record, status and message; the devices\n"
               "                        --all left alone, with the reason (docs/json-results.md).\n"
               "                        Progress, notes and the summary go to standard error\n\n"
               "Ctrl-C before flashing ends with nothing flashed. From the bootloader's entry\n"
               "until every setting is written back it warns what stopping would leave the\n"
               "device without, and stops only on a second Ctrl-C within 3 s. A hang-up (the\n"
               "terminal went away) stops it before flashing; after that the run goes on to\n"
               "its end. The saved settings copy always stays. With --all the rule holds for\n"
               "every device at once: while any device is at risk the first Ctrl-C warns, and\n"
               "a second within 3 s stops them all.\n" +
               common + "\n" + ExitStatusTable(Command::Update);
    // One text for the three commands, which is why `settings --help` can be parsed as
    // SettingsShow. The exit status table is the one for SettingsSave whichever of them was asked
    // about.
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
    case Command::History:
        return "Usage: mrq03-cli history [SERIAL] [--json] [--since YYYY-MM-DD]\n\n"
               "Prints the update history: every update, restore and settings save run from\n"
               "the window or the console on this machine by this user, newest first (at most\n"
               "the newest 10,000; see docs/update-history.md). A line of the file that cannot\n"
               "be read is skipped with a warning.\n\n"
               "  SERIAL               only the records of this serial\n"
               "  --since YYYY-MM-DD   only the runs started on that day (UTC) or later\n"
               "  --json               a JSON array of the records, newest first\n" +
               common + "\n" + ExitStatusTable(Command::History);
    // Leaves the switch for the program's own help below, the text for `--help` without a command.
    case Command::None:
        break;
    }
    return "Usage: mrq03-cli COMMAND [OPTIONS]\n\n"
           "Keeps the firmware of the family's USB devices up to date, without a window.\n\n"
           "Commands:\n"
           "  list [--json]                         the devices plugged in\n"
           "  images                                the carried firmware images\n"
           "  update SERIAL [--image NAME] [--password-file FILE] [--yes] [--json]\n"
           "  update --all [--jobs N] [--keep-going] [--password-file FILE] [--yes] [--json]\n"
           "                                        every updatable device\n"
           "  settings save SERIAL [FILE]           save a device's settings\n"
           "  settings restore FILE [SERIAL]        write saved settings back\n"
           "  settings show FILE                    print a saved copy\n"
           "  history [SERIAL] [--json] [--since YYYY-MM-DD]\n"
           "                                        the updates run on this machine\n\n"
           "`mrq03-cli COMMAND --help` tells more.\n" +
           common + "\n" + ExitStatusTable(Command::None);
}

}  // namespace cli
