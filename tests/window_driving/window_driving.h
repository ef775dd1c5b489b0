#pragma once

// Driving the window from inside its own process, for the window tests and
// the window benchmark: pumping events and answering the dialogs of a run as
// a user would.

#include <chrono>
#include <string>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

// Pumps events until `done` holds; false when `seconds` passed first.
template <class Condition>
bool pump_until(Condition done, double seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->Yield(true);
        wxMilliSleep(1);  // leaves a worker thread the processor between rounds
    }
    return true;
}

// A click on the control as the user gives one: on GTK a real click in its
// middle through the X server; on Windows the button's own click (BM_CLICK),
// since wx's simulated input (SendInput) does not reach the controls under
// Wine in a virtual display.
void click_control(wxWindow* control);

// The folder a folder chooser opens at.
std::string opened_at(wxDirDialog* dialog);

// Chooses `path` in a folder chooser about to be confirmed.
void choose_folder(wxDirDialog* dialog, const std::string& path);

// Chooses `path`, and the filter `filter_index` when it is not negative, in a
// save dialog about to be confirmed. GTK applies the path to its chooser a
// little later: this returns once the dialog gives it back, as the real one
// does when the user confirms; false when it never did.
bool choose_file(wxFileDialog* dialog, const std::string& path, int filter_index = -1);
