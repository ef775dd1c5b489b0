#include "open_folders.h"

#include "path_rules.h"
#include "walk_failure.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace listing {
namespace {

// A folder kept open, and its place in the count.
struct KeptFolder {
    Folder folder;
    CountedDescriptor counted;
};

// Waiting frames kept open, at most, for a budget: a sixteenth, so that
// reading ahead has the rest (64 of 1024).
std::size_t frames_open_for(std::size_t budget)
{
    return std::max<std::size_t>(budget / 16, 1);
}

}  // namespace

Frame::Frame(std::shared_ptr<Frame> parent_frame, std::string own_name, std::shared_ptr<const Folder> open,
             std::uint64_t on_device)
    : parent(std::move(parent_frame)), name(std::move(own_name)), device(on_device), state(Open{std::move(open)})
{
    if (!parent) {
        path_size = name.size();
        return;
    }
    depth = parent->depth + 1;
    // One separator between, none after one the starting folder ends with.
    const bool separated = parent->name.empty() || is_path_separator(parent->name.back());
    path_size = parent->path_size + (separated ? 0 : 1) + name.size();
}

Frame::~Frame()
{
    std::shared_ptr<Frame> up = std::move(parent);
    while (up && up.use_count() == 1) up = std::move(up->parent);
}

std::string OpenFolders::path_of(const Frame& frame) const
{
    const Frame* way = &frame;
    while (way && !on_the_way(*way)) way = way->parent.get();
    // What lies between two names is a separator.
    std::string path(frame.path_size, path_separator);
    if (way) path.replace(0, way->path_size, way_, 0, way->path_size);
    for (const Frame* at = &frame; at != way; at = at->parent.get())
        path.replace(at->path_size - at->name.size(), at->name.size(), at->name);
    return path;
}

std::string OpenFolders::path_in(const Frame& frame, std::string_view name) const
{
    std::string path = path_of(frame);
    append_path_component(path, name);
    return path;
}

// Whether `folder` was opened and is the closed frame's folder.
bool OpenFolders::is_folder(const Folder& folder, const Frame& frame) const
{
    assert(std::holds_alternative<Frame::Closed>(frame.state));
    if (!folder) return false;
    FileIdentity identity;
    if (const std::error_code reason = folder.identity(identity)) {
        if (outcome_of(reason) != Outcome::left_out)
            throw walk_failure(FailedStep::read_folder_status, path_of(frame), reason);
        return false;
    }
    return identity == std::get<Frame::Closed>(frame.state).identity;
}

OpenFolders::OpenFolders(const FolderSource& source, std::string start_path, std::size_t most)
    : source_(source), start_path_(std::move(start_path)), tally_(std::make_shared<DescriptorTally>()),
      budget_(std::max<std::size_t>(most ? std::min(most, folder_descriptor_budget()) : folder_descriptor_budget(), 1)),
      frames_open_(frames_open_for(budget_))
{
}

CountedDescriptor OpenFolders::reserve()
{
    if (held() >= budget_) return {};
    return CountedDescriptor(tally_);
}

std::shared_ptr<const Folder> OpenFolders::keep(Folder folder, CountedDescriptor reserved)
{
    if (!reserved) reserved = CountedDescriptor(tally_);
    auto kept = std::make_shared<KeptFolder>(KeptFolder{std::move(folder), std::move(reserved)});
    return std::shared_ptr<const Folder>(kept, &kept->folder);
}

void OpenFolders::ran_out()
{
    // Half of what is held: as many reads running out at once as there were
    // in flight lower it once, not once each.
    budget_ = std::min(budget_, std::max<std::size_t>(held() / 2, 1));
}

void OpenFolders::enter(std::shared_ptr<Frame> frame)
{
    assert(stack_.empty() ? !frame->parent : frame->parent == stack_.back());
    if (stack_.empty()) way_ = frame->name;
    else append_path_component(way_, frame->name);
    assert(way_.size() == frame->path_size);
    stack_.push_back(std::move(frame));
    while (stack_.size() - first_open_ > frames_open_) close(*stack_[first_open_++]);
}

void OpenFolders::finished(std::shared_ptr<const Folder> folder, std::size_t depth)
{
    if (!folder) return;
    finished_ = std::move(folder);
    finished_depth_ = depth;
}

void OpenFolders::return_to(const Frame& frame)
{
    while (!stack_.empty() && stack_.back().get() != &frame) {
        if (stack_.back()->is_open()) finished(stack_.back()->folder(), stack_.back()->depth);
        stack_.pop_back();
        first_open_ = std::min(first_open_, stack_.size());
    }
    assert(!stack_.empty());
    way_.resize(frame.path_size);
}

bool OpenFolders::reopen_top()
{
    assert(!stack_.empty());
    Frame& frame = *stack_.back();
    if (!std::holds_alternative<Frame::Closed>(frame.state)) return frame.is_open();
    Folder folder = find_again(frame);
    if (!is_folder(folder, frame)) {
        frame.state = Frame::Gone{};
        return false;
    }
    frame.state = Frame::Open{keep(std::move(folder))};
    first_open_ = stack_.size() - 1;
    return true;
}

std::error_code OpenFolders::open_start(Folder& out)
{
    return open_with_room([&](Folder& folder) { return source_.open(start_path_, folder); }, out);
}

std::error_code OpenFolders::open_child(const Frame& parent, const std::string& name, const std::string& path,
                                        Folder& out)
{
    return open_with_room([&](Folder& folder) { return source_.open_child(*parent.folder(), name, path, folder); },
                          out);
}

template <class Open>
std::error_code OpenFolders::open_with_room(Open&& open, Folder& out)
{
    for (;;) {
        const std::error_code reason = open(out);
        if (!reason || !is_out_of_descriptors(reason) || !give_back()) return reason;
    }
}

// The oldest open frame below the top, then the folder finished last: those
// the walk needs last.
bool OpenFolders::give_back()
{
    budget_ = std::max<std::size_t>(std::min(budget_, held()), 1);
    if (first_open_ + 1 < stack_.size()) {
        close(*stack_[first_open_++]);
        return true;
    }
    return std::exchange(finished_, nullptr) != nullptr;
}

void OpenFolders::close(Frame& frame)
{
    Frame::Closed closed;
    if (const std::error_code reason = frame.folder()->identity(closed.identity))
        throw walk_failure(FailedStep::read_folder_status, path_of(frame), reason);
    frame.state = closed;
}

// Climbs from the folder finished last; when something on the way up was moved,
// goes down again by the names of the path from the starting folder. Empty
// when a folder on either way cannot be opened.
Folder OpenFolders::find_again(const Frame& frame)
{
    Folder folder;
    // Held here for the first step up: giving back a descriptor may let the
    // walk's go. Let go once that step is made, so that a later step short
    // of descriptors has it to give back.
    std::shared_ptr<const Folder> from = finished_;
    const auto step = [&](auto&& open, const Frame& to) {
        Folder next;
        const std::error_code reason = open_with_room(open, next);
        if (reason && outcome_of(reason) != Outcome::left_out)
            throw walk_failure(FailedStep::open_folder, path_of(to), reason);
        folder = std::move(next);
        return !reason;
    };
    for (std::size_t at = from ? finished_depth_ : 0; at > frame.depth; --at) {
        if (!step([&](Folder& out) { return source_.open_parent(folder ? folder : *from, out); }, frame)) break;
        from.reset();
    }
    if (is_folder(folder, frame)) return folder;

    std::vector<const Frame*> way_down;
    for (const Frame* at = &frame; at; at = at->parent.get()) way_down.push_back(at);
    std::reverse(way_down.begin(), way_down.end());
    if (!step([&](Folder& out) { return source_.open(start_path_, out); }, *way_down.front())) return {};
    std::string path = start_path_;
    for (auto at = way_down.begin() + 1; at != way_down.end(); ++at) {
        const Frame& to = **at;
        append_path_component(path, to.name);
        if (!step([&](Folder& out) { return source_.open_child(folder, to.name, path, out); }, to)) return {};
    }
    return folder;
}

}  // namespace listing
