#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace listing {

// Position of the first byte that does not begin a well-formed UTF-8
// sequence, or std::string_view::npos when the whole text is valid.
std::size_t first_invalid_utf8(std::string_view text);

// The text with each byte that is not part of valid UTF-8 shown as \xNN,
// so that a name from the file system can go into a message.
std::string printable_text(std::string_view text);

// For valid UTF-8: the number of characters, and the bytes that the first
// `characters` of them take.
std::size_t utf8_length(std::string_view text);
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters);

// The code point of the sequence at text[at], `at` moved past it. Lenient,
// for names on their way to the system: a byte that begins no sequence, or
// one cut short, stands for itself, and a surrogate encoded as any other
// code point is decoded as one.
char32_t next_code_point(std::string_view text, std::size_t& at);
// The UTF-16 units of the text decoded as next_code_point decodes it.
std::size_t utf16_length(std::string_view text);

}  // namespace listing
