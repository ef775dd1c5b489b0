#pragma once

#include "folder_source.h"
#include "listing_error.h"

#include <string_view>
#include <system_error>

namespace listing {

// The one place where a system's reason becomes the failure that ends a
// walk, in the wording of the step that failed.
ListingError walk_failure(FailedStep step, std::string_view path, std::error_code reason);

// What a folder that failed to open or read means for the walk: left out
// with everything below it, read again by the walk itself (descriptors or
// memory ran out while it was read ahead), or the end of the walk.
enum class Outcome { left_out, read_again, fails };
Outcome outcome_of(const std::error_code& reason);

}  // namespace listing
