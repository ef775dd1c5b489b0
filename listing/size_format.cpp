#include "size_format.h"

#include <array>
#include <charconv>

namespace listing {

void append_size(std::string& out, ByteTotal bytes)
{
    static constexpr std::array<const char*, 8> units = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB"};
    // Each division by 1024 is exact, so only the first conversion rounds
    // (to the nearest double, for 128 bits as for 64).
    // The unit is settled before the number is rounded to two decimals:
    // 1024 * 1024 - 1 bytes stay "1024.00 KB".
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
    out.append(digits, result.ptr);
    out += ' ';
    out += units[unit];
}

std::string format_size(std::uint64_t bytes)
{
    std::string text;
    append_size(text, bytes);
    return text;
}

void append_decimal(std::string& out, std::uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace listing
