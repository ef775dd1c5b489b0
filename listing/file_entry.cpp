#include "file_entry.h"

#include "listing_error.h"
#include "local_time.h"
#include "path_rules.h"
#include "size_format.h"

#include <ctime>
#include <limits>

namespace listing {
namespace {

// "dd/mm/YYYY HH:MM:SS" of `mtime` in local time; 0 when it cannot be converted.
std::size_t format_local_time(std::int64_t mtime, char (&date)[64])
{
    std::tm local{};
    if (!to_local_time(mtime, local)) return 0;
    // strftime adds 1900 to tm_year in an int: past that the year would wrap.
    if (local.tm_year > std::numeric_limits<int>::max() - 1900) return 0;
    return std::strftime(date, sizeof date, "%d/%m/%Y %H:%M:%S", &local);
}

}  // namespace

void append_file_entry(std::string& out, std::string_view folder, std::string_view name, const FileStatus& status,
                       const ListingOptions& options, DateCache* dates)
{
    // Convert first, so that a failure leaves nothing half written.
    DateCache local;
    DateCache& date = dates ? *dates : local;
    if (options.include_datetime && (date.length == 0 || date.second != status.modified)) {
        date.length = format_local_time(status.modified, date.text);
        date.second = status.modified;
        if (date.length == 0)
            throw system_failure("Não foi possível converter a data de modificação do arquivo", join_path(folder, name),
                                 std::make_error_code(std::errc::value_too_large));
    }
    out += name;
    if (options.size_short) {
        out += " (";
        append_size(out, status.size);
        out += ')';
    }
    if (options.size_full) {
        out += " (";
        append_decimal(out, status.size);
        out += " bytes)";
    }
    if (options.include_datetime) {
        out += " - Data de modificação: ";
        out.append(date.text, date.length);
    }
}

std::string render_file_entry(std::string_view name, std::uint64_t size, std::int64_t mtime,
                              const ListingOptions& options)
{
    std::string line;
    append_file_entry(line, "", name, FileStatus{size, mtime}, options);
    return line;
}

}  // namespace listing
