// Times whole runs in the real window, with its dialogs answered through the
// modal dialog hook, as the window tests do.
//
// window_bench run FOLDER REPORT     all six options; prints the seconds from
//                                    OK to the completion message, the idle
//                                    window's RSS and the peak RSS
// window_bench close FOLDER REPORT   closes the window once the gauge moved;
//                                    prints the seconds until the event loop
//                                    has ended and the worker is joined
#include "file_lister.h"
#include "window_driving.h"
#include "window_title.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace {

using Clock = std::chrono::steady_clock;

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Answers the folder chooser and the save dialog, and notes when the
// completion message shows.
class Answers : public wxModalDialogHook {
public:
    Answers(std::string folder, std::string report) : folder_(std::move(folder)), report_(std::move(report)) {}
    Clock::time_point completed{};
    bool failed = false;
    Clock::time_point answered{};  // the save dialog confirmed: the run starts
    double dialog_seconds = 0;  // the save dialog taking its path, not part of the run
    std::function<void()> on_message;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* dir = dynamic_cast<wxDirDialog*>(dialog)) {
            choose_folder(dir, folder_);
            return wxID_OK;
        }
        if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
            const auto asked = Clock::now();
            choose_file(file, report_);
            answered = Clock::now();
            dialog_seconds = std::chrono::duration<double>(answered - asked).count();
            return wxID_OK;
        }
        if (auto* message = dynamic_cast<wxMessageDialog*>(dialog)) {
            completed = Clock::now();
            failed = !(message->GetMessageDialogStyle() & wxICON_INFORMATION);
            if (failed) std::fprintf(stderr, "%s\n", message->GetMessage().utf8_str().data());
            if (on_message) on_message();
            return wxID_OK;
        }
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    std::string folder_, report_;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc != 4) {
            std::fputs("usage: window_bench run|close FOLDER REPORT\n", stderr);
            return false;
        }
        mode_ = argv[1].ToStdString();
        answers_ = new Answers(argv[2].utf8_string(), argv[3].utf8_string());
        answers_->Register();
        frame_ = new FileLister(nullptr, wxString::FromUTF8(window_title));
        frame_->Show();
        CallAfter(&BenchApp::start);
        return true;
    }

    int OnExit() override
    {
        if (mode_ == "close") std::printf("close_seconds=%.3f\n", seconds_since(closed_));
        answers_->Unregister();
        delete answers_;
        return 0;
    }

private:
    static double seconds_since(Clock::time_point from)
    {
        return std::chrono::duration<double>(Clock::now() - from).count();
    }

    void start()
    {
        pump_until([&] { return frame_->IsShownOnScreen(); }, 10);
        for (wxCheckBox* box : {frame_->cb_list_folders, frame_->cb_list_files, frame_->cb_recurse_folders,
                                frame_->cb_size_short, frame_->cb_size_full, frame_->cb_include_datetime})
            box->SetValue(true);
        const long idle_rss = status_kb("VmRSS:");
        const auto ok = Clock::now();
        wxCommandEvent click(wxEVT_BUTTON, frame_->ok_button->GetId());
        click.SetEventObject(frame_->ok_button);
        frame_->ok_button->ProcessWindowEvent(click);

        if (mode_ == "close") {
            pump_until([&] { return frame_->progress_bar->GetValue() >= 1 || !frame_->run_under_way(); }, 600);
            if (!frame_->run_under_way()) std::fputs("the run ended before the close\n", stderr);
            closed_ = Clock::now();
            frame_->Close();
            return;
        }
        // The plain event loop runs the run, as for a user.
        answers_->on_message = [this, ok, idle_rss] {
            std::printf("seconds=%.3f run_seconds=%.3f dialog_seconds=%.3f idle_rss_kb=%ld peak_rss_kb=%ld failed=%d\n",
                        std::chrono::duration<double>(answers_->completed - ok).count(),
                        std::chrono::duration<double>(answers_->completed - answers_->answered).count(),
                        answers_->dialog_seconds, idle_rss,
                        status_kb("VmHWM:"), answers_->failed ? 1 : 0);
            frame_->CallAfter([this] { frame_->Close(); });
        };
    }

    std::string mode_;
    Answers* answers_ = nullptr;
    FileLister* frame_ = nullptr;
    Clock::time_point closed_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!wxGetEnv("GSETTINGS_BACKEND", nullptr)) wxSetEnv("GSETTINGS_BACKEND", "memory");
    wxApp::SetInstance(new BenchApp);
    return wxEntry(argc, argv);
}
