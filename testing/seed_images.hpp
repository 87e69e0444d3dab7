// Small images of every supported format, made with each format's own encoder: the seeds of the
// image fuzzers, the pictures of the end-to-end fuzzer and the damaged pictures of the tests.
// BMP files are laid out by hand, as no BMP encoder library is at hand.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace fuzzseeds {

// One encoded image: a short name saying what it shows off ("rgba", "interlaced") and its bytes.
struct SeedImage {
    std::string name;
    // This is binary data with zero bytes in it, so its length comes from size() and not from a
    // terminator.
    std::string bytes;
};

namespace detail {

// A test pattern: every sample differs from its neighbours, so that filters and predictors
// have something to do.
inline std::uint8_t sample(int x, int y, int c) {
    // The sum is cut to its low byte: sample(7, 0, 0) is 7 * 37 = 259, which gives 3. As 37 is
    // odd, 256 consecutive values of x give 256 different bytes.
    return static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53) & 0xFF);
}

// ---- PNG ------------------------------------------------------------------------------------

struct PngRecipe {
    // The seed lists fill recipes by position, so a change in the order of these fields changes
    // what those lists mean. Fields left out at the end keep the defaults given here.
    std::string name;
    int width = 8;
    int height = 8;
    int color_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    bool palette_alpha = false;  // a tRNS chunk for palette images
};

// libpng calls this for each piece of output, with the string that png_set_write_fn stored as its
// I/O pointer. Appending is enough because a PNG is written front to back.
inline void png_append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}

// The output is a string in memory, so there is nothing to flush. The function still has to be
// passed: given a null one, libpng falls back to a flush that takes the I/O pointer for a FILE.
inline void png_no_flush(png_structp) {}

// Fills packed rows with the pattern, then hands libpng the header, the optional palette and the
// rows in that order; png_append collects the file in `out`. Throws std::runtime_error naming the
// recipe when libpng reports an error.
inline std::string encode_png(const PngRecipe& recipe) {
    // Grey and palette images both end up with 1 channel, since a palette pixel is a single index.
    const int channels = recipe.color_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : recipe.color_type == PNG_COLOR_TYPE_RGB        ? 3
                         : recipe.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
    // Rows packed as the format stores them: low depths several pixels per byte, 16 bits
    // big-endian.
    const std::size_t bits_per_row = static_cast<std::size_t>(recipe.width) *
                                     static_cast<std::size_t>(channels) *
                                     static_cast<std::size_t>(recipe.bit_depth);
    // Rounds up to whole bytes: 9 pixels of 1 bit need (9 + 7) / 8 = 2 bytes, and 7 RGB pixels of
    // 16 bits need 336 / 8 = 42.
    const std::size_t row_bytes = (bits_per_row + 7) / 8;
    std::vector<png_byte> rows(row_bytes * static_cast<std::size_t>(recipe.height));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The pattern runs over bytes and not over pixels, so at low depths one sample value
        // covers several pixels.
        rows[i] = sample(static_cast<int>(i % row_bytes), static_cast<int>(i / row_bytes), 0);
    }
    // png_write_image wants a pointer to each row, because interlacing goes over the image several
    // times. The pointers lead into `rows`, which must not be resized from here on.
    std::vector<png_bytep> row_pointers;
    for (int y = 0; y < recipe.height; ++y) {
        row_pointers.push_back(rows.data() + row_bytes * static_cast<std::size_t>(y));
    }

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was given above, so libpng reports a failure by jumping back to this point,
    // which therefore has to be set before the writing calls. The failure then leaves as an
    // exception, once both structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG seed encoder failed: " + recipe.name);
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    // The header fields come before the palette, which libpng checks against the colour type and
    // bit depth.
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width),
                 static_cast<png_uint_32>(recipe.height), recipe.bit_depth, recipe.color_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (recipe.color_type == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each value an index can take, 16 at depth 4 and 256 at depth 8, so
        // whatever the pattern puts in the rows is a valid index.
        std::vector<png_color> palette(std::size_t{1} << recipe.bit_depth);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const int k = static_cast<int>(i);
            palette[i] = {sample(k, 0, 0), sample(k, 1, 1), sample(k, 2, 2)};
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (recipe.palette_alpha) {
            std::vector<png_byte> alpha(palette.size());
            for (std::size_t i = 0; i < alpha.size(); ++i) {
                alpha[i] = sample(static_cast<int>(i), 3, 3);
            }
            // The last argument is the single transparent colour of images without a palette, so
            // it stays null here.
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    }
    // This writes the chunks that stand before the pixels, so PLTE and tRNS must have been set by
    // now.
    png_write_info(png, info);
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegErrors {
    // This must stay the first member: libjpeg knows only the address of the manager, and
    // jpeg_fail casts that address back to the whole JpegErrors to reach `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return to the library, hence the jump back into encode_jpeg_raw.
inline void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// C style on purpose: nothing with a destructor lives in this frame across the longjmp.
inline bool encode_jpeg_raw(J_COLOR_SPACE space, int components, bool progressive, int width,
                     int height, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    // jpeg_std_error fills in the whole manager, so the handler has to be replaced after this call
    // or it would be overwritten.
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    // There is room for 256 samples, so width * components must not go beyond that; the widest
    // seed below uses 16 * 3 = 48.
    JSAMPLE row[64 * 4];
    // Set before jpeg_create_compress, as that call can already report an error through jpeg_fail.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *buffer null and *size 0, libjpeg allocates the output itself and enlarges it as
    // needed; the caller releases it with free().
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first. The progressive script in turn
    // changes these defaults, so it comes after them and before compression starts.
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends this loop and gives the pattern
    // its y.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width * components; ++x) {
            row[x] = sample(x, static_cast<int>(cinfo.next_scanline), 0);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes out what is still pending and stores the final buffer and size for the
    // caller.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Wraps encode_jpeg_raw for C++ callers: it copies the C buffer into a string and turns a false
// result into an exception.
inline std::string encode_jpeg(J_COLOR_SPACE space, int components, bool progressive, int width,
                        int height) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encode_jpeg_raw(space, components, progressive, width, height, &buffer, &size);
    std::string out = ok ? std::string(reinterpret_cast<char*>(buffer), size) : std::string();
    // Freed before the check below, so that the buffer is released on failure as well.
    std::free(buffer);
    if (!ok) throw std::runtime_error("JPEG seed encoder failed");
    return out;
}

// ---- GIF ------------------------------------------------------------------------------------

inline int gif_append(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    // giflib takes any count other than `size` for a write error; appending takes all the bytes,
    // so the full count is returned.
    return size;
}

struct GifRecipe {
    std::string name;
    // The screen is the whole canvas, while left, top, w and h place the one frame on it. The
    // frame should lie within the screen.
    int screen_w = 8;
    int screen_h = 8;
    int left = 0;
    int top = 0;
    int w = 8;
    int h = 8;
    // GifMakeMapObject accepts no other counts, and the pixel values are taken modulo this number.
    int colours = 4;  // a power of two
    // An index into the colour map, so it has to be below `colours`.
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlaced = false;
    bool local_map = false;
};

// Writes one frame through gif_append. `ok` remembers the first failure and makes the later
// writing steps do nothing, while closing and freeing still run before the exception is thrown.
inline std::string encode_gif(const GifRecipe& recipe) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr) throw std::runtime_error("GIF seed encoder failed: " + recipe.name);
    std::vector<GifColorType> colours(static_cast<std::size_t>(recipe.colours));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int k = static_cast<int>(i);
        colours[i] = {sample(k, 0, 0), sample(k, 1, 1), sample(k, 2, 2)};
    }
    ColorMapObject* map = GifMakeMapObject(recipe.colours, colours.data());
    // Selects GIF89a, the version that has the graphics control extension. It must come before the
    // screen descriptor, with which the file's signature is written.
    EGifSetGifVersion(gif, true);
    // With a local map the screen gets no colour map, and the same map goes to the image
    // descriptor instead, so each file carries exactly one.
    bool ok = EGifPutScreenDesc(gif, recipe.screen_w, recipe.screen_h, 8, 0,
                                recipe.local_map ? nullptr : map) == GIF_OK;
    // A graphics control block applies to the image that follows it, so it is written ahead of the
    // image descriptor.
    if (recipe.transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = recipe.transparent;
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&gcb, extension);
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                                    extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, recipe.left, recipe.top, recipe.w, recipe.h, recipe.interlaced,
                                recipe.local_map ? map : nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(recipe.w));
    for (int y = 0; ok && y < recipe.h; ++y) {
        for (int x = 0; x < recipe.w; ++x) {
            // The remainder keeps each index inside the map: with 8 colours, sample(3, 0, 0) = 111
            // becomes 7.
            line[static_cast<std::size_t>(x)] =
                static_cast<GifPixelType>(sample(x, y, 0) % recipe.colours);
        }
        ok = EGifPutLine(gif, line.data(), recipe.w) == GIF_OK;
    }
    // The close stands on the left of && so that it runs even after an earlier failure; `ok` on
    // the right then keeps that failure.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok) throw std::runtime_error("GIF seed encoder failed: " + recipe.name);
    return out;
}

// ---- TIFF -----------------------------------------------------------------------------------

struct MemoryFile {
    // Stands in for a file on disk: the mem_ functions below get a pointer to it as libtiff's
    // handle and share `pos` as the file position.
    std::string bytes;
    toff_t pos = 0;
};

// Reads at most what is left: with 10 bytes stored and pos at 8, a request for 4 copies 2 and
// returns 2. At or beyond the end it returns 0.
inline tmsize_t mem_read(thandle_t h, void* out, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->bytes.size()) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(size), f->bytes.size() - f->pos);
    std::memcpy(out, f->bytes.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}

// Overwrites in place and grows the file only where the write passes its end; a gap left by a seek
// is filled with zeros. libtiff needs the overwriting to go back and enter the directory's offset
// in the header.
inline tmsize_t mem_write(thandle_t h, void* data, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto n = static_cast<std::size_t>(size);
    if (f->bytes.size() < f->pos + n) f->bytes.resize(f->pos + n);
    std::memcpy(f->bytes.data() + f->pos, data, n);
    f->pos += n;
    return size;
}

// The position may go beyond the end; the file itself grows only at the next write. toff_t is
// unsigned, so a negative offset arrives wrapped, and the addition wraps it back.
inline toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->pos = offset;
    if (whence == SEEK_CUR) f->pos += offset;
    if (whence == SEEK_END) f->pos = f->bytes.size() + offset;
    return f->pos;
}

// Nothing is released here, as encode_tiff owns the MemoryFile and reads its bytes after the
// close.
inline int mem_close(thandle_t) { return 0; }
inline toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff uses the read and seek functions
// instead.
inline int mem_map(thandle_t, void**, toff_t*) { return 0; }
inline void mem_unmap(thandle_t, void*, toff_t) {}

struct TiffRecipe {
    std::string name;
    int width = 8;
    int height = 8;
    // Counts the alpha sample too: RGB with alpha has 4.
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    bool alpha = false;  // the last sample is unassociated alpha
    bool tiled = false;
    bool big_endian = false;
};

// Sets the tags that describe the picture, writes the pixels as tiles or as scanlines, and takes
// the bytes from the MemoryFile once libtiff has closed it. A failed write is remembered in `ok`
// and thrown only after the close.
inline std::string encode_tiff(const TiffRecipe& recipe) {
    MemoryFile file;
    // In libtiff's modes the second letter is the byte order: "wb" means big-endian, not binary,
    // and "wl" means little-endian.
    TIFF* tif = TIFFClientOpen(recipe.name.c_str(), recipe.big_endian ? "wb" : "wl", &file,
                               mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    if (tif == nullptr) throw std::runtime_error("TIFF seed encoder failed: " + recipe.name);
    const auto w = static_cast<std::uint32_t>(recipe.width);
    const auto h = static_cast<std::uint32_t>(recipe.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, recipe.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, recipe.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, recipe.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, recipe.compression);
    if (recipe.alpha) {
        // Without this tag a reader would know that there is a fourth sample but not that it is
        // alpha, nor that the colours are not multiplied by it.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), extra);
    }
    if (recipe.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff takes the length of each colour table from the bits per sample, so that tag is
        // set earlier and the tables have 2^bits entries, 256 at 8 bits.
        const std::size_t n = std::size_t{1} << recipe.bits;
        std::vector<std::uint16_t> red(n), green(n), blue(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int k = static_cast<int>(i);
            // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte in both
            // halves, so 0x25 becomes 0x2525 and 0xFF becomes the full 0xFFFF.
            red[i] = static_cast<std::uint16_t>(sample(k, 0, 0) * 257);
            green[i] = static_cast<std::uint16_t>(sample(k, 1, 1) * 257);
            blue[i] = static_cast<std::uint16_t>(sample(k, 2, 2) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes, and 5 pixels of 16 bits take 10.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(recipe.width) * recipe.samples * recipe.bits + 7) / 8;
    bool ok = true;
    if (recipe.tiled) {
        // TIFF requires tile sides to be multiples of 16. Both are set before TIFFTileSize, which
        // computes from them: 16 * 16 * 3 = 768 bytes for 8-bit RGB.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t{16});
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t{16});
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = sample(static_cast<int>(i), 0, 1);
        // The steps cover partly filled tiles at the right and bottom edges too: a 20 x 18 image
        // gets four tiles, at x and y of 0 and 16. Each one holds the same pattern.
        for (std::uint32_t y = 0; y < h; y += 16) {
            for (std::uint32_t x = 0; x < w; x += 16) {
                ok = ok && TIFFWriteTile(tif, tile.data(), x, y, 0, 0) > 0;
            }
        }
    } else {
        // Four rows a strip give images of 5 to 8 rows two strips, so readers have to follow more
        // than one strip offset.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t{4});
        std::vector<std::uint8_t> row(row_bytes);
        for (std::uint32_t y = 0; ok && y < h; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = sample(static_cast<int>(i), static_cast<int>(y), 2);
            }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    // Closing writes the remaining data and the directory into `file`, so its bytes are complete
    // only after this call.
    TIFFClose(tif);
    if (!ok) throw std::runtime_error("TIFF seed encoder failed: " + recipe.name);
    return file.bytes;
}

// ---- WebP -----------------------------------------------------------------------------------

inline std::string encode_webp(bool lossless, bool alpha, int width, int height) {
    // The pixels are interleaved without padding, so a row's stride is simply width * channels.
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * channels));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = sample(static_cast<int>(i), 1, 0);
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    const int stride = width * channels;
    if (lossless) {
        size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &out)
                     : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &out);
    } else {
        size = alpha ? WebPEncodeRGBA(pixels.data(), width, height, stride, 75.0F, &out)
                     : WebPEncodeRGB(pixels.data(), width, height, stride, 75.0F, &out);
    }
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    // The encoders report a failure as size 0. The check comes after WebPFree, so the exception
    // skips no release.
    if (size == 0) throw std::runtime_error("WebP seed encoder failed");
    return bytes;
}

// ---- BMP ------------------------------------------------------------------------------------

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
    // Writes the low byte first, whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A BITMAPINFOHEADER file of `bits` per pixel (1, 4, 8 with a palette; 24, 32 direct);
// `top_down` stores the rows top first, as a negative height says.
inline std::string encode_bmp(int width, int height, int bits, bool top_down) {
    const std::uint32_t palette_entries = bits <= 8 ? (1U << bits) : 0;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    // The pixels follow the 14-byte file header, the 40-byte info header and 4 bytes for each
    // palette entry: offset 54 without a palette, 1078 with 256 entries.
    const std::uint32_t data_offset = 14 + 40 + 4 * palette_entries;
    const auto data_size = static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(height));
    std::string out = "BM";
    put_le(out, data_offset + data_size, 4);
    put_le(out, 0, 4);
    put_le(out, data_offset, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    // A negative height is stored in two's complement, so -4 becomes 0xFFFFFFFC.
    put_le(out, static_cast<std::uint32_t>(top_down ? -height : height), 4);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint32_t>(bits), 2);
    put_le(out, 0, 4);  // BI_RGB
    put_le(out, data_size, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, palette_entries, 4);
    put_le(out, 0, 4);
    for (std::uint32_t i = 0; i < palette_entries; ++i) {
        const int k = static_cast<int>(i);
        // Palette entries are stored as blue, green, red and a zero byte, hence the channel
        // numbers counting down from 2.
        out += static_cast<char>(sample(k, 0, 2));
        out += static_cast<char>(sample(k, 0, 1));
        out += static_cast<char>(sample(k, 0, 0));
        out += '\0';
    }
    // Rows are written in file order with the same bytes either way, so `top_down` changes only
    // the sign of the height, and with it which row is shown on top. The padding bytes carry the
    // pattern too instead of zeros.
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row_bytes; ++i) {
            out += static_cast<char>(sample(static_cast<int>(i), y, 0));
        }
    }
    return out;
}

}  // namespace detail

// Each list holds a handful of small images (at most 20 x 18 pixels) in the format's common
// variants: colour models, bit depths, alpha, interlacing, compressions. The first of each is
// the plainest: 8-bit, opaque, uncompressed where the format allows.
inline std::vector<SeedImage> png_seeds() {
    using namespace detail;
    // The odd widths matter: "gray1" is 9 pixels wide, so each of its rows ends in a byte with a
    // single used bit.
    const PngRecipe recipes[] = {
        {"gray8", 8, 8, PNG_COLOR_TYPE_GRAY, 8},
        {"gray1", 9, 5, PNG_COLOR_TYPE_GRAY, 1},
        {"gray16", 4, 4, PNG_COLOR_TYPE_GRAY, 16},
        {"gray-alpha", 6, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"rgb", 8, 8, PNG_COLOR_TYPE_RGB, 8},
        {"rgb16-interlaced", 7, 9, PNG_COLOR_TYPE_RGB, 16, true},
        {"rgba", 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba-interlaced", 16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette4", 8, 8, PNG_COLOR_TYPE_PALETTE, 4},
        {"palette8-trns", 8, 8, PNG_COLOR_TYPE_PALETTE, 8, false, true},
    };
    std::vector<SeedImage> out;
    for (const PngRecipe& s : recipes) out.push_back({s.name, encode_png(s)});
    return out;
}

inline std::vector<SeedImage> jpeg_seeds() {
    using namespace detail;
    return {
        {"gray", encode_jpeg(JCS_GRAYSCALE, 1, false, 8, 8)},
        {"rgb", encode_jpeg(JCS_RGB, 3, false, 16, 12)},
        {"rgb-progressive", encode_jpeg(JCS_RGB, 3, true, 9, 9)},
        {"cmyk", encode_jpeg(JCS_CMYK, 4, false, 8, 8)},
    };
}

inline std::vector<SeedImage> gif_seeds() {
    using namespace detail;
    // The remaining fields keep their defaults: an 8 x 8 frame that fills the screen, with four
    // colours in a global map.
    GifRecipe plain{"plain"};
    GifRecipe interlaced{"interlaced-transparent", 16, 16, 0, 0, 16, 16, 16, 3, true};
    // The 6 x 5 frame at (2, 3) covers columns 2 to 7 and rows 3 to 7 of the 12 x 10 screen,
    // leaving a border on every side that no frame paints.
    GifRecipe framed{"frame-in-screen-local-map", 12, 10, 2, 3, 6, 5, 8, NO_TRANSPARENT_COLOR,
                   false, true};
    GifRecipe two{"two-colours", 5, 3, 0, 0, 5, 3, 2};
    std::vector<SeedImage> out;
    for (const GifRecipe* s : {&plain, &interlaced, &framed, &two}) {
        out.push_back({s->name, encode_gif(*s)});
    }
    return out;
}

inline std::vector<SeedImage> tiff_seeds() {
    using namespace detail;
    // The tiled image measures 20 x 18 so that neither side is a multiple of 16 and the edge tiles
    // are only partly used.
    const TiffRecipe recipes[] = {
        {"rgb", 8, 8, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE},
        {"rgba-lzw", 8, 8, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, true},
        {"gray-deflate", 10, 6, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE},
        {"gray16-big-endian", 5, 5, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false,
         false, true},
        {"bilevel-packbits", 13, 7, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS},
        {"palette", 8, 8, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
        {"rgb-tiled", 20, 18, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, true},
    };
    std::vector<SeedImage> out;
    for (const TiffRecipe& s : recipes) out.push_back({s.name, encode_tiff(s)});
    return out;
}

inline std::vector<SeedImage> webp_seeds() {
    using namespace detail;
    return {
        {"lossy", encode_webp(false, false, 8, 8)},
        {"lossy-alpha", encode_webp(false, true, 9, 7)},
        {"lossless", encode_webp(true, false, 8, 8)},
        {"lossless-alpha", encode_webp(true, true, 6, 10)},
    };
}

inline std::vector<SeedImage> bmp_seeds() {
    using namespace detail;
    // All but the 32-bit image have rows that need padding: 15 bytes grow to 16, 7 to 8, 4.5 to 8
    // and 1.5 to 4.
    return {
        {"rgb24", encode_bmp(5, 4, 24, false)},
        {"rgb32-top-down", encode_bmp(4, 4, 32, true)},
        {"palette8", encode_bmp(7, 3, 8, false)},
        {"palette4", encode_bmp(9, 2, 4, false)},
        {"bilevel", encode_bmp(12, 3, 1, false)},
    };
}

}  // namespace fuzzseeds
