// The image reader: every format's pixels, colour space and mask as they reach the PDF, made
// here with each format's own encoder; the errors for unreadable files; one object per content.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "pdf/document.hpp"
#include "pdf/images.hpp"
#include "support.hpp"
#include "syscall_signal.hpp"

namespace {

using testsupport::TempDir;

std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// ---- encoders -------------------------------------------------------------------------------

struct PngSpec {
    int width = 0;
    int height = 0;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<int> samples;        // per pixel and channel, rows top first, 0 .. 2^depth - 1
    std::vector<png_color> palette;  // for PNG_COLOR_TYPE_PALETTE
    std::vector<png_byte> trns;      // alpha per palette entry
};

void png_append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}

// Packs the samples into rows; writes through the full libpng API so that palettes, low and
// 16-bit depths and Adam7 interlacing all come out as the format allows, with no gamma chunk.
std::string encode_png(const PngSpec& spec) {
    const int channels = spec.color_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : spec.color_type == PNG_COLOR_TYPE_RGB        ? 3
                         : spec.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
    const int bytes_per_sample = spec.bit_depth == 16 ? 2 : 1;
    const std::size_t row_size = static_cast<std::size_t>(spec.width * channels * bytes_per_sample);
    std::vector<png_byte> rows(row_size * static_cast<std::size_t>(spec.height));
    for (std::size_t i = 0; i < spec.samples.size(); ++i) {
        const auto v = static_cast<unsigned>(spec.samples[i]);
        if (bytes_per_sample == 2) {
            rows[2 * i] = static_cast<png_byte>(v >> 8);
            rows[2 * i + 1] = static_cast<png_byte>(v);
        } else {
            rows[i] = static_cast<png_byte>(v);
        }
    }
    std::vector<png_bytep> row_pointers;
    for (int y = 0; y < spec.height; ++y) {
        row_pointers.push_back(rows.data() + row_size * static_cast<std::size_t>(y));
    }

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("test PNG encoder failed");
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width),
                 static_cast<png_uint_32>(spec.height), spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    if (!spec.trns.empty()) {
        png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    }
    png_write_info(png, info);
    if (spec.bit_depth < 8) png_set_packing(png);
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libjpeg's own encoder; CMYK input makes it write the Adobe segment.
std::string encode_jpeg(J_COLOR_SPACE space, int components, bool progressive) {
    const int width = 8;
    const int height = 8;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(i * 7);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

int gif_append(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}

// A screen of `screen_w` x `screen_h` with one frame of `w` x `h` at (left, top); `rows` are
// the frame's index rows top first, written in interlaced order when asked.
std::string encode_gif(int screen_w, int screen_h, int left, int top, int w, int h,
                       const std::vector<GifColorType>& colours,
                       const std::vector<std::vector<GifPixelType>>& rows, int transparent,
                       bool interlaced) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    EXPECT_NE(gif, nullptr);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, map), GIF_OK);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType extension[4];
    const auto length = EGifGCBToExtension(&gcb, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
              GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, left, top, w, h, interlaced, nullptr), GIF_OK);
    std::vector<int> order;
    if (interlaced) {
        for (int y = 0; y < h; y += 8) order.push_back(y);
        for (int y = 4; y < h; y += 8) order.push_back(y);
        for (int y = 2; y < h; y += 4) order.push_back(y);
        for (int y = 1; y < h; y += 2) order.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> line = rows[static_cast<std::size_t>(y)];
        EXPECT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return out;
}

// An RGB or RGBA (unassociated alpha) TIFF, written by libtiff to a file and read back.
std::string encode_tiff(const TempDir& dir, int width, int height, int channels,
                        const std::vector<std::uint8_t>& samples) {
    const std::string path = dir / "made.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    if (channels == 4) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), extra);
    }
    const std::size_t row = static_cast<std::size_t>(width * channels);
    std::vector<std::uint8_t> copy = samples;
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(TIFFWriteScanline(tif, copy.data() + row * static_cast<std::size_t>(y),
                                    static_cast<std::uint32_t>(y), 0),
                  1);
    }
    TIFFClose(tif);
    return testsupport::read_file(path);
}

std::string encode_webp_lossless(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &output);
    EXPECT_GT(size, 0u);
    std::string out(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return out;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 24-bit BMP: rows bottom first, each padded to 4 bytes, pixels as B G R.
std::string encode_bmp(int width, int height, const std::vector<std::uint8_t>& rgb_top_first) {
    const std::size_t row_size = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::string pixels;
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y * width + x)) * 3;
            row += static_cast<char>(rgb_top_first[at + 2]);
            row += static_cast<char>(rgb_top_first[at + 1]);
            row += static_cast<char>(rgb_top_first[at]);
        }
        row.resize(row_size, '\0');
        pixels += row;
    }
    std::string out = "BM";
    put_le(out, static_cast<std::uint32_t>(54 + pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);  // BITMAPINFOHEADER
    put_le(out, static_cast<std::uint32_t>(width), 4);
    put_le(out, static_cast<std::uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);  // no compression
    put_le(out, static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    return out + pixels;
}

// The same 24-bit BMP with its rows stored top first, as a negative height says.
std::string top_down_bmp(const std::string& bmp, int width, int height) {
    const std::size_t row_size = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::string out = bmp.substr(0, 54);
    const auto negative = static_cast<std::uint32_t>(-height);
    for (std::size_t i = 0; i < 4; ++i) {
        out[22 + i] = static_cast<char>((negative >> (8 * i)) & 0xFF);
    }
    for (std::size_t y = static_cast<std::size_t>(height); y-- > 0;) {
        out += bmp.substr(54 + row_size * y, row_size);
    }
    return out;
}

// The raw samples of a Flate image object.
std::string inflate(const pdf::ImageObject& image) {
    EXPECT_EQ(image.filter, "/FlateDecode");
    const std::size_t components = image.color_space == "/DeviceRGB" ? 3 : 1;
    std::string out(static_cast<std::size_t>(image.width_px * image.height_px) * components, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t actual = 0;
    const auto result = libdeflate_zlib_decompress(d, image.data.data(), image.data.size(),
                                                   out.data(), out.size(), &actual);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    EXPECT_EQ(actual, out.size());
    return out;
}

// ---- decoding -------------------------------------------------------------------------------

// A PNG without palette or interlacing.
std::string plain_png(int width, int height, int color_type, int bit_depth,
                      std::vector<int> samples) {
    return encode_png({width, height, color_type, bit_depth, false, std::move(samples), {}, {}});
}

const GifColorType GIF_RED{255, 0, 0};
const GifColorType GIF_GREEN{0, 255, 0};
const GifColorType GIF_BLUE{0, 0, 255};

TEST(DecodeImage, PixelsColourSpaceAndMaskPerFormat) {
    using pdf::Alpha;
    const std::string red = bytes_of({255, 0, 0});
    const std::string green = bytes_of({0, 255, 0});
    const std::string blue = bytes_of({0, 0, 255});
    const std::string white = bytes_of({255, 255, 255});
    const std::string black = bytes_of({0, 0, 0});

    // Opaque blue, transparent red, half-transparent red.
    const std::string rgba_png = plain_png(3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                           {0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 128});
    std::vector<int> ramp;
    std::string ramp_bytes;
    for (int i = 0; i < 9 * 9 * 3; ++i) {
        ramp.push_back(i % 251);
        ramp_bytes += static_cast<char>(i % 251);
    }
    // A 1-pixel column at x = 1 of a 2 x 9 screen, rows cycling red, green, blue; blue is the
    // transparent index and column 0 lies outside the frame.
    std::vector<std::vector<GifPixelType>> gif_rows;
    std::string gif_colours;
    std::string gif_alpha;
    for (int y = 0; y < 9; ++y) {
        gif_rows.push_back({static_cast<GifPixelType>(y % 3)});
        gif_colours += black + (y % 3 == 0 ? red : y % 3 == 1 ? green : black);
        gif_alpha += bytes_of({0, y % 3 == 2 ? 0 : 255});
    }
    TempDir dir;

    struct Case {
        const char* what;
        std::string file;
        Alpha alpha;
        int width_px;
        int height_px;
        const char* color_space;
        std::string samples;  // the inflated colour data
        std::string smask;    // "" for none
    };
    const Case cases[] = {
        {"PNG grey", plain_png(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}), Alpha::Mask, 2, 1,
         "/DeviceGray", bytes_of({0, 200}), ""},
        {"PNG grey 1-bit scales to 0 and 255", plain_png(3, 1, PNG_COLOR_TYPE_GRAY, 1, {1, 0, 1}),
         Alpha::Mask, 3, 1, "/DeviceGray", bytes_of({255, 0, 255}), ""},
        {"PNG RGB", plain_png(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 0, 255}), Alpha::Mask, 2,
         1, "/DeviceRGB", red + blue, ""},
        {"PNG RGB whose pixels are all grey is stored as grey",
         plain_png(2, 1, PNG_COLOR_TYPE_RGB, 8, {9, 9, 9, 80, 80, 80}), Alpha::Mask, 2, 1,
         "/DeviceGray", bytes_of({9, 80}), ""},
        {"PNG RGBA keeps its alpha as the mask", rgba_png, Alpha::Mask, 3, 1, "/DeviceRGB",
         blue + red + red, bytes_of({255, 0, 128})},
        {"PNG RGBA flattened: transparent red becomes white, half red pink", rgba_png,
         Alpha::FlattenOnWhite, 3, 1, "/DeviceRGB", blue + white + bytes_of({255, 127, 127}), ""},
        {"PNG RGBA fully opaque has no mask",
         plain_png(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 0, 0, 255, 0, 255, 0, 255}),
         Alpha::Mask, 2, 1, "/DeviceRGB", red + green, ""},
        {"PNG grey + alpha", plain_png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 255, 20, 64}),
         Alpha::Mask, 2, 1, "/DeviceGray", bytes_of({10, 20}), bytes_of({255, 64})},
        {"PNG 2-bit palette with tRNS",
         encode_png({3,
                     1,
                     PNG_COLOR_TYPE_PALETTE,
                     2,
                     false,
                     {0, 1, 2},
                     {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                     {255, 0}}),
         Alpha::Mask, 3, 1, "/DeviceRGB", red + green + blue, bytes_of({255, 0, 255})},
        {"PNG 16-bit without gamma is reduced, not re-encoded",
         plain_png(3, 1, PNG_COLOR_TYPE_GRAY, 16, {0xFFFF, 0x8080, 0x0000}), Alpha::Mask, 3, 1,
         "/DeviceGray", bytes_of({255, 128, 0}), ""},
        {"PNG 16-bit RGBA",
         plain_png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0xFFFF, 0x4040, 0, 0x8080}), Alpha::Mask, 1,
         1, "/DeviceRGB", bytes_of({255, 64, 0}), bytes_of({128})},
        {"PNG interlaced", encode_png({9, 9, PNG_COLOR_TYPE_RGB, 8, true, ramp, {}, {}}),
         Alpha::Mask, 9, 9, "/DeviceRGB", ramp_bytes, ""},
        {"GIF interlaced frame inside a larger screen, transparent index",
         encode_gif(2, 9, 1, 0, 1, 9, {GIF_RED, GIF_GREEN, GIF_BLUE, GIF_BLUE}, gif_rows, 2, true),
         Alpha::Mask, 2, 9, "/DeviceRGB", gif_colours, gif_alpha},
        {"TIFF RGB", encode_tiff(dir, 2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}),
         Alpha::Mask, 2, 2, "/DeviceRGB", red + green + blue + white, ""},
        {"TIFF with straight alpha keeps its colour",
         encode_tiff(dir, 2, 1, 4, {255, 0, 255, 102, 0, 0, 255, 255}), Alpha::Mask, 2, 1,
         "/DeviceRGB", bytes_of({255, 0, 255}) + blue, bytes_of({102, 255})},
        {"WebP lossless with alpha", encode_webp_lossless(2, 1, {255, 0, 0, 255, 0, 0, 255, 128}),
         Alpha::Mask, 2, 1, "/DeviceRGB", red + blue, bytes_of({255, 128})},
        {"BMP 24-bit, stored bottom row first",
         encode_bmp(3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0}),
         Alpha::Mask, 3, 2, "/DeviceRGB", red + green + blue + white + black + red, ""},
        {"BMP of grey pixels is stored as grey", encode_bmp(2, 1, {7, 7, 7, 200, 200, 200}),
         Alpha::Mask, 2, 1, "/DeviceGray", bytes_of({7, 200}), ""},
        {"BMP 24-bit, stored top row first",
         top_down_bmp(encode_bmp(3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0,
                                        255, 0, 0}),
                      3, 2),
         Alpha::Mask, 3, 2, "/DeviceRGB", red + green + blue + white + black + red, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& file = c.file;
        const pdf::ImageObject image = pdf::decode_image(file, "test", c.alpha);
        EXPECT_EQ(image.width_px, c.width_px);
        EXPECT_EQ(image.height_px, c.height_px);
        EXPECT_EQ(image.color_space, c.color_space);
        EXPECT_EQ(image.bits_per_component, 8);
        EXPECT_EQ(image.decode, "");
        EXPECT_EQ(inflate(image), c.samples);
        EXPECT_EQ(image.smask, c.smask);
        const pdf::ImageInfo info = pdf::read_image_info(file, "test");
        EXPECT_EQ(info.width_px, c.width_px);
        EXPECT_EQ(info.height_px, c.height_px);
    }
}

TEST(DecodeImage, JpegPassesThroughUnchanged) {
    struct Case {
        const char* what;
        J_COLOR_SPACE space;
        int components;
        bool progressive;
        const char* color_space;
        const char* decode;
    };
    const Case cases[] = {
        {"grey", JCS_GRAYSCALE, 1, false, "/DeviceGray", ""},
        {"RGB", JCS_RGB, 3, false, "/DeviceRGB", ""},
        {"RGB progressive", JCS_RGB, 3, true, "/DeviceRGB", ""},
        {"CMYK with the Adobe segment is inverted", JCS_CMYK, 4, false, "/DeviceCMYK",
         "[1 0 1 0 1 0 1 0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = encode_jpeg(c.space, c.components, c.progressive);
        // Transparency handling has nothing to act on in a JPEG.
        for (pdf::Alpha alpha : {pdf::Alpha::Mask, pdf::Alpha::FlattenOnWhite}) {
            const pdf::ImageObject image = pdf::decode_image(file, "photo.jpg", alpha);
            EXPECT_EQ(image.filter, "/DCTDecode");
            EXPECT_TRUE(image.data == file);
            EXPECT_EQ(image.width_px, 8);
            EXPECT_EQ(image.height_px, 8);
            EXPECT_EQ(image.color_space, c.color_space);
            EXPECT_EQ(image.decode, c.decode);
            EXPECT_EQ(image.bits_per_component, 8);
            EXPECT_TRUE(image.smask.empty());
        }
    }
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    const auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(libdeflate_crc32(0, body.data(), body.size()));
    return out;
}

// A PNG signature, an IHDR chunk and the start of an empty IDAT: all the header there is.
std::string png_header(std::uint32_t width, std::uint32_t height, int colour_type = 2) {
    std::string ihdr;
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
    }
    ihdr += bytes_of({8, colour_type, 0, 0, 0});
    return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "");
}

// `jpeg` with the size in its frame header replaced: the data no longer covers the picture.
std::string jpeg_sized(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    const std::size_t frame = jpeg.find("\xFF\xC0");
    const std::size_t progressive = jpeg.find("\xFF\xC2");
    const std::size_t at = frame != std::string::npos ? frame : progressive;
    jpeg[at + 5] = static_cast<char>(height >> 8);
    jpeg[at + 6] = static_cast<char>(height & 0xFF);
    jpeg[at + 7] = static_cast<char>(width >> 8);
    jpeg[at + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// `jpeg` with the first bytes of its scan data replaced by a code no Huffman table holds.
std::string damaged_scan(std::string jpeg) {
    const std::size_t scan = jpeg.find("\xFF\xDA");
    const std::size_t data =
        scan + 2 +
        (std::size_t{static_cast<unsigned char>(jpeg[scan + 2])} << 8 |
         std::size_t{static_cast<unsigned char>(jpeg[scan + 3])});
    for (std::size_t i = data; i < data + 4; ++i) jpeg[i] = '\xFE';
    return jpeg;
}

TEST(DecodeImage, UnreadableBytesNameTheFileAndTheReason) {
    const std::string png =
        encode_png({4, 4, PNG_COLOR_TYPE_RGB, 8, false, std::vector<int>(48, 100), {}, {}});
    const std::string jpeg = encode_jpeg(JCS_RGB, 3, false);
    const std::string gif = encode_gif(2, 2, 0, 0, 2, 2, {GIF_RED, GIF_GREEN, GIF_RED, GIF_RED},
                                       {{0, 1}, {1, 0}}, -1, false);
    const std::string bmp = encode_bmp(2, 2, std::vector<std::uint8_t>(12, 40));
    std::string huge_bmp = encode_bmp(1, 1, {0, 0, 0});
    huge_bmp.replace(18, 8, bytes_of({0x40, 0x9C, 0, 0, 0x40, 0x9C, 0, 0}));  // 40000 x 40000
    struct Case {
        const char* what;
        std::string bytes;
        bool in_header;  // whether the header-only probe must see the fault too
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", true, "pic.img: empty file"},
        {"random bytes", "\x13\x37 certainly not an image", true,
         "pic.img: not a supported image format"},
        {"PNG cut in its data", png.substr(0, png.size() - 20), false, "pic.img: corrupt PNG ("},
        {"PNG header of 20000 x 20000 pixels", png_header(20000, 20000), true,
         "pic.img: image too large (20000 x 20000 pixels, at most 100000000)"},
        {"PNG of zero width", png_header(0, 5), true, "pic.img: corrupt PNG ("},
        // 10^8 pixels pass the header's limit but not the memory that decoding would take.
        {"PNG header of 10000 x 10000 pixels, no data", png_header(10000, 10000), false,
         "pic.img: image too large to decode (10000 x 10000 pixels need 668 MiB, at most 256 MiB)"},
        {"JPEG declaring 10000 x 10000 pixels over the data of 8 x 8",
         jpeg_sized(jpeg, 10000, 10000), false, "pic.img: corrupt JPEG ("},
        {"JPEG declaring 64 x 64 pixels over the data of 8 x 8", jpeg_sized(jpeg, 64, 64), false,
         "pic.img: corrupt JPEG ("},
        {"progressive JPEG declaring 10000 x 10000 pixels",
         jpeg_sized(encode_jpeg(JCS_RGB, 3, true), 10000, 10000), false,
         "pic.img: image too large to decode (10000 x 10000 pixels need 573 MiB"},
        {"JPEG with a damaged scan", damaged_scan(jpeg), false, "pic.img: corrupt JPEG ("},
        {"JPEG cut before its image", jpeg.substr(0, 20), true, "pic.img: corrupt JPEG ("},
        // Passed through undecoded, it would reach the reader with its data missing.
        {"JPEG cut in its image", jpeg.substr(0, jpeg.size() - 10), false,
         "pic.img: corrupt JPEG (file cut short: no end-of-image marker)"},
        {"GIF cut in its frame", gif.substr(0, gif.size() - 6), false, "pic.img: corrupt GIF ("},
        {"TIFF magic and nothing else", std::string("II*\0\x08\0\0\0", 8), true,
         "pic.img: corrupt TIFF ("},
        {"WebP container with garbage", std::string("RIFF\x10\0\0\0WEBPVP8 garbage!", 24), true,
         "pic.img: corrupt WebP ("},
        // The reader would fill the missing rows with black.
        {"BMP cut in its rows", bmp.substr(0, bmp.size() - 4), false,
         "pic.img: corrupt BMP (file cut short: 66 of 70 bytes)"},
        {"BMP header of 40000 x 40000 pixels", huge_bmp, true,
         "pic.img: image too large (40000 x 40000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto starts_with_message = [&](const std::function<void()>& f) {
            try {
                f();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
        };
        starts_with_message([&] { pdf::decode_image(c.bytes, "pic.img", pdf::Alpha::Mask); });
        if (c.in_header) starts_with_message([&] { pdf::read_image_info(c.bytes, "pic.img"); });
    }
}

// ---- loading into a document ----------------------------------------------------------------

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(LoadImage, FileErrorsNameThePath) {
    TempDir dir;
    pdf::Document doc(dir.path() / "out.pdf", 100, 100);
    const std::string missing = dir / "missing.png";
    EXPECT_EQ(error_of([&] { pdf::load_image(doc, missing, pdf::Alpha::Mask); }),
              missing + ": cannot open image (No such file or directory)");
    EXPECT_EQ(error_of([&] { pdf::load_image(doc, dir.path().string(), pdf::Alpha::Mask); }),
              dir.path().string() + ": cannot read image (Is a directory)");
    // Neither an endless device nor a pipe without a writer may hold the build up.
    const std::string fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        EXPECT_EQ(error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); }),
                  path + ": cannot read image (not a regular file)");
    }
}

TEST(LoadImage, StoresOneObjectPerContentAndMode) {
    TempDir dir;
    const std::string logo =
        encode_png({4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<int>(32, 7), {}, {}});
    testsupport::write_file(dir / "a.png", logo);
    testsupport::write_file(dir / "b.png", logo);
    testsupport::write_file(dir / "c.jpg", encode_jpeg(JCS_CMYK, 4, false));
    const std::string out = dir / "out.pdf";
    {
        pdf::Document doc(out, 100, 100);
        const pdf::PlacedImage a = pdf::load_image(doc, dir / "a.png", pdf::Alpha::Mask);
        const pdf::PlacedImage b = pdf::load_image(doc, dir / "b.png", pdf::Alpha::Mask);
        EXPECT_EQ(a.id.object, b.id.object);
        EXPECT_EQ(b.info.width_px, 4);  // the size of a stored image comes from the header
        EXPECT_EQ(b.info.height_px, 2);
        const pdf::PlacedImage flat =
            pdf::load_image(doc, dir / "a.png", pdf::Alpha::FlattenOnWhite);
        EXPECT_NE(flat.id.object, a.id.object);

        // A changed file (here of another size) is a new image, and a vanished one is missed,
        // stored or not.
        testsupport::write_file(dir / "b.png",
                                encode_png({1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {5}, {}, {}}));
        const pdf::PlacedImage changed = pdf::load_image(doc, dir / "b.png", pdf::Alpha::Mask);
        EXPECT_NE(changed.id.object, a.id.object);
        EXPECT_EQ(changed.info.width_px, 1);
        std::filesystem::remove(dir / "a.png");
        EXPECT_NE(error_of([&] {
                      pdf::load_image(doc, dir / "a.png", pdf::Alpha::Mask);
                  }).find("cannot open image"),
                  std::string::npos);

        const pdf::PlacedImage cmyk = pdf::load_image(doc, dir / "c.jpg", pdf::Alpha::Mask);
        for (const pdf::PlacedImage& p : {a, flat, changed, cmyk}) {
            doc.canvas().draw_image(p.id, 10, 10, 50, 25);
        }
        doc.end_page();
        doc.canvas().draw_image(a.id, 0, 0, 100, 100);
        doc.end_page();
        doc.save();
    }
    EXPECT_EQ(testsupport::qpdf_problems(out), "");
    // logo + its mask, the flattened logo, the changed file, the JPEG
    const std::string objects = testsupport::uncompressed(out);
    std::size_t images = 0;
    for (std::size_t at = 0; (at = objects.find("/Subtype /Image", at)) != std::string::npos;
         ++at) {
        ++images;
    }
    EXPECT_EQ(images, 5u);
}

// Sets the file's modification time; the access time is left alone.
void set_mtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file is read again only when its identity (device, inode, size, modification and change
// times) changed. Each row alters a stored file and then loads it again: garbage of the old size
// put in its place shows whether the bytes were read again ("not a supported image format") or
// the stored object was reused, and the store's clock, asked once for every read, counts them.
// A change time no program can set back shows a rewrite whose modification time was put back,
// and a file made unreadable, which is then opened again and fails as any unreadable file does
// (root reads it all the same, and gets the image it held).
TEST(LoadImage, ReadsAFileAgainOnlyWhenItsIdentityChanged) {
    constexpr std::int64_t LONG_AGO_S = 1'600'000'000;  // September 2020
    constexpr long LONG_AGO_NS = 123'456'789;
    const std::string logo =
        encode_png({4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<int>(32, 7), {}, {}});
    const std::string garbage(logo.size(), 'x');
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& dir)> alter;
        bool read;          // the file's bytes were read again
        std::string error;  // empty: the stored object comes back
    };
    const Case cases[] = {
        {"untouched", [](const std::string&, const std::string&) {}, false, ""},
        {"rewritten at the same size with its time put back",
         [&](const std::string& path, const std::string&) {
             testsupport::write_file(path, garbage);
             set_mtime(path, LONG_AGO_S, LONG_AGO_NS);
         },
         true, "not a supported image format"},
        {"rewritten at the same size, one nanosecond later",
         [&](const std::string& path, const std::string&) {
             testsupport::write_file(path, garbage);
             set_mtime(path, LONG_AGO_S, LONG_AGO_NS + 1);
         },
         true, "not a supported image format"},
        {"replaced by another file of the same size and time",
         [&](const std::string& path, const std::string& dir) {
             const std::string other = dir + "/other.png";
             testsupport::write_file(other, garbage);
             set_mtime(other, LONG_AGO_S, LONG_AGO_NS);
             std::filesystem::rename(other, path);
         },
         true, "not a supported image format"},
        {"removed", [](const std::string& path, const std::string&) {
             std::filesystem::remove(path);
         },
         false, "cannot open image (No such file or directory)"},
        {"made unreadable", [](const std::string& path, const std::string&) {
             std::filesystem::permissions(path, std::filesystem::perms::none);
         },
         root, root ? "" : "cannot open image (Permission denied)"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        TempDir dir;
        const std::string path = dir / "logo.png";
        testsupport::write_file(path, logo);
        set_mtime(path, LONG_AGO_S, LONG_AGO_NS);
        pdf::Document doc(dir / "out.pdf", 100, 100);
        // An hour after the file was written, so that it has settled.
        int reads = 0;
        doc.images().set_clock([&] {
            ++reads;
            return pdf::system_wall_clock() + 3'600'000'000'000;
        });
        const pdf::PlacedImage first = pdf::load_image(doc, path, pdf::Alpha::Mask);
        EXPECT_EQ(pdf::load_image(doc, path, pdf::Alpha::Mask).id.object, first.id.object);
        ASSERT_EQ(reads, 1);
        tc.alter(path, dir.path().string());
        if (tc.error.empty()) {
            const pdf::PlacedImage again = pdf::load_image(doc, path, pdf::Alpha::Mask);
            EXPECT_EQ(again.id.object, first.id.object);
            EXPECT_EQ(again.info.width_px, 4);
            EXPECT_EQ(again.info.height_px, 2);
        } else {
            const std::string error = error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); });
            EXPECT_NE(error.find(tc.error), std::string::npos) << error;
            // And on every later call too.
            EXPECT_EQ(error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); }), error);
        }
        EXPECT_EQ(reads, tc.read ? 2 : 1);
    }
}

// A settled picture shown on every page is not opened again while it stays the same: a child
// loads it once, then twice more by a path whose letters lie at a known address, and would be
// killed by an open of that address.
TEST(LoadImage, ASettledFileIsNotOpenedAgain) {
    TempDir dir;
    const std::string path = dir / "logo.png";
    testsupport::write_file(
        path, encode_png({4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<int>(32, 7), {}, {}}));
    const std::string watched = path;  // the same letters, apart
    const auto at = reinterpret_cast<std::uint64_t>(watched.c_str());
    const testsupport::TracedRun run = testsupport::signal_when_call_returns(
        [&] {
            pdf::Document doc(dir / "out.pdf", 100, 100);
            doc.images().set_clock([] { return pdf::system_wall_clock() + 3'600'000'000'000; });
            const pdf::PlacedImage first = pdf::load_image(doc, path, pdf::Alpha::Mask);
            for (int page = 0; page < 2; ++page) {
                if (pdf::load_image(doc, watched, pdf::Alpha::Mask).id.object != first.id.object) {
                    ::_exit(3);
                }
            }
        },
        SYS_openat, [&](const std::uint64_t* args) { return args[1] == at; }, SIGKILL);
    if (!run.traced) GTEST_SKIP() << "this system does not let a process be traced";
    EXPECT_FALSE(run.reached) << "the picture was opened again";
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// A file changed just now could be changed again within the same tick of the file system's
// clock without any change to its identity, so it is read on every call until its last change
// (of its bytes or of its entry) lies further back than the tick (2 s) when it is read. The
// store's clock is set, so that a pause of the machine between writing and reading cannot
// change the outcome; it is asked once for every read, which counts them.
TEST(LoadImage, ReadsARecentlyChangedFileEveryTime) {
    const std::string logo =
        encode_png({4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<int>(32, 7), {}, {}});
    struct Case {
        std::int64_t read_after_ns;  // from the file's last change to the first read
        bool read_again;
    };
    const Case cases[] = {{0, true},
                          {1'000'000'000, true},
                          {2'000'000'000, true},
                          {2'000'000'001, false},
                          {60'000'000'000, false}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.read_after_ns);
        TempDir dir;
        const std::string path = dir / "logo.png";
        testsupport::write_file(path, logo);
        struct stat written {};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);
        const std::int64_t changed_ns = std::max(
            static_cast<std::int64_t>(written.st_mtim.tv_sec) * 1'000'000'000 +
                written.st_mtim.tv_nsec,
            static_cast<std::int64_t>(written.st_ctim.tv_sec) * 1'000'000'000 +
                written.st_ctim.tv_nsec);
        pdf::Document doc(dir / "out.pdf", 100, 100);
        int reads = 0;
        doc.images().set_clock([&] {
            ++reads;
            return changed_ns + tc.read_after_ns;
        });
        const pdf::PlacedImage first = pdf::load_image(doc, path, pdf::Alpha::Mask);
        EXPECT_EQ(pdf::load_image(doc, path, pdf::Alpha::Mask).id.object, first.id.object);
        EXPECT_EQ(pdf::load_image(doc, path, pdf::Alpha::Mask).id.object, first.id.object);
        EXPECT_EQ(reads, tc.read_again ? 3 : 1);
    }
}

// A file that fails is remembered by its identity as a good one is: the same file fails again
// with the same message without being read, until its identity changes.
TEST(LoadImage, AFailureIsRememberedByTheFilesIdentity) {
    constexpr std::int64_t LONG_AGO_S = 1'600'000'000;
    const std::string logo =
        encode_png({4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<int>(32, 7), {}, {}});
    const std::string cut = logo.substr(0, logo.size() - 20) + std::string(20, '\0');
    TempDir dir;
    const std::string path = dir / "logo.png";
    testsupport::write_file(path, cut);
    set_mtime(path, LONG_AGO_S, 0);
    pdf::Document doc(dir / "out.pdf", 100, 100);
    // An hour after the file was written, so that it has settled; asked once for every read.
    int reads = 0;
    doc.images().set_clock([&] {
        ++reads;
        return pdf::system_wall_clock() + 3'600'000'000'000;
    });
    const std::string error = error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); });
    EXPECT_EQ(error.rfind(path + ": corrupt PNG (", 0), 0u) << error;
    // Unchanged: not read again, the failure stands.
    EXPECT_EQ(error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); }), error);
    EXPECT_EQ(reads, 1);
    // Mended, even with the size and modification time it had: its change time shows it.
    testsupport::write_file(path, logo);
    set_mtime(path, LONG_AGO_S, 0);
    EXPECT_EQ(pdf::load_image(doc, path, pdf::Alpha::Mask).info.width_px, 4);
    EXPECT_EQ(reads, 2);
}

// A file larger than any picture's budget is refused by its size, before it is read.
TEST(LoadImage, AFileTooLargeForAnyPictureIsNotRead) {
    TempDir dir;
    const std::string path = dir / "logo.png";
    testsupport::write_file(path, "\x89PNG\r\n\x1A\n");
    std::filesystem::resize_file(path, pdf::MAX_DECODE_BYTES + 1);  // sparse: no disk taken
    pdf::Document doc(dir / "out.pdf", 100, 100);
    EXPECT_EQ(error_of([&] { pdf::load_image(doc, path, pdf::Alpha::Mask); }),
              path + ": image file too large (257 MiB, at most 256 MiB)");
}

#ifndef __SANITIZE_ADDRESS__
// The bytes of virtual memory the process holds now.
std::size_t address_space_in_use() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    if (statm != nullptr) std::fclose(statm);
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Hostile headers cost no more memory than their budget: in a child process allowed 200 MiB
// more address space than it holds, pictures that declare far more pixels than they carry are
// refused with their reason, not ended by the allocator. (Not under the address sanitizer,
// whose shadow memory a limit on the address space cannot allow for.)
TEST(LoadImage, HostileHeadersFailWithinAMemoryLimit) {
    TempDir dir;
    const std::string jpeg = encode_jpeg(JCS_RGB, 3, false);
    const std::pair<std::string, std::string> pictures[] = {
        {"cut.png", png_header(10000, 10000)},
        // Grey: 64 MB of pixels, within the budget, taken once and given back.
        {"grey.png", png_header(8000, 8000, PNG_COLOR_TYPE_GRAY)},
        {"big.jpg", jpeg_sized(jpeg, 10000, 10000)},
        {"progressive.jpg", jpeg_sized(encode_jpeg(JCS_RGB, 3, true), 10000, 10000)},
    };
    for (const auto& [name, bytes] : pictures) testsupport::write_file(dir / name, bytes);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::size_t limit = address_space_in_use() + (std::size_t{200} << 20);
        const struct rlimit as = {limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(2);
        try {
            pdf::Document doc(dir / "out.pdf", 100, 100);
            // An hour after the files were written: each is read once, its failure remembered.
            doc.images().set_clock([] { return pdf::system_wall_clock() + 3'600'000'000'000; });
            for (int page = 0; page < 20; ++page) {
                for (const auto& [name, bytes] : pictures) {
                    try {
                        pdf::load_image(doc, dir / name, pdf::Alpha::Mask);
                        ::_exit(3);
                    } catch (const std::runtime_error&) {
                    }
                }
            }
        } catch (...) {
            ::_exit(4);  // std::bad_alloc among them
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(LoadImage, MaskShowsWhatLiesBeneathFlatteningShowsWhite) {
    TempDir dir;
    // Opaque blue beside transparent red, once masked (top half), once flattened (bottom half),
    // both over a black page.
    testsupport::write_file(dir / "logo.png", plain_png(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                                        {0, 0, 255, 255, 255, 0, 0, 0}));
    const std::string out = dir / "out.pdf";
    {
        pdf::Document doc(out, 100, 100);
        doc.canvas().set_fill_gray(0);
        doc.canvas().fill_rect(0, 0, 100, 100);
        const auto masked = pdf::load_image(doc, dir / "logo.png", pdf::Alpha::Mask);
        const auto flat = pdf::load_image(doc, dir / "logo.png", pdf::Alpha::FlattenOnWhite);
        doc.canvas().draw_image(masked.id, 0, 50, 100, 50);
        doc.canvas().draw_image(flat.id, 0, 0, 100, 50);
        doc.save();
    }
    const testsupport::RunResult r =
        testsupport::run("pdftoppm -r 72 -singlefile " + testsupport::quote(out) + " " +
                         testsupport::quote(dir / "page"));
    ASSERT_EQ(r.status, 0);
    // A binary PPM: "P6\n100 100\n255\n" and RGB triples, rows top first.
    const std::string ppm = testsupport::read_file(dir / "page.ppm");
    const std::string header = "P6\n100 100\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    const auto pixel = [&](int x, int y) {
        return ppm.substr(header.size() + static_cast<std::size_t>(y * 100 + x) * 3, 3);
    };
    const std::string blue = bytes_of({0, 0, 255});
    EXPECT_EQ(pixel(25, 25), blue);
    EXPECT_EQ(pixel(75, 25), bytes_of({0, 0, 0}));
    EXPECT_EQ(pixel(25, 75), blue);
    EXPECT_EQ(pixel(75, 75), bytes_of({255, 255, 255}));
}

}  // namespace
