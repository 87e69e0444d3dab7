/*
 * Turns whole buffers into zlib streams with one libdeflate compressor and one output buffer,
 * which grows only when a stream's worst case needs more. Handing a stream over as a string gives
 * that buffer away, so the next call grows a new one.
 */
#include "deflate.hpp"

#include <libdeflate.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace pdf {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

std::string_view Deflater::compress(std::string_view data) {
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
    if (out_.size() < bound) out_.resize(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, data.data(), data.size(), out_.data(), bound);
    if (size == 0) throw std::logic_error("PDF writer: compression output exceeds its bound");
    return std::string_view(out_.data(), size);
}

std::string Deflater::compress_to_string(std::string_view data) {
    // compress has written into out_ from its start, so cutting out_ to the view's size leaves
    // exactly the stream.
    out_.resize(compress(data).size());
    std::string out = std::move(out_);
    out_.clear();
    return out;
}

}  // namespace pdf
