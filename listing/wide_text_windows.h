#pragma once

#include <string>
#include <string_view>

namespace listing {

// Windows names are UTF-16 and may hold unpaired surrogates. Such a name
// comes out of to_utf8 with the surrogate encoded as UTF-8 encodes any other
// code point (three bytes, which are not valid UTF-8 and so fail the run when
// written), and to_wide turns those bytes back into the same name.
std::string to_utf8(std::wstring_view text);
// The same into `out`, whose storage is reused.
void to_utf8(std::wstring_view text, std::string& out);
std::wstring to_wide(std::string_view text);

// A path for the system calls: the long form ("\\?\C:\..." or
// "\\?\UNC\server\share\...") of the full path, in UTF-16, so that the
// system takes every name as it is (a name ending in a dot or a space would
// lose it in the plain form and open another file) and folders of any depth
// can be reached. A relative path, or one with "." or ".." in it, is made
// full first; a full one is kept name for name. The report always shows
// the path as chosen.
std::wstring system_path(std::string_view path);

// `name` added to a path in the long form, with one backslash between.
void append_system_name(std::wstring& system_path, std::string_view name);

}  // namespace listing
