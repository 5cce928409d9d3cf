#include "update/UpdateOutcome.h"

namespace {

constexpr size_t kListedSettings = 10;  // a longer list ends "and N more"

enum Judgement : unsigned { kProgramAgain = 1, kSettingsLeft = 2, kWithoutFlashing = 4 };

OutcomeRow Row(int code, int status, unsigned judgement, const char* words) {
    return {code,
            words,
            status,
            (judgement & kProgramAgain) != 0,
            (judgement & kSettingsLeft) != 0,
            (judgement & kWithoutFlashing) != 0};
}

// In the order of the exit statuses; the codes keep their numbers as
// statuses where they can.
const std::vector<OutcomeRow> kOutcomes = {
    Row(kResultSuccess, 0, kWithoutFlashing, "success"),
    Row(kBurnNoBootloader, 1, kProgramAgain | kSettingsLeft,
        "the bootloader did not appear, or refused a line (nothing or part flashed)"),
    Row(kBurnLineTooLong, 6, kProgramAgain | kSettingsLeft, "a line of the image does not fit a frame"),
    Row(kBurnImageEnded, 7, kProgramAgain | kSettingsLeft, "the image ended without its termination record"),
    Row(kBurnNoIdentity, 20, kProgramAgain | kSettingsLeft, "the bootloader did not identify itself"),
    Row(kBurnLineTimeout, kStatusBurnLineTimeout, kProgramAgain | kSettingsLeft,
        "the bootloader did not answer a line in time"),
    Row(ERR_NO_REBOOT, 50, kSettingsLeft, "the device did not come back after flashing"),
    Row(ERR_LINK_LOST_READING, 70, kWithoutFlashing,
        "the device was lost while its settings were read: nothing flashed"),
    // Before reading nothing is saved yet; after flashing, or while a copy
    // is written back, the copy is left.
    Row(ERR_ACCESS_UNANSWERED, 80, kSettingsLeft | kWithoutFlashing, "the device did not answer the access query"),
    Row(ERR_PASSWORD_CANCELLED, 81, kSettingsLeft, "after flashing, no password was given: settings not written back"),
    Row(ERR_SETTINGS_NOT_WRITTEN, 82, kSettingsLeft | kWithoutFlashing, "settings were not all written back"),
    // The settings did reach the device; the firmware it runs is not the
    // one flashed.
    Row(ERR_WRONG_FIRMWARE, 83, kProgramAgain, "the device came back without the new firmware (or did not say)"),
    Row(ERR_SETTINGS_NOT_SAVED, 84, kWithoutFlashing, "the settings could not be saved: nothing flashed"),
    // Any other code, and a run stopped before a result: what the run did
    // decides (a burner that did not finish, a copy not written back).
    Row(kResultNone, kStatusOtherResult, kSettingsLeft | kWithoutFlashing,
        "any other result code (the message gives it)"),
    Row(ERR_IMAGE_REJECTED, 254, 0, "the device refused the image"),
};

const OutcomeRow& OtherRow() {
    for (const OutcomeRow& row : kOutcomes)
        if (row.code == kResultNone) return row;
    return kOutcomes.back();
}

std::string EntryText(const UnwrittenSetting& entry) {
    return entry.indexed ? "record " + std::to_string(entry.id) + " entry " + std::to_string(entry.index)
                         : "record " + std::to_string(entry.id);
}

// Which settings did not reach the device ("" when all did).
std::string UnwrittenText(const UpdateOutcome& o) {
    const size_t total = o.savedEntries;
    if (o.unwritten.empty()) return std::string();
    if (o.unwritten.size() >= total) return "none of its " + std::to_string(total) + " settings were written back";
    std::string settings = std::to_string(o.unwritten.size()) + " of its settings were not written back";
    for (size_t i = 0; i < o.unwritten.size() && i < kListedSettings; ++i) {
        settings += i == 0 ? " (" : ", ";
        settings += EntryText(o.unwritten[i]);
    }
    if (o.unwritten.size() > kListedSettings)
        settings += " and " + std::to_string(o.unwritten.size() - kListedSettings) + " more";
    return settings + ")";
}

}  // namespace

const std::vector<OutcomeRow>& OutcomeTable() { return kOutcomes; }

const OutcomeRow& OutcomeRowFor(int code) {
    // kResultNone is no code of its own: a run without a result.
    for (const OutcomeRow& row : kOutcomes)
        if (row.code == code) return row;
    return OtherRow();
}

bool UpdateOutcome::ProgramAgain() const {
    if (restoring) return false;
    return Row().programAgain || (burnerStarted && !flashed);
}

bool UpdateOutcome::SettingsLeft() const { return copyPending && (restoring || burnerStarted) && Row().settingsLeft; }

std::string FailureText(const UpdateOutcome& o) {
    const int code = o.code;
    // The burner's and the dialog's long-standing codes lead the box as
    // "Code (n)"; the outcomes the updater added later are told in words
    // only.
    const bool wordsOnly = code >= ERR_ACCESS_UNANSWERED && code <= ERR_SETTINGS_NOT_SAVED;
    std::string text = wordsOnly ? std::string() : "Code (" + std::to_string(code) + ")\n";
    const std::string savedIn =
        o.savedCopyPath.empty() ? std::string() : "The settings are saved in " + o.savedCopyPath + ".\n";
    if (code == ERR_ACCESS_UNANSWERED) text += "The device did not answer the access query.\n";
    if (code == ERR_PASSWORD_CANCELLED) text += "No password was given.\n";

    if (!o.restoring && !o.burnerStarted) {
        switch (code) {
        case ERR_ACCESS_UNANSWERED:
            return text + "Nothing was read or flashed.";
        case ERR_SETTINGS_NOT_SAVED:
            return text + "The settings could not be saved, so nothing was flashed:\n" + o.saveError + "\nMake sure " +
                   o.copyFolder + " can be written, then try again.";
        case ERR_LINK_LOST_READING:
            return text + "The device was lost while its settings were read. Nothing was flashed.";
        default:
            return text + "Nothing was flashed; the device keeps its firmware and settings.";
        }
    }
    const std::string programAgain = o.ProgramAgain() ? "The device can be programmed again from the list." : "";
    // The burner did not finish: the device may sit in its bootloader now.
    if (!o.restoring && !o.flashed) return text + savedIn + programAgain;

    const std::string settings = UnwrittenText(o);
    if (o.restoring) {
        return text + "Writing the saved settings back did not finish" + (settings.empty() ? "" : ": " + settings) +
               ".\nThey stay saved in " + o.savedCopyPath + ".\nSelect the device in the list to try again.";
    }
    const std::string writeBack = o.SettingsLeft() && !settings.empty() ? "write them back." : "";
    switch (code) {
    case ERR_NO_REBOOT:
        return text + "The device did not come back after flashing" + (settings.empty() ? "" : ", so " + settings) +
               ".\n" + savedIn +
               (writeBack.empty() ? "" : "When the device is back, select it in the list to " + writeBack);
    case ERR_WRONG_FIRMWARE:
        text +=
            o.reportedFirmware.empty()
                ? "The device did not say which firmware it runs, so " + o.image + " cannot be confirmed.\n"
                : "The device came back running " + o.reportedFirmware + ", not " + o.image + " that was flashed.\n";
        if (o.keepSettings) text += "Its settings were written back.\n";
        return text + savedIn + programAgain;
    default:
        return text + "The new firmware " + o.image + " is installed" + (settings.empty() ? "" : ", but " + settings) +
               ".\n" + savedIn + (writeBack.empty() ? "" : "Select the device in the list to " + writeBack);
    }
}

std::string RestoreQuestion(const std::string& created) {
    // "2026-12-15T13:36:23.123Z" is shown as "2026-12-15 13:36:23 UTC".
    const std::string when = created.size() >= 19 && created[10] == 'T'
                                 ? created.substr(0, 10) + " " + created.substr(11, 8) + " UTC"
                                 : created;
    return "The settings of this device were saved on " + when +
           " before an update, and not all of them were written back.\n"
           "Write the saved settings back to the device now?";
}
