#include "listing_error.h"

#include "utf8.h"

#include <new>

namespace listing {
namespace {

// The engine's own conditions read the same on every platform (the C
// library on Windows has no text for some of them).
std::string reason_text(const std::error_code& reason)
{
    if (reason.category() == std::generic_category()) {
        switch (static_cast<std::errc>(reason.value())) {
        case std::errc::value_too_large:
            return "Value too large for defined data type";
        case std::errc::not_enough_memory:
            return "Cannot allocate memory";
        case std::errc::resource_unavailable_try_again:
            return "Resource temporarily unavailable";
        default:
            break;
        }
    }
    return reason.message();
}

class WalkCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "walk"; }
    std::string message(int reason) const override
    {
        switch (static_cast<walk_errc>(reason)) {
        case walk_errc::folder_replaced:
            return "a pasta foi trocada por outra durante a listagem";
        case walk_errc::report_replaced:
            return "o arquivo foi trocado por outro durante a listagem";
        }
        return "falha desconhecida";
    }
};

}  // namespace

std::error_code make_error_code(walk_errc reason)
{
    static const WalkCategory category;
    return {static_cast<int>(reason), category};
}

ListingError failure_at(std::string_view what, std::string_view path, std::string_view detail,
                        std::error_code reason)
{
    std::string message(what);
    message += ' ';
    const std::size_t path_at = message.size();
    message += printable_text(path);
    const std::size_t path_size = message.size() - path_at;
    message += ": ";
    message += detail;
    return ListingError(message, reason, path_at, path_size);
}

ListingError system_failure(std::string_view what, std::string_view path, std::error_code reason)
{
    return failure_at(what, path, reason_text(reason), reason);
}

ListingError out_of_memory(std::string_view path)
{
    return system_failure("Memória insuficiente ao ler a pasta", path, std::make_error_code(std::errc::not_enough_memory));
}

ListingError out_of_memory_from_the_start()
{
    // Made when first asked for, and copied after that without allocating.
    // Not before main: memory short there leaves the C++ runtime no room to
    // throw even the allocation's failure, and the program would end at once.
    static const ListingError made(out_of_memory_text, std::make_error_code(std::errc::not_enough_memory));
    return made;
}

bool is_out_of_descriptors(const std::error_code& reason)
{
    return reason == std::errc::too_many_files_open || reason == std::errc::too_many_files_open_in_system;
}

bool is_resource_failure(const std::error_code& reason)
{
    return is_out_of_descriptors(reason) || reason == std::errc::not_enough_memory;
}

bool is_folder_left_out(const std::error_code& reason)
{
    // A link put in place of a folder is refused by the no-follow open. (A
    // folder of a process that has ended is gone: the folder source says so.)
    return reason == std::errc::permission_denied || reason == std::errc::operation_not_permitted ||
           reason == std::errc::no_such_file_or_directory || reason == std::errc::not_a_directory ||
           reason == std::errc::too_many_symbolic_link_levels;
}

std::string ListingError::shortened_message(std::size_t max_path_characters) const
{
    const std::string_view message = what();
    const std::string_view path = message.substr(path_at_, path_size_);
    const std::size_t characters = utf8_length(path);
    if (characters <= max_path_characters) return std::string(message);

    const std::size_t head = max_path_characters / 2;
    const std::size_t tail = max_path_characters - head - 1;  // one character for the ellipsis
    std::string shortened(message.substr(0, path_at_));
    shortened += path.substr(0, utf8_prefix_bytes(path, head));
    shortened += "…";
    shortened += path.substr(utf8_prefix_bytes(path, characters - tail));
    shortened += message.substr(path_at_ + path_size_);
    return shortened;
}

}  // namespace listing
