/*
 * Lookups run over two maps that only grow: content key to object number, and path to a pair of
 * records, one per alpha mode.
 */
#include "image_store.hpp"

#include <stdexcept>
#include <utility>

#include <time.h>

namespace pdf {

std::int64_t system_wall_clock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<ImageId> ImageStore::find(std::string_view key) const {
    const auto found = objects_.find(std::string(key));
    if (found == objects_.end()) return std::nullopt;
    return ImageId{found->second};
}

void ImageStore::add(std::string_view key, ImageId id) {
    // An existing key keeps its first id, since emplace does not overwrite.
    objects_.emplace(std::string(key), id.object);
}

const ImageFileRecord* ImageStore::file(const std::string& path, std::size_t mode) const {
    const auto found = files_.find(path);
    if (found == files_.end() || mode >= found->second.size()) return nullptr;
    // A path remembered in one mode only gives the other mode's default record, which is
    // unsettled, rather than null.
    return &found->second[mode];
}

void ImageStore::remember_file(const std::string& path, std::size_t mode, ImageFileRecord record) {
    if (mode >= 2) throw std::logic_error("PDF writer: image file mode out of range");
    files_[path][mode] = std::move(record);
}

}  // namespace pdf
