// Renderings that follow Windows' own rules: the backslash and drive roots,
// UTF-16 names, the long form of paths, and the system's time conversion.
#include "file_entry.h"
#include "listing_error.h"
#include "path_rules.h"
#include "utf8.h"
#include "wide_text_windows.h"

#include <gtest/gtest.h>
#include <limits>
#include <windows.h>

using namespace listing;

TEST(PathRules, backslash_joins_and_counts_and_drive_roots_take_no_second_one)
{
    struct Join {
        const char* parent;
        const char* expected;
    };
    // A parent that already ends in either separator gets no second one, and a missing one is
    // added as a backslash: "C:/" gives "C:/x", while "C:\Dados" gives "C:\Dados\x".
    for (const Join& j : {Join{"C:\\Dados", "C:\\Dados\\x"}, Join{"C:\\", "C:\\x"}, Join{"C:/", "C:/x"},
                          Join{"C:\\Dados\\", "C:\\Dados\\x"}, Join{"\\\\servidor\\share", "\\\\servidor\\share\\x"}})
        EXPECT_EQ(join_path(j.parent, "x"), j.expected) << "for " << j.parent;

    // Heading levels count the backslashes as written; a slash is no level.
    const std::pair<const char*, unsigned> levels[] = {
        {"C:\\", 1}, {"C:\\Dados", 1}, {"C:\\Dados\\Fotos", 2}, {"C:/Dados/Fotos", 0}, {"Dados", 0},
    };
    // The backslash of a drive root counts too, so "C:\" and "C:\Dados" both give 1 and only
    // "C:\Dados\Fotos" reaches 2.
    for (const auto& [path, count] : levels) EXPECT_EQ(count_separators(path), count) << "for " << path;

    // Both separators end a component here, unlike in the count above. A path that ends in one has
    // an empty last component, so "C:\dir.htm\" does not pass for a file named dir.htm.
    const std::pair<const char*, const char*> components[] = {
        {"C:\\r\\lista.html", "lista.html"}, {"C:/r/lista.htm", "lista.htm"}, {"C:\\dir.htm\\", ""}, {"C:\\", ""},
        {"lista.html", "lista.html"},
    };
    for (const auto& [path, last] : components) EXPECT_EQ(last_component(path), last) << "for " << path;
}

TEST(WideText, names_cross_utf16_exactly_and_an_unpaired_surrogate_is_shown_as_invalid)
{
    // The emoji lies outside the 16-bit range, so UTF-16 holds it as two surrogates. They have to
    // be joined into one character before they become UTF-8, and split again on the way back.
    EXPECT_EQ(to_utf8(L"Fotos & V\u00EDdeos \u2603 \U0001F600"), "Fotos & Vídeos ☃ 😀");
    EXPECT_EQ(to_wide("Fotos & Vídeos ☃ 😀"), L"Fotos & V\u00EDdeos \u2603 \U0001F600");

    // A lone high or low surrogate, as NTFS allows in a name.
    for (const std::wstring& name : {std::wstring(L"ab") + wchar_t(0xD800) + L"c", std::wstring(L"ab") + wchar_t(0xDC01)}) {
        const std::string bytes = to_utf8(name);
        // Offset 2 is the first byte after "ab": the surrogate is encoded all the same, but as
        // bytes that do not count as valid UTF-8.
        EXPECT_EQ(first_invalid_utf8(bytes), 2u);
        EXPECT_EQ(to_wide(bytes), name) << "the walk opens the folder by the same name";
    }
    // Only the three bytes that stand for the surrogate are escaped; the valid text on both sides
    // stays as it is.
    EXPECT_EQ(printable_text(to_utf8(std::wstring(L"ab") + wchar_t(0xD800) + L"c")), "ab\\xED\\xA0\\x80c");
}

TEST(WideText, system_paths_are_the_long_form_of_the_full_path_name_for_name)
{
    // Grows to 302 characters, 8 plus 49 times 6, which is past the 260 of MAX_PATH.
    std::string deep = "C:\\Dados";
    while (deep.size() < 300) deep += "\\pasta";
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::wstring here = current;
    // Only a drive root comes back with its backslash, and a second one would spoil the expected
    // path of "relativo".
    if (here.back() != L'\\') here += L'\\';
    const std::pair<std::string, std::wstring> cases[] = {
        {"C:\\Dados\\notas.txt", L"\\\\?\\C:\\Dados\\notas.txt"},
        {"C:\\", L"\\\\?\\C:\\"},
        // Names the plain form would change are kept.
        {"C:\\Dados\\trail.", L"\\\\?\\C:\\Dados\\trail."},
        {"C:\\Dados\\trail \\x", L"\\\\?\\C:\\Dados\\trail \\x"},
        {"C:/Dados/notas.txt", L"\\\\?\\C:\\Dados\\notas.txt"},
        {deep, L"\\\\?\\" + to_wide(deep)},
        {"\\\\servidor\\share\\Dados", L"\\\\?\\UNC\\servidor\\share\\Dados"},
        // Relative, or with "." and "..": made full first.
        {"C:\\Dados\\..\\Outros\\.\\x", L"\\\\?\\C:\\Outros\\x"},
        {"relativo", L"\\\\?\\" + here + L"relativo"},
        {"\\\\?\\C:\\já longo", L"\\\\?\\C:\\j\u00E1 longo"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(system_path(path), expected) << path;

    // The name is added in place to a path already in long form, so the final dot survives, and
    // the root's own backslash is not doubled.
    std::wstring root = L"\\\\?\\C:\\", folder = L"\\\\?\\C:\\Dados";
    append_system_name(root, "x.");
    append_system_name(folder, "x.");
    EXPECT_EQ(root, L"\\\\?\\C:\\x.");
    EXPECT_EQ(folder, L"\\\\?\\C:\\Dados\\x.");
}

// The test programs run in UTC.
TEST(RenderFileEntry, dates_come_from_the_system_conversion_within_its_range)
{
    // Only the date is asked for, so the size of 0 passed below does not show in the expected
    // text.
    const ListingOptions dated{.include_datetime = true};
    const std::pair<std::int64_t, const char*> dates[] = {
        {1614834367, "04/03/2021 05:06:07"},
        {0, "01/01/1970 00:00:00"},
        {-1, "31/12/1969 23:59:59"},
        {-11644473600, "01/01/1601 00:00:00"},  // where file times begin
    };
    for (const auto& [seconds, shown] : dates)
        EXPECT_EQ(render_file_entry("x", 0, seconds, dated), std::string("x - Data de modificação: ") + shown)
            << seconds;

    // One second before file times begin, and a value that would overflow 64 bits once turned into
    // their units of 100 nanoseconds.
    for (const std::int64_t outside : {std::int64_t{-11644473601}, std::numeric_limits<std::int64_t>::max()}) {
        std::string out = "kept";
        try {
            append_file_entry(out, "C:\\Dados", "futuro.txt", FileStatus{1, outside}, dated);
            ADD_FAILURE() << "no exception for " << outside;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), "Não foi possível converter a data de modificação do arquivo "
                                             "C:\\Dados\\futuro.txt: Value too large for defined data type")
                << outside;
        }
        // A failed append must leave the text as it was, with no half-written entry.
        EXPECT_EQ(out, "kept");
    }
}
