#include "run_launch.h"

#include <algorithm>

bool wants_html(std::string_view output_path)
{
    const std::size_t slash = output_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? output_path : output_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    if (name.find_first_not_of('.') > dot) return false;  // only dots before it
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return extension.find("HTM") != std::string::npos;
}

int gauge_value(std::uint64_t processed, std::uint64_t total)
{
    if (total == 0) return 100;
    // Two roundings on purpose: 29 of 100 shows 28, as the quotient does.
    const double quotient = static_cast<double>(processed) / static_cast<double>(total);
    const double percent = quotient * 100.0;
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

std::string default_filename(const std::tm& local_time)
{
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local_time);
    return "Orvessas " + std::string(stamp, length) + ".txt";
}
