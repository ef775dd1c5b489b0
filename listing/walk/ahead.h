#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>

namespace listing {

// How far ahead of the caller the walk reads, and what it holds there: the
// one place where the bounds, the counts held against them and the rules
// that look at both are kept. The counts are given back by what holds them
// (a folder's HeldAhead, a request of statuses) as it goes.
struct Ahead {
    explicit Ahead(std::size_t descriptor_budget) { follow(descriptor_budget); }

    // The window follows the descriptor budget (each folder read ahead holds
    // one), which falls when the system runs short: the folders read ahead
    // at most, in walk order, a quarter of the budget (at most 1024), since
    // four windows are held: a folder read reveals subfolders nearer than
    // those asked for after it, which fall out of the window.
    void follow(std::size_t descriptor_budget)
    {
        window_ = std::clamp<std::size_t>(descriptor_budget / windows_held, 1, most_window);
    }
    std::size_t window() const { return window_; }

    static constexpr std::size_t windows_held = 4, most_window = 1024;
    // Files of the folders read ahead, at most, unless a single folder has
    // more: enough that the workers never run dry on a local disk (about
    // 4 MB), and the bytes of their names.
    static constexpr std::size_t most_files = 32 * 1024;
    static constexpr std::size_t most_name_bytes = 4 * 1024 * 1024;
    // Statuses asked for and not yet passed by the caller, taken back or
    // not, and the bytes of their requests (one status a request on a share:
    // 2 MiB cost a tenth of the pace there): what a folder of a million files
    // holds ahead of the report. With fewer ahead, a local disk's workers
    // caught up with the walk and left it statuses to read (a tenth slower).
    static constexpr std::size_t most_statuses = 16 * 1024;
    static constexpr std::size_t most_status_bytes = 8 * 1024 * 1024;
    // Requests in hand per worker: enough that none waits for the walk to ask.
    static constexpr std::size_t asked_per_worker = 16;
    // The files and folders a hand-off to a worker must be worth (below).
    static constexpr std::size_t work_worth_a_hand_off = 16;
    // The caller's status() looks ahead again after so many files.
    static constexpr std::size_t files_between_looks = 16;

    // Whether a read goes to a worker, for every read the walk could make
    // itself. On a device whose calls wait, always: the walk would wait for
    // the device as long. On one whose calls compute, only when `work`, what
    // the walk has to go through meanwhile, is worth the two wake-ups of a
    // hand-off: for a folder, the files and folders before it in the walk;
    // for a folder's statuses, its files; for those of the folder the caller
    // is in, nothing (the walk would wait for the worker at once). The
    // device is asked only when the work does not decide.
    template <class DeviceWaits>
    static bool hand_off(std::size_t work, DeviceWaits&& device_waits)
    {
        return work >= work_worth_a_hand_off || device_waits();
    }

    // The files a folder has, as far as the walk has read: what a folder
    // not read yet is counted as.
    std::size_t typical_files() const { return files_listed_ / std::max<std::size_t>(folders_listed_, 1); }

    // The folders in the walk order whose read is begun, and the files and
    // the bytes of names of those read.
    std::size_t folders = 0, files = 0, name_bytes = 0;
    // In the status requests asked for and not let go.
    std::size_t statuses = 0, status_bytes = 0;

    bool files_full() const { return files >= most_files || name_bytes >= most_name_bytes; }
    // Whether a folder more may be read ahead, `asking` more being asked for.
    bool room_for_folder(std::size_t asking) const { return folders + asking < windows_held * window_; }
    // Whether the statuses held stay below a `divisor`th of their bounds.
    bool statuses_within(std::size_t divisor) const
    {
        return statuses * divisor < most_statuses && status_bytes * divisor < most_status_bytes;
    }

    // When the walk order is looked at again: once the walk has gone a
    // quarter of the window past the last look that reached its end, as soon
    // as a folder read shows subfolders nearer, or once the caller has passed
    // half the statuses that filled their bound. Each look at the order is
    // a round of wake-ups for the workers, not one a folder.
    bool look_now(std::size_t produced) const
    {
        return produced >= look_again_at_ || (statuses_full_ && statuses_within(2));
    }
    void looked() { statuses_full_ = false; }
    void looked_to_the_window(std::size_t produced) { look_again_at_ = produced + std::max<std::size_t>(window_ / 4, 1); }
    void nearer_found() { look_again_at_ = 0; }
    void statuses_asked()
    {
        if (!statuses_within(1)) statuses_full_ = true;
    }

    void add_listed(std::size_t listed_files, std::size_t listed_name_bytes)
    {
        ++folders_listed_;
        files_listed_ += listed_files;
        files += listed_files;
        name_bytes += listed_name_bytes;
    }
    void remove_folder(std::size_t listed_files, std::size_t listed_name_bytes)
    {
        assert(folders > 0 && files >= listed_files && name_bytes >= listed_name_bytes);
        --folders;
        files -= listed_files;
        name_bytes -= listed_name_bytes;
    }
    void add_statuses(std::size_t count, std::size_t bytes)
    {
        statuses += count;
        status_bytes += bytes;
    }
    void remove_statuses(std::size_t count, std::size_t bytes)
    {
        assert(statuses >= count && status_bytes >= bytes);
        statuses -= count;
        status_bytes -= bytes;
    }

private:
    std::size_t window_ = 1;
    std::size_t folders_listed_ = 0, files_listed_ = 0;  // so far, by every read
    std::size_t look_again_at_ = 0;  // folders produced
    bool statuses_full_ = false;     // asking for statuses stopped at their bound
};

// A folder's share of what is held ahead, from the moment its read is begun
// until it is produced or let go: counted in the walk's Ahead while it lives.
class HeldAhead {
public:
    HeldAhead() = default;
    explicit HeldAhead(Ahead& ahead) : ahead_(&ahead) { ++ahead.folders; }
    HeldAhead(HeldAhead&& other) noexcept
        : ahead_(std::exchange(other.ahead_, nullptr)), files_(other.files_), name_bytes_(other.name_bytes_)
    {
    }
    HeldAhead& operator=(HeldAhead&& other) noexcept
    {
        if (this != &other) {
            release();
            ahead_ = std::exchange(other.ahead_, nullptr);
            files_ = other.files_;
            name_bytes_ = other.name_bytes_;
        }
        return *this;
    }
    ~HeldAhead() { release(); }

    // Its read came back: the files and the bytes of names it holds.
    void listed(std::size_t files, std::size_t name_bytes)
    {
        assert(ahead_ && files_ == 0 && name_bytes_ == 0);
        files_ = files;
        name_bytes_ = name_bytes;
        ahead_->add_listed(files, name_bytes);
    }
    void release() noexcept
    {
        if (ahead_) std::exchange(ahead_, nullptr)->remove_folder(files_, name_bytes_);
        files_ = name_bytes_ = 0;
    }

private:
    Ahead* ahead_ = nullptr;
    std::size_t files_ = 0, name_bytes_ = 0;
};

}  // namespace listing
