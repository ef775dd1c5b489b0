#pragma once

#include "listing_request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <wx/wx.h>

// The main window: six options, a progress gauge and OK, which starts a
// listing run on a worker thread.
//
// Threads: every control is touched on the GUI thread only. The worker owns
// its ListingRequest and reaches the window solely through CallAfter, with
// values copied, and only through its link to the window, which the window
// cuts as it closes. Closing never waits long for a worker: one still in a
// system call (a share that stopped answering) is asked to stop and
// released, to end when the system lets it go; the calls it had queued are
// dropped, so nothing of it runs on a closed window.
class FileLister : public wxFrame {
public:
    FileLister(wxWindow* parent, const wxString& title);
    ~FileLister() override;

    // Waits for the runs released by windows that closed during them, so
    // that each ends with its report closed; called as the program ends.
    static void wait_for_released_runs();

    // The ticked state of the six options, as a copy.
    listing::ListingOptions read_options() const;

    // The folder that holds the running program; every folder chooser starts here.
    const std::string& folder_of_program() const { return dir_path; }
    // True while a run is under way (OK is disabled then).
    bool run_under_way() const { return worker.joinable(); }

    // Controls, owned by the panel.
    wxPanel* panel = nullptr;
    wxCheckBox* cb_list_folders = nullptr;
    wxCheckBox* cb_list_files = nullptr;
    wxCheckBox* cb_recurse_folders = nullptr;
    wxCheckBox* cb_size_short = nullptr;
    wxCheckBox* cb_size_full = nullptr;
    wxCheckBox* cb_include_datetime = nullptr;
    wxGauge* progress_bar = nullptr;
    wxButton* ok_button = nullptr;  // disabled while a run is under way

protected:
    // Starts the thread of a run. Throws std::system_error when the system
    // cannot start one (a run then fails with a message).
    virtual std::jthread start_thread(std::function<void(std::stop_token)> body);

private:
    void init_ui();
    void open_large_enough();
    void lay_out();
    void on_ok(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);
    void process_start();
    void start_worker(listing::ListingRequest request);
    void update_progress(std::uint64_t processed, std::uint64_t total);
    void process_complete();
    void process_failed(const std::string& message);
    void show_failure(const std::string& message);
    void end_run();
    void stop_run();

    struct RunLink;

    std::string dir_path;
    // The dialogs of a press of OK are open: their event loop may hand a
    // second press queued meanwhile (a double click) to on_ok.
    bool choosing = false;
    // The report of the run under way, once done, for the recent files;
    // empty when the save dialog recorded it itself.
    std::string written_for_recent_files;
    std::jthread worker;
    std::shared_ptr<RunLink> link;  // the running worker's, while there is one
};
