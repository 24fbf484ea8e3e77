/*
 * Stores the interrupt hook atomically: installing swaps it in, polling calls it when one is set.
 */
#include "utils/interrupt.h"

#include <atomic>

namespace dravik {

namespace {
std::atomic<InterruptHook> g_hook{nullptr};
}

InterruptHook set_interrupt_hook(InterruptHook hook) { return g_hook.exchange(hook); }

void check_interrupt() {
    if (InterruptHook hook = g_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace dravik
