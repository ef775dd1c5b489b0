#include "file_entry.h"

#include "listing_error.h"
#include "size_format.h"

#include <cerrno>

namespace listing {

bool append_file_details(std::string& out, std::uint64_t size, std::time_t mtime, const ListingOptions& options)
{
    // Convert first, so that a failure leaves nothing half written.
    char date[64];
    std::size_t date_length = 0;
    if (options.include_datetime) {
        std::tm local{};
        if (localtime_r(&mtime, &local) == nullptr) return false;
        date_length = std::strftime(date, sizeof date, "%d/%m/%Y %H:%M:%S", &local);
        if (date_length == 0) return false;
    }
    if (options.size_short) {
        out += " (";
        append_size(out, size);
        out += ')';
    }
    if (options.size_full) {
        out += " (";
        append_decimal(out, size);
        out += " bytes)";
    }
    if (options.include_datetime) {
        out += " - Data de modificação: ";
        out.append(date, date_length);
    }
    return true;
}

std::string render_file_entry(std::string_view name, std::uint64_t size, std::time_t mtime,
                              const ListingOptions& options)
{
    std::string line(name);
    if (!append_file_details(line, size, mtime, options))
        throw system_failure("Não foi possível converter a data de modificação do arquivo", name, EOVERFLOW);
    return line;
}

}  // namespace listing
