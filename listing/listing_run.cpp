#include "listing_run.h"

#include "file_entry.h"
#include "folder_entry.h"
#include "path_rules.h"
#include "report_elements.h"
#include "report_file.h"
#include "tree_walk.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

namespace listing {
namespace {

// The progress total: the number of file names in the whole tree, whatever
// `recurse_folders` says. Without `list_files` no progress is reported, so
// only the chosen folder is read, for the failure when it cannot be. Either
// way the report is not touched when the chosen folder cannot be read.
std::uint64_t count_files(StartingFolder start, const ListingRequest& request, const ReadSettings& settings,
                          const std::shared_ptr<ReadQueue>& queue, const std::stop_token& stop)
{
    TreeWalk walk(std::move(start), {.reading = settings, .statuses = false, .queue = queue});
    if (!request.options.list_files) {
        walk.next();
        return 0;
    }
    std::uint64_t count = 0;
    while (const FolderEntry* folder = walk.next()) {
        if (stop.stop_requested()) break;
        count += folder->files.size();
    }
    return count;
}

// Throws unless a name about to be written in `folder` is valid UTF-8.
void require_utf8_name(std::string_view folder, std::string_view name)
{
    if (first_invalid_utf8(name) == std::string_view::npos) return;
    throw ListingError("Nome que não é UTF-8 válido na pasta " + printable_text(folder) + ": " +
                       printable_text(name));
}

// A folder's path is checked as its location line is written; the chosen
// path is checked whole, every other one by its last component, since the
// path of its parent was checked before.
void require_utf8_root(std::string_view processing_path, std::string_view root)
{
    if (root.size() == processing_path.size()) {
        if (first_invalid_utf8(root) == std::string_view::npos) return;
        throw ListingError("Caminho que não é UTF-8 válido: " + printable_text(root));
    }
    // Never inside the chosen path: after "/" its subfolders add no separator.
    const std::size_t name_from = std::max(root.size() - last_component(root).size(), processing_path.size());
    std::string_view parent = root.substr(0, name_from);
    if (parent.size() > 1 && is_path_separator(parent.back())) parent.remove_suffix(1);
    require_utf8_name(parent, root.substr(name_from));
}

// The chosen folder opened again for the listing, now that the report
// exists (a share's client may take a folder's whole listing as it is
// opened); the count's open is let go once this one is checked against it.
StartingFolder reopened(StartingFolder counted)
{
    return counted.open_again();
}

class BlockWriter {
public:
    // Creates (or opens) the report, without emptying it yet.
    BlockWriter(const ListingRequest& request, const ProgressCallback& progress, const std::stop_token& stop,
                const ReadSettings& settings, std::uint64_t file_count)
        : request_(request), options_(request.options), progress_(progress), stop_(stop), settings_(settings),
          report_(request.output_path), report_name_(last_component(request.output_path)),
          layout_(request.createHTML ? Layout::html : Layout::text),
          start_separators_(count_separators(request.processing_path)), file_count_(file_count)
    {
    }

    // Writes the blocks of the walk's folders, up to a stop request.
    void write_all(StartingFolder start, const std::shared_ptr<ReadQueue>& queue)
    {
        // Without recursion the walk produces the chosen folder alone.
        TreeWalk walk(reopened(std::move(start)), {.reading = settings_,
                                         .whole_tree = options_.recurse_folders,
                                         .statuses = options_.list_files,
                                         .queue = queue});
        // The chosen folder is read once the report exists, so that a new
        // report is among its entries, and before an earlier report is
        // emptied, so that a folder that cannot be read any more leaves it
        // as it was.
        const FolderEntry* folder = walk.next();
        report_.start_writing();
        for (; folder; folder = walk.next()) {
            if (stop_.stop_requested()) break;
            try {
                if (!write_block(walk, *folder)) break;
            } catch (const std::bad_alloc&) {
                throw out_of_memory(folder->root);
            }
        }
        report_.close();
    }

    ListingTotals totals() const { return {processed_, file_count_}; }

private:
    bool write_block(TreeWalk& walk, const FolderEntry& folder)
    {
        std::string& out = report_.buffer();
        const unsigned level = count_separators(folder.root) - start_separators_;

        require_utf8_root(request_.processing_path, folder.root);
        append_location_line(out, layout_, level, folder.root);

        if (options_.list_folders) {
            if (!folder.dirs.empty()) append_folders_heading(out, layout_, level);
            for (const std::string& name : folder.dirs) {
                require_utf8_name(folder.root, name);
                append_folder_line(out, layout_, name);
                report_.write_if_full();
            }
        }

        ByteTotal total_size = 0;
        if (options_.list_files) {
            if (!folder.files.empty()) append_files_heading(out, layout_, level);
            for (std::size_t index = 0; index < folder.files.size(); ++index) {
                const std::string& name = folder.files[index];
                if (stop_.stop_requested()) return false;
                require_utf8_name(folder.root, name);
                const FileStatus status = status_of(walk, index, name);
                file_line_.clear();
                append_file_entry(file_line_, folder.root, name, status, options_, &dates_);
                append_file_entry_line(out, layout_, file_line_);
                report_.write_if_full();
                ++processed_;
                total_size += status.size;
                if (progress_) progress_(processed_, file_count_);
            }
        }

        append_totals(out, layout_, folder.dirs.size(), folder.files.size(), total_size);
        report_.write_if_full();
        return true;
    }

    // The report's own entry, when it is listed, shows its size as the writer
    // reaches it, however far ahead statuses are read: everything before the
    // entry is written out first, so that the file system holds it. Told by
    // its identity, asked for only of a file of its name: where a folder
    // listing brings the statuses (Windows), the identity needs a call of
    // its own.
    FileStatus status_of(TreeWalk& walk, std::size_t index, const std::string& name)
    {
        if (!same_file_name(name, report_name_)) return walk.status(index);
        FileIdentity identity;
        const FileStatus status = walk.status(index, &identity);
        if (identity != report_.identity()) return status;
        report_.write_out();
        return walk.status_now(index);
    }

    const ListingRequest& request_;
    const ListingOptions& options_;
    const ProgressCallback& progress_;
    const std::stop_token& stop_;
    const ReadSettings& settings_;
    ReportFile report_;
    std::string report_name_;
    Layout layout_;
    unsigned start_separators_;
    std::uint64_t file_count_;
    std::uint64_t processed_ = 0;
    std::string file_line_;  // reused for every entry
    DateCache dates_;
};

}  // namespace

ListingTotals process_directory(const ListingRequest& request, const ProgressCallback& progress,
                                std::stop_token stop, ReadSettings settings)
{
    // Made first, so that memory running out anywhere in the run can be told
    // without making anything more.
    const auto out_of_memory_here = [&] {
        try {
            return out_of_memory(request.processing_path);
        } catch (const std::bad_alloc&) {
            return out_of_memory_from_the_start();
        }
    }();
    try {
        // Held until the listing has its own open: both walks read this
        // folder, each from an open of its own, whatever happens to its
        // path in between.
        StartingFolder start(request.processing_path);
        // A report that cannot be created fails now, not after the count.
        ReportFile::check_creatable(request.output_path);
        // The listing starts with the workers that the count found it needs.
        const std::shared_ptr<ReadQueue> queue = make_read_queue(settings);
        const std::uint64_t file_count = count_files(start.open_again(), request, settings, queue, stop);
        if (stop.stop_requested()) return {0, file_count};
        BlockWriter writer(request, progress, stop, settings, file_count);
        writer.write_all(std::move(start), queue);
        return writer.totals();
    } catch (const std::bad_alloc&) {
        // Out of memory even for naming the folder where it ran out.
        throw out_of_memory_here;
    }
}

}  // namespace listing
