// Zlib compression of the document's streams, at the level each kind of stream is worth.
#pragma once

#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace pdf {

// Page content (and image masks) is a few kilobytes of operators and run-length encoded QR
// rasters, compressed once per page, where level 1 takes less than half the time of level 6 for
// some 8 % more bytes.
inline constexpr int PAGE_COMPRESSION_LEVEL = 1;
// An image's colour data is compressed once per document however many pages draw it, so the
// slower level pays: at 6 the demo's PDF, its two pictures drawn on every page, is 91 kB, at 1
// 100 kB.
inline constexpr int IMAGE_COMPRESSION_LEVEL = 6;

// A compressor at one level, with its output buffer, reused from stream to stream.
class Deflater {
public:
    explicit Deflater(int level);  // std::bad_alloc when libdeflate cannot make one
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `data` as a zlib stream; valid until the next call.
    std::string_view compress(std::string_view data);
    // The same, handing its buffer over: no copy of a large stream.
    std::string compress_to_string(std::string_view data);

private:
    libdeflate_compressor* compressor_;
    std::string out_;
};

}  // namespace pdf
