// Shared helpers for tests that drive the kernel step by step.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "krn/krnlib.h"

namespace testkit {

// Turns the kernel until done says so; false when it still does not hold
// after the given time, or once the kernel loop has ended without it.
inline bool run_kernel_until(const std::function<bool()> &done, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        if (!krn_exec_step()) {
            if (!krn_active()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

} // namespace testkit
