#pragma once

#include <cstdint>
#include <string>

namespace listing {

// Short rendering of a byte count: two decimals, a space and a unit
// ("bytes", "KB", ... "ZB", each 1024 times the one before), whatever the locale.
std::string format_size(std::uint64_t bytes);
void append_size(std::string& out, std::uint64_t bytes);

// Plain decimal digits, no grouping.
void append_decimal(std::string& out, std::uint64_t value);

}  // namespace listing
