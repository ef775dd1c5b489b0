/*
 * Forwards each folder operation unchanged to one held inner source and returns its error code as
 * it came, so an override that calls the base version still reaches the inner call, and sources
 * can be stacked by passing one as another's inner.
 */
#pragma once

// For tests: a folder source that makes every call through another (the
// platform's by default); a test's own source overrides the calls it changes.

#include "walk/folder_source.h"

#include <memory>
#include <string>
#include <system_error>
#include <utility>

class PassThroughSource : public listing::FolderSource {
public:
    // Given null, it aliases an empty shared_ptr: the pointer is non-null but owns nothing, so the
    // platform's source is never deleted through it.
    explicit PassThroughSource(std::shared_ptr<const listing::FolderSource> inner = {})
        : inner_(inner ? std::move(inner)
                       : std::shared_ptr<const listing::FolderSource>(std::shared_ptr<void>(),
                                                                      &listing::system_folder_source()))
    {
    }

    std::error_code open(const std::string& path, listing::Folder& out) const override
    {
        return inner_->open(path, out);
    }
    // Goes to the inner source directly, not through this object's open(): overriding open() alone
    // leaves subfolder opens unchanged.
    std::error_code open_child(const listing::Folder& parent, const std::string& name, const std::string& path,
                               listing::Folder& out) const override
    {
        return inner_->open_child(parent, name, path, out);
    }
    std::error_code open_parent(const listing::Folder& folder, listing::Folder& out) const override
    {
        return inner_->open_parent(folder, out);
    }
    std::error_code read(const listing::Folder& folder, listing::FolderListing& out,
                         listing::FailedStep& failed) const override
    {
        return inner_->read(folder, out, failed);
    }
    std::error_code status(const listing::Folder& folder, const char* name, listing::FileStatus& out,
                           listing::FileIdentity& identity) const override
    {
        return inner_->status(folder, name, out, identity);
    }

private:
    // The constructor leaves this non-null, so the calls above use it unchecked; sharing it keeps
    // a caller's inner source alive as long as this one.
    std::shared_ptr<const listing::FolderSource> inner_;
};
