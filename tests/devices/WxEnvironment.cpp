// wxBase start-up for every device test binary (threads, critical sections).
#include "tests/link/LinkTestSupport.h"

namespace {
const auto* const g_wx = ::testing::AddGlobalTestEnvironment(new linktest::WxEnvironment);
}
