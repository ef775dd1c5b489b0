#include "window_driving.h"

#include <wx/msw/wrapwin.h>

void click_control(wxWindow* control)
{
    ::SendMessageW(static_cast<HWND>(control->GetHandle()), BM_CLICK, 0, 0);
    wxYield();
}

std::string opened_at(wxDirDialog* dialog)
{
    // The native dialog is created by ShowModal and opens at the path wx holds.
    return std::string(dialog->GetPath().utf8_str().data());
}
