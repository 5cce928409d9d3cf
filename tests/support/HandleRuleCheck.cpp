// Fails every test during which two threads were inside calls on one
// simulated hidapi handle at once (sim/HandleCallRule.h): the test that was
// running when the violation was noted gets one failure per violation,
// naming both calls. Linked into every test binary (mrq_add_test); the
// simulated hidapi records instead of aborting there.
#include <gtest/gtest.h>

#include <string>

#include "sim/HandleCallRule.h"

namespace {

void FailFor(const std::vector<std::string>& violations) {
    for (const std::string& violation : violations) ADD_FAILURE() << "hidapi's handle rule broken: " << violation;
}

class HandleRuleListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { FailFor(sim::handle_rule::TakeViolations()); }
};

// Threads still running after the last test (a link stopped late) are
// checked once more at the end of the program.
class HandleRuleEnvironment : public ::testing::Environment {
public:
    void TearDown() override { FailFor(sim::handle_rule::TakeViolations()); }
};

bool Register() {
    sim::handle_rule::SetRecording(true);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Ahead of the printer, so that a test failed here is printed as failed.
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new HandleRuleListener);
    if (printer) listeners.Append(printer);
    ::testing::AddGlobalTestEnvironment(new HandleRuleEnvironment);
    return true;
}

const bool g_registered = Register();

}  // namespace
