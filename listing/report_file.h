#pragma once

#include "file_status.h"

#include <cstdint>
#include <string>

namespace listing {

// The report being written: created (or opened) on construction and held
// under an exclusive lock until closed, so that a second run writing the same
// file fails at once instead of mixing its blocks in; emptied only by
// start_writing(), so that a run that fails before it can list leaves an
// earlier report as it was. Filled through buffer(), written out in large
// pieces. Opening never waits: a pipe that no program reads is a failure.
class ReportFile {
public:
    // Throws ListingError naming the path when the file cannot be created,
    // or when another run holds it; the file is left untouched then.
    explicit ReportFile(std::string path);
    // Writes out what is still buffered and closes the file; failures are
    // ignored here because close() is where they are reported. A file that
    // this run created and never started writing is removed again.
    ~ReportFile();

    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Empties the file for this run's report. Throws ListingError.
    void start_writing();
    // The file as its device knows it, to tell its own entry in the listing.
    FileIdentity identity() const { return identity_; }

    // Whole elements are appended here; nothing reaches the file half formed.
    std::string& buffer() { return buffer_; }
    // Writes the buffer out once it has grown large. Throws ListingError.
    void write_if_full()
    {
        if (buffer_.size() >= write_size) write_out();
    }
    // Writes out what is buffered, so that the file holds all of it.
    // Throws ListingError.
    void write_out();
    // Writes everything out and closes the file. Throws ListingError, also
    // when the file is no longer the one its path names (removed or
    // replaced while it was written).
    void close();

    // Whether a report could be created at `path`, checked without creating
    // or changing anything. Throws ListingError as the constructor would.
    static void check_creatable(const std::string& path);

private:
    static constexpr std::size_t write_size = 256 * 1024;

    std::string path_;
    std::string buffer_;
    std::intptr_t fd_ = -1;  // the platform's descriptor or handle
    FileIdentity identity_;
    bool created_ = false;   // by this run: it did not exist before
    bool started_ = false;
};

}  // namespace listing
