#pragma once
// Long calls run on the caller's thread, which keeps the interpreter lock the
// whole time, so a pending Ctrl-C is only noticed if the call asks for it. The
// Python binding installs a hook that asks the interpreter and throws (the
// pending KeyboardInterrupt) when a signal is waiting; the core calls
// `check_interrupt` between work items.
//
// Only the thread that started the call may poll: never call it from a task
// running on the worker pool, and only where unwinding leaves no half-built
// value visible to the caller.
#include <cstdint>

namespace dravik {

// Returns normally when nothing is pending; otherwise throws.
using InterruptHook = void (*)();

// Installs the process-wide hook (nullptr: never interrupted). Returns the
// previous one so a caller can restore it.
InterruptHook set_interrupt_hook(InterruptHook hook);

// Calls the hook, if any.
void check_interrupt();

// Polls the hook once every `period` calls of `tick`, for loops whose items
// are too small to poll each time.
class InterruptPoller {
   public:
    explicit InterruptPoller(uint32_t period) : period_(period ? period : 1) {}
    void tick() {
        if (++count_ >= period_) {
            count_ = 0;
            check_interrupt();
        }
    }

   private:
    uint32_t period_;
    uint32_t count_ = 0;
};

}  // namespace dravik
