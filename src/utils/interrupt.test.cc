#include "utils/interrupt.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dravik {
namespace {

int g_calls = 0;
void counting_hook() {
    if (++g_calls == 3) throw std::runtime_error("pending");
}

TEST(Interrupt, PollerCallsTheHookOncePerPeriodAndPropagatesItsException) {
    g_calls = 0;
    InterruptHook old = set_interrupt_hook(counting_hook);
    InterruptPoller poller(4);
    for (int i = 0; i < 8; ++i) poller.tick();  // two polls, nothing pending yet
    EXPECT_EQ(g_calls, 2);
    for (int i = 0; i < 3; ++i) poller.tick();
    EXPECT_THROW(poller.tick(), std::runtime_error);
    set_interrupt_hook(old);
    g_calls = 0;
    check_interrupt();  // the restored hook (none in the test binary) does nothing
    EXPECT_EQ(g_calls, 0);
}

}  // namespace
}  // namespace dravik
