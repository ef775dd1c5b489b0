// Listing runs on what only a POSIX system makes: symbolic links, permission
// bits, FIFOs, advisory locks, /dev/full, a tmpfs's extreme sizes and times,
// names that are not UTF-8 and descriptor limits.
#include "child_process.h"
#include "listing_checks.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace listing;

TEST_F(ListingRun, links_to_folders_are_counted_not_entered_and_links_to_files_show_their_target)
{
    TempTree tree;
    tree.folder("top/real");
    tree.file("target", 1536);
    tree.link(tree.at("top/real"), "top/alias");
    tree.link(tree.at("target"), "top/to_target");
    const std::string top = tree.at("top");
    const RunResult run = run_listing(request_for(top, tree.at("r.txt"), everything));
    ASSERT_EQ(run.failure, "");
    std::string folders;
    for (const std::string& name : in_listing_order(top, {"real", "alias"})) folders += name + "\n";
    const std::string expected_start = "Local: " + top + "\n\nPastas:\n" + folders + "\nArquivos:\nto_target (1.50 KB) (1536 bytes)";
    EXPECT_TRUE(run.report.starts_with(expected_start)) << run.report;
    EXPECT_NE(run.report.find("\nTotal de pastas: 2\nTotal de arquivos: 1\nVolume total no diretório: 1.50 KB\n\n"
                              "Local: " + top + "/real\n"),
              std::string::npos)
        << run.report;
    EXPECT_EQ(run.report.find("Local: " + top + "/alias"), std::string::npos) << run.report;
}

TEST_F(ListingRun, unreadable_subfolder_is_named_and_counted_but_has_no_block)
{
    TempTree tree;
    tree.folder("top/locked");
    tree.file("top/locked/secret");
    tree.folder("top/open");
    tree.file("top/open/visible");
    chmod(tree.at("top/locked").c_str(), 0);
    const std::string top = tree.at("top");

    const ChildResult child = run_unprivileged([&](const auto& report) {
        const RunResult run = run_listing(request_for(top, tree.at("r.txt"), {.list_folders = true, .list_files = true,
                                                                        .recurse_folders = true}));
        report(run.failure + run.mismatch);
        return run.progress == Progress{{1, 1}} ? 0 : 1;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;
    std::string folders;
    for (const std::string& name : in_listing_order(top, {"locked", "open"})) folders += name + "\n";
    EXPECT_EQ(read_file(tree.at("r.txt")),
              "Local: " + top + "\n\nPastas:\n" + folders + "\nTotal de pastas: 2\nTotal de arquivos: 0\n"
              "Volume total no diretório: 0.00 bytes\n\nLocal: " + top + "/open\n\nArquivos:\nvisible\n\n"
              "Total de pastas: 0\nTotal de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n");
}

TEST_F(ListingRun, chosen_folder_that_cannot_be_read_fails_and_leaves_the_target_untouched)
{
    TempTree tree;
    tree.folder("locked");
    tree.file("locked/secret");
    chmod(tree.at("locked").c_str(), 0);
    tree.file("plain");
    ASSERT_EQ(mkfifo(tree.at("pipe").c_str(), 0600), 0);
    struct Case {
        std::string chosen, failure;
    };
    const Case cases[] = {
        {tree.at("missing"), "Não foi possível abrir a pasta " + tree.at("missing") + ": No such file or directory"},
        {tree.at("locked"), "Não foi possível abrir a pasta " + tree.at("locked") + ": Permission denied"},
        {tree.at("plain"), "Não foi possível abrir a pasta " + tree.at("plain") + ": Not a directory"},
        {tree.at("pipe"), "Não foi possível abrir a pasta " + tree.at("pipe") + ": Not a directory"},
    };
    const std::string target = tree.file("r.txt");
    chmod(target.c_str(), 0666);
    for (const ListingOptions& options : {everything, ListingOptions{.list_folders = true}}) {
        for (const Case& c : cases) {
            {
                std::ofstream prior(target);
                prior << "prior";
            }
            const ChildResult child = run_unprivileged([&](const auto& report) {
                const RunResult run = run_listing(request_for(c.chosen, target, options));
                report(run.failure + run.mismatch);
                return run.progress.empty() ? 0 : 1;
            });
            EXPECT_EQ(child.exit_code, 0) << c.chosen;
            EXPECT_EQ(child.output, c.failure) << c.chosen;
            EXPECT_EQ(read_file(target), "prior") << c.chosen;
        }
    }
}

TEST_F(ListingRun, second_run_on_a_report_being_written_fails_and_leaves_it_intact)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a", 5);
    const std::string target = tree.at("r.txt");
    {
        std::ofstream first(target);
        first << "written by the first run";
    }
    // The first run, as another process would hold it.
    const int held = open(target.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const RunResult second = run_listing(request_for(tree.at("top"), target, everything));
    EXPECT_EQ(second.failure, "Não foi possível criar o arquivo de relatório " + target +
                                  ": outra listagem está gravando este arquivo");
    EXPECT_EQ(second.report, "written by the first run");

    // Once the first run has closed it, the next run writes it normally.
    close(held);
    const RunResult next = run_listing(request_for(tree.at("top"), target, {.list_files = true}));
    EXPECT_EQ(next.failure, "");
    EXPECT_TRUE(next.report.starts_with("Local: " + tree.at("top") + "\n")) << next.report;
}

// A tmpfs holds what other file systems refuse: sizes near 2^63 bytes and
// modification times far beyond the year 9999.
TEST_F(ListingRun, extreme_sizes_and_times_give_true_totals_or_a_failure)
{
    TempTree tree("/dev/shm");
    tree.folder("huge");
    const std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    for (const char* name : {"huge/a", "huge/b", "huge/c"}) {
        if (truncate(tree.file(name).c_str(), static_cast<off_t>(largest)) != 0)
            GTEST_SKIP() << "/dev/shm holds no file of 2^63 - 1 bytes";
    }
    const RunResult huge = run_listing(request_for(tree.at("huge"), tree.at("r.txt"), {.list_files = true}));
    EXPECT_EQ(huge.failure, "");
    EXPECT_TRUE(huge.report.ends_with("\nTotal de arquivos: 3\nVolume total no diretório: 24.00 EB\n\n"))
        << huge.report;

    tree.folder("future");
    tree.file("future/old.txt");
    tree.file("future/far.txt");
    const std::time_t far = 67768036191676799;  // the year 2147485547
    tree.set_mtime("future/far.txt", far);
    struct stat st;
    ASSERT_EQ(stat(tree.at("future/far.txt").c_str(), &st), 0);
    if (st.st_mtime != far) GTEST_SKIP() << "/dev/shm holds no such time";
    const RunResult dated = run_listing(request_for(tree.at("future"), tree.at("r.txt"),
                                                    {.list_files = true, .include_datetime = true}));
    EXPECT_EQ(dated.failure, "Não foi possível converter a data de modificação do arquivo " +
                                 tree.at("future/far.txt") + ": Value too large for defined data type");
    EXPECT_TRUE(dated.report.starts_with("Local: " + tree.at("future") + "\n\nArquivos:\n")) << dated.report;
    EXPECT_EQ(dated.report.find("far.txt"), std::string::npos) << dated.report;
}

TEST_F(ListingRun, failure_ends_the_run_and_keeps_what_was_written)
{
    TempTree tree;
    tree.folder("top/sub");
    tree.link(tree.at("nowhere"), "top/sub/dangling");
    const std::string top = tree.at("top");
    const ListingOptions options{.list_folders = true, .list_files = true, .recurse_folders = true};

    for (bool html : {false, true}) {
        const RunResult run = run_listing(request_for(top, tree.at("r"), options, html));
        EXPECT_EQ(run.failure, "Não foi possível ler o estado do arquivo " + top +
                                   "/sub/dangling: No such file or directory");
        EXPECT_TRUE(run.progress.empty());
        const std::string expected =
            html ? "<H0>Local: " + top + "</H0>\n<br><H1>Pastas:</H1><br>\nsub<br>\n<br><br>Total de pastas: 1<br>\n"
                   "Total de arquivos: 0<br>\nVolume total no diretório: 0.00 bytes<br>\n<br>\n<H1>Local: " + top +
                       "/sub</H1>\n<br><H2>Arquivos:</H2><br>\n"
                 : "Local: " + top + "\n\nPastas:\nsub\n\nTotal de pastas: 1\nTotal de arquivos: 0\n"
                   "Volume total no diretório: 0.00 bytes\n\nLocal: " + top + "/sub\n\nArquivos:\n";
        EXPECT_EQ(run.report, expected) << (html ? "html" : "text");
    }

    // Without files listed no status is read, so nothing fails.
    const RunResult folders_only = run_listing(request_for(top, tree.at("r"), {.list_folders = true, .recurse_folders = true}));
    EXPECT_EQ(folders_only.failure, "");
}

TEST_F(ListingRun, failure_in_the_middle_of_the_statuses_read_ahead_ends_the_report_where_it_does_one_by_one)
{
    TempTree tree;
    tree.folder("top");
    for (int i = 0; i < 400; ++i) tree.file("top/a" + std::to_string(i), i);
    tree.link(tree.at("nowhere"), "top/dangling");
    for (int i = 0; i < 20; ++i) {
        tree.folder("top/sub" + std::to_string(i));
        for (int j = 0; j < 50; ++j) tree.file("top/sub" + std::to_string(i) + "/b" + std::to_string(j), j);
    }
    // The dangling link somewhere among 400 files, with many more statuses
    // after it in the same folder and in the folders that follow.
    const RunResult run = run_listing(request_for(tree.at("top"), tree.at("r.txt"), everything));
    EXPECT_EQ(run.failure, "Não foi possível ler o estado do arquivo " + tree.at("top/dangling") +
                               ": No such file or directory");
    // The report ends with the entry of the last file listed before the link.
    std::string last_line = "Arquivos:";
    std::size_t files_before = 0;
    for (const std::string& name : listing_order(tree.at("top"))) {
        if (name == "dangling") break;
        if (name.starts_with("a")) {
            ++files_before;
            last_line = name + " (";
        }
    }
    EXPECT_EQ(run.progress.size(), files_before);
    const std::size_t line_start = run.report.rfind('\n', run.report.size() - 2) + 1;
    EXPECT_TRUE(run.report.substr(line_start).starts_with(last_line)) << run.report.substr(line_start);
}

TEST_F(ListingRun, report_that_cannot_be_created_or_written_fails_naming_it)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a");
    struct Case {
        std::string output;
        std::string failure;
    };
    const Case cases[] = {
        {tree.at("missing/r.txt"),
         "Não foi possível criar o arquivo de relatório " + tree.at("missing/r.txt") + ": No such file or directory"},
        {"/dev/full", "Não foi possível gravar o arquivo de relatório /dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        Progress progress;
        try {
            process_directory(request_for(tree.at("top"), c.output, everything),
                              [&](std::uint64_t p, std::uint64_t t) { progress.emplace_back(p, t); });
            ADD_FAILURE() << "no failure for " << c.output;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
    }
}

TEST_F(ListingRun, name_that_is_not_utf8_fails_as_it_is_written)
{
    TempTree tree;
    const std::string bad = "ab\xFF" "c";
    struct Case {
        const char* name;
        bool folder;  // a folder or a file of that name
        ListingOptions options;
        std::string expected_report;
        std::string failure;
    };
    const std::string top_line = "Local: " + tree.at("top") + "\n";
    const std::string named_in = "Nome que não é UTF-8 válido na pasta " + tree.at("top") + ": ab\\xFFc";
    const Case cases[] = {
        {"file listed", false, {.list_files = true}, top_line + "\nArquivos:\n", named_in},
        {"file not listed", false, {.list_folders = true}, "", ""},
        {"folder listed", true, {.list_folders = true}, top_line + "\nPastas:\n", named_in},
        {"folder visited", true, {.recurse_folders = true}, "", named_in},
    };
    for (const Case& c : cases) {
        TempTree fresh;
        fresh.folder("top");
        if (c.folder)
            fresh.folder("top/" + bad);
        else
            fresh.file("top/" + bad);
        const RunResult run = run_listing(request_for(fresh.at("top"), fresh.at("r.txt"), c.options));
        std::string failure = c.failure, expected = c.expected_report;
        const auto retarget = [&](std::string& s) {
            for (std::size_t at; (at = s.find(tree.path())) != std::string::npos;) s.replace(at, tree.path().size(), fresh.path());
        };
        retarget(failure);
        retarget(expected);
        EXPECT_EQ(run.failure, failure) << c.name;
        if (!expected.empty()) {
            EXPECT_EQ(run.report, expected) << c.name;
        }
    }

    const RunResult bad_start = run_listing(request_for(tree.folder(bad), tree.at("r.txt"), {}));
    EXPECT_EQ(bad_start.failure, "Caminho que não é UTF-8 válido: " + tree.path() + "/ab\\xFFc");
    EXPECT_EQ(bad_start.report, "");
}

TEST_F(ListingRun, deep_tree_with_long_paths_lists_completely_with_256_descriptors)
{
    TempTree tree;
    tree.folder("deep");
    make_deep_tree(tree.at("deep"), 1200);
    std::string expected;
    for (const FolderEntry& folder : reference_walk(tree.at("deep"))) expected += "Local: " + folder.root + "\n";

    const ChildResult child = run_with_descriptor_limit(256, [&](const auto& report) {
        const RunResult run = run_listing(request_for(tree.at("deep"), tree.at("r.txt"), {.recurse_folders = true}));
        report(run.failure + run.mismatch);
        return run.progress.empty() ? 0 : 1;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;
    std::string locations;
    const std::string report = read_file(tree.at("r.txt"));
    for (std::size_t at = 0; (at = report.find("Local: ", at)) != std::string::npos;) {
        const std::size_t end = report.find('\n', at);
        locations += report.substr(at, end + 1 - at);
        at = end;
    }
    EXPECT_EQ(locations, expected);
    EXPECT_GT(expected.size(), 1200u * 4096u / 2) << "paths far longer than 4096 bytes";
}
