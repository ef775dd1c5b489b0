#pragma once

// Waits for a condition that another thread makes true: true once it holds,
// false when a deadline generous for a busy machine (a minute) passes first.

#include <chrono>
#include <thread>

template <class Condition>
bool eventually(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}
