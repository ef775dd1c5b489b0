#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace listing {

// A failure that ends a listing run. The message names the path and the reason.
class ListingError : public std::runtime_error {
public:
    explicit ListingError(const std::string& message, int system_error = 0)
        : std::runtime_error(message), system_error_(system_error) {}

    // The errno behind the failure, 0 when it did not come from a system call.
    int system_error() const noexcept { return system_error_; }

private:
    int system_error_;
};

// "{what} {path}: {system reason}", with the path made printable.
ListingError system_failure(std::string_view what, std::string_view path, int error);

}  // namespace listing
