#include "file_lister.h"

#include "dialog_placement.h"
#include "folder_chooser.h"
#include "listing_run.h"
#include "local_time.h"
#include "path_rules.h"
#include "run_launch.h"
#include "save_dialog.h"
#include "working_pointer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>
#include <system_error>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace {

wxString from_utf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

std::string to_utf8(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// Paths in a failure message are cut to this many characters, so that the
// message box stays on the screen whatever the depth of the folder.
constexpr std::size_t longest_path_shown = 240;

bool exists(const std::string& path)
{
    return wxFileName::Exists(from_utf8(path));
}

// The folder of the running executable, absolute and normalised; a root
// ("/", "C:\") keeps its separator.
std::string program_folder()
{
    wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    program.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return to_utf8(program.GetPath(wxPATH_GET_VOLUME | (program.GetDirCount() == 0 ? wxPATH_GET_SEPARATOR : 0)));
}

// Runs whose window closed while they were in a system call; each ends
// when the call returns, on its stop request.
std::vector<std::jthread>& released_runs()
{
    static std::vector<std::jthread> runs;
    return runs;
}

// How long a close waits for a run asked to stop: a run that can stop ends
// within a file entry and closes its report; one kept in a system call is
// released, and the window goes at once all the same.
constexpr auto longest_wait_at_close = std::chrono::milliseconds(500);

}  // namespace

// What a run's worker shares with its window: the window while it is
// there, and whether the worker has ended.
struct FileLister::RunLink {
    std::mutex mutex;
    std::condition_variable ended_changed;
    FileLister* window = nullptr;  // none once the window is closing
    bool ended = false;

    // Queues `call` on the window, unless it is gone.
    template <class... Args>
    void hand_over(Args&&... args)
    {
        std::lock_guard lock(mutex);
        if (window) window->CallAfter(std::forward<Args>(args)...);
    }
};

void FileLister::wait_for_released_runs()
{
    released_runs().clear();
}

FileLister::FileLister(wxWindow* parent, const wxString& title)
    // Sizes in pixels at 96 DPI, scaled for the screen (GTK scales by itself).
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxWindow::FromDIP(wxSize(350, 350), nullptr),
              wxDEFAULT_FRAME_STYLE)
{
    panel = new wxPanel(this);
    dir_path = program_folder();
    Bind(wxEVT_CLOSE_WINDOW, &FileLister::on_close, this);
    init_ui();
    open_large_enough();
}

// Large text (a font scale, Windows' larger text setting) makes the content
// larger than the window's usual size: the window then opens at what the
// content needs instead of cutting it. Shrunk by the user, it cuts as ever.
void FileLister::open_large_enough()
{
    const wxSize need = panel->GetSizer()->GetMinSize(), room = GetClientSize();
    if (need.x > room.x || need.y > room.y) SetClientSize(wxSize(std::max(need.x, room.x), std::max(need.y, room.y)));
}

FileLister::~FileLister()
{
    stop_run();
}

void FileLister::init_ui()
{
    auto* vbox = new wxBoxSizer(wxVERTICAL);
    const auto add_option = [&](const char* label) {
        auto* box = new wxCheckBox(panel, wxID_ANY, wxString::FromUTF8(label));
        vbox->Add(box, 0, wxTOP | wxLEFT, FromDIP(10));
        return box;
    };
    cb_list_folders = add_option("Listar pastas");
    cb_list_files = add_option("Listar arquivos");
    cb_recurse_folders = add_option("Percorrer todas as pastas");
    cb_size_short = add_option("Incluir tamanho abreviado");
    cb_size_full = add_option("Incluir tamanho por extenso");
    cb_include_datetime = add_option("Incluir data e hora");

    progress_bar = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, FromDIP(wxSize(250, 25)));
    vbox->Add(progress_bar, 0, wxALIGN_CENTER | wxTOP, FromDIP(10));

    ok_button = new wxButton(panel, wxID_ANY, "OK");
    ok_button->Bind(wxEVT_BUTTON, &FileLister::on_ok, this);
    vbox->Add(ok_button, 0, wxALIGN_CENTER | wxTOP, FromDIP(10));

    panel->SetSizer(vbox);
    panel->Bind(wxEVT_SIZE, [this](wxSizeEvent&) { lay_out(); });
}

// The sizer's layout, except that a window smaller than its content shrinks
// nothing: what does not fit is cut off, and the gauge and the button stay
// centred across the visible width.
void FileLister::lay_out()
{
    wxSizer* vbox = panel->GetSizer();
    const wxSize room = panel->GetClientSize();
    const wxSize need = vbox->GetMinSize();
    vbox->SetDimension(wxPoint(0, 0), wxSize(std::max(room.x, need.x), std::max(room.y, need.y)));
    if (room.x < need.x) {
        for (wxWindow* centred : {static_cast<wxWindow*>(progress_bar), static_cast<wxWindow*>(ok_button)})
            centred->Move((room.x - centred->GetSize().x) / 2, centred->GetPosition().y);
    }
}

listing::ListingOptions FileLister::read_options() const
{
    return listing::ListingOptions{
        .list_folders = cb_list_folders->IsChecked(),
        .list_files = cb_list_files->IsChecked(),
        .recurse_folders = cb_recurse_folders->IsChecked(),
        .size_short = cb_size_short->IsChecked(),
        .size_full = cb_size_full->IsChecked(),
        .include_datetime = cb_include_datetime->IsChecked(),
    };
}

void FileLister::on_ok(wxCommandEvent&)
{
    // OK is disabled during a run, but a press already queued still comes;
    // one that comes while the dialogs of the first are open as well.
    if (run_under_way() || choosing) return;
    choosing = true;
    struct Chosen {
        bool& choosing;
        ~Chosen() { choosing = false; }
    } chosen{choosing};
    process_start();
}

void FileLister::process_start()
{
    listing::ListingRequest request;
    {
        wxDirDialog dirDialog(this, wxString::FromUTF8("Selecione a pasta:"), from_utf8(dir_path),
                              wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        choose_existing_folders_only(dirDialog);
        keep_on_screen(dirDialog);
        // Wine's folder dialog returns a name typed that names no folder;
        // it is refused as the other choosers refuse it, and asked again.
        for (;;) {
            if (dirDialog.ShowModal() == wxID_CANCEL) return;
            if (wxDirExists(dirDialog.GetPath())) break;
            wxBell();
        }
        request.processing_path = to_utf8(dirDialog.GetPath());
    }

    std::tm local{};
    listing::to_local_time(std::time(nullptr), local);
    std::string typed;
    {
        wxFileDialog fileDialog(this, wxString::FromUTF8("Salvar como:"), from_utf8(request.processing_path),
                                from_utf8(default_filename(local)),
                                wxString::FromUTF8("Arquivo de texto (*.txt)|*.txt|Página web (*.html)|*.html"),
                                wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        follow_file_type_with_extension(fileDialog);
        keep_on_screen(fileDialog);
        if (fileDialog.ShowModal() == wxID_CANCEL) return;
        // GetPath(), not directory plus name: a full path typed into the name
        // field arrives only here.
        typed = to_utf8(fileDialog.GetPath());
        request.output_path = with_filter_extension(typed, fileDialog.GetFilterIndex());
    }
    if (request.output_path != typed) keep_out_of_recent_files(typed);
    // The dialog asked about overwriting the name as typed; with the filter's
    // extension added it is another file, which may exist as well.
    if (request.output_path != typed && exists(request.output_path)) {
        const wxString question = wxString::FromUTF8("O arquivo ") +
                                  from_utf8(std::string(listing::last_component(request.output_path))) +
                                  wxString::FromUTF8(" já existe.\nDeseja substituí-lo?");
        if (wxMessageBox(question, wxString::FromUTF8("Confirmar"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) !=
            wxYES)
            return;
    }
    request.createHTML = wants_html(request.output_path);
    request.options = read_options();
    // The dialog recorded the name as typed, and that was the file written.
    written_for_recent_files = request.output_path != typed ? request.output_path : std::string();
    start_worker(std::move(request));
}

std::jthread FileLister::start_thread(std::function<void(std::stop_token)> body)
{
    return std::jthread(std::move(body));
}

void FileLister::start_worker(listing::ListingRequest request)
{
    ok_button->Disable();
    try {
        auto run_link = std::make_shared<RunLink>();
        run_link->window = this;
        worker = start_thread([run_link, request = std::move(request)](std::stop_token stop) {
            GaugeUpdates updates;
            const auto progress = [&](std::uint64_t processed, std::uint64_t total) {
                if (stop.stop_requested() || !updates.changes_gauge(processed, total)) return;
                run_link->hand_over(&FileLister::update_progress, processed, total);
            };
            try {
                listing::process_directory(request, progress, stop);
                if (!stop.stop_requested()) run_link->hand_over(&FileLister::process_complete);
            } catch (const listing::ListingError& error) {
                if (!stop.stop_requested())
                    run_link->hand_over(&FileLister::process_failed, error.shortened_message(longest_path_shown));
            } catch (const std::exception& error) {
                if (!stop.stop_requested())
                    run_link->hand_over(&FileLister::process_failed, std::string(error.what()));
            }
            std::lock_guard lock(run_link->mutex);
            run_link->ended = true;
            run_link->ended_changed.notify_all();
        });
        link = std::move(run_link);
        show_working_pointer(*this, true);
    } catch (const std::system_error& error) {
        show_failure("Não foi possível iniciar a listagem: " + error.code().message());
        ok_button->Enable();
    }
}

void FileLister::update_progress(std::uint64_t processed, std::uint64_t total)
{
    progress_bar->SetValue(gauge_value(processed, total));
}

void FileLister::process_complete()
{
    end_run();
    if (!written_for_recent_files.empty()) add_to_recent_files(written_for_recent_files);
    wxMessageBox(wxString::FromUTF8("Processamento concluído!"), wxString::FromUTF8("Concluído"),
                 wxOK | wxICON_INFORMATION);
    progress_bar->SetValue(0);
    ok_button->Enable();
}

void FileLister::process_failed(const std::string& message)
{
    end_run();
    show_failure(message);
    ok_button->Enable();
}

void FileLister::show_failure(const std::string& message)
{
    wxMessageBox(wxString::FromUTF8("Falha ao gerar o relatório:\n") + from_utf8(message), wxString::FromUTF8("Erro"),
                 wxOK | wxICON_ERROR);
}

// The worker queued its last call and is ending.
void FileLister::end_run()
{
    if (worker.joinable()) worker.join();
    link.reset();
    show_working_pointer(*this, false);
}

void FileLister::on_close(wxCloseEvent& event)
{
    stop_run();
    // A run that ended just before the close may have queued its message;
    // the window is going, and nothing of the run may show after it. The
    // worker's link is cut, so nothing is being queued meanwhile.
    DeletePendingEvents();
    wxTheApp->RemovePendingEventHandler(this);
    event.Skip();  // the frame's default: destroy the window
}

void FileLister::stop_run()
{
    if (!worker.joinable()) return;
    worker.request_stop();
    bool ended = false;
    {
        std::unique_lock lock(link->mutex);
        link->window = nullptr;
        ended = link->ended_changed.wait_for(lock, longest_wait_at_close, [&] { return link->ended; });
    }
    if (ended) worker.join();
    else released_runs().push_back(std::move(worker));
    link.reset();
    show_working_pointer(*this, false);
}
