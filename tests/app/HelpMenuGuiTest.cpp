// The Help menu: the included-firmware list and the About box with its
// clickable licence addresses.
#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

#include "tests/support/GuiTestSupport.h"
#include "tests/app/DialogExpectations.h"
#include "app/AboutDialog.h"
#include "app/AppVersion.h"
#include "app/MainFrame.h"
#include "sim/SimBus.h"

namespace {

using ExpectAbout = ExpectChecked<AboutDialog>;

// Gives each test a new frame on an emptied bus, and a browser launcher that records addresses in
// opened instead of starting a browser.
class HelpMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Bus::Instance().Reset();
        frame = new mrq03_configureFrame(nullptr, wxID_ANY);
        frameRef = frame;
        frame->Show();
        SetBrowserLauncher([this](const wxString& url) {
            opened.push_back(url);
            return true;
        });
    }

    void TearDown() override {
        // The launcher captures this fixture, so it is removed before the fixture goes; a later
        // call would reach a dead object.
        SetBrowserLauncher(nullptr);
        if (frameRef) frameRef->Destroy();
        // Destroy on a top-level window only schedules the deletion, which happens while events
        // run. frameRef turns null once the frame is gone, which ends the wait; the raw frame
        // pointer would keep its old value.
        EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 5000));
    }

    mrq03_configureFrame* frame = nullptr;
    wxWeakRef<mrq03_configureFrame> frameRef;
    std::vector<wxString> opened;
};

TEST_F(HelpMenuTest, FirmwaresListsTheWholePackage) {
    MessageSeen seen;
    wxTEST_DIALOG(ChooseMenuEntry(frame, "Help", "Firmwares"), ExpectMessage(&seen));
    EXPECT_EQ(seen.caption, "Firmwares");
    EXPECT_TRUE(seen.style & wxOK);
    EXPECT_TRUE(seen.style & wxCENTRE);

    const wxString heading = "\n\nFirmwares included in package:\n";
    ASSERT_TRUE(seen.message.StartsWith(heading)) << seen.message;
    // '\0' as the escape character turns off wxSplit's backslash escaping. The text after the
    // heading starts with a newline of its own, hence the empty first element: "\n\tA\n\tB" gives
    // "", "\tA" and "\tB".
    wxArrayString lines = wxSplit(seen.message.Mid(heading.length()), '\n', '\0');
    ASSERT_EQ(lines.size(), 22u);  // the empty line, then one line per image
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "\tQF1A.01.047.0000");
    EXPECT_EQ(lines[8], "\tQF1P.01.047.0001");
    EXPECT_EQ(lines[21], "\tQF5P.01.051.0000");
    // One tab, then 4 + 2 + 3 + 4 characters joined by three dots, makes 17; a '\r' left on a line
    // would make it 18.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].length(), 17u) << lines[i];
}

TEST_F(HelpMenuTest, DeviceAccessShowsTheCommandsThatGiveAccess) {
    MessageSeen seen;
    wxTEST_DIALOG(ChooseMenuEntry(frame, "Help", "Device access"), ExpectMessage(&seen));
    EXPECT_EQ(seen.caption, "Device access");
    EXPECT_TRUE(seen.style & wxOK);
    const wxArrayString lines = wxSplit(seen.message, '\n', '\0');
    const wxString commands[] = {"    sudo cp packaging/udev/70-mrq03-configure.rules /etc/udev/rules.d/",
                                 "    sudo udevadm control --reload-rules", "    sudo udevadm trigger"};
    // The three commands, one per line, in this order.
    int at = lines.Index(commands[0]);
    ASSERT_NE(at, wxNOT_FOUND) << seen.message;
    // The first command must have two lines after it, or the reads at + 1 and at + 2 would pass
    // the end of the array.
    ASSERT_LT(static_cast<size_t>(at + 2), lines.size());
    EXPECT_EQ(lines[at + 1], commands[1]);
    EXPECT_EQ(lines[at + 2], commands[2]);
    EXPECT_NE(seen.message.Find("Install the mrq03-configure package"), wxNOT_FOUND) << seen.message;
    EXPECT_NE(seen.message.Find("replug"), wxNOT_FOUND) << seen.message;
    EXPECT_TRUE(frame->IsShown());
}

// The licence addresses as they appear in the notices, in order.
std::vector<wxString> Addresses(const wxString& notices) {
    std::vector<wxString> urls;
    wxArrayString lines = wxSplit(notices, '\n', '\0');
    for (size_t i = 2; i < lines.size(); ++i) urls.push_back(lines[i].AfterLast(' ').BeforeFirst('\r'));
    return urls;
}

// What the program links, with the licence the package's copyright file
// names, in columns that line up.
TEST_F(HelpMenuTest, NoticesNameWhatTheProgramLinksInAlignedColumns) {
    wxArrayString lines = wxSplit(NoticesText(), '\n', '\0');
    ASSERT_EQ(lines.size(), 4u);
    const struct {
        const char* library;
        const char* licence;
        const char* source;
    } rows[] = {{"Library name", "Licence", "Licence source"},
                {"wxWidgets", "wxWindows Library Licence, V3.1", "https://www.wxwidgets.org/about/licence/"},
                {"hidapi", "BSD 3-clause licence", "https://github.com/libusb/hidapi/blob/master/LICENSE-bsd.txt"}};
    // Find gives the first match, so "Licence" stops at the second heading, while the longer text
    // matches only the third. The rows below must start their fields at these same offsets.
    const size_t licenceColumn = lines[0].Find("Licence");
    const size_t sourceColumn = lines[0].Find("Licence source");
    for (size_t i = 0; i < 3; ++i) {
        const wxString line = lines[i == 0 ? 0 : i + 1].BeforeFirst('\r');
        EXPECT_TRUE(line.StartsWith(rows[i].library)) << line;
        EXPECT_EQ(line.find(rows[i].licence), licenceColumn) << line;
        EXPECT_EQ(line.find(rows[i].source), sourceColumn) << line;
        EXPECT_EQ(line.Find('\t'), wxNOT_FOUND) << line;
    }
    // The rule under the header: a run of dashes at each column.
    for (size_t column : {size_t{0}, licenceColumn, sourceColumn}) EXPECT_EQ(lines[1][column], '-') << column;
    // A blank just before each column shows that the dashes form separate runs and not one long
    // line.
    EXPECT_EQ(lines[1][licenceColumn - 1], ' ');
    EXPECT_EQ(lines[1][sourceColumn - 1], ' ');
    EXPECT_FALSE(NoticesText().EndsWith("\r\n"));
}

TEST_F(HelpMenuTest, AboutBoxOpensClickedAddressesOnly) {
    bool checked = false;
    wxTEST_DIALOG(ChooseMenuEntry(frame, "Help", "About"), ExpectAbout([&](AboutDialog* about) {
                      // Set first, so the check after the dialog proves that this ran. A failed
                      // ASSERT in here leaves only the lambda, and the dialog is still answered.
                      checked = true;
                      EXPECT_EQ(about->GetTitle(), "Notices for open source software");
                      EXPECT_TRUE(about->HasFlag(wxRESIZE_BORDER));
                      for (const char* name : {"ID_PANEL1", "ID_STATICBITMAP1", "ID_PANEL3", "ID_BUTTON1"}) {
                          EXPECT_NE(wxWindow::FindWindowByName(name, about), nullptr) << name;
                      }
                      auto* version = wxWindow::FindWindowByName("ID_VERSIONTEXT", about);
                      ASSERT_NE(version, nullptr);
                      EXPECT_EQ(version->GetLabel(), "mrq03-configure " MRQ_APP_VERSION);
                      auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName("ID_TEXTCTRL1", about));
                      ASSERT_NE(text, nullptr);
                      EXPECT_FALSE(text->IsEditable());
                      wxString value = text->GetValue();
                      EXPECT_EQ(value, NoticesText());

                      // Builds the event the text control raises for a mouse action over url, with
                      // the address given as a character range. ProcessEvent runs the handlers
                      // before it returns, so opened can be checked straight after.
                      auto send = [&](wxEventType mouseType, const wxString& url) {
                          long start = value.Find(url);
                          ASSERT_NE(start, wxNOT_FOUND);
                          wxMouseEvent mouse(mouseType);
                          mouse.SetLeftDown(mouseType == wxEVT_LEFT_DOWN);
                          mouse.SetRightDown(mouseType == wxEVT_RIGHT_DOWN);
                          wxTextUrlEvent event(text->GetId(), mouse, start, start + long(url.length()));
                          event.SetEventObject(text);
                          text->GetEventHandler()->ProcessEvent(event);
                      };
                      std::vector<wxString> urls = Addresses(value);
                      ASSERT_EQ(urls.size(), 2u);
                      send(wxEVT_MOTION, urls[1]);
                      send(wxEVT_RIGHT_DOWN, urls[1]);
                      send(wxEVT_LEFT_UP, urls[1]);
                      EXPECT_TRUE(opened.empty());
                      send(wxEVT_LEFT_DOWN, urls[1]);
                      // The second address is clicked before the first, so a handler that ignored
                      // the event's range and opened a fixed address would fail the comparison.
                      send(wxEVT_LEFT_DOWN, urls[0]);
                      EXPECT_EQ(opened, (std::vector<wxString>{urls[1], urls[0]}));
                  }));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(HelpMenuTest, OkClosesTheAboutBox) {
    AboutDialog about(frame, -1);
    bool timedOut = false;
    wxTimer guard;
    // ShowModal blocks until the dialog ends, so a button that did not close it would hang the
    // run. After ten seconds this ends the dialog and timedOut fails the test.
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timedOut = true;
        about.EndModal(wxID_ABORT);
    });
    guard.StartOnce(10000);
    // Queued before ShowModal because nothing after that call runs while the dialog is up; the
    // dialog's event loop delivers the press.
    about.CallAfter([&] { PressButton(wxWindow::FindWindowByName("ID_BUTTON1", &about)); });
    about.ShowModal();
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(about.IsShown());
}

}  // namespace
