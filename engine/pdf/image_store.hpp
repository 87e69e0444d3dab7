// The images a document holds, and the files they came from: each image object once per content
// (a digest of its source bytes), and each picture file as it was last read, so that a file
// shown on every page is read once while it stays the same. It writes nothing; when to trust a
// file's identity is load_image's policy (images.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "canvas.hpp"

namespace pdf {

// A file as the file system identifies it. While all of it is unchanged the file holds the bytes
// and the permissions it held when it was read, unless it was changed within one tick of the
// file system's clock.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size_bytes = 0;
    std::int64_t mtime_s = 0;   // modification time: seconds since 1970
    std::int64_t mtime_ns = 0;  // and nanoseconds within that second, 0 .. 999999999
    // Change time (of the data or of the file's own entry: permissions, owner, links), which no
    // program can set back: a chmod or a rewrite whose modification time was put back shows here.
    std::int64_t ctime_s = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An image file as it was last read for a document, in one alpha mode: what it gave, an image
// or the reason it gave none.
struct ImageFileRecord {
    FileIdentity identity;
    ImageId id;  // object 0: not read yet, or failed
    int width_px = 0;
    int height_px = 0;
    // Changed long enough before it was read that a later change must show in the identity.
    bool settled = false;
    std::string error;  // the failure's message, when reading or decoding failed
};

// The time of day as the file system stamps files: nanoseconds since 1970.
using WallClock = std::function<std::int64_t()>;
// The system's real-time clock.
std::int64_t system_wall_clock();

class ImageStore {
public:
    // The image object stored for the content `key`, if any.
    std::optional<ImageId> find(std::string_view key) const;
    // Remembers that `id` holds the content `key`.
    void add(std::string_view key, ImageId id);

    // The image file at `path` as it was last read in alpha mode `mode` (0 or 1), or null when
    // it has not been.
    const ImageFileRecord* file(const std::string& path, std::size_t mode) const;
    // Remembers what reading the image file at `path` in alpha mode `mode` gave.
    void remember_file(const std::string& path, std::size_t mode, ImageFileRecord record);

    // The clock file times are compared with (the system's unless set): a test that controls
    // it cannot be upset by a pause of the machine.
    void set_clock(WallClock clock) { clock_ = std::move(clock); }
    std::int64_t now_ns() const { return clock_(); }

private:
    std::unordered_map<std::string, std::uint32_t> objects_;
    std::unordered_map<std::string, std::array<ImageFileRecord, 2>> files_;
    WallClock clock_ = system_wall_clock;
};

}  // namespace pdf
