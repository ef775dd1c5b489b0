// Renderings that depend on the POSIX C library, its time zones and its
// calendar's range, and on the slash as the only separator.
#include "file_entry.h"
#include "listing_error.h"
#include "path_rules.h"
#include "time_zone.h"

#include <ctime>
#include <gtest/gtest.h>
#include <limits>

using namespace listing;


TEST(RenderFileEntry, uses_local_time)
{
    // In a POSIX zone string the number is what must be added to local time to reach UTC, so this
    // zone is three hours behind: 05:06:07 UTC shows as 02:06:07, and second 0 falls on the
    // evening before.
    TimeZone brasilia("<-03>3");
    const ListingOptions dated{.include_datetime = true};
    EXPECT_EQ(render_file_entry("x", 0, 1614834367, dated), "x - Data de modificação: 04/03/2021 02:06:07");
    EXPECT_EQ(render_file_entry("x", 0, 0, dated), "x - Data de modificação: 31/12/1969 21:00:00");

    // A run keeps the last second it converted: the next file of that second
    // reuses it, and a file of another second gets its own.
    DateCache dates;
    // All four go through the same `dates`, in this order: a repeat, then one second later, then a
    // jump far back. A kept date used for the wrong second would show in the line.
    const std::pair<std::int64_t, const char*> files[] = {
        {1614834367, "04/03/2021 02:06:07"}, {1614834367, "04/03/2021 02:06:07"},
        {1614834368, "04/03/2021 02:06:08"}, {0, "31/12/1969 21:00:00"},
    };
    for (const auto& [mtime, shown] : files) {
        std::string line;
        append_file_entry(line, "/p", "x", FileStatus{0, mtime}, dated, &dates);
        EXPECT_EQ(line, std::string("x - Data de modificação: ") + shown) << mtime;
    }
}

TEST(RenderFileEntry, year_has_four_digits_at_least_and_a_sign_before_the_year_one)
{
    TimeZone utc("UTC");
    const ListingOptions dated{.include_datetime = true};
    // There is a year 0 before the year 1. The sign is not one of the four digits, so year -1
    // gives "-0001", and four is a minimum, so 10000 keeps its five.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-30628713600, "01/06/0999 00:00:00"},
        {-62135596800, "01/01/0001 00:00:00"},
        {-62167219200, "01/01/0000 00:00:00"},   // 1 BC
        {-62198755200, "01/01/-0001 00:00:00"},  // 2 BC
        {253402300799, "31/12/9999 23:59:59"},
        {253402300800, "01/01/10000 00:00:00"},
    };
    for (const auto& [mtime, shown] : cases)
        EXPECT_EQ(render_file_entry("x", 0, mtime, dated), std::string("x - Data de modificação: ") + shown) << mtime;
}

TEST(RenderFileEntry, fails_naming_the_file_when_the_time_cannot_be_converted)
{
    TimeZone utc("UTC");
    const ListingOptions dated{.include_datetime = true};
    struct Case {
        const char* why;
        std::int64_t mtime;
    };
    // tm_year counts from 1900. In the second case it is 2147483647, which an int still holds, but
    // the year itself is 1900 more and does not fit.
    const Case cases[] = {
        {"beyond what local time converts", std::numeric_limits<std::time_t>::max()},
        {"a year that does not fit the calendar's int", 67768036191676799},
    };
    for (const Case& c : cases) {
        // Text already in the buffer lets the check after the catch show that a failed append
        // leaves it as it was, with no half-written line.
        std::string out = "kept";
        try {
            append_file_entry(out, "/dados", "futuro.txt", FileStatus{1, c.mtime}, dated);
            ADD_FAILURE() << "no exception: " << c.why << " gave " << out;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), "Não foi possível converter a data de modificação do arquivo "
                                             "/dados/futuro.txt: Value too large for defined data type")
                << c.why;
        }
        EXPECT_EQ(out, "kept") << c.why;
    }
    // The last second whose year still fits.
    EXPECT_EQ(render_file_entry("x", 0, 67767976233532799, dated),
              "x - Data de modificação: 31/12/2147483647 23:59:59");
    // One second on, the year would be 2147483648, one more than an int holds.
    EXPECT_THROW(render_file_entry("x", 0, 67767976233532800, dated), ListingError);
    // Without the date nothing is converted, so nothing can fail.
    EXPECT_EQ(render_file_entry("futuro.txt", 1, std::numeric_limits<std::time_t>::max(), {.size_full = true}),
              "futuro.txt (1 bytes)");
}

TEST(PathRules, join_count_and_last_component_follow_the_separator)
{
    // A separator goes in only where the left side does not end in one, so "/" and "/tmp/a/" give
    // no double slash.
    EXPECT_EQ(join_path("/tmp/a", "b"), "/tmp/a/b");
    EXPECT_EQ(join_path("/", "b"), "/b");
    EXPECT_EQ(join_path("/tmp/a/", "b"), "/tmp/a/b");
    EXPECT_EQ(count_separators("/tmp/a/"), 3u);
    EXPECT_EQ(count_separators("relative"), 0u);
    // The component is what follows the last separator: the whole text when there is none, and
    // nothing when the path ends in one.
    const std::pair<const char*, const char*> components[] = {
        {"/tmp/r.html", "r.html"}, {"r.html", "r.html"}, {"/tmp/dir.htm/", ""}, {"/", ""}, {"", ""},
    };
    for (const auto& [path, last] : components) EXPECT_EQ(last_component(path), last) << "for " << path;
}
