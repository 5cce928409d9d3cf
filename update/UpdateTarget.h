// What the update workflow needs from the device it updates, and what it
// tells whoever shows it. Both are interfaces so that the workflow itself
// holds no window and no link: the dialog and the console implement
// UpdateView, and DeviceUpdateTarget forwards UpdateTarget to a device
// object.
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

    // The entries the device's class writes, in order
    // (devices/SettingsEntries.h), and whether the device has sent one since
    // its object was made (it is then saved).
    virtual std::vector<SettingsEntry> SettingsEntries() = 0;
    virtual bool IsEntryMarked(int id, int index) = 0;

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

// The steps of a run that the dialog shows with a check box, and their
// marks: blinking between unchecked and undetermined while the step runs,
// checked once it is done.
enum class UpdateStep { Read, Burn, Reboot, Write };
enum class StepMark { Unchecked, Checked, Undetermined };

// How a run, or the dialog before any run, ended: done (it succeeded, or
// nothing was begun), or aborted (it failed, the user stopped it, or "Exit"
// was pressed). The dialog returns its own codes for them.
enum class UpdateEnd { Done, Aborted };

// What the workflow tells whoever shows it (the dialog, the console): notices
// of what happened, and the two questions it must ask, which return when
// the user has answered.
class UpdateView {
public:
    virtual ~UpdateView() = default;

    // An update, restore or save began: nothing else can be started now.
    virtual void RunStarted() = 0;
    // The device said whether its firmware keeps settings (an N variant
    // does not: nothing is read or written back).
    virtual void SettingsKept(bool kept) = 0;
    // A step's mark changed: it began, it blinks, or it is done.
    virtual void StepMarked(UpdateStep step, StepMark mark) = 0;
    // The reading has come this far (percent, counted by ticks).
    virtual void ReadProgressed(int percent) = 0;
    // The writing back began, with this many entries to write ...
    virtual void WriteBegan(int entries) = 0;
    // ... of which this many are written now.
    virtual void WriteProgressed(int written) = 0;
    // The device refused a setting written back (the record's id); the
    // writing goes on, and the run fails at its end.
    virtual void WriteRefused(unsigned recordId) = 0;
    // A saved copy of this device's settings was found but cannot be
    // offered (unreadable, or not this device's): why, for the user.
    virtual void CopyNotOffered(const std::string& why) = 0;
    // The run succeeded ("Update Ok!").
    virtual void RunSucceeded() = 0;
    // The run failed; `message` says how (FailureText of its outcome).
    virtual void RunFailed(const std::string& message) = 0;
    // The run is over, after its success or failure, or because the user
    // stopped it (the password question cancelled before anything was
    // read): the window closes with `end`.
    virtual void RunEnded(UpdateEnd end) = 0;
    // The update history could not be written: one line for the user, never
    // a box (the update's own result is shown as it is).
    virtual void HistoryNotWritten(const std::string& message) {
        std::fprintf(stderr, "mrq03-configure: %s\n", message.c_str());
    }

    // The device is locked: the password (UTF-8), or false when the user
    // gave none.
    virtual bool AskPassword(std::string& password) = 0;
    // Whether to write a saved copy back now (`question` says which); true
    // for yes.
    virtual bool AskRestore(const std::string& question) = 0;
};
