#pragma once

// For tests: the far end of a share, with no clock. Each call waits, asleep,
// until a thread of the answerer's own answers it, as a call to a share
// sleeps until its answer comes back.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

class ShareAnswerer {
public:
    ShareAnswerer() : thread_([this](std::stop_token stop) { answer(stop); }) {}
    ShareAnswerer(const ShareAnswerer&) = delete;
    ShareAnswerer& operator=(const ShareAnswerer&) = delete;

    // Returns once answered. The caller holds the lock until it sleeps, so
    // that it is never answered before it sleeps.
    void wait_for_answer() const
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++asked_;
        asked_more_.notify_one();
        answered_more_.wait(lock, [&] { return answered_ >= ticket; });
    }

private:
    void answer(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (asked_more_.wait(lock, stop, [&] { return asked_ > answered_; })) {
            answered_ = asked_;
            answered_more_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable_any asked_more_;
    mutable std::condition_variable answered_more_;
    mutable std::uint64_t asked_ = 0, answered_ = 0;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};
