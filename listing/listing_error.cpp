#include "listing_error.h"

#include "utf8.h"

#include <system_error>

namespace listing {

ListingError system_failure(std::string_view what, std::string_view path, int error)
{
    std::string message(what);
    message += ' ';
    message += printable_text(path);
    message += ": ";
    message += std::system_category().message(error);
    return ListingError(message, error);
}

}  // namespace listing
