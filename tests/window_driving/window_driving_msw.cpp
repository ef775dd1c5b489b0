#include "window_driving.h"

std::string opened_at(wxDirDialog* dialog)
{
    // The native dialog is created by ShowModal and opens at the path wx holds.
    return std::string(dialog->GetPath().utf8_str().data());
}
