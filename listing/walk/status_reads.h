#pragma once

#include "ahead.h"
#include "read_queue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace listing {

// The statuses of one folder's files read ahead of the caller: requests in
// file order, each let go once the caller has gone past its last file.
// What they hold is counted in the walk's Ahead until it is let go.
class StatusReads {
public:
    StatusReads() = default;
    StatusReads(StatusReads&& other) noexcept;
    StatusReads& operator=(StatusReads&& other) noexcept;
    ~StatusReads();

    // Asks for more, from the file where the last call stopped, `per_request`
    // files a request, while the queue holds fewer than `most_in_hand`
    // requests and the statuses held ahead stay within their bounds. A file
    // whose status its folder's listing brought is not asked for.
    void ask(ReadQueue& queue, Ahead& ahead, const std::shared_ptr<const Folder>& folder,
             const FolderListing& listing, const std::vector<std::string>& files, std::size_t per_request,
             std::size_t most_in_hand);
    // The status of files[index] from the request that holds it, waited for
    // (`meanwhile` runs after each wait); none when the caller reads it
    // itself: it was never asked for, or its request ran out of memory.
    template <class Meanwhile>
    const StatusRead::Status* wait_for(ReadQueue& queue, std::size_t index, Meanwhile&& meanwhile)
    {
        for (;;) {
            ReadRequest* request = holding(index);
            if (!request || (request->taken && request->failure)) return nullptr;
            if (request->taken) {
                const StatusRead& read = *request->status_read();
                return &read.statuses[index - read.first_file];
            }
            queue.wait(request, true);
            meanwhile();
        }
    }

private:
    // The request that holds files[index]'s status, the requests before it
    // let go; none when it was never asked for.
    ReadRequest* holding(std::size_t index);

    void let_go(std::size_t request) noexcept;
    void let_go_all() noexcept;

    Ahead* ahead_ = nullptr;    // where what is asked for is counted
    std::size_t asked_to_ = 0;  // the statuses of files[0, asked_to_) are asked for
    std::size_t passed_ = 0;    // requests the caller has gone past, let go
    std::vector<Asked> requests_;
};

}  // namespace listing
