#pragma once

// Test support: waiting for what another thread, process or peer brings
// about. The condition is tried again every few milliseconds until it holds
// or the patience runs out, so a loaded machine only makes the wait longer,
// while a fault still fails the test (after the patience, not never).

#include <chrono>
#include <thread>

/// Long enough for any condition a test waits for on a busy machine.
inline constexpr std::chrono::milliseconds kWaitPatience{10000};

/// True as soon as `condition()` is true; false when it still is not after
/// `patience`.
template <typename Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds patience = kWaitPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
