// Entry point of the window tests: a wx application without a main loop;
// each test runs the event loop for as long as it needs it.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/GuiTestSupport.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        return true;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assertion in " << func.utf8_str().data() << ": "
                                                 << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

// GTK's criticals say a widget was used or laid out wrongly (a list given
// less height than its scroll bar needs, say); they fail the test during
// which they were logged, and are still written out as before. GTK logs
// them structured, past the handlers of g_log_set_handler.
GLogWriterOutput FailOnGtkCritical(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & G_LOG_LEVEL_CRITICAL) {
        const char* domain = "";
        const char* message = "";
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
                domain = static_cast<const char*>(fields[i].value);
            if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                message = static_cast<const char*>(fields[i].value);
        }
        if (std::strcmp(domain, "Gtk") == 0) ADD_FAILURE() << "Gtk-CRITICAL: " << message;
    }
    return g_log_writer_default(level, fields, count, data);
}

// Every test starts with empty state and configuration folders of its own:
// settings copies saved by one test are not offered to the next, the main
// window starts at its first-start size unless the test saved another, and
// nothing is read from or written to the home folder of whoever runs the
// tests.
class FreshStateFolder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::string pattern = ::testing::TempDir() + "mrq-gui-state-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) return;
        folder_ = pattern;
        setenv("XDG_STATE_HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        // As on a machine without the udev rule, whatever this one has.
        setenv("MRQ_RULE_FOLDERS", folder_.c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
    std::string folder_;
};

}  // namespace

void InstallAssertHandler() { wxSetAssertHandler(FailOnAssert); }

void PressButton(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void ChooseMenuEntry(wxFrame* frame, const wxString& menu, const wxString& entry) {
    int id = frame->GetMenuBar()->FindMenuItem(menu, entry);
    ASSERT_NE(id, wxNOT_FOUND) << entry;
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_log_set_writer_func(FailOnGtkCritical, nullptr, nullptr);
    // A home of the tests' own, for whatever falls back to it (the
    // toolkit's caches included); removed at the end.
    std::string home = ::testing::TempDir() + "mrq-gui-home-XXXXXX";
    if (mkdtemp(&home[0]) != nullptr) setenv("HOME", home.c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStateFolder);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the GUI (is there a display?)\n");
        return 1;
    }
    // The title shows the application name, which a real run takes from the
    // executable's file name.
    wxTheApp->SetAppName("mrq03-configure");
    InstallAssertHandler();
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
