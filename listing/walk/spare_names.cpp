/*
 * Recycles strings and vectors between folder listings. Keeping moves the strings into one pool
 * and their emptied vector into another; lending takes from the back of both pools. Neither pool
 * outgrows the capacity reserved at construction, so pushing to them never reallocates.
 */
#include "spare_names.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

namespace listing {

SpareNames::SpareNames()
{
    names_.reserve(most_names);
    vectors_.reserve(most_vectors);
}

void SpareNames::keep(std::vector<std::string>&& names) noexcept
{
    std::vector<std::string> own = std::move(names);
    for (std::string& name : own) {
        if (names_.size() == most_names) break;
        names_.push_back(std::move(name));
    }
    // Frees the names that found no room; clearing leaves the vector its capacity, which is what
    // makes it worth keeping.
    own.clear();
    if (own.capacity() != 0 && own.capacity() <= most_kept_capacity && vectors_.size() < most_vectors)
        vectors_.push_back(std::move(own));
}

void SpareNames::lend(FolderListing& listing) noexcept
{
    assert(listing.dirs.empty() && listing.files.empty() && listing.spare.empty());
    const auto vector = [&](std::vector<std::string>& out) {
        if (vectors_.empty()) return;
        out = std::move(vectors_.back());
        vectors_.pop_back();
    };
    vector(listing.files);
    vector(listing.dirs);
    if (names_.empty() || vectors_.empty()) return;
    vector(listing.spare);
    // As many as the vector has room for: about a folder's worth.
    const std::size_t lent = std::min(names_.size(), listing.spare.capacity());
    // With 10 names kept and room for 4, the last 4 move out and the resize below drops their
    // emptied places, leaving 6.
    listing.spare.insert(listing.spare.end(), std::make_move_iterator(names_.end() - lent),
                         std::make_move_iterator(names_.end()));
    names_.resize(names_.size() - lent);
}

}  // namespace listing
