// wxBase start-up (threads, critical sections, posted events) for every
// test binary that runs without a display: linking mrq_test_support
// registers it.
#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initializer_ = new wxInitializer();
        ASSERT_TRUE(initializer_->IsOk());
    }
    void TearDown() override { delete initializer_; }

private:
    wxInitializer* initializer_ = nullptr;
};

const auto* const g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
