#pragma once

#include "file_status.h"
#include "folder_entry.h"
#include "folder_handle_posix.h"
#include "serial_walk_posix.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace listing {

// Runs a SerialWalk on a thread of its own and reads the status of every
// file of the folders it produces on a pool of threads, ahead of the consumer
// and in walk order, so that many status reads are in flight at once: on a
// network share each one is a round trip.
//
// The consumer sees exactly what the walk alone gives: the same folders in
// the same order, and for each file its status, or the failure that reading
// it there would have thrown, when it asks for that file. A failure of the
// walk itself comes out of the next() that would have met it.
// Memory and descriptors: at most `max_folders_ahead` folders (each with a
// descriptor of its own) and about `max_files_ahead` files wait ahead. When
// the walk runs out of descriptors, it gets those back as the consumer moves
// on, and from then on the statuses are read on the walk's thread.
class StatusReadAhead {
public:
    struct Limits {
        std::size_t max_in_flight;  // status reads at once; 0: grows on a slow device
        std::size_t max_folders;    // folders produced at most
        std::size_t max_folders_ahead;
        std::size_t max_files_ahead;
        // The file whose status is read only when the consumer asks for it:
        // the report being written, whose size changes until then.
        std::optional<FileIdentity> read_when_reached{};
    };

    // Throws std::system_error when a thread cannot be started.
    StatusReadAhead(SerialWalk& walk, Limits limits);
    // Stops the threads and waits for them; none is left reading.
    ~StatusReadAhead();

    StatusReadAhead(const StatusReadAhead&) = delete;
    StatusReadAhead& operator=(const StatusReadAhead&) = delete;

    const FolderEntry* next();
    // The status of files[index] of the folder next() produced last; waits
    // for it when it is still being read.
    FileStatus status(std::size_t index) const;

private:
    struct Slot {
        std::atomic<int> state{0};  // one of the states below
        FileStatus status;
        std::exception_ptr failure;
    };
    // `deferred`: read ahead, but to be read again when the consumer asks.
    static constexpr int pending = 0, read = 1, failed = 2, deferred = 3;

    // The descriptors that the batches hold, counted so that the walk can
    // wait for one to come back. Never locked while mutex_ is wanted.
    struct Copies {
        std::mutex mutex;
        std::condition_variable returned;
        std::size_t held = 0;
        bool stopping = false;
    };

    // One folder as the walk produced it, with the statuses of its files.
    struct Batch {
        FolderEntry entry;
        FolderHandle folder;             // a descriptor of its own, for the readers
        Copies* copies = nullptr;        // where `folder` is counted
        std::unique_ptr<Slot[]> slots;   // one per file
        std::size_t next_unclaimed = 0;  // guarded by mutex_
        std::exception_ptr failure;      // the walk ended here with this failure
        bool end = false;                // the walk ended here

        Batch() = default;
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch();
    };

    void produce();
    // A descriptor of its own for the batch, for reading its statuses
    // elsewhere; false when the process has none to spare.
    bool copy_folder(Batch& batch);
    // The walk is out of descriptors: no more copies are made, and once one
    // held ahead comes back it returns true (false when none is held).
    bool give_back_copies();
    // Reads the status of a file, marking the report's own entry deferred.
    void read_into(Slot& slot, const FolderHandle& folder, const std::string& name) const;
    void read_statuses();
    // Hands a batch to the consumer (and its statuses to the readers when
    // `to_readers`), once there is room; false when the walk is stopping.
    bool hand_over(const std::shared_ptr<Batch>& batch, bool to_readers);
    void grow_when_slow();

    SerialWalk& walk_;
    const Limits limits_;

    mutable std::mutex mutex_;
    std::condition_variable room_, work_, produced_;
    std::deque<std::shared_ptr<Batch>> ahead_;       // produced, not yet taken by the consumer
    std::deque<std::shared_ptr<Batch>> unclaimed_;   // with statuses no reader has taken yet
    std::size_t files_ahead_ = 0;
    bool stopping_ = false;
    std::shared_ptr<Batch> current_;  // the consumer's
    bool ended_ = false;              // the consumer's: the walk is over
    Copies copies_;
    std::atomic<bool> copies_allowed_{true};

    // How slow the reads are: sampled by the readers, looked at by the producer.
    std::atomic<std::uint64_t> timed_reads_{0}, slow_reads_{0};
    // Set once the pool has many readers: each then takes one file at a time.
    std::atomic<bool> many_readers_{false};

    std::vector<std::thread> readers_;  // touched by the constructor, the producer and the destructor
    std::thread producer_;
};

}  // namespace listing
