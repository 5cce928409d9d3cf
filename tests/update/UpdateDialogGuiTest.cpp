// The update dialog on its own: its window and controls, and how it closes
// (close box, Exit, a close attempt while the workflow runs, a product
// without a device class).
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <cwchar>

#include "tests/support/UpdateFixture.h"

namespace {

// Builds the record a dialog is opened with. The braces zero it first, so members not set here
// stay 0. wcsncpy writes no terminator when the source fills its limit, so keep test serials under
// 19 characters.
DeviceRecord MakeRecord(uint16_t productId, const wchar_t* serial) {
    DeviceRecord r{};
    r.vendorId = DEVICE_VENDOR_ID;
    r.productId = productId;
    // Base 10 is explicit because of the leading zeros: "00004711" gives 4711, where base 0 would
    // read it as octal. Parsing stops at the first character that is not a digit, so
    // "1.0.0.0.0.0.A" gives 1.
    r.serialValue = static_cast<int32_t>(std::wcstol(serial, nullptr, 10));
    std::wcsncpy(r.serial, serial, 19);
    r.inBootloader = IsBootloaderSerial(serial, productId);  // as the list decides it
    // These three texts are what the window title is composed of, as WindowControlsAndTexts
    // checks; change them together with the title expected there.
    std::wcsncpy(r.name, L"WARDEN", 99);
    std::wcsncpy(r.deviceFirmwareName, L"QF1A.01.040.0000", 20);
    std::wcsncpy(r.imageName, L"QF1A.01.047.0000", 19);
    r.imageIndex = 0;
    return r;
}

class UpdateDialogTest : public UpdateFixture {
protected:
    // Runs the dialog modally with the driver watching; boxes must match
    // the expectations added to `hook` beforehand.
    int Run(UpdateDialog& dialog, UpdateTestHook& hook) {
        // ShowModal runs its own event loop and returns only once the dialog has ended, so a
        // driver must exist before this call to press buttons or close the window from inside it.
        const int result = dialog.ShowModal();
        // Checked only after the loop has ended, because an expected box may appear up to the last
        // moment of the run.
        hook.CheckUnmetExpectations();
        return result;
    }
};

TEST_F(UpdateDialogTest, WindowControlsAndTexts) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 3, "QF1A.01.040.0000");
    family->PlugRunning();
    UpdateDialog dialog(nullptr, MakeRecord(4, L"00004711"), 1234);

    EXPECT_EQ(dialog.GetName(), "wxID_ANY");
    // The 1234 passed to the constructor does not become the window's id.
    EXPECT_NE(dialog.GetId(), 1234);
    EXPECT_EQ(dialog.GetTitle(), "WARDEN: QF1A.01.040.0000  -->  QF1A.01.047.0000");
    // The size is given in dialog units, which scale with the dialog's font, so the comparison
    // holds whatever font the desktop uses.
    EXPECT_EQ(dialog.GetClientSize(), dialog.ConvertDialogToPixels(wxSize(366, 235)));
    EXPECT_TRUE(dialog.HasFlag(wxRESIZE_BORDER) && dialog.HasFlag(wxMAXIMIZE_BOX) && dialog.HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(dialog.IsBootloaderMode());
    EXPECT_NE(dialog.Device(), nullptr);
    ASSERT_NE(FindControl<wxWindow>(&dialog, "ID_PANEL1"), nullptr);
    ASSERT_NE(FindControl<wxWindow>(&dialog, "ID_PANEL2"), nullptr);
    EXPECT_EQ(FindControl<wxWindow>(&dialog, "ID_PANEL2")->GetParent(), FindControl<wxWindow>(&dialog, "ID_PANEL1"));

    const struct {
        const char* name;
        const char* label;
    } boxes[] = {{"ID_CHECKBOX1", "Read settings"},
                 {"ID_CHECKBOX2", "Burning flash"},
                 {"ID_CHECKBOX3", "Wait for device boot up."},
                 {"ID_CHECKBOX4", "Writing settings"}};
    for (const auto& b : boxes) {
        auto* box = FindControl<wxCheckBox>(&dialog, b.name);
        ASSERT_NE(box, nullptr) << b.name;
        EXPECT_EQ(box->GetLabel(), b.label);
        // Only a three-state box can show wxCHK_UNDETERMINED besides checked and unchecked.
        EXPECT_TRUE(box->Is3State());
        EXPECT_EQ(box->Get3StateValue(), wxCHK_UNCHECKED);
    }
    for (const char* name : {"ID_GAUGE1", "ID_GAUGE2", "ID_GAUGE3"}) {
        auto* gauge = FindControl<wxGauge>(&dialog, name);
        ASSERT_NE(gauge, nullptr) << name;
        EXPECT_EQ(gauge->GetRange(), 100);
        EXPECT_EQ(gauge->GetValue(), 0);
        EXPECT_TRUE(gauge->HasFlag(wxGA_SMOOTH));
    }
    EXPECT_EQ(FindControl<wxButton>(&dialog, "ID_BUTTON1")->GetLabel(), "Begin Update");
    EXPECT_EQ(FindControl<wxButton>(&dialog, "ID_BUTTON3")->GetLabel(), "Exit");
    EXPECT_EQ(FindControl<wxStaticText>(&dialog, "ID_STATICTEXT1")->GetLabel(), "");

    // Each value is looked up by the label of its surrounding box. The dialog is never run in this
    // test, so all six still read "N/A".
    const struct {
        const char* box;
        const char* name;
    } info[] = {{"Device FW", "wxID_ANY"},    {"Device Serial Number", "ID_STATICTEXT6"},
                {"IMEI", "ID_STATICTEXT3"},   {"GSM FW", "ID_STATICTEXT4"},
                {"GPS FW", "ID_STATICTEXT5"}, {"SRD FW", "ID_STATICTEXT7"}};
    for (const auto& i : info) {
        EXPECT_EQ(InfoText(dialog, i.box), "N/A") << i.box;
        // The dialog itself is also named "wxID_ANY", so finding a window by that name would not
        // identify the firmware text.
        if (std::string(i.name) != "wxID_ANY") {
            EXPECT_NE(FindControl<wxStaticText>(&dialog, i.name), nullptr) << i.name;
        }
    }
}

TEST_F(UpdateDialogTest, CloseBoxBeforeBeginIsOkExitIsAbort) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 3, "QF1A.01.040.0000");
    family->PlugRunning();
    {
        UpdateDriver driver;
        driver.pressBegin = false;
        driver.onPoll = [](UpdateDialog& d) {
            // Waits until the device information is complete, so the close meets a dialog that has
            // finished reading but has not begun an update.
            if (d.Workflow().InfoComplete()) d.Close();  // the title-bar close box
        };
        // No expectation is added, so a message box in this run would match none.
        UpdateTestHook hook(__FILE__, __LINE__, "");
        UpdateDialog dialog(nullptr, MakeRecord(4, L"00004711"));
        EXPECT_EQ(Run(dialog, hook), wxID_OK);
    }
    {
        UpdateDriver driver;
        driver.pressBegin = false;
        driver.onPoll = [](UpdateDialog& d) {
            if (!d.Workflow().InfoComplete()) return;
            wxButton* exit = FindControl<wxButton>(&d, "ID_BUTTON3");
            PressButton(exit);
        };
        UpdateTestHook hook(__FILE__, __LINE__, "");
        UpdateDialog dialog(nullptr, MakeRecord(4, L"00004711"));
        EXPECT_EQ(Run(dialog, hook), wxID_ABORT);
    }
    // Nothing was flashed; each dialog ended the device's access.
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    // The simulated device outlives both dialogs and its frames add up: one from the close box run
    // and one from the Exit run make 2.
    EXPECT_EQ(FramesStartingWith(*family->Application(), {0x2C, 0xDD}).size(), 2u);
}

TEST_F(UpdateDialogTest, CloseBoxIsIgnoredWhileTheWorkflowRuns) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 3, "QF1A.01.040.0000");
    family->PlugInBootloader();
    UpdateDriver driver;
    int closeAttempts = 0;
    bool stayedOpen = true;
    driver.onPoll = [&](UpdateDialog& d) {
        // Idle polls are skipped because a close is accepted before the run begins, as the
        // previous test shows; only attempts made during the run count.
        if (!driver.beginPressed || d.Workflow().State() == UpdateStateValue::Idle) return;
        d.Close();
        ++closeAttempts;
        // The result is accumulated with &&, so a single poll that finds the dialog closed or
        // hidden keeps it false to the end.
        stayedOpen = stayedOpen && d.IsModal() && d.IsShown();
    };
    UpdateTestHook hook(__FILE__, __LINE__, "");
    ExpectMessage ok("Update Ok!", "Succeeded!");
    hook.AddExpectation(ok);
    UpdateDialog dialog(nullptr, MakeRecord(4, L"1.0.0.0.0.0.A"));
    EXPECT_TRUE(dialog.IsBootloaderMode());
    EXPECT_EQ(Run(dialog, hook), wxID_OK);
    // Without this check the test would also pass if no close had been attempted, since stayedOpen
    // starts out true.
    EXPECT_GT(closeAttempts, 0);
    EXPECT_TRUE(stayedOpen);
    // The transfer ran to its end, so the refused closes did not cut the flashing short.
    EXPECT_TRUE(family->Bootloader()->GetTransfer().finished);
}

// What the dialog makes of a run: while it goes, both buttons are off and
// the status says so; after a success the status says Ok and "Exit" is on
// again; after a failure the dialog closes as its error box found it.
TEST_F(UpdateDialogTest, ButtonsAndStatusFollowTheRun) {
    // Both flags start as true, the opposite of what is expected at the box, so a box callback
    // that never ran fails the checks on atBox instead of passing them.
    struct Seen {
        bool beginOn = true;
        bool exitOn = true;
        wxString status;
    };
    auto look = [](UpdateDialog& d) {
        return Seen{FindControl<wxButton>(&d, "ID_BUTTON1")->IsEnabled(),
                    FindControl<wxButton>(&d, "ID_BUTTON3")->IsEnabled(),
                    FindControl<wxStaticText>(&d, "ID_STATICTEXT1")->GetLabel()};
    };
    struct Case {
        const char* name;
        uint16_t productId;  // 5 has no device class: nothing can be flashed
        const wchar_t* serial;
        const char* box;
        const char* caption;
        int result;
        const char* statusAtBox;
        bool exitOnAfter;
    };
    const Case cases[] = {
        {"success", 4, L"1.0.0.0.0.0.A", "Update Ok!", "Succeeded!", wxID_OK, "Processing, Ok!", true},
        {"failure", 5, L"00000005", "Code (254)", "Error!", wxID_ABORT, "Processing, please wait...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 3, "QF1A.01.040.0000");
        // For product 5 the simulated device stays unplugged; that run is meant to fail for lack
        // of a device class.
        if (c.productId == 4) family->PlugInBootloader();
        UpdateDialog dialog(nullptr, MakeRecord(c.productId, c.serial));
        std::vector<Seen> whileRunning;
        Seen atBox;
        UpdateDriver driver;
        // Begin counts as ready at once, without waiting for device information.
        driver.readyToBegin = [](UpdateDialog&) { return true; };
        driver.onPoll = [&](UpdateDialog& d) {
            if (driver.beginPressed && d.Workflow().State() != UpdateStateValue::Idle) whileRunning.push_back(look(d));
        };
        UpdateTestHook hook(__FILE__, __LINE__, "");
        // The look is taken from the box's callback, while ShowModal is still running, to catch
        // the state before the dialog finishes.
        ExpectMessage box(c.box, c.caption, [&] { atBox = look(dialog); });
        hook.AddExpectation(box);
        EXPECT_EQ(Run(dialog, hook), c.result);
        // The first tick comes 100 ms after "Begin Update", polls every 20 ms.
        EXPECT_FALSE(whileRunning.empty());
        // With 100 ms to the first tick and a poll every 20 ms, about four looks fall before it,
        // so even a run that fails early is sampled.
        for (const Seen& seen : whileRunning) {
            EXPECT_FALSE(seen.beginOn);
            EXPECT_FALSE(seen.exitOn);
            EXPECT_EQ(seen.status, "Processing, please wait...");
        }
        EXPECT_FALSE(atBox.beginOn);
        EXPECT_FALSE(atBox.exitOn);
        EXPECT_EQ(atBox.status, c.statusAtBox);
        // The dialog is a local object, so its controls can still be read after the modal loop has
        // ended.
        const Seen after = look(dialog);
        // Begin stays off after either outcome: one dialog serves one run.
        EXPECT_FALSE(after.beginOn);
        EXPECT_EQ(after.exitOn, c.exitOnAfter);
    }
}

TEST_F(UpdateDialogTest, ProductWithoutDeviceClassCannotBeFlashed) {
    UpdateDriver driver;
    driver.readyToBegin = [](UpdateDialog&) { return true; };
    UpdateTestHook hook(__FILE__, __LINE__, "");
    ExpectMessage error("Code (254)", "Error!");
    hook.AddExpectation(error);
    UpdateDialog dialog(nullptr, MakeRecord(5, L"00000005"));
    // The constructor accepts a product without a class and leaves the device null; the failure is
    // reported only once the update is begun, by the error box, and the dialog then ends with
    // wxID_ABORT.
    EXPECT_EQ(dialog.Device(), nullptr);
    EXPECT_EQ(Run(dialog, hook), wxID_ABORT);
}

}  // namespace
