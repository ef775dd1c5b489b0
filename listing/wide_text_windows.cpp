// UTF-8 and UTF-16 on Windows, and the long form of paths for the system calls.
#include "wide_text_windows.h"

#include "utf8.h"

#include <windows.h>

namespace listing {
namespace {

// Writes one to four bytes by the size of the code point, without refusing surrogates. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_code_point(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Above U+FFFF a code point becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// D83D and DE00. A lone surrogate is below that limit and passes through as one unit.
void append_utf16(std::wstring& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::string to_utf8(std::wstring_view text)
{
    std::string out;
    to_utf8(text, out);
    return out;
}

void to_utf8(std::wstring_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // Only a high unit directly followed by a low one is a pair; the bounds check keeps a high
        // unit at the end of the text from reading past it.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            append_code_point(out, unit);  // an unpaired surrogate too
        }
    }
}

std::wstring to_wide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) append_utf16(out, next_code_point(text, at));
    return out;
}

std::wstring system_path(std::string_view path)
{
    std::wstring wide = to_wide(path);
    // Already in the long or device form: returned before the slashes are changed, so its names
    // stay as given.
    if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';  // the long form takes no slashes
    // The backslash is required: "C:name" depends on the drive's current folder and so has to be
    // made full below.
    const bool drive = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
    const bool share = wide.starts_with(L"\\\\");
    bool dotted = false;  // a "." or ".." component, which only the plain form resolves
    for (std::size_t at = 0; at <= wide.size() && !dotted;) {
        // The last component has no backslash after it, so its end is clamped to the size, and the
        // next start, one past the size, ends the loop.
        const std::size_t end = std::min(wide.find(L'\\', at), wide.size());
        const std::wstring_view component = std::wstring_view(wide).substr(at, end - at);
        dotted = component == L"." || component == L"..";
        at = end + 1;
    }
    if ((!drive && !share) || dotted) {
        // The first call returns the room needed with the terminating null, the second the length
        // without it. Success is therefore a length below needed; anything else means failure or a
        // path that grew between the calls.
        const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(needed, L'\0');
        const DWORD length = needed ? GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr) : 0;
        if (length == 0 || length >= needed) return wide;  // left to the system to refuse
        full.resize(length);
        wide = std::move(full);
    }
    // The share's own two backslashes are dropped, so "\\server\share" becomes
    // "\\?\UNC\server\share".
    if (wide.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
    return L"\\\\?\\" + wide;
}

void append_system_name(std::wstring& system_path, std::string_view name)
{
    // A drive's root, such as "\\?\C:\", already ends in a backslash and gets no second one, which
    // the long form would not collapse.
    if (!system_path.empty() && system_path.back() != L'\\') system_path += L'\\';
    system_path += to_wide(name);
}

}  // namespace listing
