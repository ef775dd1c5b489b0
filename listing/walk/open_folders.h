#pragma once

#include "descriptor_count.h"
#include "folder_source.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace listing {

// A folder produced whose subfolders are still to be walked: what they are
// opened in. It holds its name and its parent rather than its path, so that
// the walk's memory grows with the depth of a tree, not with its square;
// OpenFolders gives its path. It is open, closed (its identity kept, by
// which it is found again) or gone (it could not be opened again: what is
// left of it is left out); only OpenFolders moves it from one to the next.
struct Frame {
    Frame(std::shared_ptr<Frame> parent, std::string name, std::shared_ptr<const Folder> folder,
          std::uint64_t device);
    // A chain of parents that nothing else holds goes one by one, not each
    // in its child's destructor: a tree may be deeper than the stack allows.
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    struct Open {
        std::shared_ptr<const Folder> folder;
    };
    struct Closed {
        FileIdentity identity;
    };
    struct Gone {};

    bool is_open() const { return std::holds_alternative<Open>(state); }
    bool gone() const { return std::holds_alternative<Gone>(state); }
    const std::shared_ptr<const Folder>& folder() const
    {
        assert(is_open());
        return std::get<Open>(state).folder;
    }

    std::shared_ptr<Frame> parent;  // none for the starting folder
    std::string name;               // the starting folder's: its whole path
    std::size_t depth = 0;
    std::size_t path_size = 0;  // of its path as the report shows it
    std::uint64_t device = 0;
    std::variant<Open, Closed, Gone> state;
};

// The descriptors of one walk and everything that spends them.
// - Every folder the walk keeps open is counted, from whichever thread
//   lets it go last; a folder read ahead reserves its descriptor before the
//   read is asked for, and is not asked for once the budget is spent.
// - The folders waiting for their subfolders are a stack, the way down to
//   the folder produced last, whose path is kept as one buffer: a name
//   longer going down, shorter going up. Beyond the few the budget keeps
//   open, the oldest are closed, their identity kept, and opened again as
//   the walk climbs back to them, by climbing from the folder finished last or
//   else down by names from the starting folder.
// - The walk's own opens (a folder it reaches, a frame opened again) are
//   never refused. Should the system run out anyway (another part of the
//   process holds descriptors), they close the oldest open frame below the
//   top, then the folder finished last, and try again: the one place where a
//   descriptor is given back.
class OpenFolders {
public:
    // `most`: descriptors at most for the folders read ahead and those
    // waiting, below the system's share (folder_descriptor_budget()); 0 for
    // that share.
    OpenFolders(const FolderSource& source, std::string start_path, std::size_t most);

    // How far ahead the walk reads follows from it (Ahead).
    std::size_t budget() const { return budget_; }
    // Held now by the walk's folders and by the reads asked for.
    std::size_t held() const { return tally_->held.load(std::memory_order_relaxed); }
    // One descriptor for a folder read ahead, to go in its request; none
    // when the budget is spent.
    CountedDescriptor reserve();
    // `folder`, counted until its last holder lets it go: in the descriptor
    // reserved for it, or counted now. Throws std::bad_alloc, the folder
    // closed.
    std::shared_ptr<const Folder> keep(Folder folder, CountedDescriptor reserved = {});
    // A read ahead ran out of descriptors all the same: fewer from now on.
    void ran_out();

    // The walk goes below a folder produced: its frame, a child of the top
    // one (or the starting folder's), goes on top.
    void enter(std::shared_ptr<Frame> frame);
    // A folder produced with no subfolder to walk: the way back up starts there.
    void finished(std::shared_ptr<const Folder> folder, std::size_t depth);
    // The walk is back at `frame`, which is on the stack: the frames above it are left.
    void return_to(const Frame& frame);
    // The path of a frame's folder, and of `name` in it, as the report shows
    // them: taken from the way down for a frame on it (the cost of the path's
    // bytes, not of its depth), else climbing to the way first (a frame of a
    // folder read ahead, a few levels below it).
    std::string path_of(const Frame& frame) const;
    std::string path_in(const Frame& frame, std::string_view name) const;
    // The frame on top, opened again if it was closed. Once that fails
    // (moved away, or gone) the frame is gone for good and false is
    // returned. Throws ListingError for any other failure.
    bool reopen_top();

    // The walk's own opens, never refused.
    std::error_code open_start(Folder& out);
    std::error_code open_child(const Frame& parent, const std::string& name, const std::string& path, Folder& out);

private:
    template <class Open>
    std::error_code open_with_room(Open&& open, Folder& out);
    bool give_back();
    void close(Frame& frame);
    Folder find_again(const Frame& frame);
    bool is_folder(const Folder& folder, const Frame& frame) const;
    bool on_the_way(const Frame& frame) const
    {
        return frame.depth < stack_.size() && stack_[frame.depth].get() == &frame;
    }

    const FolderSource& source_;
    const std::string start_path_;
    const std::shared_ptr<DescriptorTally> tally_;
    std::size_t budget_;
    const std::size_t frames_open_;  // waiting frames kept open, at most
    // The way down to the folder produced last; from first_open_ up the
    // frames hold their descriptor.
    std::vector<std::shared_ptr<Frame>> stack_;
    std::size_t first_open_ = 0;
    std::string way_;  // the path of the top frame
    // The folder finished most recently: inside the subtree of the top frame,
    // so the way back up to that frame starts here.
    std::shared_ptr<const Folder> finished_;
    std::size_t finished_depth_ = 0;
};

}  // namespace listing
