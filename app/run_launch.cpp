/*
 * Works out a report's path, its format and the gauge's value from plain arguments, keeping no
 * state between calls. The extension is settled before wants_html reads the path, since an added
 * ".html" turns the report into a page. Letter case is folded by hand for ASCII alone, so the
 * locale cannot change a decision.
 */
#include "run_launch.h"

#include "path_rules.h"

#include <algorithm>

bool wants_html(std::string_view output_path)
{
    const std::string_view name = listing::last_component(output_path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // For "..html" the last dot is at 1 and the first other character at 2, so there is no
    // extension.
    if (name.find_first_not_of('.') > dot) return false;  // only dots before it
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // A match anywhere counts, so ".xhtml" makes a page too.
    return extension.find("HTM") != std::string::npos;
}

std::string with_filter_extension(std::string path, int filter_index)
{
    const std::string_view name = listing::last_component(path);
    if (name.empty() || name.find('.') != std::string_view::npos) return path;
    // The view in name may point into path, so it must not be read once path has grown. An index
    // other than 0 or 1 adds nothing.
    if (filter_index == 0) path += ".txt";
    if (filter_index == 1) path += ".html";
    return path;
}

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
        // Only the text is lowered; the ending must be passed in lower case.
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != ending[i]) return false;
    }
    return true;
}

}  // namespace

std::string name_for_filter(std::string name, int filter_index)
{
    constexpr std::string_view extensions[] = {".txt", ".html"};
    if (filter_index != 0 && filter_index != 1) return name;
    // The check above keeps both indexes within the array. With filter 0, "r.HTML" loses five
    // characters and becomes "r.txt".
    const std::string_view wanted = extensions[filter_index], other = extensions[1 - filter_index];
    // A name that is the extension alone is no extension to follow.
    if (name.size() <= other.size() || !ends_with_ignoring_case(name, other)) return name;
    name.resize(name.size() - other.size());
    name += wanted;
    return name;
}

int gauge_value(std::uint64_t processed, std::uint64_t total)
{
    if (total == 0) return 100;
    // Two roundings on purpose: 29 of 100 shows 28, as the quotient does.
    const double quotient = static_cast<double>(processed) / static_cast<double>(total);
    const double percent = quotient * 100.0;
    // Compared before the cast, so a quotient too large for an int never reaches it.
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

std::string default_filename(const std::tm& local_time)
{
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local_time);
    return "Orvessas " + std::string(stamp, length) + ".txt";
}
