#pragma once

#include "file_status.h"
#include "folder_entry.h"
#include "folder_handle_posix.h"
#include "folder_read_ahead_posix.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace listing {

// The walk over open folders: openat and getdents64, with a status read only
// for links and entries of unknown kind. Order, link and error rules are
// TreeWalk's. Once its folder reads show a slow device, it opens and reads
// up to `max_folders_read_ahead` subfolders of the folder it is in ahead, on
// threads of its own; it still produces them one by one, in walk order.
class SerialWalk {
public:
    // `start` is the starting folder already open, or empty to open it by
    // its path when next() is first called.
    SerialWalk(std::string start_path, FolderHandle start, std::size_t max_open_folders,
               std::size_t max_folders_read_ahead = 0, std::chrono::microseconds slow_folder_read = {});

    const FolderEntry* next();
    // Status of an entry of the folder next() produced last, and its identity when asked for.
    FileStatus status(const std::string& name, FileIdentity* identity = nullptr) const;
    // A descriptor of its own for the folder next() produced last, which
    // stays usable once the walk has gone on. Throws ListingError.
    FolderHandle current_copy();
    // When the process runs out of descriptors and the walk has given back
    // what it can spare of its own read-ahead, `give_back` is asked to return
    // some held for the walk elsewhere; it says whether it did. Called on the
    // walk's thread, from inside next().
    void when_out_of_descriptors(std::function<bool()> give_back);

private:
    // A folder whose subfolders are still to be walked.
    struct Frame {
        FolderHandle folder;  // empty while closed to save descriptors
        std::size_t root_size;
        std::size_t depth;
        std::vector<std::string> subfolders;  // links to folders left out
        std::size_t next_subfolder = 0;
        FolderHandle::Identity identity{};  // recorded when the descriptor is closed
        std::vector<std::shared_ptr<FolderReadAhead::Read>> ahead{};  // by subfolder, while read ahead
        std::size_t next_ahead = 0;  // the next subfolder to read ahead
    };

    const FolderEntry* first();
    const FolderEntry* following();
    // Reads the folder's entries into entry_; throws when it cannot.
    void read_folder(const FolderHandle& folder);
    void leave_current();
    // Opens a closed frame's folder again, and checks that it is the same
    // folder: a folder moved while the walk was away is not followed to its
    // new place.
    bool reopen(Frame& frame);
    // Climbs from the folder left last up to `depth`; empty when it cannot.
    FolderHandle reopen_through_parents(std::size_t depth, const std::string& path);
    // Opens the starting folder and each name of `path` below it in turn;
    // empty when one of them cannot be opened.
    FolderHandle reopen_by_names(const std::string& path);
    void pop_frame();
    void close_frame(Frame& frame);
    void close_frames_over_budget();
    // Runs `open`; when the process is out of descriptors, gives back one of
    // the walk's own and tries again, until there is none left to give.
    template <class Open>
    FolderHandle open_folder(Open&& open);
    // Closes the descriptor the walk needs least: a folder read ahead, then
    // what `give_back_from_outside_` returns, then the oldest waiting frame's
    // or else the folder left last, keeping the budget at what remains open.
    // The top frame stays open: it is the one being used.
    bool give_back_descriptor();
    // Ends reading folders ahead, once every read under way is done.
    bool stop_reading_ahead();
    // Drops one folder read ahead (waiting for it when every one is still
    // being read) and reads fewer ahead from then on.
    bool give_back_read_ahead();
    void keep_as_last(FolderHandle folder, std::size_t depth);
    // Opens and reads the next subfolder of the top frame, into entry_ and
    // `child`, from what was read ahead when there is some. False when it
    // cannot be read (it is then left out).
    bool open_next_subfolder(Frame& top, const std::string& name, FolderHandle& child);
    // Hands the next subfolders of the top frame to the readers ahead, up to the limit.
    void read_ahead();
    // Counts one of the first folder reads; once they show a slow device, starts the readers ahead.
    void judge_folder_read(std::chrono::steady_clock::duration took);

    std::string start_path_;
    FolderHandle start_;  // until next() is first called
    std::size_t max_open_folders_;
    bool started_ = false;

    FolderEntry entry_;
    std::vector<bool> dir_is_link_;  // one per name in entry_.dirs
    FolderHandle current_;           // the folder of entry_
    std::size_t current_depth_ = 0;

    std::vector<Frame> stack_;
    std::size_t first_open_ = 0;  // frames from here up hold their descriptor
    // The folder left most recently: always inside the subtree of the top
    // frame, so the way back up to that frame starts here.
    FolderHandle last_;
    std::size_t last_depth_ = 0;

    std::vector<char> records_;  // raw entry records, reused for every folder

    std::size_t max_folders_read_ahead_;
    std::chrono::microseconds slow_folder_read_;
    std::size_t reads_ahead_ = 0;  // handed to the readers, not yet taken back
    std::size_t judged_reads_ = 0, slow_reads_ = 0;
    std::function<bool()> give_back_from_outside_;
    std::unique_ptr<FolderReadAhead> readers_;  // last: stopped first, before what its reads refer to
};

}  // namespace listing
