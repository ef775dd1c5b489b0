#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>

namespace listing {

// The descriptors a walk holds, counted from whichever thread lets one go:
// a worker may drop the last holder of a folder, or a request unwanted
// while it ran.
struct DescriptorTally {
    std::atomic<std::size_t> held{0};
};

// One descriptor counted in a tally for as long as this lives.
class CountedDescriptor {
public:
    CountedDescriptor() = default;
    explicit CountedDescriptor(std::shared_ptr<DescriptorTally> tally) noexcept : tally_(std::move(tally))
    {
        if (tally_) tally_->held.fetch_add(1, std::memory_order_relaxed);
    }
    CountedDescriptor(CountedDescriptor&& other) noexcept = default;
    CountedDescriptor& operator=(CountedDescriptor&& other) noexcept
    {
        release();
        tally_ = std::move(other.tally_);
        return *this;
    }
    ~CountedDescriptor() { release(); }

    explicit operator bool() const noexcept { return tally_ != nullptr; }

private:
    void release() noexcept
    {
        if (tally_) {
            [[maybe_unused]] const std::size_t held = tally_->held.fetch_sub(1, std::memory_order_relaxed);
            assert(held > 0);
        }
        tally_.reset();
    }

    std::shared_ptr<DescriptorTally> tally_;
};

}  // namespace listing
