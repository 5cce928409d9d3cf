// The least a program of this kind costs while idle, for the benchmark's
// idle and memory rows: a frame with a report-mode list and nothing else,
// optionally with the wake-ups the updater's design prescribes done for
// nothing (a 500 ms one-shot timer re-armed by its handler; a thread that
// waits 10 ms on a condition again and again, as a link thread reads).
//
//   mrq_bench_idle_floor plain|rows20|poll500|reads10 REPORT_FILE
// Writes "ready" with its resident memory to REPORT_FILE after a second.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ProcStatus.h"

namespace {

class FloorApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 3) return false;
        mode_ = argv[1].ToStdString();
        report_ = argv[2].ToStdString();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "idle floor", wxDefaultPosition, wxSize(640, 300));
        auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
        for (int column = 0; column < 5; ++column) list->AppendColumn("Column");
        if (mode_ == "rows20")
            for (int row = 0; row < 20; ++row) {
                long item = list->InsertItem(row, "Warden");
                for (int column = 1; column < 5; ++column) list->SetItem(item, column, "01.047");
            }
        frame->Show();
        SetTopWindow(frame);

        poll_.SetOwner(this, 6);
        Bind(
            wxEVT_TIMER, [this](wxTimerEvent&) { poll_.StartOnce(500); }, 6);
        if (mode_ == "poll500") poll_.StartOnce(500);
        if (mode_ == "reads10") reader_ = std::thread([this] { ReadLoop(); });
        CallAfter([this] {
            ready_.SetOwner(this, 7);
            Bind(
                wxEVT_TIMER, [this](wxTimerEvent&) { SayReady(); }, 7);
            ready_.StartOnce(1000);
        });
        return true;
    }
    int OnExit() override {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        return 0;
    }

private:
    void ReadLoop() {
        std::mutex mutex;
        std::condition_variable nothing;
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop_) nothing.wait_for(lock, std::chrono::milliseconds(10));
    }
    void SayReady() {
        FILE* f = std::fopen(report_.c_str(), "a");
        if (!f) return;
        std::fprintf(f, "0 ready VmRSS=%ld VmHWM=%ld\n", StatusKb("VmRSS"), StatusKb("VmHWM"));
        std::fclose(f);
    }

    std::string mode_, report_;
    wxTimer poll_, ready_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);
