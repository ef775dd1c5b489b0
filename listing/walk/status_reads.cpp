// One folder's statuses asked for ahead of the caller, in file order, counted in the walk's Ahead
// and let go as the caller passes them.
#include "status_reads.h"

#include <algorithm>
#include <utility>

namespace listing {
namespace {

// The bytes a request of statuses holds, about: the request, a result a
// name, and the names.
std::size_t status_bytes(const StatusRead& read)
{
    // Counted with size(), not capacity, so that the sum taken when a request is asked for and the
    // one taken when it is let go come out equal.
    return sizeof(ReadRequest) + read.statuses.size() * sizeof(StatusRead::Status) + read.names.size();
}

}  // namespace

// Leaves `other` with no requests and both counters at 0, so its destructor takes nothing off the
// Ahead that these requests are now counted in from here.
StatusReads::StatusReads(StatusReads&& other) noexcept
    : ahead_(other.ahead_), asked_to_(other.asked_to_), passed_(other.passed_), requests_(std::move(other.requests_))
{
    other.requests_.clear();
    other.passed_ = other.asked_to_ = 0;
}

StatusReads& StatusReads::operator=(StatusReads&& other) noexcept
{
    if (this == &other) return *this;
    // Must come before `ahead_` is replaced: the requests held here are taken off the Ahead they
    // were added to.
    let_go_all();
    ahead_ = other.ahead_;
    asked_to_ = std::exchange(other.asked_to_, 0);
    passed_ = std::exchange(other.passed_, 0);
    requests_ = std::move(other.requests_);
    other.requests_.clear();
    return *this;
}

StatusReads::~StatusReads()
{
    let_go_all();
}

void StatusReads::ask(ReadQueue& queue, Ahead& ahead, const std::shared_ptr<const Folder>& folder,
                      const FolderListing& listing, const std::vector<std::string>& files, std::size_t per_request,
                      std::size_t most_in_hand)
{
    assert(!ahead_ || ahead_ == &ahead);
    ahead_ = &ahead;
    // `per_request` must be at least 1, or `asked_to_` would never move. Ten files at 4 a request
    // are cut into [0,4), [4,8) and [8,10).
    while (asked_to_ < files.size() && queue.in_hand() < most_in_hand && ahead.statuses_within(1)) {
        const std::size_t from = asked_to_, to = std::min(from + per_request, files.size());
        asked_to_ = to;
        bool to_read = false;
        // One file without a status is enough for the whole range to be asked for. A range skipped
        // leaves a gap between requests, which holding() answers with null.
        for (std::size_t i = from; i < to; ++i) to_read = to_read || !listing.brought_status(i);
        if (!to_read) continue;
        StatusRead read{.in = folder, .first_file = from};
        std::size_t bytes = 0;
        for (std::size_t i = from; i < to; ++i) bytes += files[i].size() + 1;
        read.names.reserve(bytes);
        for (std::size_t i = from; i < to; ++i) read.names.append(files[i]).push_back('\0');
        read.statuses.resize(to - from);
        // Taken before the move below, which empties the vectors being measured.
        const std::size_t held = status_bytes(read);
        auto request = std::make_unique<ReadRequest>(ReadRequest{.read = std::move(read), .device = listing.device});
        requests_.push_back(queue.ask(std::move(request)));
        ahead.add_statuses(to - from, held);
    }
}

ReadRequest* StatusReads::holding(std::size_t index)
{
    const auto read = [&] { return requests_[passed_]->status_read(); };
    while (passed_ < requests_.size() && read()->first_file + read()->statuses.size() <= index) let_go(passed_++);
    // With requests for [0,4) and [8,10), index 5 lets the first go and stops at the second, which
    // starts past it: null. Indexes are expected to rise, as a request gone past is not kept.
    if (passed_ == requests_.size() || read()->first_file > index) return nullptr;
    return requests_[passed_].get();
}

void StatusReads::let_go(std::size_t request) noexcept
{
    // The slot stays in the vector, empty, so the positions of later requests and `passed_` still
    // hold.
    Asked& asked = requests_[request];
    if (!asked) return;
    const StatusRead& read = *asked->status_read();
    ahead_->remove_statuses(read.statuses.size(), status_bytes(read));
    asked.reset();
}

void StatusReads::let_go_all() noexcept
{
    for (std::size_t i = passed_; i < requests_.size(); ++i) let_go(i);
    requests_.clear();
}

}  // namespace listing
