#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The decisions of a run launch that need no window.

// True when the report at `output_path` is to be an HTML page: the extension
// of its last component, upper-cased, contains "HTM". Dots that begin a
// component never start an extension (".html" is a text report).
bool wants_html(std::string_view output_path);

// The save dialog's path as the platform the program was made for returns
// it: a name typed without any dot gets the extension of the selected filter
// (0: ".txt", 1: ".html"); any other name is kept exactly as typed.
std::string with_filter_extension(std::string path, int filter_index);

// The name in the save dialog once the user selects the filter at
// `filter_index`: a name ending in the other filter's extension (".txt" or
// ".html", in any case) takes the selected one's, as the Windows dialog does;
// any other name is kept as typed.
std::string name_for_filter(std::string name, int filter_index);

// The gauge value for `processed` of `total` file entries: the double
// quotient times 100, truncated, capped at 100; a total of 0 shows 100.
int gauge_value(std::uint64_t processed, std::uint64_t total);

// The file name the save dialog proposes: "Orvessas YYYY-mm-dd HH-MM-SS.txt".
std::string default_filename(const std::tm& local_time);

// Lets through only the progress reports that move the gauge, so that a run
// queues at most 101 updates however many files it lists. One per run.
class GaugeUpdates {
public:
    // True when the report is worth handing to the window.
    bool changes_gauge(std::uint64_t processed, std::uint64_t total)
    {
        const int value = gauge_value(processed, total);
        if (value == last_) return false;
        last_ = value;
        return true;
    }

private:
    int last_ = -1;  // nothing handed over yet: the first report always moves it
};
