// Memory running out in the middle of a run. This program replaces the
// global operator new, so that a test can make every large allocation fail
// from a chosen moment on.
#include "listing_run.h"
#include "native_text.h"
#include "temp_tree.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {

// Allocations of at least this many bytes fail while it is not zero.
std::atomic<std::size_t> failing_from{0};

void* allocate(std::size_t size)
{
    const std::size_t limit = failing_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace listing;

TEST(OutOfMemory, run_fails_naming_the_folder_and_keeps_what_was_written)
{
    TempTree tree;
    tree.folder("top/grande");
    tree.file("top/a.txt", 3);
    // Enough names that reading the folder needs one allocation of over 64 KiB.
    for (int i = 0; i < 5000; ++i) tree.file("top/grande/f" + std::to_string(i));

    const ListingRequest request{tree.at("top"), tree.at("r.txt"), {.list_files = true, .recurse_folders = true}};
    std::string failure;
    try {
        // Memory runs out once the first file entry is written. Statuses are
        // not read ahead, so that the next folder is read only after that.
        process_directory(
            request, [](std::uint64_t, std::uint64_t) { failing_from = 64 * 1024; }, {},
            ReadSettings{.read_ahead = false});
    } catch (const ListingError& e) {
        failure = e.what();
    }
    failing_from = 0;
    EXPECT_EQ(failure, "Memória insuficiente ao ler a pasta " + tree.at("top/grande") + ": Cannot allocate memory");
    EXPECT_EQ(read_file(tree.at("r.txt")),
              native_lines("Local: " + tree.at("top") + "\n\nArquivos:\na.txt\n\nTotal de pastas: 1\n"
                           "Total de arquivos: 1\nVolume total no diretório: 3.00 bytes\n\n"));
}
