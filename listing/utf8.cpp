/*
 * Checks, escapes, measures and decodes UTF-8, with no state kept between calls. Validation and
 * escaping rest on the strict sequence_length, while the character counts only tell lead bytes
 * from continuation bytes and so presume valid text. Decoding is lenient, and utf16_length counts
 * through it so that the two agree.
 */
#include "utf8.h"

namespace listing {
namespace {

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at text[at], or 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;

    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
        // and 0xF5 upwards would pass U+10FFFF.
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end of a text cut short.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    // The second byte has already settled the code point's range, so the rest need only be
    // continuation bytes.
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(text, at);
        // The position is that of the lead byte even when a later byte is at fault: 61 E2 82 gives
        // 1.
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

std::string printable_text(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0) {
            const auto b = static_cast<unsigned char>(text[at]);
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 0xF];
            // Only one byte is passed, so the next gets its own chance: E2 82 41 is shown as
            // \xE2\x82A.
            ++at;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t characters = 0;
    for (const char byte : text) characters += !is_continuation(byte);
    return characters;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters)
{
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        // The count drops at lead bytes only, so the stop falls on the start of the first
        // character left out: for 61 C3 A9 62 and 2 characters, at 3. With fewer characters than
        // asked for, the whole size is returned.
        if (!is_continuation(text[at]) && characters-- == 0) break;
    }
    return at;
}

// Requires at < text.size(). E2 82 AC gives 2, then 0x82, then 0x20AC, six bits joining at each
// step.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) length = 1;  // a stray byte stands for itself
    if (at + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(at + k) & 0x3F);
    at += length;
    return c;
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    // Ends because each call moves at by one byte or more. From 0x10000 up a code point takes a
    // surrogate pair, hence 2.
    for (std::size_t at = 0; at < text.size();) units += next_code_point(text, at) < 0x10000 ? 1 : 2;
    return units;
}

}  // namespace listing
