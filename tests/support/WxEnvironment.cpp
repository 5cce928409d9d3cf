// wxBase start-up (threads, critical sections, posted events) for every
// test binary that runs without a display: linking mrq_test_support
// registers it.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/thread.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initializer_ = new wxInitializer();
        ASSERT_TRUE(initializer_->IsOk());
        // A critical section made on the main thread before any link thread
        // starts: the toolkit's lock behind its critical sections is then
        // made by this thread, not by the first link thread, and its
        // destruction at exit is seen as ordered after the threads that
        // lock it while they end (ThreadSanitizer).
        static wxCriticalSection first;
        (void)first;
    }
    void TearDown() override { delete initializer_; }

private:
    wxInitializer* initializer_ = nullptr;
};

const auto* const g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
