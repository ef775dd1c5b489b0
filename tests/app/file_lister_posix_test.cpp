// The window on what only a POSIX system makes (symbolic links), and its
// picture taken through the X server.
#include "temp_tree.h"
#include "test_process.h"
#include "window_fixture.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

// The link points to a name that was never made, so reading its status fails after the report has
// been started. The second run uses the same window and the same target.
TEST_F(Window, failed_run_shows_the_error_and_the_next_run_starts_normally)
{
    TempTree tree;
    const std::string chosen = tree.folder("quebrada");
    tree.link(tree.at("sumiu"), "quebrada/link");
    tick(frame->cb_list_files);
    // A value no finished run leaves behind: still 42 after the failure, it shows that the failed
    // run did not reset the bar, while the run that succeeds sets it to 0.
    frame->progress_bar->SetValue(42);

    const MessageSeen failure = run_to_message(chosen, tree.at("r.txt"));
    EXPECT_EQ(failure.caption, "Erro");
    EXPECT_EQ(failure.style & ~wxCENTRE, wxOK | wxICON_ERROR);
    EXPECT_EQ(failure.message, "Falha ao gerar o relatório:\nNão foi possível ler o estado do arquivo " + chosen +
                                   "/link: No such file or directory");
    EXPECT_EQ(frame->progress_bar->GetValue(), 42);
    // What was written before the failure stays in the target: the heading lines, and no entry for
    // the link.
    EXPECT_EQ(read_file(tree.at("r.txt")), "Local: " + chosen + "\n\nArquivos:\n");

    // With the link gone the folder is empty and can be listed, so only the cause of the failure
    // differs between the two runs.
    unlink(tree.at("quebrada/link").c_str());
    const MessageSeen done = run_to_message(chosen, tree.at("r.txt"));
    EXPECT_EQ(done.message, "Processamento concluído!");
    EXPECT_EQ(frame->progress_bar->GetValue(), 0);
}

TEST_F(Window, failure_at_a_very_long_path_shows_it_shortened_with_the_reason_whole)
{
    TempTree tree;
    std::string relative = "longa";
    // Twelve nested folders named with 40 letters each, from a to l: 12 × 41 bytes with the
    // slashes, plus the 5 of "longa", make 497 before the temporary folder's own path. Each name
    // alone stays short enough for the file system.
    for (int i = 0; i < 12; ++i) relative += "/" + std::string(40, static_cast<char>('a' + i));
    const std::string chosen = tree.folder(relative);
    tree.link(tree.at("sumiu"), relative + "/link");
    tick(frame->cb_list_files);

    const MessageSeen failure = run_to_message(chosen, tree.at("r.txt"));
    const std::string path = chosen + "/link";
    ASSERT_GT(path.size(), 480u);
    // The shortened path is its first 120 bytes, an ellipsis and its last 119, which makes 240
    // characters when the path is ASCII. The system's reason follows uncut.
    EXPECT_EQ(failure.message, "Falha ao gerar o relatório:\nNão foi possível ler o estado do arquivo " +
                                   path.substr(0, 120) + "…" + path.substr(path.size() - 119) +
                                   ": No such file or directory");
}

TEST_F(Window, screenshot_of_the_started_window_has_its_size)
{
    const std::string shot = testing::TempDir() + "/orvessa-window.png";
    // The tools run on another thread so that this one can keep the window's events going. The
    // launch policy is needed: a deferred task would never report itself ready to the poll below.
    auto taken = std::async(std::launch::async, [&] {
        // The format given to identify ends without a newline, so the text read back can be
        // compared whole with "350x350".
        const std::string command = "id=$(xdotool search --onlyvisible --name '" + std::string(window_title) + "' | head -n 1) && "
                                    "import -window \"$id\" '" + shot + "' && identify -format %wx%h '" + shot + "'";
        FILE* out = popen(command.c_str(), "r");
        std::string text;
        char buffer[256];
        while (out && fgets(buffer, sizeof buffer, out)) text += buffer;
        // When the shell could not be started the text stays empty, and the comparison of sizes
        // fails.
        if (out) pclose(out);
        return text;
    });
    ASSERT_TRUE(pump_until([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(taken.get(), "350x350");
}

TEST_F(Window, target_whose_folder_goes_while_the_save_dialog_is_open_fails_with_the_reason)
{
    TempTree tree;
    const std::string chosen = tree.folder("dados");
    tree.file("dados/a.txt");
    tree.folder("saida");
    tick(frame->cb_list_files);
    const std::string target = tree.at("saida/r.txt");
    DirDialogSeen dir;
    FileDialogSeen file;
    MessageSeen failure;
    // The expectations stand in the order the dialogs appear. The folder is removed once the path
    // has been typed, so the dialog still accepts it and the run is the first to miss it; rmdir
    // works because the folder is empty.
    wxTEST_DIALOG(run_through_ok(), ExpectDirDialog(dir, chosen),
                  ExpectFileDialog(file, target, wxID_OK, -1, {}, [&] { rmdir(tree.at("saida").c_str()); }),
                  ExpectMessage(failure));
    EXPECT_EQ(failure.caption, "Erro");
    EXPECT_EQ(failure.message, "Falha ao gerar o relatório:\nNão foi possível criar o arquivo de relatório " + target +
                                   ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(tree.at("saida"))) << "created again";
    // A failed run must leave the window ready for another.
    EXPECT_TRUE(frame->ok_button->IsEnabled());
}

TEST_F(Window, at_a_large_font_scale_the_window_opens_with_its_content_whole)
{
    // As GDK_DPI_SCALE=2 does: text at twice its size; at 160 DPI only the
    // content's width is past 350. The default scale keeps the usual size
    // (the fixture's window).
    EXPECT_EQ(frame->GetSize(), wxSize(350, 350));
    GtkSettings* settings = gtk_settings_get_default();
    gint dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    // Puts the setting back on every way out, a failed ASSERT included, so that later tests in
    // this process get the usual scale.
    struct Restored {
        GtkSettings* settings;
        gint dpi;
        ~Restored() { g_object_set(settings, "gtk-xft-dpi", dpi, nullptr); }
    } restored{settings, dpi};
    for (const int scaled : {2 * 96, 160}) {
        // Destroy() only schedules a top-level window's deletion, so events are pumped until none
        // is left. The scale then changes with no window open, and the next one is built under it.
        frame->Destroy();
        ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); })) << scaled << " DPI";
        // GTK keeps this setting in 1024ths of a dot per inch: 192 DPI is stored as 196608.
        g_object_set(settings, "gtk-xft-dpi", scaled * 1024, nullptr);
        frame = new FileLister(nullptr, wxString::FromUTF8(window_title));
        frame->Show();
        // The positions below mean something only once the layout has run, which shows in the
        // panel filling the client area.
        ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen() && frame->panel->GetSize() == frame->GetClientSize(); }))
            << scaled << " DPI";
        const wxRect client(wxPoint(0, 0), frame->panel->GetClientSize());
        EXPECT_TRUE(client.Contains(frame->ok_button->GetRect()))
            << scaled << " DPI: OK at " << frame->ok_button->GetRect().GetRight() << ","
            << frame->ok_button->GetRect().GetBottom() << " in " << client.width << "x" << client.height;
        for (wxCheckBox* box : boxes())
            EXPECT_TRUE(client.Contains(box->GetRect())) << scaled << " DPI: " << utf8(box->GetLabel());
        // Neither side smaller than the window's usual size.
        EXPECT_GE(frame->GetSize().x, 350) << scaled << " DPI";
        EXPECT_GE(frame->GetSize().y, 350) << scaled << " DPI";
        // Together with the two checks above, at least one side must have grown.
        EXPECT_NE(frame->GetSize(), wxSize(350, 350)) << scaled << " DPI";
    }
}
