// Listing runs on what Windows' own calls decide: the reasons it gives, a
// report another program holds open, and paths past MAX_PATH.
#include "listing_checks.h"
#include "native_text.h"
#include "system_error_windows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <windows.h>

using namespace listing;

namespace {

// Binary mode keeps the bytes as given, so they can be compared after a run. The stream closes on
// return, so no handle of the test's own is left to affect the sharing checks that follow.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(native_path(path), std::ios::binary);
    out << bytes;
}

}  // namespace

// The folder has to be opened before the report is created: creating it first would empty an
// existing report for a run that cannot produce a new one.
TEST_F(ListingRun, chosen_folder_that_cannot_be_opened_fails_and_leaves_the_target_untouched)
{
    TempTree tree;
    tree.file("plain");
    const std::string target = tree.at("r.txt");
    const std::pair<std::string, unsigned long> cases[] = {
        {tree.at("missing"), ERROR_PATH_NOT_FOUND},
        {tree.at("plain"), ERROR_INVALID_NAME},
    };
    for (const auto& [chosen, error] : cases) {
        // Once with files listed and once with folders alone, so that the refusal does not hang on
        // the options chosen.
        for (const ListingOptions& options : {everything, ListingOptions{.list_folders = true}}) {
            write_file(target, "prior");
            const RunResult run = run_listing(request_for(chosen, target, options));
            EXPECT_EQ(run.failure, "Não foi possível abrir a pasta " + chosen + ": " + windows_error(error).message())
                << chosen;
            EXPECT_EQ(run.report, "prior") << chosen;
            EXPECT_TRUE(run.progress.empty()) << chosen;
        }
    }
}

// The chosen folder is fine here, so the message must name the report's path and not the folder's.
TEST_F(ListingRun, report_in_a_missing_folder_fails_naming_it)
{
    TempTree tree;
    tree.folder("top");
    const std::string target = tree.at("missing\\r.txt");
    const RunResult run = run_listing(request_for(tree.at("top"), target, everything));
    EXPECT_EQ(run.failure, "Não foi possível criar o arquivo de relatório " + target + ": " +
                               windows_error(ERROR_PATH_NOT_FOUND).message());
}

// The refusal has its own wording instead of the system's message, and the earlier content must
// survive it.
TEST_F(ListingRun, report_held_by_another_program_fails_and_leaves_it_intact)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a", 5);
    const std::string target = tree.at("r.txt");
    write_file(target, "written by the first run");
    // Another program holding the file for writing, letting others read (a
    // spreadsheet, or another listing: the system does not say which).
    const HANDLE held = CreateFileW(native_path(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const RunResult second = run_listing(request_for(tree.at("top"), target, everything));
    EXPECT_EQ(second.failure, "Não foi possível criar o arquivo de relatório " + target +
                                  ": o arquivo está aberto em outro programa");
    EXPECT_EQ(second.report, "written by the first run");

    // Until this handle is closed the target stays refused. The next run then succeeds on the same
    // path, so the failed one left nothing behind that blocks it.
    CloseHandle(held);
    const RunResult next = run_listing(request_for(tree.at("top"), target, {.list_files = true}));
    EXPECT_EQ(next.failure, "");
    EXPECT_EQ(next.report, native_lines("Local: " + tree.at("top") + "\n\nArquivos:\na\n\nTotal de pastas: 0\n"
                                        "Total de arquivos: 1\nVolume total no diretório: 5.00 bytes\n\n"));
}

// Windows checks sharing both ways: the viewer allows writing, and the run must in turn allow the
// reading the viewer already has.
TEST_F(ListingRun, report_open_in_a_viewer_is_written_and_the_viewer_reads_it)
{
    TempTree tree;
    tree.folder("top");
    const std::string target = tree.at("r.txt");
    write_file(target, "old");
    // A viewer that lets others read and write, as editors and browsers do.
    const HANDLE viewer = CreateFileW(native_path(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const RunResult run = run_listing(request_for(tree.at("top"), target, {}));
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.report, native_lines("Local: " + tree.at("top") + "\n\nTotal de pastas: 0\nTotal de arquivos: 0\n"
                                       "Volume total no diretório: 0.00 bytes\n\n"));
    CloseHandle(viewer);
}

// The progress call runs while the report is open, which makes it the place to try the three
// operations from.
TEST_F(ListingRun, report_being_written_cannot_be_removed_or_replaced_and_is_written_whole)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a");
    tree.folder("saida");
    const std::string target = tree.at("saida\\r.txt"), other = tree.file("outro.txt", 5);
    // What a user would try on it meanwhile; the system refuses each, since
    // the report is held without delete sharing.
    DWORD removed = 0, folder_removed = 0, replaced = 0;
    // The variables start at 0 and are set only when a call fails, so a 0 after the run means that
    // the system let that call through. GetLastError is read at once, before another call can
    // change it.
    process_directory(request_for(tree.at("top"), target, {.list_files = true}), [&](std::uint64_t processed, std::uint64_t) {
        if (processed != 1) return;
        if (!DeleteFileW(native_path(target).c_str())) removed = GetLastError();
        // saida still holds r.txt at this point, as the deletion before it was refused.
        if (!RemoveDirectoryW(native_path(tree.at("saida")).c_str())) folder_removed = GetLastError();
        if (!MoveFileExW(native_path(other).c_str(), native_path(target).c_str(), MOVEFILE_REPLACE_EXISTING))
            replaced = GetLastError();
    });
    EXPECT_NE(removed, 0u);
    EXPECT_NE(folder_removed, 0u);
    EXPECT_NE(replaced, 0u);
    // Had the replacement gone through, the target would hold the 5 bytes of outro.txt instead of
    // the report.
    EXPECT_EQ(read_file(target), native_lines("Local: " + tree.at("top") + "\n\nArquivos:\na\n\nTotal de pastas: 0\n"
                                              "Total de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n"));
}

// Compares the location lines alone, in order, with a separate walk of the same tree, so a
// shortened, skipped or misplaced path shows up.
TEST_F(ListingRun, folders_deeper_than_max_path_are_listed_by_their_whole_paths)
{
    TempTree tree;
    tree.folder("deep");
    make_deep_tree(tree.at("deep"), 100);
    std::string expected;
    for (const FolderEntry& folder : reference_walk(tree.at("deep"))) expected += "Local: " + folder.root + "\r\n";

    const RunResult run = run_listing(request_for(tree.at("deep"), tree.at("r.txt"), {.recurse_folders = true}));
    EXPECT_EQ(run.failure, "");
    std::string locations;
    // Cuts out each line from "Local: " up to and including its \n, which keeps the \r before it,
    // and goes on searching from that \n. This relies on no folder name containing "Local: ".
    for (std::size_t at = 0; (at = run.report.find("Local: ", at)) != std::string::npos;) {
        const std::size_t end = run.report.find('\n', at);
        locations += run.report.substr(at, end + 1 - at);
        at = end;
    }
    EXPECT_EQ(locations, expected);
    // Guards the test itself: 201 * 260 / 2 = 26130 bytes, an average of 130 over 201 lines.
    // Lengths that climb evenly from a short path to such an average end beyond the 260 of
    // MAX_PATH.
    EXPECT_GT(expected.size(), 201u * 260u / 2) << "paths longer than MAX_PATH";
}
