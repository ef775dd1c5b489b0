#include "file_lister.h"
#include "window_title.h"

#include <wx/wx.h>

class OrvessaApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* window = new FileLister(nullptr, wxString::FromUTF8(window_title));
        window->Show();
        return true;
    }
};

wxIMPLEMENT_APP(OrvessaApp);
