#include "listing_run.h"
#include "reference_walk.h"
#include "temp_tree.h"
#include "child_process.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace listing;

namespace {

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct RunResult {
    std::string report;
    Progress progress;
    std::string failure;   // the message when the run ended at a failure
    std::string mismatch;  // how runs reading statuses ahead differed from the one-by-one run
};

RunResult run_once(const ListingRequest& request, const ReadSettings& settings)
{
    RunResult run;
    try {
        process_directory(
            request, [&](std::uint64_t p, std::uint64_t t) { run.progress.emplace_back(p, t); }, {}, settings);
    } catch (const ListingError& e) {
        run.failure = e.what();
    }
    std::error_code none;
    if (std::filesystem::exists(request.output_path, none)) run.report = read_file(request.output_path);
    return run;
}

// Runs the listing with statuses read one by one as the report reaches
// them, then read ahead one at a time and 64 at a time: the three must
// write the same report, report the same progress and end at the same
// failure. A difference is recorded in `mismatch` (and fails the test when
// not in a child process).
RunResult run_listing(const ListingRequest& request)
{
    std::error_code none;
    const bool existed = std::filesystem::exists(request.output_path, none);
    RunResult serial = run_once(request, {.read_statuses_ahead = false});
    const std::pair<const char*, ReadSettings> modes[] = {
        {"one status read ahead at a time", {.read_statuses_ahead = true, .max_statuses_in_flight = 1}},
        {"64 status reads ahead at once, folders read ahead", {.read_statuses_ahead = true,
                                                               .max_statuses_in_flight = 64,
                                                               .slow_folder_read = std::chrono::microseconds(0)}},
    };
    for (const auto& [mode, settings] : modes) {
        if (!existed) std::filesystem::remove(request.output_path, none);
        const RunResult ahead = run_once(request, settings);
        if (ahead.report != serial.report) serial.mismatch += std::string(mode) + ": another report\n";
        if (ahead.progress != serial.progress) serial.mismatch += std::string(mode) + ": another progress\n";
        if (ahead.failure != serial.failure) serial.mismatch += std::string(mode) + ": " + ahead.failure + "\n";
        EXPECT_EQ(ahead.report, serial.report) << mode;
        EXPECT_EQ(ahead.progress, serial.progress) << mode;
        EXPECT_EQ(ahead.failure, serial.failure) << mode;
    }
    return serial;
}

ListingRequest request_for(const std::string& folder, const std::string& report, ListingOptions options,
                           bool html = false)
{
    return ListingRequest{folder, report, options, html};
}

const ListingOptions everything{true, true, true, true, true, true};

// Names of `folder` among `names`, in the file system's listing order.
std::vector<std::string> in_listing_order(const std::string& folder, std::vector<std::string> names)
{
    std::vector<std::string> ordered;
    for (const std::string& n : listing_order(folder))
        if (std::find(names.begin(), names.end(), n) != names.end()) ordered.push_back(n);
    return ordered;
}

class Utc : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
};

using ListingRun = Utc;

}  // namespace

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

    std::string files;
    for (const std::string& name : in_listing_order(dados, {"notas.txt", "R&D.doc"}))
        files += name == "notas.txt" ? "notas.txt (1.00 KB)<br>\n" : "R&amp;D.doc (512.00 bytes)<br>\n";
    EXPECT_EQ(run.report, "<H0>Local: " + dados + "</H0>\n"
                          "<br><H1>Pastas:</H1><br>\n"
                          "Fotos &amp; Vídeos<br>\n"
                          "<br><H1>Arquivos:</H1><br>\n" +
                              files +
                              "<br><br>Total de pastas: 1<br>\n"
                              "Total de arquivos: 2<br>\n"
                              "Volume total no diretório: 1.50 KB<br>\n"
                              "<br>\n"
                              "<H1>Local: " + dados + "/Fotos &amp; Vídeos</H1>\n"
                              "<br><br>Total de pastas: 0<br>\n"
                              "Total de arquivos: 0<br>\n"
                              "Volume total no diretório: 0.00 bytes<br>\n"
                              "<br>\n");
    EXPECT_EQ(run.progress, (Progress{{1, 2}, {2, 2}}));
}

TEST_F(ListingRun, empty_folder_gives_the_totals_alone)
{
    TempTree tree;
    const std::string empty = tree.folder("vazia");
    const ListingOptions files_only{.list_files = true};

    const RunResult text = run_listing(request_for(empty, tree.at("r.txt"), files_only));
    EXPECT_EQ(text.report, "Local: " + empty + "\n\nTotal de pastas: 0\nTotal de arquivos: 0\n"
                           "Volume total no diretório: 0.00 bytes\n\n");
    EXPECT_EQ(text.report.size(), 89 + empty.size());

    const RunResult html = run_listing(request_for(empty, tree.at("r.html"), files_only, true));
    EXPECT_EQ(html.report, "<H0>Local: " + empty + "</H0>\n<br><br>Total de pastas: 0<br>\nTotal de arquivos: 0<br>\n"
                           "Volume total no diretório: 0.00 bytes<br>\n<br>\n");
    EXPECT_EQ(html.report.size(), 121 + empty.size());
    EXPECT_TRUE(text.progress.empty() && html.progress.empty());
}

// One subfolder and one file a folder, so that the listing order is fixed.
TEST_F(ListingRun, each_option_switches_its_own_part_of_the_report)
{
    TempTree tree;
    tree.folder("top/sub");
    tree.file("top/a.txt", 3);
    tree.file("top/sub/b.txt", 2000);
    tree.set_mtime("top/a.txt", 1614834367, 700000000);  // the fraction is dropped
    tree.set_mtime("top/sub/b.txt", 946684800);
    const std::string top = tree.at("top");
    const std::string top_block_totals = "\nTotal de pastas: 1\nTotal de arquivos: 1\n";
    const std::string sub_totals = "\nTotal de pastas: 0\nTotal de arquivos: 1\n";

    struct Case {
        const char* name;
        ListingOptions options;
        bool html;
        std::string expected;
        Progress progress;
    };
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
             "Local: " + top + "/sub\n" + sub_totals + "Volume total no diretório: 0.00 bytes\n\n",
         {}},
        {"sizes without files listed", {.size_short = true, .size_full = true, .include_datetime = true}, false,
         "Local: " + top + "\n" + top_block_totals + "Volume total no diretório: 0.00 bytes\n\n", {}},
        {"everything", everything, false,
         "Local: " + top + "\n\nPastas:\nsub\n\nArquivos:\n"
         "a.txt (3.00 bytes) (3 bytes) - Data de modificação: 04/03/2021 05:06:07\n" +
             top_block_totals + "Volume total no diretório: 3.00 bytes\n\n" + "Local: " + top +
             "/sub\n\nArquivos:\nb.txt (1.95 KB) (2000 bytes) - Data de modificação: 01/01/2000 00:00:00\n" +
             sub_totals + "Volume total no diretório: 1.95 KB\n\n",
         {{1, 2}, {2, 2}}},
        {"everything in html", everything, true,
         "<H0>Local: " + top + "</H0>\n<br><H1>Pastas:</H1><br>\nsub<br>\n<br><H1>Arquivos:</H1><br>\n"
         "a.txt (3.00 bytes) (3 bytes) - Data de modificação: 04/03/2021 05:06:07<br>\n"
         "<br><br>Total de pastas: 1<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 3.00 bytes<br>\n"
         "<br>\n<H1>Local: " + top + "/sub</H1>\n<br><H2>Arquivos:</H2><br>\n"
         "b.txt (1.95 KB) (2000 bytes) - Data de modificação: 01/01/2000 00:00:00<br>\n"
         "<br><br>Total de pastas: 0<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 1.95 KB<br>\n<br>\n",
         {{1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        const RunResult run = run_listing(request_for(top, tree.at("report"), c.options, c.html));
        EXPECT_EQ(run.failure, "") << c.name;
        EXPECT_EQ(run.report, c.expected) << c.name;
        EXPECT_EQ(run.progress, c.progress) << c.name;
    }
}

TEST_F(ListingRun, report_inside_the_listed_folder_is_one_of_its_files)
{
    TempTree tree;
    const std::string top = tree.folder("top");
    const RunResult fresh = run_listing(request_for(top, tree.at("top/r.txt"), {.list_files = true, .size_full = true}));
    EXPECT_EQ(fresh.report, "Local: " + top + "\n\nArquivos:\nr.txt (0 bytes)\n\nTotal de pastas: 0\n"
                            "Total de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n");
    EXPECT_EQ(fresh.progress, (Progress{{1, 0}}));

    // Overwriting it: now it was there before the run and is counted too.
    const RunResult again = run_listing(request_for(top, tree.at("top/r.txt"), {.list_files = true}));
    EXPECT_EQ(again.progress, (Progress{{1, 1}}));
}

TEST_F(ListingRun, without_recursion_one_block_and_the_count_covers_the_whole_tree)
{
    TempTree tree;
    tree.folder("top/sub/inner");
    tree.file("top/one");
    tree.file("top/sub/two");
    tree.file("top/sub/inner/three");
    const RunResult run = run_listing(request_for(tree.at("top"), tree.at("r.txt"), {.list_folders = true, .list_files = true}));
    EXPECT_EQ(run.report, "Local: " + tree.at("top") + "\n\nPastas:\nsub\n\nArquivos:\none\n\nTotal de pastas: 1\n"
                          "Total de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n");
    EXPECT_EQ(run.progress, (Progress{{1, 3}}));
}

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

TEST_F(ListingRun, heading_levels_follow_the_depth_without_bound)
{
    TempTree tree;
    std::string relative = "top";
    for (int level = 1; level <= 10; ++level) relative += "/l" + std::to_string(level);
    tree.folder(relative);
    const ListingOptions options{.list_folders = true, .recurse_folders = true};

    const RunResult run = run_listing(request_for(tree.at("top"), tree.at("r.html"), options, true));
    std::string path = tree.at("top");
    for (const int level : {7, 10}) {
        std::string at = path;
        for (int l = 1; l <= level; ++l) at += "/l" + std::to_string(l);
        const std::string h = std::to_string(level), h1 = std::to_string(level + 1);
        EXPECT_NE(run.report.find("<H" + h + ">Local: " + at + "</H" + h + ">\n"), std::string::npos) << level;
        if (level < 10) {
            EXPECT_NE(run.report.find("<H" + h + ">Local: " + at + "</H" + h + ">\n<br><H" + h1 + ">Pastas:</H" + h1 +
                                      "><br>\n"),
                      std::string::npos)
                << level;
        }
    }
    EXPECT_TRUE(run.report.starts_with("<H0>Local: " + path + "</H0>\n<br><H1>Pastas:</H1><br>\nl1<br>\n"));
    EXPECT_EQ(run.report.find("\n\n"), std::string::npos) << "no empty line in the html layout";

    // A chosen path that ends with a separator, as "/" does: its direct
    // subfolders share its level.
    const RunResult slash = run_listing(request_for(tree.at("top") + "/", tree.at("r.html"), options, true));
    EXPECT_TRUE(slash.report.starts_with("<H0>Local: " + path + "/</H0>\n"));
    EXPECT_NE(slash.report.find("<H0>Local: " + path + "/l1</H0>\n"), std::string::npos);
    EXPECT_NE(slash.report.find("<H1>Local: " + path + "/l1/l2</H1>\n"), std::string::npos);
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
            if (p == 2) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(progress, (Progress{{1, 4}, {2, 4}}));
    EXPECT_EQ(totals.processed, 2u);
    std::string expected = "Local: " + tree.at("top") + "\n\nArquivos:\n";
    const auto order = listing_order(tree.at("top"));
    expected += order[0] + "\n" + order[1] + "\n";
    EXPECT_EQ(read_file(tree.at("r.txt")), expected);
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
