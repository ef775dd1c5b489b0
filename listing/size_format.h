#pragma once

#include <cstdint>
#include <string>

namespace listing {

// A sum of file sizes: wide enough that a folder's volume never wraps, even
// for files of many exbibytes each.
using ByteTotal = unsigned __int128;

// Short rendering of a byte count: two decimals, a space and a unit
// ("bytes", "KB", ... "ZB", each 1024 times the one before), whatever the locale.
std::string format_size(std::uint64_t bytes);
void append_size(std::string& out, ByteTotal bytes);

// Plain decimal digits, no grouping.
void append_decimal(std::string& out, std::uint64_t value);

}  // namespace listing
