// SHA-256 by nettle. Measured on the picture path (a picture read again whose object is already
// stored: reading, digest and header): the digest was over nine tenths of that path with the
// portable code written here before, and nettle's, which uses the processor's SHA instructions
// where it has them, is about seven times faster (236 against 1600 MB/s on this machine).
#include "sha256.hpp"

#include <nettle/sha2.h>

namespace pdf {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::array<std::uint8_t, 32> digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : sha256(bytes)) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

}  // namespace pdf
