// The window's failures as Windows words them.
#include "window_fixture.h"

#include "system_error_windows.h"
#include "temp_tree.h"

#include <filesystem>
#include <gtest/gtest.h>
// wx's way to the Windows headers, after its own: they change what wx's mean.
#include <wx/msw/wrapwin.h>

// Here the run fails before it writes anything: the chosen folder cannot be opened, so no report
// is created and the gauge keeps its mark of 42. A second run with a folder that exists must then
// complete and empty the gauge.
TEST_F(Window, failed_run_shows_the_error_and_the_next_run_starts_normally)
{
    TempTree tree;
    // Chosen, and gone by the time the run starts.
    const std::string gone = tree.folder("sumiu");
    tick(frame->cb_list_files);
    frame->progress_bar->SetValue(42);

    const MessageSeen failure =
        run_to_message(gone, tree.at("r.txt"), [&] { std::filesystem::remove(native_path(gone)); });
    EXPECT_EQ(failure.caption, "Erro");
    EXPECT_EQ(failure.style & ~wxCENTRE, wxOK | wxICON_ERROR);
    // The reason is taken from the system by its error code, so the test holds in whatever
    // language Windows words it.
    EXPECT_EQ(failure.message, "Falha ao gerar o relatório:\nNão foi possível abrir a pasta " + gone + ": " +
                                   listing::windows_error(ERROR_PATH_NOT_FOUND).message());
    EXPECT_EQ(frame->progress_bar->GetValue(), 42);
    EXPECT_FALSE(std::filesystem::exists(tree.at("r.txt"))) << "the report was created";

    const std::string chosen = tree.folder("dados");
    const MessageSeen done = run_to_message(chosen, tree.at("r.txt"));
    EXPECT_EQ(done.message, "Processamento concluído!");
    EXPECT_EQ(frame->progress_bar->GetValue(), 0);
}

TEST_F(Window, failure_at_a_very_long_path_shows_it_shortened_with_the_reason_whole)
{
    TempTree tree;
    std::string relative = "longa";
    // Twelve parts of 41 characters and "longa" make 497, already above the 480 asked for below
    // without the temporary folder.
    for (int i = 0; i < 12; ++i) relative += "\\" + std::string(40, static_cast<char>('a' + i));
    const std::string chosen = tree.folder(relative);
    tick(frame->cb_list_files);

    // Only the innermost folder is removed, which works because it is empty; its parents stay.
    const MessageSeen failure =
        run_to_message(chosen, tree.at("r.txt"), [&] { std::filesystem::remove(native_path(chosen)); });
    ASSERT_GT(chosen.size(), 480u);
    // The path is cut to its first 120 and last 119 bytes, and the reason follows whole.
    EXPECT_EQ(failure.message, "Falha ao gerar o relatório:\nNão foi possível abrir a pasta " + chosen.substr(0, 120) +
                                   "…" + chosen.substr(chosen.size() - 119) + ": " +
                                   listing::windows_error(ERROR_PATH_NOT_FOUND).message());
}
