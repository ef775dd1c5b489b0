/*
 * Drives the main window as a user would, by ticking boxes and pressing OK, and checks the report
 * on disk along with what the window shows. A usual run goes through the folder dialog, the save
 * dialog and a closing message, each answered by an expectation given to wxTEST_DIALOG in the
 * order they must appear; what a dialog was asked to show is kept in a "Seen" object for later
 * checks. The listing itself runs on a worker thread, so tests pump events until a condition holds
 * instead of checking at once. Tests that replace the window destroy the old one and wait until it
 * is gone, and those that close it set frame to nullptr. Two subclasses override start_thread to
 * make the start of a run fail or wait.
 */
#include "native_text.h"
#include "path_rules.h"
#include "temp_tree.h"
#include "test_process.h"
#include "window_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <gtest/gtest.h>

namespace {

// The separator between a folder and its subfolders in the report.
const std::string sep(1, listing::path_separator);

}  // namespace


// Fixes the state every other test starts from: no option set, gauge empty, OK enabled. The order
// of the labels is also the order boxes() must return, which the option test below relies on.
TEST_F(Window, starts_with_six_clear_options_an_empty_gauge_and_ok)
{
    EXPECT_EQ(utf8(frame->GetTitle()), "Orvessa - 5.0") << "the title made from the project's version";
    EXPECT_EQ(frame->GetSize(), wxSize(350, 350));
    const char* labels[] = {"Listar pastas",       "Listar arquivos",           "Percorrer todas as pastas",
                            "Incluir tamanho abreviado", "Incluir tamanho por extenso", "Incluir data e hora"};
    const auto all = boxes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(utf8(all[i]->GetLabel()), labels[i]);
        EXPECT_FALSE(all[i]->IsChecked()) << labels[i];
        EXPECT_EQ(all[i]->GetParent(), frame->panel);
    }
    EXPECT_EQ(frame->progress_bar->GetRange(), 100);
    EXPECT_EQ(frame->progress_bar->GetValue(), 0);
    EXPECT_EQ(frame->progress_bar->GetSize(), wxSize(250, 25));
    EXPECT_EQ(utf8(frame->ok_button->GetLabel()), "OK");
    // The label reads OK, but the button must not carry wx's stock identifier of that name.
    EXPECT_NE(frame->ok_button->GetId(), wxID_OK);
    EXPECT_TRUE(frame->ok_button->IsEnabled());
    EXPECT_EQ(frame->folder_of_program(), program_folder());
    EXPECT_EQ(frame->read_options(), listing::ListingOptions{});
    // The controls, in focus order: six boxes, gauge, button.
    const wxWindowList& children = frame->panel->GetChildren();
    // Children are listed in the order they were created, which is also the order Tab follows, so
    // moving a control's construction would show here.
    ASSERT_EQ(children.size(), 8u);
    EXPECT_EQ(children[6], frame->progress_bar);
    EXPECT_EQ(children[7], frame->ok_button);
}

// Checks the layout by its rules and not by fixed coordinates, since the boxes' sizes depend on
// the font: 10 pixels above each control, boxes 10 from the left at their best size, gauge and
// button centred.
TEST_F(Window, controls_keep_their_places_when_the_window_grows_or_shrinks)
{
    // The last size is narrower than the 250 pixel gauge and too low for all the controls; they
    // must keep size and distance and be cut off, not squeezed.
    for (const wxSize size : {wxSize(350, 350), wxSize(700, 600), wxSize(200, 150)}) {
        frame->SetSize(size);
        // A resize reaches the window and then its panel through events, so both have to arrive
        // before anything is measured.
        ASSERT_TRUE(pump_until([&] { return frame->GetSize() == size && frame->panel->GetSize() == frame->GetClientSize(); }))
            << size.x << "x" << size.y;
        const int width = frame->panel->GetClientSize().x;
        int bottom = 0;  // of the item above
        for (wxCheckBox* box : boxes()) {
            const wxRect r = box->GetRect();
            EXPECT_EQ(r.x, 10) << utf8(box->GetLabel()) << " at width " << width;
            EXPECT_EQ(r.y, bottom + 10) << utf8(box->GetLabel()) << " at width " << width;
            EXPECT_EQ(r.GetSize(), box->GetBestSize()) << utf8(box->GetLabel());
            // GetBottom() is the last row inside the rectangle, hence the + 1: a box at y 10 and
            // 20 high has its bottom at 29, the next free row is 30, and the next control must
            // start at 40.
            bottom = r.GetBottom() + 1;
        }
        for (wxWindow* centred : {static_cast<wxWindow*>(frame->progress_bar), static_cast<wxWindow*>(frame->ok_button)}) {
            const wxRect r = centred->GetRect();
            EXPECT_EQ(r.y, bottom + 10) << "at width " << width;
            // Twice the left edge plus the control's width equals the panel's width when centred.
            // One pixel is allowed for an odd remainder: a 250 wide gauge in 345 sits at 47, and
            // 94 + 250 - 345 = -1. In a panel 200 wide it sits at -25, which gives 0.
            EXPECT_LE(std::abs(2 * r.x + r.width - width), 1) << "centred at width " << width;
            bottom = r.GetBottom() + 1;
        }
        EXPECT_EQ(frame->progress_bar->GetSize(), wxSize(250, 25));
    }
}

TEST_F(Window, each_box_reaches_its_own_option_and_the_snapshot_stays)
{
    using Field = bool listing::ListingOptions::*;
    // Pointers to the members, in the same order as boxes(): entry i is the option that box i must
    // set, and a swapped pair in either list fails the test.
    const Field fields[] = {&listing::ListingOptions::list_folders,  &listing::ListingOptions::list_files,
                            &listing::ListingOptions::recurse_folders, &listing::ListingOptions::size_short,
                            &listing::ListingOptions::size_full,     &listing::ListingOptions::include_datetime};
    const auto all = boxes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        tick(all[i]);
        // Starts from the defaults each time and sets one field, so the comparison also catches a
        // box that sets a second option.
        listing::ListingOptions expected;
        expected.*fields[i] = true;
        EXPECT_EQ(frame->read_options(), expected) << utf8(all[i]->GetLabel());
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (j != i) {
                EXPECT_FALSE(all[j]->IsChecked()) << "ticking one box changed another";
            }
        }
        // Ticked again, which clears it, so that the next round begins with no box set.
        tick(all[i]);
    }

    tick(frame->cb_list_files);
    // The options are read once and then kept: the two ticks that follow change the boxes but must
    // not reach this copy, just as boxes changed during a run must not change that run.
    const listing::ListingOptions snapshot = frame->read_options();
    tick(frame->cb_size_full);
    tick(frame->cb_list_files);
    EXPECT_EQ(snapshot, listing::ListingOptions{.list_files = true});
    EXPECT_EQ(frame->read_options(), listing::ListingOptions{.size_full = true});
}

// Makes the same listing as text and as HTML, and checks on the way what each dialog was asked to
// show. The names carry accents, a space and an ampersand, so the encoding of paths and the
// escaping in HTML are covered too.
TEST_F(Window, whole_run_through_both_dialogs_writes_the_report_and_completes)
{
    TempTree tree;
    const std::string chosen = tree.folder("Relatórios & cia");
    // 1536 bytes are 1.5 times 1024, which the short size must print as 1.50 KB, in the file's
    // line and again in the folder's volume.
    tree.file("Relatórios & cia/ação.txt", 1536);
    tree.folder("Relatórios & cia/sub");
    for (wxCheckBox* box : {frame->cb_list_folders, frame->cb_list_files, frame->cb_recurse_folders,
                            frame->cb_size_short})
        tick(box);

    struct Case {
        const char* target;
        std::string expected;
    };
    // The second target ends in upper case .HTM, so the format has to be chosen from the typed
    // extension whatever its case, and three letters must count as HTML. There the ampersand
    // becomes &amp;, the chosen folder is headed H0 and the subfolder H1.
    const Case cases[] = {
        {"inventário.txt", "Local: " + chosen + "\n\nPastas:\nsub\n\nArquivos:\nação.txt (1.50 KB)\n\n"
                           "Total de pastas: 1\nTotal de arquivos: 1\nVolume total no diretório: 1.50 KB\n\n"
                           "Local: " + chosen + sep + "sub\n\nTotal de pastas: 0\nTotal de arquivos: 0\n"
                           "Volume total no diretório: 0.00 bytes\n\n"},
        {"inventário.HTM", "<H0>Local: " + tree.path() + sep + "Relatórios &amp; cia</H0>\n<br><H1>Pastas:</H1><br>\nsub<br>\n"
                           "<br><H1>Arquivos:</H1><br>\nação.txt (1.50 KB)<br>\n<br><br>Total de pastas: 1<br>\n"
                           "Total de arquivos: 1<br>\nVolume total no diretório: 1.50 KB<br>\n<br>\n<H1>Local: " +
                               tree.path() + sep + "Relatórios &amp; cia" + sep + "sub</H1>\n<br><br>Total de pastas: 0<br>\n"
                               "Total de arquivos: 0<br>\nVolume total no diretório: 0.00 bytes<br>\n<br>\n"},
    };
    for (const Case& c : cases) {
        // The reports go beside the chosen folder and not into it; otherwise the first one would
        // turn up in the second listing.
        const std::string target = tree.at(c.target);
        DirDialogSeen dir;
        FileDialogSeen file;
        MessageSeen done;
        // -1 is no possible gauge value, so it would show that the message's callback never ran.
        int gauge_while_shown = -1;
        frame->progress_bar->SetValue(0);
        // The gauge is read from inside the message's expectation because it is full only while
        // the message is up: 100 then, and back to 0 once it is dismissed.
        wxTEST_DIALOG(run_through_ok(), ExpectDirDialog(dir, chosen), ExpectFileDialog(file, target),
                      ExpectMessage(done, [&] { gauge_while_shown = frame->progress_bar->GetValue(); }));

        EXPECT_EQ(dir.message, "Selecione a pasta:");
        EXPECT_EQ(dir.start_path, program_folder());
        EXPECT_TRUE(dir.style & wxDD_DIR_MUST_EXIST);
        EXPECT_EQ(file.message, "Salvar como:");
        EXPECT_EQ(file.directory, chosen);
        EXPECT_TRUE(is_default_filename(file.filename)) << file.filename;
        EXPECT_EQ(file.wildcard, "Arquivo de texto (*.txt)|*.txt|Página web (*.html)|*.html");
        // wxFD_OPEN is in the mask so that its presence would break the equality.
        EXPECT_EQ(file.style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_OPEN), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        EXPECT_EQ(file.filter_index, 0);
        EXPECT_EQ(done.message, "Processamento concluído!");
        EXPECT_EQ(done.caption, "Concluído");
        EXPECT_EQ(done.style & ~wxCENTRE, wxOK | wxICON_INFORMATION);
        EXPECT_EQ(gauge_while_shown, 100);
        EXPECT_EQ(frame->progress_bar->GetValue(), 0);
        EXPECT_EQ(read_file(target), native_lines(c.expected)) << c.target;
    }
}

// Cancels at the folder dialog first and then at the save dialog. In both cases no run may start,
// no file may appear and the gauge must keep its mark of 42.
TEST_F(Window, cancelling_either_dialog_leaves_no_trace)
{
    TempTree tree;
    const std::string chosen = tree.folder("escolhida");
    frame->progress_bar->SetValue(42);
    DirDialogSeen dir;
    FileDialogSeen file;

    // The button is only clicked here, without run_through_ok, because no run follows that could
    // be waited for.
    wxTEST_DIALOG(click_control(frame->ok_button), ExpectDirDialog(dir, chosen, wxID_CANCEL));
    EXPECT_TRUE(dir.shown);

    // The cancelled target lies inside the chosen folder, which is empty, so a file created in
    // spite of the cancel would show up in the listing below.
    wxTEST_DIALOG(click_control(frame->ok_button), ExpectDirDialog(dir, chosen), ExpectFileDialog(file, tree.at("escolhida/r.txt"), wxID_CANCEL));
    EXPECT_TRUE(file.shown);

    pump_until([] { return false; }, 0.2);  // anything queued would show up now
    EXPECT_TRUE(listing_order(chosen).empty()) << "a file was created";
    EXPECT_EQ(frame->progress_bar->GetValue(), 42);
    EXPECT_FALSE(frame->run_under_way());
    EXPECT_TRUE(frame->ok_button->IsEnabled());
}

// Closes the window in the middle of a long listing. The worker must stop early, leave what it has
// written, let go of the file and bring up no message; since no message is expected in
// wxTEST_DIALOG, one would count as a failure.
TEST_F(Window, closing_during_a_run_stops_the_worker_and_keeps_the_report)
{
    TempTree tree;
    const std::string chosen = tree.folder("grande");
    // Enough files that the run is still under way when the window closes,
    // 200 a folder: Wine looks each new name up in the whole folder.
    for (int f = 0; f < 200; ++f) {
        const std::string folder = "grande/pasta_" + std::to_string(f);
        tree.folder(folder);
        for (int i = 0; i < 200; ++i) tree.file(folder + "/arquivo_" + std::to_string(i));
    }
    // All six options together: recursion makes the run visit the 200 subfolders, and sizes and
    // dates add work for each of the 40000 files.
    for (wxCheckBox* box : boxes()) tick(box);
    const std::string target = tree.at("r.txt");

    DirDialogSeen dir;
    FileDialogSeen file;
    wxTEST_DIALOG(
        {
            click_control(frame->ok_button);
            ASSERT_TRUE(pump_until([&] { return frame->run_under_way(); }, 5)) << "no run started";
            // Closed once the report has its first part on disk, with no
            // events pumped meanwhile: where a run is fast (no status call a
            // file on Windows) it could end between two rounds of events.
            const std::filesystem::path report_path = native_path(target);
            const auto written = [&] {
                // The overload with an error code is needed because the file may not exist yet
                // when first asked for, and the other one would throw.
                std::error_code missing;
                const std::uintmax_t size = std::filesystem::file_size(report_path, missing);
                return !missing && size > 0;
            };
            for (int i = 0; i < 20000 && !written(); ++i) wxMilliSleep(1);
            ASSERT_TRUE(frame->run_under_way());
            EXPECT_FALSE(frame->ok_button->IsEnabled()) << "OK stays disabled during a run";
            frame->Close();
            frame = nullptr;
        },
        ExpectDirDialog(dir, chosen), ExpectFileDialog(file, target));
    EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 5));
    pump_until([] { return false; }, 0.2);  // a completion queued by mistake would show up now

    const std::string report = read_file(target);
    EXPECT_TRUE(report.starts_with(native_lines("Local: " + chosen + "\n\nPastas:\n"))) << report.substr(0, 200);
    // The last folder in listing order would be the last to get its own section. Its name alone
    // proves nothing, since it can also stand in the list of folders at the top, so the search is
    // for the "Local: " heading.
    const std::string last = listing_order(chosen).back();
    EXPECT_EQ(report.find("Local: " + tree.at("grande/" + last)), std::string::npos) << "the run went on to the end";
    // The worker must have closed the file by the time the window is gone.
    EXPECT_FALSE(holds_open(target)) << "the report was left open";
}

// A name typed without an extension gets that of the filter selected in the save dialog, which
// also decides the format. The dialog's own overwrite question covers only the name as typed, so
// the window must ask again about the name it really writes.
TEST_F(Window, name_typed_without_extension_gets_the_selected_filters_and_an_existing_one_is_asked_about)
{
    TempTree tree;
    const std::string chosen = tree.folder("dados");
    tick(frame->cb_list_folders);
    // The folder is empty, so the section has no "Pastas:" heading even though folders are asked
    // for; the totals are still written.
    const std::string empty_text = native_lines("Local: " + chosen + "\n\nTotal de pastas: 0\nTotal de arquivos: 0\n"
                                                "Volume total no diretório: 0.00 bytes\n\n");
    const std::string empty_html = native_lines("<H0>Local: " + chosen + "</H0>\n<br><br>Total de pastas: 0<br>\n"
                                                "Total de arquivos: 0<br>\nVolume total no diretório: 0.00 bytes<br>\n"
                                                "<br>\n");
    DirDialogSeen dir;
    FileDialogSeen file;
    MessageSeen done, asked;
    struct Case {
        int filter_index;
        const char* written;
        std::string expected;
    };
    // Filter 1 is the web page and 0 the text file. The typed name is the same in both rounds, so
    // only the filter can make the difference.
    const Case cases[] = {{1, "relatorio.html", empty_html}, {0, "relatorio.txt", empty_text}};
    for (const Case& c : cases) {
        wxTEST_DIALOG(run_through_ok(), ExpectDirDialog(dir, chosen),
                      ExpectFileDialog(file, tree.at("relatorio"), wxID_OK, c.filter_index), ExpectMessage(done));
        EXPECT_EQ(done.message, "Processamento concluído!") << c.written;
        EXPECT_EQ(read_file(tree.at(c.written)), c.expected) << c.written;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.at("relatorio"))) << "the name as typed was written";

    // The dialog asked about "relatorio", not about the file written: the window asks.
    {
        // Replaces the HTML report of the loop above with a known word, so that it is plain
        // whether the file was touched.
        std::ofstream prior(tree.at("relatorio.html"));
        prior << "anterior";
    }
    // Answers No to the question: the run must not start, so the button is only clicked and there
    // is no completion to wait for.
    wxTEST_DIALOG(click_control(frame->ok_button), ExpectDirDialog(dir, chosen),
                  ExpectFileDialog(file, tree.at("relatorio"), wxID_OK, 1), ExpectMessage(asked, {}, wxID_NO));
    pump_until([] { return false; }, 0.2);
    EXPECT_EQ(asked.message, "O arquivo relatorio.html já existe.\nDeseja substituí-lo?");
    EXPECT_EQ(asked.caption, "Confirmar");
    EXPECT_EQ(asked.style & (wxYES_NO | wxICON_QUESTION), wxYES_NO | wxICON_QUESTION);
    EXPECT_FALSE(frame->run_under_way());
    EXPECT_EQ(read_file(tree.at("relatorio.html")), "anterior");

    // With Yes, two messages follow the save dialog, the question and then the completion, and the
    // expectations have to stand in that order.
    wxTEST_DIALOG(run_through_ok(), ExpectDirDialog(dir, chosen),
                  ExpectFileDialog(file, tree.at("relatorio"), wxID_OK, 1), ExpectMessage(asked, {}, wxID_YES),
                  ExpectMessage(done));
    // The whole content is compared, so a report appended to the old word or written over only
    // part of it would fail.
    EXPECT_EQ(read_file(tree.at("relatorio.html")), empty_html);
}

// The run has finished on its thread, but its completion still waits in the event queue when the
// window closes. That queued call must neither show a message nor touch the window that is going
// away.
TEST_F(Window, closing_just_after_a_run_ended_shows_nothing_of_it)
{
    TempTree tree;
    const std::string chosen = tree.folder("pequena");
    tree.file("pequena/a.txt");
    tick(frame->cb_list_files);
    const std::string target = tree.at("r.txt");

    DirDialogSeen dir;
    FileDialogSeen file;
    wxTEST_DIALOG(
        {
            // The click delivered at once, and then no events pumped, so that
            // the run's calls stay queued: wait until the report is complete,
            // then a little for the completion to be queued after it.
            wxCommandEvent click_ok(wxEVT_BUTTON, frame->ok_button->GetId());
            click_ok.SetEventObject(frame->ok_button);
            frame->ok_button->ProcessWindowEvent(click_ok);
            ASSERT_TRUE(frame->run_under_way());
            const auto complete = [&] {
                // The volume line belongs to the totals at the end of a section, and without
                // recursion there is one section, so finding it means the listing has reached its
                // end.
                return std::filesystem::exists(target) && read_file(target).find("Volume total") != std::string::npos;
            };
            for (int i = 0; i < 5000 && !complete(); ++i) wxMilliSleep(1);
            wxMilliSleep(200);
            frame->Close();
            frame = nullptr;
            // A message queued by the run would show up now, as an unexpected dialog.
            EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 5));
            pump_until([] { return false; }, 0.3);
        },
        ExpectDirDialog(dir, chosen), ExpectFileDialog(file, target));
    EXPECT_TRUE(read_file(target).ends_with(native_lines("Volume total no diretório: 0.00 bytes\n\n")));
}

// A system that cannot start one more thread.
class WithoutThreads : public FileLister {
public:
    using FileLister::FileLister;

protected:
    // Throws in place of starting the thread, so the error arises on the window's own thread,
    // while the OK press is being handled, and not in the worker.
    std::jthread start_thread(std::function<void(std::stop_token)>) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// With no thread there is no run to report back, so the press itself must show the error and
// enable OK again. The report must not exist either: nothing may be created before the thread has
// started.
TEST_F(Window, run_whose_thread_cannot_start_shows_the_error_and_ok_comes_back)
{
    frame->Destroy();
    ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }));
    frame = new WithoutThreads(nullptr, wxString::FromUTF8(window_title));
    frame->Show();
    ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }));

    TempTree tree;
    const std::string chosen = tree.folder("dados");
    const MessageSeen failure = run_to_message(chosen, tree.at("r.txt"));
    EXPECT_EQ(failure.caption, "Erro");
    EXPECT_EQ(failure.message,
              "Falha ao gerar o relatório:\nNão foi possível iniciar a listagem: Resource temporarily unavailable");
    EXPECT_TRUE(frame->ok_button->IsEnabled());
    EXPECT_FALSE(std::filesystem::exists(tree.at("r.txt")));
}

// Runs that start once the test lets them go.
class HeldStart : public FileLister {
public:
    using FileLister::FileLister;
    // Shared, because the thread keeps its own pointer to the latch: the test can put a new latch
    // here for the next run without pulling the old one from under a thread that still uses it.
    std::shared_ptr<std::latch> go = std::make_shared<std::latch>(1);

protected:
    std::jthread start_thread(std::function<void(std::stop_token)> body) override
    {
        // Captures a copy of the pointer as it is now, so a latch meant for a run has to be set
        // before OK is pressed. The wait does not look at the stop token, so each run needs its
        // count_down.
        return std::jthread([go = go, body = std::move(body)](std::stop_token stop) {
            go->wait();
            body(stop);
        });
    }
};

// Two presses must give one run, whether the second is already in the queue when the first is
// handled or arrives while the run is held back. Disabling the button does not cover this by
// itself, since the presses are put straight into the event queue.
TEST_F(Window, second_ok_queued_while_one_is_handled_or_runs_starts_no_second_run)
{
    TempTree tree;
    const std::string chosen = tree.folder("dados");
    tree.file("dados/a.txt");
    const std::string expected = native_lines("Local: " + chosen + "\n\nArquivos:\na.txt\n\n"
                                              "Total de pastas: 0\nTotal de arquivos: 1\n"
                                              "Volume total no diretório: 0.00 bytes\n\n");
    frame->Destroy();
    ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }));
    // The same window under two pointers: frame for the fixture and its helpers, held to reach the
    // latch.
    auto* held = new HeldStart(nullptr, wxString::FromUTF8(window_title));
    frame = held;
    frame->Show();
    ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }));
    tick(frame->cb_list_files);

    // Queues a click and returns before it is handled, which lets two wait one behind the other.
    // QueueEvent takes ownership of what it is given, hence the clone of the local event.
    const auto press = [&] {
        wxCommandEvent click(wxEVT_BUTTON, frame->ok_button->GetId());
        click.SetEventObject(frame->ok_button);
        frame->ok_button->GetEventHandler()->QueueEvent(click.Clone());
    };
    // Everything queued on the button so far has been handled.
    const auto handled = [&] {
        // The call goes into the same handler's queue behind the presses, so once it has run they
        // have all been dealt with.
        bool reached = false;
        frame->ok_button->CallAfter([&] { reached = true; });
        return pump_until([&] { return reached; });
    };
    struct Case {
        const char* name;
        bool second_while_running;  // else both wait in the queue before the first is handled
    };
    const Case cases[] = {
        {"a double click: both presses queued before the first is handled", false},
        {"a press queued while the run is under way", true},
    };
    for (const Case& c : cases) {
        // A latch that has reached zero cannot be set back, so every round gets its own.
        held->go = std::make_shared<std::latch>(1);
        DirDialogSeen dir;
        FileDialogSeen file;
        MessageSeen done;
        // One run, one pair of dialogs: another dialog fails the test.
        wxTEST_DIALOG(
            {
                press();
                if (!c.second_while_running) press();
                ASSERT_TRUE(pump_until([&] { return frame->run_under_way(); })) << c.name;
                if (c.second_while_running) press();
                ASSERT_TRUE(handled()) << c.name;
                held->go->count_down();
                ASSERT_TRUE(pump_until([&] { return done.shown && !frame->run_under_way(); })) << c.name;
            },
            ExpectDirDialog(dir, chosen), ExpectFileDialog(file, tree.at("r.txt")), ExpectMessage(done));
        EXPECT_EQ(done.message, "Processamento concluído!") << c.name;
        EXPECT_TRUE(frame->ok_button->IsEnabled()) << c.name;
        EXPECT_EQ(read_file(tree.at("r.txt")), expected) << c.name;
    }
}
