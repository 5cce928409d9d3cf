// What the update workflow needs from the device it updates and from the
// dialog that shows it. Both are interfaces so that the workflow itself holds
// no window and no link: the dialog implements UpdateView, and
// DeviceUpdateTarget forwards UpdateTarget to a device object.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/SettingsEntries.h"
#include "update/UpdateState.h"

struct CatalogueEntry;

// What asking for the flash burner gave: it runs, it could not start yet
// (ask again on the next tick), or the run fails with `code`.
struct BurnerStart {
    enum class Status { Started, NotYet, Refused };
    Status status = Status::NotYet;
    int code = kResultNone;  // Refused only

    static BurnerStart Started() { return {Status::Started, kResultNone}; }
    static BurnerStart NotYet() { return {Status::NotYet, kResultNone}; }
    static BurnerStart Refused(int code) { return {Status::Refused, code}; }
};

// The device operations the workflow calls; results as the device layer
// gives them (sends: 0 acknowledged, -1 not).
class UpdateTarget {
public:
    virtual ~UpdateTarget() = default;

    // One-byte information request (0x0D, 0x0E, 0x13, 0x0F, 0x10, 0x2B).
    virtual int SendInfoRequest(uint8_t code) = 0;
    // The firmware the device reported is an N variant (keeps no settings).
    virtual bool IsVariantN() = 0;
    virtual bool IsConnected() = 0;

    virtual void SetAccessState(uint8_t state) = 0;
    virtual uint8_t GetAccessState() = 0;
    virtual int SendAccessQuery() = 0;
    virtual int SendPassword(const wxString& password) = 0;

    virtual int RequestRecord(int id) = 0;
    // One record the device sent (data[0] is the record id), handed on by
    // whoever receives the link's frames.
    virtual void HandleRecord(const uint8_t* data, int length) = 0;

    // Whether the image is one the device's class accepts.
    virtual bool AcceptImage(const CatalogueEntry* entry) = 0;
    // Hands the device's link over and starts the flash burner for `image`
    // (one AcceptImage accepted); its result arrives later, as the burner's.
    virtual BurnerStart StartBurner(const CatalogueEntry& image) = 0;

    virtual unsigned GetPendingCount() = 0;
    // The entries written back, in order (devices/SettingsEntries.h).
    virtual std::vector<SettingsEntry> SettingsEntries() = 0;
    virtual bool IsEntryMarked(int id, int index) = 0;
    virtual int WriteRecord(int id) = 0;
    virtual int WriteIndexedRecord(int id, int index) = 0;
    virtual void UnmarkEntry(int id, int index) = 0;

    // Whether the device's class keeps this settings record, and whether all
    // of it has arrived since the device object was made.
    virtual bool HoldsRecord(int id) = 0;
    virtual bool RecordReceived(int id) = 0;
    // What writing one entry back would carry now, without the frame's
    // header (empty: the class writes no such entry), and writing an entry
    // with the given bytes instead (a saved copy's): 0 acknowledged, -1
    // not, 1 when the bytes do not fit the entry (nothing sent).
    virtual std::vector<uint8_t> EntryBytes(int id, int index) = 0;
    virtual int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) = 0;

    // The firmware name of the device's last record 0 (empty: none since
    // it was forgotten). Each device object keeps its own.
    virtual void ForgetFirmwareName() = 0;
    virtual std::string ReportedFirmwareName() = 0;
};

// The steps that have a check box in the dialog.
enum class UpdateStep { Read, Burn, Reboot, Write };
enum class StepMark { Unchecked, Checked, Undetermined };

// What the workflow does to the dialog. Message boxes and the password
// prompt are modal: they return when the user has closed them.
class UpdateView {
public:
    virtual ~UpdateView() = default;

    virtual void SetStepMark(UpdateStep step, StepMark mark) = 0;
    virtual StepMark GetStepMark(UpdateStep step) const = 0;
    // Shows or hides the read and write rows (check boxes and gauges).
    virtual void ShowSettingsRows(bool show) = 0;
    virtual void SetReadGauge(int value) = 0;
    virtual void SetWriteRange(int range) = 0;
    virtual void SetWriteGauge(int value) = 0;
    virtual void EnableBegin(bool enable) = 0;
    virtual void EnableExit(bool enable) = 0;
    virtual void ShowProcessing() = 0;    // "Processing, please wait..."
    virtual void ShowProcessingOk() = 0;  // "Processing, Ok!"

    // false when the user did not confirm a password.
    virtual bool PromptPassword(wxString& password) = 0;
    virtual void ShowSuccessBox() = 0;
    // The error box (caption "Error!"); the workflow composes its text.
    virtual void ShowErrorBox(const std::string& message) = 0;
    // A write-back entry was refused: "Write abort at index " + the record's
    // id. The words say index, the number is the record id; users have
    // always read it so, and the text stays.
    virtual void ShowWriteAbortBox(unsigned recordId) = 0;
    // The Yes/No box "Restore settings"; true for Yes.
    virtual bool AskRestore(const std::string& question) = 0;

    // Asks the dialog to close (not forced) and sets what ShowModal returns.
    virtual void RequestClose() = 0;
    virtual void SetModalResult(int code) = 0;

    // The update history could not be written: one line for the user, never
    // a box (the update's own result is shown as it is).
    virtual void ReportHistoryError(const std::string& message) {
        std::fprintf(stderr, "mrq03-configure: %s\n", message.c_str());
    }
};
