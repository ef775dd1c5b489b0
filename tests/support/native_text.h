#pragma once

#include <string>

// The platform's line break in reports: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline const std::string line_break = "\r\n";
#else
inline const std::string line_break = "\n";
#endif

// `text` written with "\n" line breaks, as a report on this platform holds it.
inline std::string native_lines(const std::string& text)
{
    if (line_break == "\n") return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += line_break;
        else out += c;
    }
    return out;
}
