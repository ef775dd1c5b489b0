// Listing runs on what only a POSIX system makes: symbolic links, permission
// bits, FIFOs, advisory locks, /dev/full, a tmpfs's extreme sizes and times,
// names that are not UTF-8 and descriptor limits.
#include "child_process.h"
#include "dead_share.h"
#include "listing_checks.h"
#include "slowed/slowed_folder_source.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace listing;

namespace {

// Runs once, when the next report is locked: the moment between the count
// and the listing of a run.
std::function<void()> when_report_locked;

}  // namespace

namespace {

// While set, every regular file's link count reads as 0, as some FUSE file
// systems report it.
std::atomic<bool> no_links_counted{false};

}  // namespace

// Every fstat of this program comes here first.
extern "C" int fstat(int fd, struct stat* st)
{
    using Fstat = int (*)(int, struct stat*);
    // Looked up once, on the first call. RTLD_NEXT finds the definition that comes after this
    // program's own, the C library's; a plain call to fstat here would come straight back to this
    // function.
    static const auto real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
    const int result = real(fd, st);
    // Only a successful call has filled `st`. Folders and devices keep their true count, so that
    // only what is learnt about regular files changes.
    if (result == 0 && no_links_counted && S_ISREG(st->st_mode)) st->st_nlink = 0;
    return result;
}

// Every flock of this program comes here first.
extern "C" int flock(int fd, int operation)
{
    // The hook runs before the lock is asked for, and is emptied before it is called: a flock made
    // from inside it does not start it again, and a test can tell from the empty hook that a run
    // came this far.
    if (when_report_locked) std::exchange(when_report_locked, {})();
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace {

// While set, a folder descriptor set back to its start lists nothing more,
// as through sshfs and smbnetfs, whose FUSE clients are handed the offset
// and do not honour it.
std::atomic<bool> rewind_lists_nothing{false};
// -1 matches no open descriptor, so getdents64 below answers as usual until a folder has been set
// back.
std::atomic<int> set_back{-1};  // the descriptor set back last

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    using Lseek = off_t (*)(int, off_t, int);
    static const auto real = reinterpret_cast<Lseek>(dlsym(RTLD_NEXT, "lseek"));
    struct stat st;
    // The flag is tested first, so that with it off no call costs an extra fstat. Only a move to
    // offset 0 of a folder counts; regular files may be set back freely. The real lseek still runs
    // below, so its result stays true.
    if (rewind_lists_nothing && offset == 0 && whence == SEEK_SET && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        set_back = fd;
    return real(fd, offset, whence);
}

extern "C" ssize_t getdents64(int fd, void* records, size_t size)
{
    using Getdents = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<Getdents>(dlsym(RTLD_NEXT, "getdents64"));
    // 0 is how getdents64 says that a folder has no more entries. It is no error, so code that
    // sets a folder back and reads it again would take it for empty and list too little without
    // any failure.
    if (rewind_lists_nothing && set_back == fd) return 0;
    return real(fd, records, size);
}

// The same request is run first with the switch off, which gives the report and progress to match,
// then in each reading mode with it on. A mode that listed a folder twice from one open would lose
// `sub`, `a` or `b` and differ from the first run.
TEST_F(ListingRun, share_that_cannot_list_a_folder_again_from_one_open_is_listed_whole)
{
    TempTree tree;
    tree.folder("top/sub");
    tree.file("top/a", 3);
    tree.file("top/sub/b", 4);
    const RunResult local = run_listing(request_for(tree.at("top"), tree.at("local.txt"), everything));
    ASSERT_EQ(local.failure, "");
    // Set only after the ordinary run, whose result must come from folders that can be set back.
    rewind_lists_nothing = true;
    for (const auto& [mode, settings] : reading_modes) {
        const RunResult share = run_once(request_for(tree.at("top"), tree.at("local.txt"), everything), settings);
        EXPECT_EQ(share.failure, "") << mode;
        EXPECT_EQ(share.report, local.report) << mode;
        EXPECT_EQ(share.progress, local.progress) << mode;
    }
    // Both globals outlive this test: left as they are, they would empty folders in the tests that
    // follow in the same process.
    rewind_lists_nothing = false;
    set_back = -1;
}

// `alias` must add to the folder total and appear under Pastas, yet get no block of its own.
// `to_target` must appear under its own name with the size of the file it leads to: 1536 / 1024 =
// 1.50 KB.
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
    // The two names come in whatever order the file system lists them, so the expected text is
    // built from that order and not from a fixed one.
    for (const std::string& name : in_listing_order(top, {"real", "alias"})) folders += name + "\n";
    const std::string expected_start = "Local: " + top + "\n\nPastas:\n" + folders + "\nArquivos:\nto_target (1.50 KB) (1536 bytes)";
    // Only the start is compared, because the modification date that follows the size changes from
    // run to run.
    EXPECT_TRUE(run.report.starts_with(expected_start)) << run.report;
    EXPECT_NE(run.report.find("\nTotal de pastas: 2\nTotal de arquivos: 1\nVolume total no diretório: 1.50 KB\n\n"
                              "Local: " + top + "/real\n"),
              std::string::npos)
        << run.report;
    EXPECT_EQ(run.report.find("Local: " + top + "/alias"), std::string::npos) << run.report;
}

// `locked` must be named and counted in the block of `top`, with no failure, and its file must not
// enter the progress: of the two files in the tree only `visible` is seen, which gives the single
// step {1, 1}.
TEST_F(ListingRun, unreadable_subfolder_is_named_and_counted_but_has_no_block)
{
    TempTree tree;
    tree.folder("top/locked");
    tree.file("top/locked/secret");
    tree.folder("top/open");
    tree.file("top/open/visible");
    chmod(tree.at("top/locked").c_str(), 0);
    const std::string top = tree.at("top");

    // Permission bits do not stop root, so the run is made in a child without privileges. An
    // expectation that fails there does not reach this process; what the child has to say travels
    // through `report` and its exit code.
    const ChildResult child = run_unprivileged([&](const auto& report) {
        const RunResult run = run_listing(request_for(top, tree.at("r.txt"), {.list_folders = true, .list_files = true,
                                                                        .recurse_folders = true}));
        // The mismatch goes along with the failure, since in a child run_listing only records it.
        // Both are empty when all three ways of reading agree and succeed.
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

// Each case must fail with the system's own reason before a byte of the report changes, both with
// files listed and with folders alone, since the two meet the chosen folder at different steps of
// a run.
TEST_F(ListingRun, chosen_folder_that_cannot_be_read_fails_and_leaves_the_target_untouched)
{
    TempTree tree;
    tree.folder("locked");
    tree.file("locked/secret");
    chmod(tree.at("locked").c_str(), 0);
    tree.file("plain");
    // A plain open of a FIFO for reading waits for a writer. The pipe is here to show that the run
    // refuses it as not a directory instead of hanging.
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
    // Writable by everyone, so that the child without privileges could write the report: the
    // failure it meets must then be that of the chosen folder, and "prior" survives because the
    // run left it alone, not because it had no right to change it.
    chmod(target.c_str(), 0666);
    for (const ListingOptions& options : {everything, ListingOptions{.list_folders = true}}) {
        for (const Case& c : cases) {
            {
                // Written anew for each case, so that damage done by one case is not put down to
                // the next.
                std::ofstream prior(target);
                prior << "prior";
            }
            const ChildResult child = run_unprivileged([&](const auto& report) {
                const RunResult run = run_listing(request_for(c.chosen, target, options));
                report(run.failure + run.mismatch);
                // Nothing was listed, so no step of progress may have been reported; the exit code
                // carries that back.
                return run.progress.empty() ? 0 : 1;
            });
            EXPECT_EQ(child.exit_code, 0) << c.chosen;
            EXPECT_EQ(child.output, c.failure) << c.chosen;
            EXPECT_EQ(read_file(target), "prior") << c.chosen;
        }
    }
}

// The same dead folder is met at two different moments. When files are listed the run stops before
// writing and the old report survives; with folders alone it stops part way, and the report keeps
// the text written so far.
TEST_F(ListingRun, share_that_died_inside_the_tree_fails_the_run_and_leaves_the_target_untouched)
{
    TempTree tree;
    tree.folder("top/share");
    // Thirty ordinary folders beside the share give the runs that read ahead other work in hand
    // when the share fails. The failure reported must still be the share's, and the same in every
    // mode.
    for (int i = 0; i < 30; ++i) {
        tree.folder("top/sub" + std::to_string(i));
        tree.file("top/sub" + std::to_string(i) + "/file");
    }
    const DeadShare share(tree.at("top/share"));
    if (!share.mounted()) GTEST_SKIP() << share.problem();
    const std::string target = tree.file("r.txt");
    {
        std::ofstream prior(target);
        prior << "prior";
    }
    const std::string failure =
        "Não foi possível abrir a pasta " + tree.at("top/share") + ": Transport endpoint is not connected";
    // With files listed, the count meets the share before the report is touched.
    const RunResult counted = run_listing(request_for(tree.at("top"), target, everything));
    EXPECT_EQ(counted.failure, failure);
    EXPECT_EQ(counted.report, "prior");
    EXPECT_TRUE(counted.progress.empty());

    // Without, the listing meets it: what was written before it stays.
    const RunResult listed =
        run_listing(request_for(tree.at("top"), target, {.list_folders = true, .recurse_folders = true}));
    EXPECT_EQ(listed.failure, failure);
    EXPECT_TRUE(listed.report.starts_with("Local: " + tree.at("top") + "\n\nPastas:\n")) << listed.report;
    // The share may be named under Pastas in the block of `top`, but a block of its own would mean
    // that the run went on past the failure.
    EXPECT_EQ(listed.report.find("Local: " + tree.at("top/share")), std::string::npos) << listed.report;
}

// A lock held by someone else must stop the run before it truncates the report, and must leave
// nothing behind that hinders a later run once it is released.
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
    // A flock lock belongs to the open it was taken through, not to the process. The run opens the
    // report for itself, so it meets this lock as it would one from another process, although both
    // are in this one. The call passes through the flock above, whose hook is empty here.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const RunResult second = run_listing(request_for(tree.at("top"), target, everything));
    EXPECT_EQ(second.failure, "Não foi possível criar o arquivo de relatório " + target +
                                  ": outra listagem está gravando este arquivo");
    EXPECT_EQ(second.report, "written by the first run");

    // Once the first run has closed it, the next run writes it normally.
    close(held);
    // Closing the only descriptor of that open released the lock, with no explicit unlock. This
    // run lists fewer things than the one refused, so its text cannot be mistaken for the earlier
    // one.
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
        // Growing a file this way allocates no data, so the three take almost no memory. A file
        // system with a lower size limit refuses it, and the test is then skipped and not failed.
        if (truncate(tree.file(name).c_str(), static_cast<off_t>(largest)) != 0)
            GTEST_SKIP() << "/dev/shm holds no file of 2^63 - 1 bytes";
    }
    const RunResult huge = run_listing(request_for(tree.at("huge"), tree.at("r.txt"), {.list_files = true}));
    EXPECT_EQ(huge.failure, "");
    // The sum is 3 * (2^63 - 1) = 2^64 + 2^63 - 3, more than 64 bits hold. A total kept in an
    // unsigned 64-bit number would wrap to 2^63 - 3 and read 8.00 EB; the true one is 3 * 8 =
    // 24.00 EB.
    EXPECT_TRUE(huge.report.ends_with("\nTotal de arquivos: 3\nVolume total no diretório: 24.00 EB\n\n"))
        << huge.report;

    tree.folder("future");
    tree.file("future/old.txt");
    tree.file("future/far.txt");
    const std::time_t far = 67768036191676799;  // the year 2147485547
    tree.set_mtime("future/far.txt", far);
    struct stat st;
    ASSERT_EQ(stat(tree.at("future/far.txt").c_str(), &st), 0);
    // Some file systems quietly clamp a time to their own range, so the time is read back before
    // anything is concluded from it.
    if (st.st_mtime != far) GTEST_SKIP() << "/dev/shm holds no such time";
    const RunResult dated = run_listing(request_for(tree.at("future"), tree.at("r.txt"),
                                                    {.list_files = true, .include_datetime = true}));
    EXPECT_EQ(dated.failure, "Não foi possível converter a data de modificação do arquivo " +
                                 tree.at("future/far.txt") + ": Value too large for defined data type");
    EXPECT_TRUE(dated.report.starts_with("Local: " + tree.at("future") + "\n\nArquivos:\n")) << dated.report;
    // The date is converted before the entry is written, so the file that fails leaves no half
    // line. `old.txt` may come before it or after it, which is why only the start of the report is
    // fixed above.
    EXPECT_EQ(dated.report.find("far.txt"), std::string::npos) << dated.report;
}

// The count passes over the dangling link, since the report already holds the whole block of
// `top`. The listing then stops at the link, with the heading of its folder written and nothing
// after it. Text and HTML must stop at the same point.
TEST_F(ListingRun, failure_ends_the_run_and_keeps_what_was_written)
{
    TempTree tree;
    tree.folder("top/sub");
    tree.link(tree.at("nowhere"), "top/sub/dangling");
    const std::string top = tree.at("top");
    // No size and no date is asked for: listing files is by itself enough for the link's status to
    // be needed.
    const ListingOptions options{.list_folders = true, .list_files = true, .recurse_folders = true};

    for (bool html : {false, true}) {
        const RunResult run = run_listing(request_for(top, tree.at("r"), options, html));
        EXPECT_EQ(run.failure, "Não foi possível ler o estado do arquivo " + top +
                                   "/sub/dangling: No such file or directory");
        // Progress counts files that were finished, and the link is the only entry that could have
        // been one.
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

// Wherever the file system happens to place the link, the report must end just before it, although
// readers ahead may already hold statuses of later files. The expected ending is worked out from
// the listing order itself.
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
    // Walks the names of `top` up to the link, counting the files and remembering the last. Names
    // that begin with "sub" are folders and are not counted. With the link listed first,
    // `last_line` stays the heading and no progress is expected.
    for (const std::string& name : listing_order(tree.at("top"))) {
        if (name == "dangling") break;
        if (name.starts_with("a")) {
            ++files_before;
            // The opening parenthesis closes the name, so that a1 is not taken for a10.
            last_line = name + " (";
        }
    }
    EXPECT_EQ(run.progress.size(), files_before);
    // The report ends with a newline, so the search starts one character before it to find the
    // newline in front of the last line. For "x\ny\n", 4 characters long, it starts at 2, finds 1,
    // and the last line begins at 2.
    const std::size_t line_start = run.report.rfind('\n', run.report.size() - 2) + 1;
    EXPECT_TRUE(run.report.substr(line_start).starts_with(last_line)) << run.report.substr(line_start);
}

// When a run fails, work already handed to the readers must neither replace the failure, add text
// to the report nor keep the run from ending. The one-by-one run gives the failure and the report
// to match.
TEST_F(ListingRun, run_failing_while_the_folders_below_are_read_ahead_ends_with_the_failure_alone)
{
    TempTree tree;
    tree.folder("top/x");
    tree.file("top/x/f");
    tree.folder("top/a");
    tree.file("top/a/ok.txt");
    tree.link(tree.at("nowhere"), "top/a/dangling");
    for (int i = 0; i < 200; ++i) {
        const std::string folder = "top/a/b" + std::to_string(i);
        tree.folder(folder);
        tree.file(folder + "/f1");
        tree.file(folder + "/f2");
    }
    const ListingRequest request = request_for(tree.at("top"), tree.at("r.txt"), everything);
    const RunResult serial = run_once(request, {.read_ahead = false});
    ASSERT_EQ(serial.failure, "Não foi possível ler o estado do arquivo " + tree.at("top/a/dangling") +
                                  ": No such file or directory");
    // The run ends at the link while many folders below it are out with
    // the workers, each read slowly, as on a share far away.
    for (int run = 0; run < 4; ++run) {
        // Repeated four times because the threads interleave differently in each run. The delay on
        // each call makes it likely that folder reads are still under way when the link is met.
        const RunResult ahead = run_once(
            request, {.threads = 64, .source = slowed_folder_source({.per_call = std::chrono::milliseconds(5)})});
        EXPECT_EQ(ahead.failure, serial.failure) << run;
        EXPECT_EQ(ahead.report, serial.report) << run;
    }
}

TEST_F(ListingRun, chosen_folder_that_may_be_read_but_not_searched_is_listed_as_its_parent_lists_it)
{
    TempTree tree;
    tree.folder("top/readable/sub");
    tree.file("top/readable/file");
    // Read without search permission: the names in the folder can be listed, but nothing in it can
    // be opened or asked for its status by name.
    chmod(tree.at("top/readable").c_str(), 0444);
    // Names alone, because a status read in this folder would fail. `sub` is named and counted but
    // cannot be entered, so it gets no block.
    const ListingOptions names_only{.list_folders = true, .recurse_folders = true};
    const ChildResult child = run_unprivileged([&](const auto& report) {
        const RunResult chosen = run_listing(request_for(tree.at("top/readable"), tree.at("r.txt"), names_only));
        const RunResult parent = run_listing(request_for(tree.at("top"), tree.at("p.txt"), names_only));
        report(chosen.failure + chosen.mismatch + parent.failure + parent.mismatch);
        return 0;
    });
    // Access is given back before the tree is taken down, as a folder without search permission
    // cannot be emptied by an ordinary user.
    chmod(tree.at("top/readable").c_str(), 0755);
    EXPECT_EQ(child.output, "");
    const std::string block = "Local: " + tree.at("top/readable") + "\n\nPastas:\nsub\n\nTotal de pastas: 1\n"
                              "Total de arquivos: 1\nVolume total no diretório: 0.00 bytes\n\n";
    EXPECT_EQ(read_file(tree.at("r.txt")), block);
    // The report made from the parent has the block of `top` first and then this one. It must be
    // letter for letter the block written when the folder itself was chosen.
    EXPECT_TRUE(read_file(tree.at("p.txt")).ends_with(block)) << read_file(tree.at("p.txt"));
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
    // The two cases fail at different steps, and the message tells which. The missing folder stops
    // the report from being created; /dev/full opens like any file and refuses every write, so the
    // failure comes from writing.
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
            // Reached only when nothing was thrown. Without it a run that wrongly succeeded would
            // pass, since the comparison stands in the handler.
            ADD_FAILURE() << "no failure for " << c.output;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
    }
}

// A descriptor stays writable after its file has lost its name, so a run could write everything
// without error and leave no report at its path. Each case takes the name away after the first
// file and expects the run to say so.
TEST_F(ListingRun, report_removed_or_replaced_while_it_is_written_fails_naming_it)
{
    struct Case {
        const char* name;
        std::function<void(const TempTree&, const std::string& report)> meanwhile;
        bool left_in_place;  // what took the report's name stays as it is
        const char* reason;
    };
    const char* gone = "No such file or directory";
    const Case cases[] = {
        {"the report removed", [](const TempTree&, const std::string& report) { std::filesystem::remove(report); },
         false, gone},
        {"the report renamed away, nothing in its place",
         [](const TempTree& tree, const std::string& report) {
             ASSERT_EQ(std::rename(report.c_str(), tree.at("moved.txt").c_str()), 0);
         },
         false, gone},
        {"its folder removed",
         [](const TempTree& tree, const std::string&) { std::filesystem::remove_all(tree.at("saida")); }, false,
         gone},
        {"its folder replaced by a file",
         [](const TempTree& tree, const std::string&) {
             std::filesystem::remove_all(tree.at("saida"));
             tree.file("saida", 5);
         },
         false, gone},
        {"another file put in its place",
         [](const TempTree& tree, const std::string& report) {
             // rename puts the other file over the report in one step, so the path is never empty:
             // the run can notice only by seeing that the name now leads to a different file.
             ASSERT_EQ(std::rename(tree.file("outro.txt", 5).c_str(), report.c_str()), 0);
         },
         true, "o arquivo foi trocado por outro durante a listagem"},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.folder("top");
        // Three files, so that two are still to be listed when the change is made after the first.
        for (const char* name : {"a", "b", "c"}) tree.file("top/" + std::string(name));
        tree.folder("saida");
        const std::string report = tree.at("saida/r.txt");
        try {
            // Equality, not a lower bound: the change must be made once, since a second removal or
            // rename would find nothing to act on.
            process_directory(request_for(tree.at("top"), report, everything), [&](std::uint64_t processed, std::uint64_t) {
                if (processed == 1) c.meanwhile(tree, report);
            });
            ADD_FAILURE() << "no failure: " << c.name;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Não foi possível criar o arquivo de relatório " + report + ": " + c.reason)
                << c.name;
        }
        // With `saida` turned into a file, the path leads through something that is not a folder;
        // exists() answers false for that too and does not throw.
        EXPECT_EQ(std::filesystem::exists(report), c.left_in_place) << c.name;
        if (c.left_in_place) {
            // Still the 5 bytes it was made with: the run neither wrote into the file that took
            // the name nor removed it.
            EXPECT_EQ(std::filesystem::file_size(report), 5u) << c.name;
        }
    }
}

// A lost name matters only when the report is to be found there later. For a device or a pipe the
// run must end without failure, and the pipe's reader must receive the same text as an ordinary
// file holds.
TEST_F(ListingRun, report_written_to_a_device_or_through_a_pipe_whose_name_goes_is_complete)
{
    TempTree tree;
    tree.folder("top/sub");
    tree.file("top/a", 3);
    const RunResult file = run_listing(request_for(tree.at("top"), tree.at("r.txt"), everything));
    ASSERT_EQ(file.failure, "");
    // The report is not read back: a device or a pipe gives nothing, or waits.
    // A pipe's name removed while it is written loses nothing: what went
    // through went to its reader.
    const auto failure_of = [&](const std::string& target) {
        try {
            process_directory(request_for(tree.at("top"), target, everything), [&](std::uint64_t, std::uint64_t) {
                // /dev/null is spared because a test run as root would delete the device itself.
                // For the pipe only the first unlink finds a name; the result of any later one is
                // ignored.
                if (target != "/dev/null") unlink(target.c_str());
            });
        } catch (const ListingError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure_of("/dev/null"), "") << "/dev/null";

    const std::string pipe = tree.at("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A reader that takes everything (opened for writing too, so that its
    // reads wait for the run's first bytes), until the run says it is done.
    const int reader = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    // This descriptor keeps a read end open from before the run starts, so the run finds a reader.
    // It also holds a write end, so the pipe never reports its end: the loop needs `done` to know
    // when to stop. O_NONBLOCK makes a read of an empty pipe return at once, which lets the loop
    // look at it.
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::string read_back;
    std::thread cat([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) read_back.append(buffer, static_cast<std::size_t>(n));
            else if (done) break;
            else std::this_thread::yield();
        }
    });
    const std::string piped = failure_of(pipe);
    // Set only after the run has returned. The join that follows also makes it valid to read
    // `read_back` here without a lock.
    done = true;
    cat.join();
    close(reader);
    EXPECT_EQ(piped, "") << "a pipe";
    EXPECT_EQ(read_back, file.report) << "a pipe";
}

// The expected report is made first without any limit on descriptors. Each mode then runs in a
// child of its own, so that the shortage does not reach this process, and must neither fail nor
// lose a folder.
TEST_F(ListingRun, climbing_back_up_short_of_descriptors_gives_back_the_folder_finished_last)
{
    // Three descriptors to spare as the run starts, the fewest this tree is
    // listed with: climbing from the folder finished last to the frame of
    // the next subfolder takes two opens of "..", and the second has only
    // the folder finished last to give back.
    TempTree tree;
    tree.folder("top");
    make_branching_tree(tree, "top", 4);
    const std::string expected_at = tree.at("expected.txt");
    process_directory(request_for(tree.at("top"), expected_at, everything), {});
    const std::string expected = read_file(expected_at);
    for (const auto& [mode, reading] : reading_modes) {
        const ChildResult child = run_with_descriptors_to_spare(3, [&](const auto& report) {
            try {
                process_directory(request_for(tree.at("top"), tree.at("r.txt"), everything), {}, {}, reading);
            } catch (const ListingError& e) {
                report(e.what());
            }
            return 0;
        });
        // Checked along with the report because `r.txt` is shared by the modes: after a failed run
        // it might still hold what the mode before it wrote.
        EXPECT_EQ(child.output, "") << mode;
        EXPECT_EQ(read_file(tree.at("r.txt")), expected) << mode;
    }
}

// The opposite of a report removed while it is written: here the signs are misleading or cannot be
// read, while the file is where it should be. The run must not report a loss, and the text must be
// complete in both cases.
TEST_F(ListingRun, report_complete_at_its_path_is_never_called_lost)
{
    TempTree tree;
    tree.folder("top");
    for (const char* name : {"a", "b", "c"}) tree.file("top/" + std::string(name), 3);
    const std::string expected_at = tree.at("expected.txt");
    process_directory(request_for(tree.at("top"), expected_at, everything), {});
    const std::string expected = read_file(expected_at);

    // A file system that counts no links: the name still names the report.
    no_links_counted = true;
    try {
        process_directory(request_for(tree.at("top"), tree.at("no_links.txt"), everything), {});
    } catch (const ListingError& e) {
        ADD_FAILURE() << "links counted 0: " << e.what();
    }
    no_links_counted = false;
    EXPECT_EQ(read_file(tree.at("no_links.txt")), expected) << "links counted 0";

    // Its folder made unreadable while it is written: the system cannot
    // tell, and the report is there. Made by the user the run is made as,
    // who may change it.
    const ChildResult child = run_unprivileged([&](const auto& report) {
        const std::string folder = tree.at("saida");
        if (mkdir(folder.c_str(), 0700) != 0) return 2;
        try {
            process_directory(request_for(tree.at("top"), folder + "/r.txt", everything), [&](std::uint64_t p, std::uint64_t) {
                // The report is already open, so writing goes on, but looking it up by its path is
                // now refused. The refusal does not show that the file is missing.
                if (p == 1) chmod(folder.c_str(), 0);
            });
        } catch (const ListingError& e) {
            report(e.what());
        }
        // Opened again so that the parent, which may be another user, can read the report and the
        // tree can be removed. It runs after a failure too, because the handler above does not
        // leave the function.
        chmod(folder.c_str(), 0755);
        return 0;
    });
    EXPECT_EQ(child.output, "") << "its folder made unreadable";
    EXPECT_EQ(read_file(tree.at("saida/r.txt")), expected) << "its folder made unreadable";
}

namespace {

// A folder seen again, read-only, at another place: a read-only bind mount
// (needs root). Unmounted on destruction.
class ReadOnlyView {
public:
    ReadOnlyView(const std::string& folder, const std::string& at) : at_(at)
    {
        // Two calls are needed: a mount call that makes a bind ignores the read-only flag, which
        // takes effect only when the bind is mounted again. MS_BIND in the second call limits the
        // change to this view, and the folder itself stays writable.
        mounted_ = ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::umount2(at.c_str(), MNT_DETACH);
            // A view that could not be made read-only is taken down again, so `mounted_` is true
            // only when both steps succeeded and the destructor has something to undo.
            mounted_ = false;
        }
    }
    ~ReadOnlyView()
    {
        // Detaching takes the view out of the tree at once, even if something still has a file
        // open in it.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same place a second time.
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

}  // namespace

// On a large tree the count may take long, so a report that cannot be created has to be refused
// before any folder is read. The counter in the folder source shows that, and a look at the path
// shows that nothing was made there.
TEST_F(ListingRun, report_that_cannot_be_created_fails_before_the_count_and_creates_nothing)
{
    TempTree tree;
    tree.folder("top/below");
    tree.file("top/a");
    tree.file("plain");
    tree.folder("shown");
    tree.folder("view");
    // Declared after `tree` and so destroyed before it: the view is unmounted by the time the
    // tree's folders are removed.
    const ReadOnlyView read_only(tree.at("shown"), tree.at("view"));
    struct Case {
        std::string output;
        std::string reason;
        bool needs_read_only_view = false;
    };
    const Case cases[] = {
        {tree.at("missing/r.txt"), "No such file or directory"},
        {tree.at("plain/r.txt"), "Not a directory"},
        {tree.at("top/below"), "Is a directory"},
        {tree.at("view/r.txt"), "Read-only file system", true},
    };
    for (const Case& c : cases) {
        // Only this case is left out without root; the others still run.
        if (c.needs_read_only_view && !read_only.mounted()) {
            std::printf("skipped here: %s needs a read-only bind mount (root)\n", c.output.c_str());
            continue;
        }
        const auto folder_reads = std::make_shared<std::atomic<std::uint64_t>>(0);
        // Adds no delay. The source is used for its counter alone, which the test shares with it
        // and reads after the run.
        const ReadSettings reading{.source = slowed_folder_source({.per_call = {}, .folder_reads = folder_reads})};
        std::string failure;
        try {
            process_directory(request_for(tree.at("top"), c.output, everything), {}, {}, reading);
        } catch (const ListingError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "Não foi possível criar o arquivo de relatório " + c.output + ": " + c.reason);
        EXPECT_EQ(folder_reads->load(), 0u) << c.output << ": failed before the count";
        struct stat st;
        // The left side is true when nothing is at the path. That must hold for each case except
        // the folder chosen as the report, which was there before and must still be.
        EXPECT_EQ(::stat(c.output.c_str(), &st) != 0, c.reason != "Is a directory") << c.output << ": created";
    }
}

// A bad name matters only when it has to be written: a file merely counted passes, and one listed
// fails after the heading that precedes it. A folder that is visited but not listed fails too, as
// its name is part of the path its block would show.
TEST_F(ListingRun, name_that_is_not_utf8_fails_as_it_is_written)
{
    TempTree tree;
    // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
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
            // The cases were written with the path of `tree` but run in `fresh`, so one path is
            // exchanged for the other. The search starts over each time, so it ends only as long
            // as the new path does not contain the old one.
            for (std::size_t at; (at = s.find(tree.path())) != std::string::npos;) s.replace(at, tree.path().size(), fresh.path());
        };
        retarget(failure);
        retarget(expected);
        EXPECT_EQ(run.failure, failure) << c.name;
        // An empty expectation means that the report is not compared, not that it must be empty.
        if (!expected.empty()) {
            EXPECT_EQ(run.report, expected) << c.name;
        }
    }

    const RunResult bad_start = run_listing(request_for(tree.folder(bad), tree.at("r.txt"), {}));
    EXPECT_EQ(bad_start.failure, "Caminho que não é UTF-8 válido: " + tree.path() + "/ab\\xFFc");
    EXPECT_EQ(bad_start.report, "");
}

// With more levels than descriptors, no walk can keep every folder on its way down open. The order
// of the blocks is compared with a separate walk made in this process, outside the limit.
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
        // Only folders are visited and no file is listed, so no progress may be reported.
        return run.progress.empty() ? 0 : 1;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;
    std::string locations;
    const std::string report = read_file(tree.at("r.txt"));
    // Collects the "Local: " lines with their newlines, in the order they stand in the report.
    // `at` moves to the end of each line, so the next search cannot find the same one again.
    for (std::size_t at = 0; (at = report.find("Local: ", at)) != std::string::npos;) {
        const std::size_t end = report.find('\n', at);
        locations += report.substr(at, end + 1 - at);
        at = end;
    }
    EXPECT_EQ(locations, expected);
    // 1200 * 4096 / 2 = 2457600 bytes, or 2048 a line over 1200 lines. Paths that grow evenly from
    // a short start to such an average must end at about twice it, beyond 4096.
    EXPECT_GT(expected.size(), 1200u * 4096u / 2) << "paths far longer than 4096 bytes";
}

// The hook in flock moves the folder away at the one moment that matters, after the count and
// before the listing. Each mode must notice, whether the path now leads nowhere or to another
// folder, and must leave the earlier report as it was.
TEST_F(ListingRun, chosen_folder_moved_or_replaced_between_the_count_and_the_listing_fails_naming_it)
{
    // The listing opens the chosen folder again by its path: what it finds
    // there must be the folder counted.
    const std::pair<bool, std::string> cases[] = {
        {false, "No such file or directory"},
        {true, "a pasta foi trocada por outra durante a listagem"},
    };
    for (const auto& [replaced, reason] : cases) {
        TempTree tree;
        tree.folder("chosen/sub");
        tree.file("chosen/a", 3);
        const std::string chosen = tree.at("chosen");
        const std::string target = tree.at("r.txt");
        std::ofstream(target) << "an earlier report";
        const auto move_away = [&] {
            ASSERT_EQ(rename(chosen.c_str(), tree.at("moved").c_str()), 0);
            // Another folder under the same name: the open succeeds, so only comparing it with the
            // folder counted can tell them apart.
            if (replaced) tree.folder("chosen/impostor");
        };
        for (const auto& [mode, settings] : reading_modes) {
            // Set again for every mode, since the hook empties itself when it runs.
            when_report_locked = move_away;
            const RunResult run = run_once(request_for(chosen, target, everything), settings);
            // An empty hook proves that the run reached the lock and the move was made; otherwise
            // the checks below would say nothing about it.
            EXPECT_FALSE(when_report_locked) << mode << ", replaced " << replaced;
            EXPECT_EQ(run.failure, "Não foi possível abrir a pasta " + chosen + ": " + reason)
                << mode << ", replaced " << replaced;
            // The lock had already been asked for, so a run that emptied the report on locking it,
            // before opening the folder again, would show here.
            EXPECT_EQ(read_file(target), "an earlier report") << mode << ", replaced " << replaced;
            // Back in place for the next mode.
            if (replaced) std::filesystem::remove_all(chosen);
            ASSERT_EQ(rename(tree.at("moved").c_str(), chosen.c_str()), 0);
        }
    }
}

// The report lists itself, and its size at that moment depends on how much has been written. A
// status taken early by a reader ahead would show a smaller size, so all modes must agree with the
// run that reads one by one.
TEST_F(ListingRun, report_listed_late_in_the_tree_shows_its_size_as_the_writer_reaches_it)
{
    TempTree tree;
    tree.folder("top");
    const std::string long_name(90, 'n');
    for (int i = 0; i < 60; ++i) {
        const std::string folder = "top/f" + std::to_string(i);
        tree.folder(folder);
        // 60 * 100 names of more than 90 characters make over 540000 bytes of report, so its size
        // differs clearly between an early look and a late one.
        for (int j = 0; j < 100; ++j) tree.file(folder + "/" + long_name + std::to_string(j), 1);
    }
    // The report in the folder listed last, so that much of it is written
    // before its own entry is reached.
    const std::string report = tree.at("top/" + listing_order(tree.at("top")).back() + "/r.txt");
    // Without dates: the report's own time moves from run to run.
    const ListingOptions sizes{.list_folders = true, .list_files = true, .recurse_folders = true,
                               .size_short = true, .size_full = true};
    const auto own_entry = [&](const ReadSettings& settings) {
        // A writer slower than the readers, so that they are as far ahead as they may go.
        process_directory(request_for(tree.at("top"), report, sizes), [](std::uint64_t processed, std::uint64_t) {
            if (processed % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }, {}, settings);
        const std::string written = read_file(report);
        const std::size_t line = written.find("\nr.txt (");
        // Cuts the entry out without its newlines: with `line` at 10 and the next newline at 40,
        // it takes 40 - 10 - 1 = 29 characters from 11 on.
        return line == std::string::npos ? "no entry" : written.substr(line + 1, written.find('\n', line + 1) - line - 1);
    };
    const std::string one_by_one = own_entry({.read_ahead = false});
    // Guards the comparison: had the report still been empty when it was reached, a status read
    // too early would give the same entry and the modes would agree for nothing.
    ASSERT_TRUE(one_by_one.starts_with("r.txt (") && !one_by_one.starts_with("r.txt (0.00 bytes)"))
        << one_by_one << ": the report had grown by then";
    EXPECT_EQ(own_entry({}), one_by_one) << "as read by default";
    EXPECT_EQ(own_entry({.threads = 64}), one_by_one) << "64 read ahead";
}

// Reading ahead may use more descriptors but must not need more. At every limit where the
// one-by-one run completes, the other modes have to complete too, with the same report.
TEST_F(ListingRun, statuses_read_ahead_complete_with_the_same_report_wherever_one_by_one_does)
{
    TempTree tree;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 3; ++j) {
            const std::string folder = "wide/d" + std::to_string(i) + "/e" + std::to_string(j);
            tree.folder(folder);
            for (int k = 0; k < 4; ++k) tree.file(folder + "/f" + std::to_string(k), k);
        }
        tree.file("wide/d" + std::to_string(i) + "/g", i);
    }
    const ListingRequest request = request_for(tree.at("wide"), tree.at("r.txt"), everything);
    const ReadSettings one_by_one{.read_ahead = false};
    unsigned completed = 0;
    // From far too few up to some to spare, wherever the smallest that
    // works lies (sanitizers hold a few descriptors of their own).
    for (unsigned limit = 4; limit <= 40; ++limit) {
        const ChildResult child = run_with_descriptor_limit(limit, [&](const auto& report) {
            const RunResult serial = run_once(request, one_by_one);
            // Exit code 1 is kept for this: the limit is too low for the tree at all and says
            // nothing about reading ahead.
            if (!serial.failure.empty()) {
                report("one by one: " + serial.failure);
                return 1;
            }
            std::string differences;
            for (const auto& [mode, settings] : reading_ahead_modes) {
                const RunResult ahead = run_once(request, settings);
                if (!ahead.failure.empty()) differences += std::string(mode) + ": " + ahead.failure + "\n";
                else if (ahead.report != serial.report) differences += std::string(mode) + ": another report\n";
            }
            report(differences);
            return 0;
        });
        if (child.exit_code == 1) continue;  // too few even one by one
        ++completed;
        EXPECT_EQ(child.output, "") << "at most " << limit << " descriptors";
    }
    // The loop tries 37 limits. Twenty completed means that one by one must work from 21
    // descriptors at the latest, so the test cannot pass by skipping nearly everything.
    EXPECT_GE(completed, 20u);
}

TEST_F(ListingRun, report_that_is_a_pipe_fails_without_waiting_when_nobody_reads_or_the_reader_quits)
{
    TempTree tree;
    tree.folder("top");
    // The 2000 names alone take more than 80000 bytes, beyond the 65536 a Linux pipe holds by
    // default. The report cannot fit in the pipe whole, so the run is still writing when the
    // reader goes.
    for (int i = 0; i < 2000; ++i) tree.file("top/a file with a rather long name, number " + std::to_string(i));
    const std::string pipe = tree.at("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    const auto failure_writing_to = [&](const std::string& report) {
        try {
            process_directory(request_for(tree.at("top"), report, everything), {});
        } catch (const ListingError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // A plain open of a pipe for writing waits until someone reads it. With no reader the run must
    // fail at once, as a report that cannot be created.
    EXPECT_EQ(failure_writing_to(pipe),
              "Não foi possível criar o arquivo de relatório " + pipe + ": nenhum programa está lendo este pipe");

    // A reader that takes the first bytes and goes, as `head` does (opened
    // for writing too, so that its reads wait for the run's first bytes).
    const int reader = open(pipe.c_str(), O_RDWR);
    ASSERT_GE(reader, 0);
    std::string first(100, '\0');
    std::thread head([&] {
        std::size_t got = 0;
        while (got < first.size()) {
            // A read may return fewer bytes than asked for, so the loop goes on until 100 have
            // come.
            const ssize_t n = read(reader, first.data() + got, first.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Closes the pipe's only read end, so the run's next write fails. The signal that such a
        // write raises by default ends the process, so the run must turn it into an ordinary
        // failure for this test to go on.
        close(reader);
    });
    const std::string failure = failure_writing_to(pipe);
    // The thread fills `first`, so it must have ended before the text is looked at.
    head.join();
    EXPECT_EQ(failure, "Não foi possível gravar o arquivo de relatório " + pipe + ": Broken pipe");
    EXPECT_TRUE(first.starts_with("Local: " + tree.at("top") + "\n")) << first;
}
