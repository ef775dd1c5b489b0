#pragma once

#include <string>

namespace listing {

// The report being written: created (or truncated) on construction, filled
// through buffer(), written out in large pieces.
class ReportFile {
public:
    // Throws ListingError naming the path when the file cannot be created.
    explicit ReportFile(std::string path);
    // Writes out what is still buffered and closes the file; failures are
    // ignored here because close() is where they are reported.
    ~ReportFile();

    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Whole elements are appended here; nothing reaches the file half formed.
    std::string& buffer() { return buffer_; }
    // Writes the buffer out once it has grown large. Throws ListingError.
    void write_if_full();
    // Writes everything out and closes the file. Throws ListingError.
    void close();

private:
    void write_out();

    std::string path_;
    std::string buffer_;
    int fd_ = -1;
};

}  // namespace listing
