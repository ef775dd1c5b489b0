#include "window_driving.h"

void choose_folder(wxDirDialog* dialog, const std::string& path)
{
    // GTK's SetPath only moves the chooser; the base class keeps the path,
    // which is what the dialog returns.
    dialog->wxDirDialogBase::SetPath(wxString::FromUTF8(path));
}

bool choose_file(wxFileDialog* dialog, const std::string& path, int filter_index)
{
    const wxString wanted = wxString::FromUTF8(path);
    if (filter_index >= 0) dialog->SetFilterIndex(filter_index);
    dialog->SetPath(wanted);
    return pump_until([&] { return dialog->GetPath() == wanted; }, 10);
}
