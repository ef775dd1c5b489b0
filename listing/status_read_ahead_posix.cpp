#include "status_read_ahead_posix.h"

#include "listing_error.h"

#include <algorithm>

namespace listing {
namespace {

// Readers to start with when the pool may grow: one per core keeps a local
// disk's status reads, which cost processor time, on every core.
std::size_t first_readers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// Readers once the device shows itself slow: each read is then a wait, and
// many waits overlap.
constexpr std::size_t readers_for_slow_device = 64;
// A status read slower than this is a round trip to a device rather than a
// look into the cache (those take a few microseconds). The device is judged
// slow when most of the reads timed are: a reader the system kept waiting
// makes one read look slow, not most of them.
constexpr std::chrono::nanoseconds slow_read{50'000};
constexpr std::uint64_t reads_to_judge = 16;

}  // namespace

StatusReadAhead::Batch::~Batch()
{
    if (!copies) return;
    folder = FolderHandle();
    std::lock_guard lock(copies->mutex);
    --copies->held;
    copies->returned.notify_all();
}

StatusReadAhead::StatusReadAhead(SerialWalk& walk, Limits limits) : walk_(walk), limits_(limits)
{
    walk_.when_out_of_descriptors([this] { return give_back_copies(); });
    const std::size_t readers = limits_.max_in_flight ? limits_.max_in_flight : first_readers();
    many_readers_ = readers > 4;
    try {
        for (std::size_t i = 0; i < readers; ++i) readers_.emplace_back([this] { read_statuses(); });
        producer_ = std::thread([this] { produce(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& reader : readers_) reader.join();
        throw;
    }
}

StatusReadAhead::~StatusReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    {
        std::lock_guard lock(copies_.mutex);
        copies_.stopping = true;
    }
    copies_.returned.notify_all();
    room_.notify_all();
    work_.notify_all();
    producer_.join();
    walk_.when_out_of_descriptors({});
    for (std::thread& reader : readers_) reader.join();
}

const FolderEntry* StatusReadAhead::next()
{
    if (ended_) return nullptr;
    // The folder done with gives its descriptor back before the wait: the
    // walk may be waiting for it.
    current_.reset();
    {
        std::unique_lock lock(mutex_);
        produced_.wait(lock, [&] { return !ahead_.empty(); });
        current_ = std::move(ahead_.front());
        ahead_.pop_front();
        files_ahead_ -= current_->entry.files.size();
    }
    room_.notify_one();
    if (current_->failure) {
        ended_ = true;
        std::rethrow_exception(current_->failure);
    }
    ended_ = current_->end;
    return ended_ ? nullptr : &current_->entry;
}

FileStatus StatusReadAhead::status(std::size_t index) const
{
    Slot& slot = current_->slots[index];
    int state;
    while ((state = slot.state.load(std::memory_order_acquire)) == pending) slot.state.wait(pending);
    if (state == failed) std::rethrow_exception(slot.failure);
    if (state == deferred) return current_->folder.status(current_->entry.files[index]);
    return slot.status;
}

void StatusReadAhead::read_into(Slot& slot, const FolderHandle& folder, const std::string& name) const
{
    try {
        FileIdentity identity;
        slot.status = folder.status(name, &identity);
        slot.state.store(limits_.read_when_reached == identity ? deferred : read, std::memory_order_release);
    } catch (...) {
        slot.failure = std::current_exception();
        slot.state.store(failed, std::memory_order_release);
    }
}

bool StatusReadAhead::copy_folder(Batch& batch)
{
    try {
        batch.folder = walk_.current_copy();
    } catch (const ListingError& error) {
        if (!is_resource_failure(error.reason())) throw;
        return false;
    }
    std::lock_guard lock(copies_.mutex);
    ++copies_.held;
    batch.copies = &copies_;
    return true;
}

bool StatusReadAhead::give_back_copies()
{
    copies_allowed_.store(false, std::memory_order_relaxed);
    std::unique_lock lock(copies_.mutex);
    const std::size_t held = copies_.held;
    if (held == 0) return false;
    copies_.returned.wait(lock, [&] { return copies_.held < held || copies_.stopping; });
    return copies_.held < held;
}

void StatusReadAhead::produce()
{
    std::size_t produced = 0;
    try {
        for (;;) {
            auto batch = std::make_shared<Batch>();
            const FolderEntry* folder = produced < limits_.max_folders ? walk_.next() : nullptr;
            if (!folder) {
                batch->end = true;
                hand_over(batch, false);
                return;
            }
            ++produced;
            const std::size_t files = folder->files.size();
            try {
                batch->entry = *folder;
                batch->slots = std::make_unique<Slot[]>(files);
            } catch (const std::bad_alloc&) {
                throw out_of_memory(folder->root);
            }
            const bool to_readers = files != 0 && copies_allowed_.load(std::memory_order_relaxed) && copy_folder(*batch);
            // Without a descriptor to share, the statuses are read here, one by one.
            for (std::size_t i = 0; !to_readers && i < files; ++i) {
                Slot& slot = batch->slots[i];
                try {
                    FileIdentity identity;
                    slot.status = walk_.status(folder->files[i], &identity);
                    // The report's own entry keeps a descriptor to be read again with.
                    const bool again = limits_.read_when_reached == identity && (batch->folder || copy_folder(*batch));
                    slot.state.store(again ? deferred : read, std::memory_order_relaxed);
                } catch (...) {
                    slot.failure = std::current_exception();
                    slot.state.store(failed, std::memory_order_relaxed);
                }
            }
            if (!hand_over(batch, to_readers)) return;
            grow_when_slow();
        }
    } catch (...) {
        auto batch = std::make_shared<Batch>();
        batch->failure = std::current_exception();
        hand_over(batch, false);
    }
}

bool StatusReadAhead::hand_over(const std::shared_ptr<Batch>& batch, bool to_readers)
{
    const std::size_t files = batch->entry.files.size();
    {
        std::unique_lock lock(mutex_);
        // Always room for one folder, however large.
        room_.wait(lock, [&] {
            return stopping_ || ahead_.empty() ||
                   (ahead_.size() < limits_.max_folders_ahead && files_ahead_ + files <= limits_.max_files_ahead);
        });
        if (stopping_) return false;
        ahead_.push_back(batch);
        files_ahead_ += files;
        if (to_readers) unclaimed_.push_back(batch);
    }
    produced_.notify_one();
    if (to_readers) work_.notify_all();
    return true;
}

void StatusReadAhead::read_statuses()
{
    std::uint64_t reads = 0;
    for (;;) {
        std::shared_ptr<Batch> batch;
        std::size_t from, to;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !unclaimed_.empty(); });
            if (stopping_) return;
            batch = unclaimed_.front();
            // A few readers take runs of files, which saves taking the lock
            // for each; many readers, each waiting on a slow device, one file
            // each, so that every file ahead is in flight.
            const std::size_t run = many_readers_.load(std::memory_order_relaxed) ? 1 : 16;
            from = batch->next_unclaimed;
            to = std::min(from + run, batch->entry.files.size());
            batch->next_unclaimed = to;
            if (to == batch->entry.files.size()) unclaimed_.pop_front();
        }
        for (std::size_t index = from; index < to; ++index) {
            Slot& slot = batch->slots[index];
            // The first reads of each reader, and one in 64 after them, are timed.
            const bool timed = reads++ % 64 == 0 || reads < reads_to_judge;
            const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
            read_into(slot, batch->folder, batch->entry.files[index]);
            slot.state.notify_all();
            if (timed) {
                if (std::chrono::steady_clock::now() - started >= slow_read)
                    slow_reads_.fetch_add(1, std::memory_order_relaxed);
                timed_reads_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

void StatusReadAhead::grow_when_slow()
{
    if (limits_.max_in_flight != 0 || many_readers_) return;
    const std::uint64_t reads = timed_reads_.load(std::memory_order_relaxed);
    if (reads < reads_to_judge || slow_reads_.load(std::memory_order_relaxed) * 2 < reads) return;
    many_readers_ = true;
    try {
        while (readers_.size() < readers_for_slow_device) readers_.emplace_back([this] { read_statuses(); });
    } catch (const std::system_error&) {
        // The readers already running go on alone.
    }
}

}  // namespace listing
