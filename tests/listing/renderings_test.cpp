/*
 * Checks the text that goes into reports and messages: sizes, escaped HTML, file lines, invalid
 * UTF-8, shortened errors and totals. Tables of inputs and expected strings drive much of it. The
 * size table runs twice, the second time under a decimal comma that DecimalCommaLocale sets for
 * the whole process and its destructor takes back. Tests that render dates hold a TimeZone, so
 * that the machine's own zone does not decide the result.
 */
#include "file_entry.h"
#include "report_elements.h"
#include "html_escape.h"
#include "listing_error.h"
#include "size_format.h"
#include "temp_tree.h"
#include "time_zone.h"
#include "utf8.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

using namespace listing;

namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* expected;
};

// A value takes the largest unit it reaches and is then rounded. 1152 bytes is 1.125 KB and goes
// down to 1.12, while 1408 is 1.375 and goes up to 1.38. 1048571 is the least that rounds to
// 1024.00 KB, and it is still not shown as 1.00 MB.
const SizeCase size_cases[] = {
    {0, "0.00 bytes"},
    {1, "1.00 bytes"},
    {2, "2.00 bytes"},
    {1023, "1023.00 bytes"},
    {1024, "1.00 KB"},
    {1024 + 128, "1.12 KB"},  // exact tie, to the even digit
    {1024 + 384, "1.38 KB"},  // exact tie, to the even digit
    {1024 + 512, "1.50 KB"},
    {1024 * 1024 - 5, "1024.00 KB"},
    {1024 * 1024 - 1, "1024.00 KB"},  // the unit is chosen before rounding
    {1024 * 1024, "1.00 MB"},
    {1024ull * 1024 * 1024 * 5 / 2, "2.50 GB"},
    {1ull << 40, "1.00 TB"},
    {1ull << 50, "1.00 PB"},
    {(1ull << 63) - 1, "8.00 EB"},
    {std::numeric_limits<std::uint64_t>::max(), "16.00 EB"},
};

void expect_size_cases()
{
    for (const SizeCase& c : size_cases)
        EXPECT_EQ(format_size(c.bytes), c.expected) << "for " << c.bytes << " bytes";
}

// Switches the C locale to one whose decimal point is a comma, generating
// one when the machine has none installed; restores "C" when done.
class DecimalCommaLocale {
public:
    // Failure raises nothing here: when no locale is installed and none can be generated, the old
    // one stays in force. A test must ask active() before it relies on the comma.
    DecimalCommaLocale()
    {
        for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "pt_BR.utf8", "Portuguese_Brazil.1252"})
            if (std::setlocale(LC_ALL, name)) return;
#ifndef _WIN32
        // Static, so the folder is made at most once, only when no installed locale served, and
        // outlives the object that first needed it.
        static TempTree generated;
        const std::string command = "localedef -i pt_BR -f UTF-8 '" + generated.path() + "/pt_BR.UTF-8' 2>/dev/null";
        if (std::system(command.c_str()) == -1) return;
        setenv("LOCPATH", generated.path().c_str(), 1);
        std::setlocale(LC_ALL, "pt_BR.UTF-8");
#endif
    }
    ~DecimalCommaLocale()
    {
        // The locale belongs to the process, so left in place it would reach the tests that run
        // after this one.
        std::setlocale(LC_ALL, "C");
#ifndef _WIN32
        unsetenv("LOCPATH");
#endif
    }
    // Asks the C library for the point in use, which answers for each way the constructor can end.
    bool active() const { return std::string(std::localeconv()->decimal_point) == ","; }
};


}  // namespace

TEST(FormatSize, renders_the_ladder_with_two_decimals)
{
    expect_size_cases();
}

TEST(FormatSize, keeps_the_full_stop_under_a_decimal_comma_locale)
{
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "no locale with a decimal comma could be set or generated (localedef, pt_BR)";
    // snprintf follows the locale, so "1,50" proves the comma is in force. Without that proof the
    // size cases below could pass under the "C" locale and show nothing.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    ASSERT_STREQ(printed, "1,50") << "the locale is not in effect";

    expect_size_cases();
    ListingOptions all{true, true, true, true, true, false};
    EXPECT_EQ(render_file_entry("a", 1536, 0, all), "a (1.50 KB) (1536 bytes)");
}

TEST(HtmlEscape, replaces_only_the_three_special_characters)
{
    // An ampersand that already begins an entity is escaped like the others, so the reader sees
    // the text as it was written. Escaping the ampersands after the angle brackets, in a second
    // pass, would spoil the entities just made.
    const std::pair<const char*, const char*> cases[] = {
        {"R&D.doc", "R&amp;D.doc"},
        {"&lt;", "&amp;lt;"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"it's \"quoted\" ação", "it's \"quoted\" ação"},
        {"&&", "&amp;&amp;"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(html_escape(text), expected) << "for " << text;
}

TEST(RenderFileEntry, appends_each_detail_its_option_asks_for_in_order)
{
    TimeZone utc("UTC");
    const std::time_t when = 1614834367;  // 2021-03-04 05:06:07 UTC
    struct Case {
        ListingOptions options;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "notas.txt"},
        {{.size_short = true}, "notas.txt (1.50 KB)"},
        {{.size_full = true}, "notas.txt (1536 bytes)"},
        {{.include_datetime = true}, "notas.txt - Data de modificação: 04/03/2021 05:06:07"},
        {{.size_short = true, .size_full = true, .include_datetime = true},
         "notas.txt (1.50 KB) (1536 bytes) - Data de modificação: 04/03/2021 05:06:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_file_entry("notas.txt", 1536, when, c.options), c.expected) << "for " << c.expected;

    // The word stays "bytes" for a single byte, in both forms.
    const ListingOptions both{.size_short = true, .size_full = true};
    EXPECT_EQ(render_file_entry("um", 1, when, both), "um (1.00 bytes) (1 bytes)");
}

TEST(Utf8, finds_the_first_invalid_byte_and_shows_it_as_hex)
{
    struct Case {
        std::string text;
        std::size_t first_invalid;
        const char* printable;
    };
    const auto none = std::string_view::npos;
    // The index is that of the broken sequence's first byte, not of the byte that breaks it: E2 98
    // 61 gives 0. Each undecodable byte is shown by itself and reading resumes at the next, so
    // that 61 comes out as "a", and in the last row the valid C3 A9 survives the stray E9. The
    // "ab\xFF" literal ends before the "c" because a hex escape would take it as another digit.
    const Case cases[] = {
        {"plain", none, "plain"},
        {"Vídeos ☃ 😀", none, "Vídeos ☃ 😀"},
        {"ab\xFF" "c", 2, "ab\\xFFc"},
        {"\xC3", 0, "\\xC3"},                        // cut short
        {"\xC0\xAF", 0, "\\xC0\\xAF"},               // overlong
        {"\xED\xA0\x80", 0, "\\xED\\xA0\\x80"},      // surrogate
        {"\xF4\x90\x80\x80", 0, "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xF0\x80\x80\x80", 0, "\\xF0\\x80\\x80\\x80"},  // four-byte overlong
        {"\xE2\x98\x61", 0, "\\xE2\\x98a"},              // third byte no continuation
        {"\xF0\x9F\x98\x61", 0, "\\xF0\\x9F\\x98a"},      // fourth byte no continuation
        {"ok\xE9t\xC3\xA9", 2, "ok\\xE9té"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << "for " << c.printable;
        EXPECT_EQ(printable_text(c.text), c.printable) << "for " << c.printable;
    }
}

TEST(ListingError, long_path_is_shortened_in_the_middle_and_the_reason_kept)
{
    std::string path = "/começo";
    for (int i = 0; i < 200; ++i) path += "/pasta" + std::to_string(i);
    path += "/fim.txt";
    const ListingError error = system_failure("Não foi possível ler o estado do arquivo", path,
                                              std::make_error_code(std::errc::no_such_file_or_directory));
    // The limit counts characters of the path alone, the ellipsis among them: 20 before it, 1 for
    // itself and 19 after make 40. With 6 the split is 3, 1 and 2. A path within the limit stays
    // whole.
    const std::string shortened = error.shortened_message(40);
    EXPECT_EQ(shortened, "Não foi possível ler o estado do arquivo /começo/pasta0/pasta…98/pasta199/fim.txt: "
                         "No such file or directory");
    EXPECT_EQ(system_failure("Curto", "/a/b", {}).shortened_message(40), "Curto /a/b: Success");
    // An accented character is never cut in two.
    const std::string accents(100, 'x');
    const std::string cut = system_failure("X", "ççççç" + accents, {}).shortened_message(6);
    EXPECT_EQ(cut, "X ççç…xx: Success");
    EXPECT_EQ(first_invalid_utf8(cut), std::string_view::npos);
}

TEST(Totals, volume_of_files_beyond_16_exbibytes_does_not_wrap)
{
    // Three times 2^63 - 1 is past 64 bits; wrapped, it would be 2^63 - 3 and show as 8.00 EB.
    // `largest` is already a ByteTotal, so the product is worked out in that type, and 3 * 2^63
    // over 2^60 gives the 24.
    const ByteTotal largest = std::numeric_limits<std::int64_t>::max();
    std::string out;
    append_totals(out, Layout::text, 0, 3, 3 * largest);
    EXPECT_EQ(out, "\nTotal de pastas: 0\nTotal de arquivos: 3\nVolume total no diretório: 24.00 EB\n\n");
}
