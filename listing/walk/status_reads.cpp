#include "status_reads.h"

#include <algorithm>

namespace listing {

bool statuses_below(const ReadQueue& queue, std::size_t part)
{
    return queue.statuses_held() * part < most_statuses_ahead &&
           queue.status_bytes_held() * part < most_status_bytes_ahead;
}

void StatusReads::ask(ReadQueue& queue, const std::shared_ptr<const Folder>& folder, const FolderListing& listing,
                      const std::vector<std::string>& files, std::size_t per_request, std::size_t most_in_hand)
{
    while (asked_to_ < files.size() && queue.in_hand() < most_in_hand && statuses_below(queue, 1)) {
        const std::size_t from = asked_to_, to = std::min(from + per_request, files.size());
        asked_to_ = to;
        bool to_read = false;
        for (std::size_t i = from; i < to; ++i) to_read = to_read || !listing.brought_status(i);
        if (!to_read) continue;
        StatusRead read{.in = folder, .first_file = from};
        std::size_t bytes = 0;
        for (std::size_t i = from; i < to; ++i) bytes += files[i].size() + 1;
        read.names.reserve(bytes);
        for (std::size_t i = from; i < to; ++i) read.names.append(files[i]).push_back('\0');
        read.statuses.resize(to - from);
        auto request = std::make_unique<ReadRequest>(ReadRequest{.read = std::move(read), .device = listing.device});
        requests_.push_back(queue.ask(std::move(request)));
    }
}

ReadRequest* StatusReads::holding(std::size_t index)
{
    const auto read = [&] { return requests_[passed_]->status_read(); };
    while (passed_ < requests_.size() && read()->first_file + read()->statuses.size() <= index)
        requests_[passed_++].reset();
    if (passed_ == requests_.size() || read()->first_file > index) return nullptr;
    return requests_[passed_].get();
}

}  // namespace listing
