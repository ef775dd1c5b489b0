#pragma once

#include <string>
#include <string_view>

namespace listing {

// The platform's path rules, in one place: the separator the walk joins
// with and the heading levels count, and what ends a path's last component.

#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// True for every character that separates path components: on Windows the
// backslash and the slash, elsewhere the slash.
constexpr bool is_path_separator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The path of `name` inside `parent`: one separator between them, none added
// when the parent already ends with one (as "/" and "C:\" do).
void append_path_component(std::string& path, std::string_view name);
std::string join_path(std::string_view parent, std::string_view name);

// The number of `path_separator` characters in a path, as written: nothing
// is normalised, and on Windows the slash does not count.
unsigned count_separators(std::string_view path);

// The text after the last separator, or the whole path when it has none.
std::string_view last_component(std::string_view path);

// Whether two names in one folder name the same entry (Windows ignores case).
#ifdef _WIN32
bool same_file_name(std::string_view a, std::string_view b);
#else
inline bool same_file_name(std::string_view a, std::string_view b)
{
    return a == b;
}
#endif

}  // namespace listing
