#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace listing {

// A failure that ends a listing run. The message names the path and the
// reason; where the path stands in it is kept, so that a window can shorten
// a very long path without cutting the reason.
class ListingError : public std::runtime_error {
public:
    explicit ListingError(const std::string& message, std::error_code reason = {}, std::size_t path_at = 0,
                          std::size_t path_size = 0)
        : std::runtime_error(message), reason_(reason), path_at_(path_at), path_size_(path_size)
    {
    }

    // The system's error behind the failure; empty when it did not come from a system call.
    const std::error_code& reason() const noexcept { return reason_; }

    // The message with its path cut to at most `max_path_characters`
    // characters: the beginning and the end of the path kept, "…" between.
    std::string shortened_message(std::size_t max_path_characters) const;

private:
    std::error_code reason_;
    std::size_t path_at_, path_size_;
};

// "{what} {path}: {detail}", with the path made printable.
ListingError failure_at(std::string_view what, std::string_view path, std::string_view detail,
                        std::error_code reason = {});
// "{what} {path}: {the system's reason}".
ListingError system_failure(std::string_view what, std::string_view path, std::error_code reason);
// Memory ran out while the folder at `path` was being read or written.
// Throws std::bad_alloc when even the message cannot be made.
ListingError out_of_memory(std::string_view path);
// The same naming no folder, for memory running out before anything else
// could be made: made once, when first asked for, then copied without
// allocating. Throws std::bad_alloc when it cannot be made.
inline constexpr const char* out_of_memory_text = "Memória insuficiente: Cannot allocate memory";
ListingError out_of_memory_from_the_start();

// True when the process or the system has no descriptor left to open with.
bool is_out_of_descriptors(const std::error_code& reason);

// True for failures of the machine rather than of one folder (descriptors or
// memory exhausted): skipping the folder would silently lose part of the report.
bool is_resource_failure(const std::error_code& reason);

// True when a folder below the chosen one may be left out of the report
// without a word: this user may not read it, or it is gone (or is no longer a
// folder) since its parent was listed. Every other failure to open or read a
// folder, a share that stopped answering above all, ends the run: going on
// would give a shorter report that looks complete.
bool is_folder_left_out(const std::error_code& reason);

// The engine's own reasons for a failure, beside the system's.
enum class walk_errc {
    folder_replaced = 1,  // the chosen folder's path leads to another folder now
    report_replaced = 2,  // the report's path names another file now
};
std::error_code make_error_code(walk_errc reason);

}  // namespace listing

template <>
struct std::is_error_code_enum<listing::walk_errc> : std::true_type {};
