#include "file_entry.h"

#include "listing_error.h"
#include "local_time.h"
#include "path_rules.h"
#include "size_format.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>
#include <limits>

namespace listing {
namespace {

char* two_digits(char* at, int value)
{
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
}

// "dd/mm/YYYY HH:MM:SS" of `mtime` in local time; 0 when it cannot be
// converted. The year has four digits at least, zero-padded ("0999"), and a
// year before 1 its sign before them ("-0001", the year 2 BC).
std::size_t format_local_time(std::int64_t mtime, char (&date)[64])
{
    std::tm local{};
    if (!to_local_time(mtime, local)) return 0;
    // The calendar counts years in an int from 1900: past that it wraps.
    if (local.tm_year > std::numeric_limits<int>::max() - 1900) return 0;
    const std::int64_t year = std::int64_t{local.tm_year} + 1900;
    char* at = two_digits(date, local.tm_mday);
    *at++ = '/';
    at = two_digits(at, local.tm_mon + 1);
    *at++ = '/';
    if (year < 0) *at++ = '-';
    char digits[24];
    const char* end = std::to_chars(digits, std::end(digits), year < 0 ? -year : year).ptr;
    for (std::ptrdiff_t n = end - digits; n < 4; ++n) *at++ = '0';
    at = std::copy(static_cast<const char*>(digits), end, at);
    *at++ = ' ';
    at = two_digits(at, local.tm_hour);
    *at++ = ':';
    at = two_digits(at, local.tm_min);
    *at++ = ':';
    at = two_digits(at, local.tm_sec);
    return static_cast<std::size_t>(at - date);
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
