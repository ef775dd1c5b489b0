/*
 * Runs whole listings over small folder trees that the tests build and compares the written
 * report, and often the progress calls, with exact expected values. Expected text is spelled with
 * plain \n and passed through native_lines before it is compared with the bytes of the report.
 * Each progress pair holds the number of the file entry just written and the file total counted
 * before the listing began. Plain cases go through run_listing, while the stop tests call
 * process_directory themselves, because they need their own callback and stop token, and read the
 * report file afterwards.
 */
#include "listing_checks.h"
#include "native_text.h"
#include "path_rules.h"
#include "slowed/slowed_folder_source.h"

#include "eventually.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

using namespace listing;

namespace {

// The separator between a folder and its subfolders in the report.
const std::string sep(1, path_separator);

}  // namespace

// Heading numbers carry the depth: the chosen folder is H0, its sections and its subfolder's Local
// line are both H1. The volume adds the files' bytes before scaling, so 1024 + 512 = 1536 bytes
// gives 1.50 KB.
TEST_F(ListingRun, worked_example_in_html_is_written_line_for_line)
{
    TempTree tree;
    tree.folder("Dados/Fotos & Vídeos");
    tree.file("Dados/notas.txt", 1024);
    tree.file("Dados/R&D.doc", 512);
    const std::string dados = tree.at("Dados");
    const ListingOptions options{.list_folders = true, .list_files = true, .recurse_folders = true, .size_short = true};

    const RunResult run = run_listing(request_for(dados, tree.at("r.html"), options, true));
    ASSERT_EQ(run.failure, "");

    // The order of the two files is not fixed by the test, so the entries are put together in the
    // order the folder yields them. Names are compared raw, and only the expected text has &
    // written as &amp;.
    std::string files;
    for (const std::string& name : in_listing_order(dados, {"notas.txt", "R&D.doc"}))
        files += name == "notas.txt" ? "notas.txt (1.00 KB)<br>\n" : "R&amp;D.doc (512.00 bytes)<br>\n";
    EXPECT_EQ(run.report, native_lines("<H0>Local: " + dados + "</H0>\n"
                          "<br><H1>Pastas:</H1><br>\n"
                          "Fotos &amp; Vídeos<br>\n"
                          "<br><H1>Arquivos:</H1><br>\n" +
                              files +
                              "<br><br>Total de pastas: 1<br>\n"
                              "Total de arquivos: 2<br>\n"
                              "Volume total no diretório: 1.50 KB<br>\n"
                              "<br>\n"
                              "<H1>Local: " + dados + sep + "Fotos &amp; Vídeos</H1>\n"
                              "<br><br>Total de pastas: 0<br>\n"
                              "Total de arquivos: 0<br>\n"
                              "Volume total no diretório: 0.00 bytes<br>\n"
                              "<br>\n"));
    EXPECT_EQ(run.progress, (Progress{{1, 2}, {2, 2}}));
}

// With file listing on but no files, the Arquivos heading is left out as well, so the totals
// follow the Local line directly.
TEST_F(ListingRun, empty_folder_gives_the_totals_alone)
{
    TempTree tree;
    const std::string empty = tree.folder("vazia");
    const ListingOptions files_only{.list_files = true};

    const RunResult text = run_listing(request_for(empty, tree.at("r.txt"), files_only));
    EXPECT_EQ(text.report, native_lines("Local: " + empty + "\n\nTotal de pastas: 0\nTotal de arquivos: 0\n"
                                        "Volume total no diretório: 0.00 bytes\n\n"));
    // 89 bytes with LF line breaks, 95 with CR LF, besides the path.
    EXPECT_EQ(text.report.size(), 83 + 6 * line_break.size() + empty.size());

    const RunResult html = run_listing(request_for(empty, tree.at("r.html"), files_only, true));
    EXPECT_EQ(html.report, native_lines("<H0>Local: " + empty + "</H0>\n<br><br>Total de pastas: 0<br>\n"
                                        "Total de arquivos: 0<br>\nVolume total no diretório: 0.00 bytes<br>\n<br>\n"));
    // 121 bytes with LF, 126 with CR LF.
    EXPECT_EQ(html.report.size(), 116 + 5 * line_break.size() + empty.size());
    // Progress is reported per file entry, so a run without entries makes no call at all, not even
    // one with a zero total.
    EXPECT_TRUE(text.progress.empty() && html.progress.empty());
}

// One subfolder and one file a folder, so that the listing order is fixed.
TEST_F(ListingRun, each_option_switches_its_own_part_of_the_report)
{
    TempTree tree;
    tree.folder("top/sub");
    // 2000 / 1024 is 1.953, which the short form shows as 1.95 KB, while the 3 bytes of a.txt stay
    // below the first unit and show as 3.00 bytes.
    tree.file("top/a.txt", 3);
    tree.file("top/sub/b.txt", 2000);
    // 1614834367 seconds after the start of 1970 is 4 March 2021, 05:06:07 in UTC. The report puts
    // the day before the month, hence 04/03/2021 in the expected text.
    tree.set_mtime("top/a.txt", 1614834367, 700000000);  // the fraction is dropped
    tree.set_mtime("top/sub/b.txt", 946684800);
    const std::string top = tree.at("top");
    // The folder and file counts are the same in every case for a given folder, because they cover
    // its direct entries whether or not these are listed. The leading \n is the empty line before
    // the totals in the text layout.
    const std::string top_block_totals = "\nTotal de pastas: 1\nTotal de arquivos: 1\n";
    const std::string sub_totals = "\nTotal de pastas: 0\nTotal de arquivos: 1\n";

    struct Case {
        const char* name;
        ListingOptions options;
        bool html;
        std::string expected;
        Progress progress;
    };
    // The volume grows only with files that are listed: with listing off it stays 0.00 bytes
    // although the file count is 1. The size and date options change nothing by themselves, as
    // they only add to a file's entry. Without recursion the progress total still includes
    // sub/b.txt, so listing files alone ends at 1 of 2.
    const Case cases[] = {
        {"nothing ticked", {}, false,
         "Local: " + top + "\n" + top_block_totals + "Volume total no diretório: 0.00 bytes\n\n", {}},
        {"folders", {.list_folders = true}, false,
         "Local: " + top + "\n\nPastas:\nsub\n" + top_block_totals + "Volume total no diretório: 0.00 bytes\n\n",
         {}},
        {"files", {.list_files = true}, false,
         "Local: " + top + "\n\nArquivos:\na.txt\n" + top_block_totals + "Volume total no diretório: 3.00 bytes\n\n",
         {{1, 2}}},
        {"recursion without folders or files", {.recurse_folders = true}, false,
         "Local: " + top + "\n" + top_block_totals + "Volume total no diretório: 0.00 bytes\n\n" +
             "Local: " + top + sep + "sub\n" + sub_totals + "Volume total no diretório: 0.00 bytes\n\n",
         {}},
        {"sizes without files listed", {.size_short = true, .size_full = true, .include_datetime = true}, false,
         "Local: " + top + "\n" + top_block_totals + "Volume total no diretório: 0.00 bytes\n\n", {}},
        {"everything", everything, false,
         "Local: " + top + "\n\nPastas:\nsub\n\nArquivos:\n"
         "a.txt (3.00 bytes) (3 bytes) - Data de modificação: 04/03/2021 05:06:07\n" +
             top_block_totals + "Volume total no diretório: 3.00 bytes\n\n" + "Local: " + top + sep +
             "sub\n\nArquivos:\nb.txt (1.95 KB) (2000 bytes) - Data de modificação: 01/01/2000 00:00:00\n" +
             sub_totals + "Volume total no diretório: 1.95 KB\n\n",
         {{1, 2}, {2, 2}}},
        {"everything in html", everything, true,
         "<H0>Local: " + top + "</H0>\n<br><H1>Pastas:</H1><br>\nsub<br>\n<br><H1>Arquivos:</H1><br>\n"
         "a.txt (3.00 bytes) (3 bytes) - Data de modificação: 04/03/2021 05:06:07<br>\n"
         "<br><br>Total de pastas: 1<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 3.00 bytes<br>\n"
         "<br>\n<H1>Local: " + top + sep + "sub</H1>\n<br><H2>Arquivos:</H2><br>\n"
         "b.txt (1.95 KB) (2000 bytes) - Data de modificação: 01/01/2000 00:00:00<br>\n"
         "<br><br>Total de pastas: 0<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 1.95 KB<br>\n<br>\n",
         {{1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        // All cases overwrite one report that lies beside top, not in it, so it never turns up
        // among the listed or counted files.
        const RunResult run = run_listing(request_for(top, tree.at("report"), c.options, c.html));
        EXPECT_EQ(run.failure, "") << c.name;
        EXPECT_EQ(run.report, native_lines(c.expected)) << c.name;
        EXPECT_EQ(run.progress, c.progress) << c.name;
    }
}

TEST_F(ListingRun, report_inside_the_listed_folder_is_one_of_its_files)
{
    TempTree tree;
    const std::string top = tree.folder("top");
    const RunResult fresh = run_listing(request_for(top, tree.at("top/r.txt"), {.list_files = true, .size_full = true}));
    // Its size is what was written before its entry.
    const std::string before = native_lines("Local: " + top + "\n\nArquivos:\n");
    // With LF line breaks the text before the entry is 19 bytes plus the path: 7 for "Local: ", 2
    // breaks, and 10 for the Arquivos line. The same number serves as the volume, and the ".00
    // bytes" form expected for it holds while it is below 1024.
    const std::string size = std::to_string(before.size());
    EXPECT_EQ(fresh.report, before + native_lines("r.txt (" + size + " bytes)\n\nTotal de pastas: 0\n"
                                                  "Total de arquivos: 1\nVolume total no diretório: " + size +
                                                  ".00 bytes\n\n"));
    // The total is 0 because the files were counted before the report existed, yet the listing
    // then finds it. The entry number can therefore exceed the total.
    EXPECT_EQ(fresh.progress, (Progress{{1, 0}}));

    // Overwriting it: now it was there before the run and is counted too.
    const RunResult again = run_listing(request_for(top, tree.at("top/r.txt"), {.list_files = true}));
    EXPECT_EQ(again.progress, (Progress{{1, 1}}));
}

TEST_F(ListingRun, report_listed_shows_as_its_size_everything_written_before_its_entry)
{
    struct Placement {
        const char* name;
        std::string report;  // in the tree
        bool listed;
    };
    const Placement placements[] = {
        {"in the chosen folder", "top/r", true},
        {"in a subfolder", "top/sub/r", true},
        {"outside the chosen folder", "r", false},
    };
    for (const Placement& placement : placements) {
        for (const bool html : {false, true}) {
            // A new tree for each combination keeps the report of an earlier run from being listed
            // as one more file.
            TempTree tree;
            tree.folder("top/sub");
            tree.file("top/a.txt", 3);
            tree.file("top/sub/b.txt", 5);
            const std::string report = tree.at(placement.report + (html ? ".html" : ".txt"));
            const std::string which = std::string(placement.name) + (html ? ", html" : ", text");
            const ListingOptions options{.list_folders = true, .list_files = true, .recurse_folders = true,
                                         .size_full = true};
            const RunResult run = run_listing(request_for(tree.at("top"), report, options, html));
            ASSERT_EQ(run.failure, "") << which;
            const std::string name(last_component(report));
            // The line break in front pins the match to the start of a line. Searching for \n
            // alone also works with CR LF, since \n is the last byte of that pair.
            const std::size_t entry = run.report.find("\n" + name + " (");
            if (!placement.listed) {
                EXPECT_EQ(entry, std::string::npos) << which;
                continue;
            }
            ASSERT_NE(entry, std::string::npos) << which << ":\n" << run.report;
            // Skips the line break, the name and the two characters " (". For r.txt found at 30,
            // the size starts at 30 + 1 + 5 + 2 = 38, and the expected size is 31, the number of
            // bytes up to and including that line break.
            const std::size_t size_at = entry + 1 + name.size() + 2;
            const std::string size = run.report.substr(size_at, run.report.find(' ', size_at) - size_at);
            EXPECT_EQ(size, std::to_string(entry + 1)) << which << ": the bytes before its entry";
        }
    }
}

TEST_F(ListingRun, without_recursion_one_block_and_the_count_covers_the_whole_tree)
{
    TempTree tree;
    tree.folder("top/sub/inner");
    tree.file("top/one");
    tree.file("top/sub/two");
    tree.file("top/sub/inner/three");
    const RunResult run = run_listing(request_for(tree.at("top"), tree.at("r.txt"), {.list_folders = true, .list_files = true}));
    EXPECT_EQ(run.report, native_lines("Local: " + tree.at("top") + "\n\nPastas:\nsub\n\nArquivos:\none\n\n"
                                       "Total de pastas: 1\nTotal de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n"));
    // The total covers all three files in the tree, but only top/one gets an entry, so progress
    // ends at 1 of 3.
    EXPECT_EQ(run.progress, (Progress{{1, 3}}));
}

TEST_F(ListingRun, heading_levels_follow_the_depth_without_bound)
{
    TempTree tree;
    std::string relative = "top";
    for (int level = 1; level <= 10; ++level) relative += "/l" + std::to_string(level);
    tree.folder(relative);
    const ListingOptions options{.list_folders = true, .recurse_folders = true};

    const RunResult run = run_listing(request_for(tree.at("top"), tree.at("r.html"), options, true));
    std::string path = tree.at("top");
    // Level 7 is the first past the six heading levels HTML defines, and level 10 is the deepest
    // folder here and the first with two digits.
    for (const int level : {7, 10}) {
        std::string at = path;
        for (int l = 1; l <= level; ++l) at += sep + "l" + std::to_string(l);
        const std::string h = std::to_string(level), h1 = std::to_string(level + 1);
        EXPECT_NE(run.report.find(native_lines("<H" + h + ">Local: " + at + "</H" + h + ">\n")), std::string::npos)
            << level;
        // The folder at level 10 has no subfolders, so it has no Pastas heading to look for.
        if (level < 10) {
            EXPECT_NE(run.report.find(native_lines("<H" + h + ">Local: " + at + "</H" + h + ">\n<br><H" + h1 +
                                                   ">Pastas:</H" + h1 + "><br>\n")),
                      std::string::npos)
                << level;
        }
    }
    EXPECT_TRUE(run.report.starts_with(native_lines("<H0>Local: " + path + "</H0>\n<br><H1>Pastas:</H1><br>\nl1<br>\n")));
    EXPECT_EQ(run.report.find(line_break + line_break), std::string::npos) << "no empty line in the html layout";

    // A chosen path that ends with a separator, as a root does: its direct
    // subfolders share its level.
    const RunResult slash = run_listing(request_for(path + sep, tree.at("r.html"), options, true));
    EXPECT_TRUE(slash.report.starts_with(native_lines("<H0>Local: " + path + sep + "</H0>\n")));
    EXPECT_NE(slash.report.find(native_lines("<H0>Local: " + path + sep + "l1</H0>\n")), std::string::npos);
    EXPECT_NE(slash.report.find(native_lines("<H1>Local: " + path + sep + "l1" + sep + "l2</H1>\n")), std::string::npos);
}

TEST_F(ListingRun, stop_request_ends_the_run_at_the_next_file_entry)
{
    TempTree tree;
    tree.folder("top");
    for (const char* name : {"a", "b", "c", "d"}) tree.file(std::string("top/") + name);
    std::stop_source stop;
    Progress progress;
    const ListingTotals totals = process_directory(
        request_for(tree.at("top"), tree.at("r.txt"), {.list_files = true}),
        [&](std::uint64_t p, std::uint64_t t) {
            progress.emplace_back(p, t);
            // The stop is requested from inside the callback for the second entry. That entry is
            // already part of the report, the third is never written, and the block ends without
            // its totals.
            if (p == 2) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(progress, (Progress{{1, 4}, {2, 4}}));
    EXPECT_EQ(totals.processed, 2u);
    std::string expected = "Local: " + tree.at("top") + "\n\nArquivos:\n";
    // Which two of the four files come first depends on the folder's listing order, so the names
    // are taken from there.
    const auto order = listing_order(tree.at("top"));
    expected += order[0] + "\n" + order[1] + "\n";
    EXPECT_EQ(read_file(tree.at("r.txt")), native_lines(expected));
}

TEST_F(ListingRun, stop_request_while_every_reader_waits_ends_the_run_with_what_was_written)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a");
    for (int i = 0; i < 200; ++i) {
        tree.folder("top/d" + std::to_string(i));
        tree.file("top/d" + std::to_string(i) + "/f");
    }
    std::stop_source stop;
    // With 200 subfolders, 64 threads and a delay of 20 ms on each call, reads of subfolders are
    // still under way when the only file entry of top is reported.
    const ReadSettings reading{.threads = 64,
                               .source = slowed_folder_source({.per_call = std::chrono::milliseconds(20)})};
    // Stopped after the first file entry, with the folders below being read:
    // the chosen folder's block is the whole report.
    const ListingTotals totals = process_directory(
        request_for(tree.at("top"), tree.at("r.txt"), {.list_files = true, .recurse_folders = true}),
        [&](std::uint64_t, std::uint64_t) { stop.request_stop(); }, stop.get_token(), reading);
    EXPECT_EQ(totals.processed, 1u);
    // The count is complete before the listing starts, so it holds a and the 200 files below even
    // though one entry was processed. The block of top still gets its totals, as no further file
    // entry follows in it.
    EXPECT_EQ(totals.file_count, 201u);
    EXPECT_EQ(read_file(tree.at("r.txt")),
              native_lines("Local: " + tree.at("top") + "\n\nArquivos:\na\n\nTotal de pastas: 200\nTotal de arquivos: 1\n"
                           "Volume total no diretório: 0.00 bytes\n\n"));
}

TEST_F(ListingRun, failure_is_said_while_a_folder_read_ahead_still_hangs_on_a_share)
{
    TempTree tree;
    tree.folder("top/p");
    tree.folder("top/q");
    // Files enough before the subfolders that their reads go to the workers.
    for (int i = 0; i < 20; ++i) tree.file("top/f" + std::to_string(i));
    const std::string top = tree.at("top");
    const std::vector<std::string> order = in_listing_order(top, {"p", "q"});
    // The folder listed first must be the one that fails and the later one the one that hangs, so
    // that the failure is due while the read ahead is still blocked. The roles follow the actual
    // listing order.
    const std::string failing = top + sep + order[0], hung = top + sep + order[1];
    const ListingOptions options{.list_folders = true, .list_files = true, .recurse_folders = true};
    const RunResult whole = run_listing(request_for(top, tree.at("whole.txt"), options));
    ASSERT_EQ(whole.failure, "");
    // What was written before the failing folder's block.
    const std::string written = whole.report.substr(0, whole.report.find(native_lines("Local: " + failing + "\n")));

    // Held by the hook, which a worker left behind may still be in once the test is over.
    struct Share {
        std::mutex lock;
        std::condition_variable answered;
        bool answers = false;
        std::atomic<int> hanging{0};
        std::map<std::string, int> opens;
    };
    for (const auto& [mode, settings] : reading_ahead_modes) {
        // Made anew for each mode, so the open counts start from zero and the share is silent
        // again.
        const auto share = std::make_shared<Share>();
        auto source = std::make_shared<HookedSource>();
        // The count lists the tree whole; in the listing the second folder's
        // open hangs, and the first fails once the second hangs.
        source->before_open_child = [share, failing, hung](const std::string& path) -> std::error_code {
            std::unique_lock lock(share->lock);
            // A missing path starts at 0, so its first open, made by the count, gives 1 and
            // passes. The second open, made by the listing, goes on to the checks below.
            if (++share->opens[path] == 1) return {};
            if (path == hung) {
                ++share->hanging;
                // Waiting releases the mutex, so opens of other folders can still enter the hook
                // meanwhile.
                share->answered.wait(lock, [&] { return share->answers; });
                --share->hanging;
                return {};
            }
            // Must come before the wait for the hung folder: that folder's open needs this mutex
            // to raise the counter, and holding it here would keep both stuck until the wait gives
            // up.
            lock.unlock();
            if (path == failing) {
                eventually([&] { return share->hanging > 0; });
                return std::make_error_code(std::errc::io_error);
            }
            return {};
        };
        ReadSettings reading = settings;
        reading.source = source;
        std::atomic<bool> ended{false};
        RunResult run;
        // The run has its own thread so that the test can see whether it ends while the share is
        // still silent. The result is read only after the join, while ended is atomic because it
        // is polled during the run.
        std::thread runner([&] {
            run = run_once(request_for(top, tree.at("r.txt"), options), reading);
            ended = true;
        });
        // An expectation and not an assertion, because the share must be released and the thread
        // joined even when this fails. Leaving the scope with the thread still joinable would
        // terminate the program.
        EXPECT_TRUE(eventually([&] { return ended.load(); })) << mode << ": the failure waited for the share";
        // Has to be checked before the share answers: a count above zero shows that the run ended
        // with the second folder's open still blocked.
        EXPECT_GT(share->hanging, 0) << mode << ": ended once the share answered";
        {
            // Setting the flag under the mutex keeps the waiting open from missing the
            // notification between testing the flag and going to sleep.
            std::lock_guard lock(share->lock);
            share->answers = true;
        }
        share->answered.notify_all();
        runner.join();
        EXPECT_EQ(run.failure, "Não foi possível abrir a pasta " + failing + ": " +
                                   std::make_error_code(std::errc::io_error).message())
            << mode;
        EXPECT_EQ(run.report, written) << mode;
        // The worker left behind is out of the hook before the tree goes.
        EXPECT_TRUE(eventually([&] { return share->hanging == 0; })) << mode;
    }
}
