#include "file_lister.h"

#include <wx/wx.h>

class OrvessaApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* window = new FileLister(nullptr, "Orvessa - 5.0");
        window->Show();
        return true;
    }
};

wxIMPLEMENT_APP(OrvessaApp);
