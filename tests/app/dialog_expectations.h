#pragma once

// Answers for the modal dialogs of a run, for wxTEST_DIALOG. Each expectation
// records what the dialog showed, so tests can check messages, folders and
// styles, and answers as a user would.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "window_driving.h"

#include <functional>
#include <string>

// Turns a dialog nobody expected into a test failure and a cancel, instead
// of a real dialog waiting for a click.
class FailingModalHook;
#define wxTEST_DIALOG_HOOK_CLASS FailingModalHook
#include <wx/testing.h>

class FailingModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dialog) override
    {
        const int answer = wxTestingModalHook::Enter(dialog);
        return answer == wxID_NONE ? wxID_CANCEL : answer;
    }
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_str().data(); }
};

struct DirDialogSeen {
    bool shown = false;
    std::string message, start_path;
    long style = 0;
};

struct FileDialogSeen {
    bool shown = false;
    std::string message, directory, filename, wildcard;
    long style = 0;
    int filter_index = -1;
};

struct MessageSeen {
    bool shown = false;
    std::string message, caption;
    long style = 0;
};

inline std::string utf8(const wxString& s)
{
    return std::string(s.utf8_str().data());
}

class ExpectDirDialog : public wxExpectModalBase<wxDirDialog, ExpectDirDialog> {
public:
    ExpectDirDialog(DirDialogSeen& seen, std::string path, int answer = wxID_OK)
        : seen_(&seen), path_(std::move(path)), answer_(answer)
    {
    }

protected:
    int OnInvoked(wxDirDialog* dialog) const override
    {
        seen_->shown = true;
        seen_->message = utf8(dialog->GetMessage());
        seen_->start_path = opened_at(dialog);
        seen_->style = dialog->GetWindowStyleFlag();
        if (answer_ == wxID_OK) choose_folder(dialog, path_);
        return answer_;
    }

private:
    DirDialogSeen* seen_;
    std::string path_;
    int answer_;
};

class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
    // `filter_index`: the filter the user selects, when not negative;
    // `meanwhile`: what happens elsewhere while the dialog is open, and
    // `once_chosen` after the path is typed, as the dialog closes.
    ExpectFileDialog(FileDialogSeen& seen, std::string path, int answer = wxID_OK, int filter_index = -1,
                     std::function<void()> meanwhile = {}, std::function<void()> once_chosen = {})
        : seen_(&seen), path_(std::move(path)), answer_(answer), filter_index_(filter_index),
          meanwhile_(std::move(meanwhile)), once_chosen_(std::move(once_chosen))
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        seen_->shown = true;
        seen_->message = utf8(dialog->GetMessage());
        seen_->directory = utf8(dialog->GetDirectory());
        seen_->filename = utf8(dialog->GetFilename());
        seen_->wildcard = utf8(dialog->GetWildcard());
        seen_->style = dialog->GetWindowStyleFlag();
        seen_->filter_index = dialog->GetFilterIndex();
        if (meanwhile_) meanwhile_();
        if (answer_ != wxID_OK) return answer_;
        if (!choose_file(dialog, path_, filter_index_)) ADD_FAILURE() << "the save dialog never took the path " << path_;
        if (once_chosen_) once_chosen_();
        return answer_;
    }

private:
    FileDialogSeen* seen_;
    std::string path_;
    int answer_;
    int filter_index_;
    std::function<void()> meanwhile_, once_chosen_;
};

class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    // `while_shown` runs while the box is open, to look at the window then.
    explicit ExpectMessage(MessageSeen& seen, std::function<void()> while_shown = {}, int answer = wxID_OK)
        : seen_(&seen), while_shown_(std::move(while_shown)), answer_(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen_->shown = true;
        seen_->message = utf8(dialog->GetMessage());
        seen_->caption = utf8(dialog->GetTitle());
        seen_->style = dialog->GetMessageDialogStyle();
        if (while_shown_) while_shown_();
        return answer_;
    }

private:
    MessageSeen* seen_;
    std::function<void()> while_shown_;
    int answer_;
};
