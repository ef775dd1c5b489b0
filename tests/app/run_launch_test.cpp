/*
 * Checks, table by table, how a path, a dialog's filter choice or a pair of counts turns into what
 * the user gets. The filter index goes in beside the name: 0 stands for .txt and 1 for .html.
 * gauge_value is pinned by numbers first, and GaugeUpdates is then held to it over whole runs. No
 * test here opens a window or creates a file; the paths are mere text.
 */
#include "run_launch.h"

#include <gtest/gtest.h>
#include <vector>

// The last dot of the last path component decides, in either letter case, so /tmp/r.html.txt is
// text. Leading dots alone begin no extension: .html and ..html are text, while .hidden.html is
// HTML.
TEST(WantsHtml, extension_containing_htm_chooses_the_html_layout)
{
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/r.htm", true},          {"/tmp/r.html", true},
        {"/tmp/r.HTM", true},          {"/tmp/r.Html", true},
        {"/tmp/r.xhtml", true},        {"/tmp/r.shtml", true},
        {"r.html", true},              {"/tmp/.hidden.html", true},
        {"/tmp/r.html.txt", false},    {"/tmp/r.txt", false},
        {"/tmp/r", false},             {"/tmp/r.", false},
        {"/tmp/.html", false},         {"/tmp/..html", false},
        {"/tmp/site.html/r", false},   {"/tmp/site.html/r.txt", false},
        {"", false},                   {"/tmp/relatório.HTMx", true},
    };
    for (const auto& [path, html] : cases) EXPECT_EQ(wants_html(path), html) << "for \"" << path << '"';
}

// A dot in the name itself counts even when first or last, so /tmp/r. and /tmp/.html stay as
// typed; the dot of the folder pasta.d does not. Index -1, or a path ending in a slash, adds
// nothing.
TEST(WithFilterExtension, adds_the_selected_filters_extension_only_to_a_name_without_a_dot)
{
    struct Case {
        const char* typed;
        int filter_index;
        const char* path;
    };
    const Case cases[] = {
        {"/tmp/relatório", 1, "/tmp/relatório.html"}, {"/tmp/relatório", 0, "/tmp/relatório.txt"},
        {"/tmp/r.txt", 1, "/tmp/r.txt"},              {"/tmp/r.html", 0, "/tmp/r.html"},
        {"/tmp/r.dados", 1, "/tmp/r.dados"},          {"/tmp/r.", 1, "/tmp/r."},
        {"/tmp/.html", 0, "/tmp/.html"},              {"/tmp/pasta.d/r", 1, "/tmp/pasta.d/r.html"},
        {"/tmp/r", -1, "/tmp/r"},                     {"/tmp/", 1, "/tmp/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_filter_extension(c.typed, c.filter_index), c.path) << c.typed << " with filter " << c.filter_index;
}

// The old extension is matched in either letter case, and .htm is not taken for .html. An index
// beyond the two filters, such as 2, keeps the name.
TEST(NameForFilter, the_other_filters_extension_follows_the_selected_one_and_any_other_name_is_kept)
{
    struct Case {
        const char* name;
        int filter_index;
        const char* shown;
    };
    const Case cases[] = {
        {"Orvessas 2026-12-16 10-00-00.txt", 1, "Orvessas 2026-12-16 10-00-00.html"},
        {"relatório.html", 0, "relatório.txt"},
        {"RELATORIO.TXT", 1, "RELATORIO.html"},
        {"a.Html", 0, "a.txt"},
        // Already the selected type's, another extension, none, or the extension alone: kept.
        {"r.txt", 0, "r.txt"},
        {"r.html", 1, "r.html"},
        {"r.htm", 0, "r.htm"},
        {"r.doc", 1, "r.doc"},
        {"r", 1, "r"},
        {".txt", 1, ".txt"},
        {"rtxt", 1, "rtxt"},
        {"r.txt", 2, "r.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name_for_filter(c.name, c.filter_index), c.shown) << c.name << " with filter " << c.filter_index;
}

TEST(GaugeValue, truncates_the_double_percentage_and_caps_it)
{
    struct Case {
        std::uint64_t processed, total;
        int value;
    };
    // In double arithmetic 29 / 100 * 100 is 28.999..., which truncates to 28; 57 and 58 lose one
    // the same way. A total of 0 gives 100, and 5 of 4 is capped at 100.
    const Case cases[] = {
        {29, 100, 28}, {57, 100, 56}, {58, 100, 57}, {28, 100, 28}, {30, 100, 30}, {100, 100, 100},
        {1, 3, 33},    {2, 3, 66},    {3, 3, 100},   {0, 5, 0},     {1, 0, 100},   {0, 0, 100},
        {5, 4, 100},   {1, 1000000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gauge_value(c.processed, c.total), c.value) << c.processed << " of " << c.total;
    for (std::uint64_t n = 1; n <= 100; ++n) {
        if (n == 29 || n == 57 || n == 58) continue;
        EXPECT_EQ(gauge_value(n, 100), static_cast<int>(n)) << n << " of 100";
    }
}

TEST(GaugeUpdates, hands_over_each_new_gauge_value_once_in_order)
{
    // What the gauge shows with one update per entry, and with the updates let through.
    const auto shown = [](std::uint64_t total, std::uint64_t entries) {
        std::vector<int> every, through;
        GaugeUpdates updates;
        for (std::uint64_t p = 1; p <= entries; ++p) {
            const int value = gauge_value(p, total);
            // The first value counts as a change even when it is 0, as 1 of 1000000 is.
            if (every.empty() || every.back() != value) every.push_back(value);
            if (updates.changes_gauge(p, total)) through.push_back(value);
        }
        return std::pair{every, through};
    };
    // 7 with 9 entries runs past the total and must not repeat 100; 0 with 1 entry goes straight
    // to 100; 200 with 50 stops at 25.
    for (const auto& [total, entries] : {std::pair{100ull, 100ull}, {1000000ull, 1000000ull}, {3ull, 3ull},
                                         {0ull, 1ull}, {7ull, 9ull}, {200ull, 50ull}}) {
        const auto [every, through] = shown(total, entries);
        EXPECT_EQ(through, every) << entries << " of " << total;
        EXPECT_LE(through.size(), 101u) << entries << " of " << total;
    }
    // 28 of 100 and 29 of 100 both show 28: only the first is handed over.
    GaugeUpdates updates;
    for (std::uint64_t p = 1; p <= 28; ++p) updates.changes_gauge(p, 100);
    EXPECT_FALSE(updates.changes_gauge(29, 100));
    EXPECT_TRUE(updates.changes_gauge(30, 100));
}

TEST(DefaultFilename, is_the_local_date_and_time_with_hyphens_and_ends_in_txt)
{
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so this is January 2026; the one-digit fields
    // show the padding with zeros.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    EXPECT_EQ(default_filename(when), "Orvessas 2026-01-05 07-08-09.txt");
}
