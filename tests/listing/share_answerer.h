#pragma once

// For tests (Linux): the far end of a share, with no clock. Each call waits
// until a thread of the answerer's own answers it, and the answer comes only
// once the caller has slept, as the system counts a thread's sleeps: a call
// to a share sleeps until its answer comes back, however busy the machine.

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stop_token>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ShareAnswerer {
public:
    ShareAnswerer() : thread_([this](std::stop_token stop) { answer(stop); }) {}
    ShareAnswerer(const ShareAnswerer&) = delete;
    ShareAnswerer& operator=(const ShareAnswerer&) = delete;

    // Returns once answered.
    void wait_for_answer() const
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const pid_t thread = gettid();
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++asked_;
        waiting_.push_back({ticket, thread, usage.ru_nvcsw});
        asked_more_.notify_one();
        answered_more_.wait(lock, [&] { return answered_ >= ticket; });
    }

private:
    struct Caller {
        std::uint64_t ticket;
        pid_t thread;
        long slept_before;  // its voluntary switches as it asked
    };

    // The voluntary switches of a thread of this process, or -1 once it is gone.
    static long sleeps_of(pid_t thread)
    {
        const std::string path = "/proc/self/task/" + std::to_string(thread) + "/status";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        char text[4096];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) return -1;
        text[n] = '\0';
        const char* at = std::strstr(text, "\nvoluntary_ctxt_switches:");
        return at ? std::strtol(at + std::strlen("\nvoluntary_ctxt_switches:"), nullptr, 10) : -1;
    }

    void answer(std::stop_token stop)
    {
        std::vector<Caller> asking;
        std::unique_lock lock(mutex_);
        while (asked_more_.wait(lock, stop, [&] { return !waiting_.empty(); })) {
            asking.swap(waiting_);
            lock.unlock();
            for (const Caller& caller : asking) {
                while (!stop.stop_requested()) {
                    const long slept = sleeps_of(caller.thread);
                    if (slept < 0 || slept > caller.slept_before) break;
                    std::this_thread::yield();
                }
            }
            lock.lock();
            // Tickets are handed out in order, and every earlier one was in
            // this batch or an earlier one.
            answered_ = asking.back().ticket;
            asking.clear();
            answered_more_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable_any asked_more_;
    mutable std::condition_variable answered_more_;
    mutable std::uint64_t asked_ = 0, answered_ = 0;
    mutable std::vector<Caller> waiting_;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};
