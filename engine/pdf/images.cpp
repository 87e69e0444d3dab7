// Image files into PDF image objects: each format through its reference library, every raster
// brought to 8-bit grey or RGB plus an optional 8-bit alpha, then Flate-compressed.
#include "images.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deflate.hpp"
#include "sha256.hpp"

// stb_image serves BMP only; its implementation lives here, private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace pdf {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    throw std::runtime_error(name + ": " + reason);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

enum class Format { Png, Jpeg, Gif, Tiff, WebP, Bmp, Unknown };

Format sniff(std::string_view b) {
    const auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1A\n")) return Format::Png;
    if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
    // Classic TIFF and BigTIFF, in either byte order.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
        starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
        return Format::Tiff;
    }
    if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::WebP;
    if (starts("BM")) return Format::Bmp;
    return Format::Unknown;
}

// Refuses sizes whose pixels would not fit in memory before anything is allocated for them.
ImageInfo checked_size(long long width, long long height, const std::string& name) {
    if (width <= 0 || height <= 0) {
        fail(name, "image has no pixels (" + std::to_string(width) + " x " +
                       std::to_string(height) + ")");
    }
    if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS ||
        width * height > MAX_IMAGE_PIXELS) {
        fail(name, "image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, at most " + std::to_string(MAX_IMAGE_PIXELS) + ")");
    }
    return ImageInfo{static_cast<int>(width), static_cast<int>(height)};
}

std::size_t pixel_count(const ImageInfo& info) {
    return static_cast<std::size_t>(info.width_px) * static_cast<std::size_t>(info.height_px);
}

std::string mib_text(std::size_t bytes) {
    return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) + " MiB";
}

// Refuses an image whose decoding would take more than MAX_DECODE_BYTES: the file's bytes and
// `bytes_per_pixel` for every pixel (the decoder's output, what stays of it while it is
// converted, and the compressed copy, which may be as large as what it compresses).
void check_decode_budget(std::string_view bytes, const ImageInfo& info,
                         std::size_t bytes_per_pixel, const std::string& name) {
    const std::size_t need = bytes.size() + pixel_count(info) * bytes_per_pixel;
    if (need > MAX_DECODE_BYTES) {
        fail(name, "image too large to decode (" + std::to_string(info.width_px) + " x " +
                       std::to_string(info.height_px) + " pixels need " + mib_text(need) +
                       ", at most " + mib_text(MAX_DECODE_BYTES) + ")");
    }
}

// What a raster of `channels` costs per pixel through to_object: itself, its mask and the
// compressed colour.
constexpr std::size_t raster_cost(std::size_t channels) { return 2 * channels + 1; }

// 8-bit samples, rows top first without padding: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
struct Raster {
    ImageInfo info;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
};

std::string zlib_compress(const std::uint8_t* data, std::size_t size) {
    Deflater deflater(IMAGE_COMPRESSION_LEVEL);
    return deflater.compress_to_string({reinterpret_cast<const char*>(data), size});
}

// Splits off the alpha (dropped when every pixel is opaque, composited onto white when asked),
// stores colour whose every pixel is grey as grey, and compresses the colour samples.
ImageObject to_object(Raster raster, Alpha alpha) {
    const std::size_t n = pixel_count(raster.info);
    const auto in_channels = static_cast<std::size_t>(raster.channels);
    std::size_t colours = in_channels >= 3 ? 3 : 1;
    std::uint8_t* p = raster.pixels.data();

    bool has_alpha = in_channels == 2 || in_channels == 4;
    if (has_alpha) {
        has_alpha = false;
        for (std::size_t i = 0; i < n && !has_alpha; ++i) {
            has_alpha = p[i * in_channels + colours] != 255;
        }
    }
    const bool flatten = has_alpha && alpha == Alpha::FlattenOnWhite;

    ImageObject image;
    image.width_px = raster.info.width_px;
    image.height_px = raster.info.height_px;
    image.bits_per_component = 8;
    if (has_alpha && !flatten) image.smask.resize(n);
    if (colours != in_channels) {
        // In place: each pixel's colour moves to an address at or before where it was read.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* src = p + i * in_channels;
            std::uint8_t* dst = p + i * colours;
            const unsigned a = src[colours];
            for (std::size_t c = 0; c < colours; ++c) {
                // Composited in the stored (sRGB) values, as image viewers show it on white.
                dst[c] = flatten
                             ? static_cast<std::uint8_t>((src[c] * a + 255 * (255 - a) + 127) / 255)
                             : src[c];
            }
            if (!image.smask.empty()) image.smask[i] = static_cast<char>(a);
        }
    }
    if (colours == 3) {
        bool grey = true;
        for (std::size_t i = 0; i < n && grey; ++i) {
            grey = p[3 * i] == p[3 * i + 1] && p[3 * i] == p[3 * i + 2];
        }
        if (grey) {
            for (std::size_t i = 0; i < n; ++i) p[i] = p[3 * i];
            colours = 1;
        }
    }
    image.color_space = colours == 3 ? "/DeviceRGB" : "/DeviceGray";
    image.filter = "/FlateDecode";
    image.data = zlib_compress(p, n * colours);
    return image;
}

// ---- PNG: libpng's simplified API -------------------------------------------------------------

struct PngReader {
    png_image image{};
    PngReader(std::string_view bytes, const std::string& name) {
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
            fail(name, std::string("corrupt PNG (") + image.message + ")");
        }
    }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

ImageInfo png_info(std::string_view bytes, const std::string& name) {
    PngReader png(bytes, name);
    return checked_size(png.image.width, png.image.height, name);
}

Raster decode_png(std::string_view bytes, const std::string& name) {
    PngReader png(bytes, name);
    Raster raster;
    raster.info = checked_size(png.image.width, png.image.height, name);
    // libpng counts a tRNS chunk as alpha, so palettes and colour keys keep their mask too.
    const bool colour = (png.image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                              : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    // Without this a 16-bit file lacking gamma information is taken as linear light and every
    // mid-tone comes out far too bright in 8 bits.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    raster.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(png.image.format));
    check_decode_budget(bytes, raster.info, raster_cost(static_cast<std::size_t>(raster.channels)),
                        name);
    raster.pixels.resize(pixel_count(raster.info) * static_cast<std::size_t>(raster.channels));
    if (png_image_finish_read(&png.image, nullptr, raster.pixels.data(), 0, nullptr) == 0) {
        fail(name, std::string("corrupt PNG (") + png.image.message + ")");
    }
    return raster;
}

// ---- JPEG: header only, the data passes through --------------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpeg_ignore_message(j_common_ptr, int) {}

struct JpegHeader {
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    int precision = 0;
    bool adobe = false;
    bool arithmetic = false;
    bool multiple_scans = false;  // progressive or not interleaved: decoded through a buffer
    std::size_t scan_offset = 0;  // where the first scan's entropy-coded data begins
};

// C style on purpose: between setjmp and a longjmp out of libjpeg this frame holds nothing with
// a destructor. Returns false with errors.message filled on failure.
bool read_jpeg_header(const unsigned char* data, unsigned long size, JpegHeader& header,
                      JpegErrors& errors) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit;
    errors.manager.emit_message = jpeg_ignore_message;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    header.width = cinfo.image_width;
    header.height = cinfo.image_height;
    header.components = cinfo.num_components;
    header.precision = cinfo.data_precision;
    header.adobe = cinfo.saw_Adobe_marker != 0;
    header.arithmetic = cinfo.arith_code != 0;
    header.multiple_scans = jpeg_has_multiple_scans(&cinfo) != 0;
    header.scan_offset = static_cast<std::size_t>(size - cinfo.src->bytes_in_buffer);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// libjpeg's warnings tell of data it had to make up (a scan cut short, a bad Huffman code,
// bytes out of place): what viewers report as corrupt data is an error here.
void jpeg_warning_is_error(j_common_ptr cinfo, int level) {
    if (level < 0) jpeg_error_exit(cinfo);
}

// Decodes every scan of the image, row by row at an eighth of its size (the entropy-coded data
// is read in full, the transform is all but skipped), so that damage anywhere in the data shows.
// C style, as read_jpeg_header. Returns false with errors.message filled on failure.
bool decode_jpeg_data(const unsigned char* data, unsigned long size, long max_memory,
                      JpegErrors& errors) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit;
    errors.manager.emit_message = jpeg_warning_is_error;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Beyond this the library would need a backing store, which it has not: an error.
    cinfo.mem->max_memory_to_use = max_memory;
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
        cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

JpegHeader jpeg_header(std::string_view bytes, const std::string& name) {
    JpegHeader header;
    JpegErrors errors{};
    if (!read_jpeg_header(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned long>(bytes.size()), header, errors)) {
        fail(name, std::string("corrupt JPEG (") + errors.message + ")");
    }
    checked_size(header.width, header.height, name);
    // What PDF readers' DCTDecode takes: 8-bit baseline or progressive Huffman data.
    if (header.precision != 8) {
        fail(name, "unsupported JPEG (" + std::to_string(header.precision) + "-bit samples)");
    }
    if (header.arithmetic) fail(name, "unsupported JPEG (arithmetic coding)");
    if (header.components != 1 && header.components != 3 && header.components != 4) {
        fail(name,
             "unsupported JPEG (" + std::to_string(header.components) + " colour components)");
    }
    return header;
}

ImageObject jpeg_object(std::string_view bytes, const std::string& name) {
    const JpegHeader header = jpeg_header(bytes, name);
    // The data passes through undecoded, and readers show a file cut short with a grey rest or
    // refuse the page. Entropy-coded data cannot hold the end-of-image marker, so its absence
    // after the first scan tells a truncated file.
    if (bytes.find("\xFF\xD9", header.scan_offset) == std::string_view::npos) {
        fail(name, "corrupt JPEG (file cut short: no end-of-image marker)");
    }
    // A file of several scans is decoded through a buffer of all its coefficients, two bytes
    // each; one of a single scan row by row.
    const ImageInfo info{static_cast<int>(header.width), static_cast<int>(header.height)};
    check_decode_budget(bytes, info,
                        header.multiple_scans ? 2 * static_cast<std::size_t>(header.components) : 0,
                        name);
    JpegErrors errors{};
    if (!decode_jpeg_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned long>(bytes.size()),
                          static_cast<long>(MAX_DECODE_BYTES - bytes.size()), errors)) {
        fail(name, std::string("corrupt JPEG (") + errors.message + ")");
    }
    ImageObject image;
    image.width_px = static_cast<int>(header.width);
    image.height_px = static_cast<int>(header.height);
    image.bits_per_component = 8;
    image.color_space = header.components == 1   ? "/DeviceGray"
                        : header.components == 3 ? "/DeviceRGB"
                                                 : "/DeviceCMYK";
    // Adobe's applications write CMYK JPEGs inverted and mark them with their APP14 segment.
    if (header.components == 4 && header.adobe) image.decode = "[1 0 1 0 1 0 1 0]";
    image.filter = "/DCTDecode";
    image.data = std::string(bytes);
    return image;
}

// ---- GIF: the first frame -------------------------------------------------------------------

struct MemoryReader {
    std::string_view bytes;
    std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(length, 0)), reader->bytes.size() - reader->pos);
    std::memcpy(out, reader->bytes.data() + reader->pos, n);
    reader->pos += n;
    return static_cast<int>(n);
}

std::string gif_error_text(int error) {
    const char* text = GifErrorString(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void fail_gif(const std::string& name, int error) {
    fail(name, "corrupt GIF (" + gif_error_text(error) + ")");
}

struct GifFrame {
    MemoryReader reader;
    GifFile gif;
    ImageInfo canvas;
    int transparent = NO_TRANSPARENT_COLOR;
};

// Reads up to the first frame's descriptor (gif->Image), picking up its transparent colour.
// The picture is the logical screen, as viewers show it; a file with an empty screen size gets
// the frame's extent instead.
void open_first_frame(GifFrame& frame, std::string_view bytes, const std::string& name) {
    frame.reader.bytes = bytes;
    int error = 0;
    frame.gif.reset(DGifOpen(&frame.reader, gif_read, &error));
    if (frame.gif == nullptr) fail_gif(name, error);
    GifFileType* gif = frame.gif.get();
    while (true) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) fail_gif(name, gif->Error);
        if (type == TERMINATE_RECORD_TYPE) fail(name, "corrupt GIF (no image in the file)");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) fail_gif(name, gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock gcb{};
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                frame.transparent = gcb.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) fail_gif(name, gif->Error);
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) fail_gif(name, gif->Error);
    const GifImageDesc& desc = gif->Image;
    checked_size(std::max(desc.Width, 1), std::max(desc.Height, 1), name);
    frame.canvas = gif->SWidth > 0 && gif->SHeight > 0
                       ? checked_size(gif->SWidth, gif->SHeight, name)
                       : checked_size(desc.Left + desc.Width, desc.Top + desc.Height, name);
}

ImageInfo gif_info(std::string_view bytes, const std::string& name) {
    GifFrame frame;
    open_first_frame(frame, bytes, name);
    return frame.canvas;
}

Raster decode_gif(std::string_view bytes, const std::string& name) {
    GifFrame frame;
    open_first_frame(frame, bytes, name);
    GifFileType* gif = frame.gif.get();
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) fail(name, "corrupt GIF (no colour table)");

    Raster raster;
    raster.info = frame.canvas;
    raster.channels = 4;
    check_decode_budget(bytes, raster.info, raster_cost(4), name);
    // What the frame does not cover stays transparent.
    raster.pixels.assign(pixel_count(raster.info) * 4, 0);
    if (desc.Width <= 0 || desc.Height <= 0) return raster;

    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    const auto put_row = [&](int y) {
        const int canvas_y = desc.Top + y;
        if (canvas_y >= raster.info.height_px) return;
        for (int x = 0; x < desc.Width; ++x) {
            const int canvas_x = desc.Left + x;
            if (canvas_x >= raster.info.width_px) break;
            const int index = line[static_cast<std::size_t>(x)];
            if (index == frame.transparent) continue;
            std::uint8_t* out =
                raster.pixels.data() + (static_cast<std::size_t>(canvas_y) *
                                            static_cast<std::size_t>(raster.info.width_px) +
                                        static_cast<std::size_t>(canvas_x)) *
                                           4;
            if (index < map->ColorCount) {
                out[0] = map->Colors[index].Red;
                out[1] = map->Colors[index].Green;
                out[2] = map->Colors[index].Blue;
            }  // an index past the table is drawn black
            out[3] = 255;
        }
    };
    const auto read_row = [&](int y) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) fail_gif(name, gif->Error);
        put_row(y);
    };
    if (desc.Interlace) {
        // The four passes of an interlaced GIF: every 8th row from 0, from 4, every 4th from 2,
        // every 2nd from 1.
        static constexpr int START[4] = {0, 4, 2, 1};
        static constexpr int STEP[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = START[pass]; y < desc.Height; y += STEP[pass]) read_row(y);
        }
    } else {
        for (int y = 0; y < desc.Height; ++y) read_row(y);
    }
    return raster;
}

// ---- TIFF: libtiff's RGBA interface over the bytes in memory --------------------------------

struct TiffSource {
    std::string_view bytes;
    toff_t pos = 0;
    char error[256] = {};  // the first error libtiff reported
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    if (size <= 0 || source->pos >= source->bytes.size()) return 0;
    const std::size_t n =
        std::min(static_cast<std::size_t>(size), source->bytes.size() - source->pos);
    std::memcpy(out, source->bytes.data() + source->pos, n);
    source->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    // Unsigned arithmetic: libtiff passes backward moves as wrapped-around offsets.
    switch (whence) {
        case SEEK_SET:
            source->pos = offset;
            break;
        case SEEK_CUR:
            source->pos += offset;
            break;
        case SEEK_END:
            source->pos = source->bytes.size() + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return source->pos;
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

int tiff_map(thandle_t, void**, toff_t*) { return 0; }

void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user_data);
    if (source->error[0] == '\0') {
        std::vsnprintf(source->error, sizeof source->error, format, args);
    }
    return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

[[noreturn]] void fail_tiff(const std::string& name, const TiffSource& source,
                            const char* fallback) {
    fail(name,
         std::string("corrupt TIFF (") + (source.error[0] != '\0' ? source.error : fallback) + ")");
}

// Errors and warnings go to `source` rather than libtiff's process-wide handlers.
TiffFile open_tiff(TiffSource& source, const std::string& name) {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, nullptr);
    // "m": read through the procedures, never through a mapping.
    TiffFile tif(TIFFClientOpenExt(name.c_str(), "rm", &source, tiff_read, tiff_write, tiff_seek,
                                   tiff_close, tiff_size, tiff_map, tiff_unmap, options.get()));
    if (tif == nullptr) fail_tiff(name, source, "cannot read the header");
    return tif;
}

ImageInfo tiff_size_of(TIFF* tif, const TiffSource& source, const std::string& name) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
        fail_tiff(name, source, "no image size");
    }
    return checked_size(width, height, name);
}

ImageInfo tiff_info(std::string_view bytes, const std::string& name) {
    TiffSource source;
    source.bytes = bytes;
    TiffFile tif = open_tiff(source, name);
    return tiff_size_of(tif.get(), source, name);
}

Raster decode_tiff(std::string_view bytes, const std::string& name) {
    TiffSource source;
    source.bytes = bytes;
    TiffFile tif = open_tiff(source, name);
    Raster raster;
    raster.info = tiff_size_of(tif.get(), source, name);
    char reason[1024] = {};
    if (TIFFRGBAImageOK(tif.get(), reason) != 1) {
        fail(name, std::string("unsupported TIFF (") + reason + ")");
    }
    // The packed pixels and the raster made of them live at once.
    check_decode_budget(bytes, raster.info, 4 + raster_cost(4), name);
    const std::size_t n = pixel_count(raster.info);
    std::vector<std::uint32_t> packed(n);
    if (TIFFReadRGBAImageOriented(tif.get(), static_cast<std::uint32_t>(raster.info.width_px),
                                  static_cast<std::uint32_t>(raster.info.height_px), packed.data(),
                                  ORIENTATION_TOPLEFT, 1) != 1) {
        fail_tiff(name, source, "cannot read the image data");
    }
    raster.channels = 4;
    raster.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = packed[i];
        const unsigned a = TIFFGetA(p);
        std::uint8_t* out = raster.pixels.data() + 4 * i;
        const unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (int c = 0; c < 3; ++c) {
            // libtiff hands out colour premultiplied by alpha; the mask wants it straight.
            const unsigned v =
                a == 255 || a == 0 ? rgb[c] : std::min(255u, (rgb[c] * 255 + a / 2) / a);
            out[c] = static_cast<std::uint8_t>(v);
        }
        out[3] = static_cast<std::uint8_t>(a);
    }
    return raster;
}

// ---- WebP -----------------------------------------------------------------------------------

std::string webp_status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "file truncated";
        default:
            return "status " + std::to_string(static_cast<int>(status));
    }
}

WebPBitstreamFeatures webp_features(std::string_view bytes, const std::string& name) {
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features);
    if (status != VP8_STATUS_OK) fail(name, "corrupt WebP (" + webp_status_text(status) + ")");
    if (features.has_animation) fail(name, "unsupported WebP (animated)");
    checked_size(features.width, features.height, name);
    return features;
}

ImageInfo webp_info(std::string_view bytes, const std::string& name) {
    const WebPBitstreamFeatures features = webp_features(bytes, name);
    return ImageInfo{features.width, features.height};
}

Raster decode_webp(std::string_view bytes, const std::string& name) {
    const WebPBitstreamFeatures features = webp_features(bytes, name);
    Raster raster;
    raster.info = ImageInfo{features.width, features.height};
    raster.channels = features.has_alpha ? 4 : 3;
    check_decode_budget(bytes, raster.info, raster_cost(static_cast<std::size_t>(raster.channels)),
                        name);
    raster.pixels.resize(pixel_count(raster.info) * static_cast<std::size_t>(raster.channels));

    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        throw std::logic_error("image reader: libwebp version mismatch");
    }
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = raster.pixels.data();
    config.output.u.RGBA.stride = raster.info.width_px * raster.channels;
    config.output.u.RGBA.size = raster.pixels.size();
    const VP8StatusCode status =
        WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) fail(name, "corrupt WebP (" + webp_status_text(status) + ")");
    return raster;
}

// ---- BMP: stb_image -------------------------------------------------------------------------

int bmp_length(std::string_view bytes, const std::string& name) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        fail(name, "unsupported BMP (file too large)");
    }
    return static_cast<int>(bytes.size());
}

ImageInfo bmp_info(std::string_view bytes, const std::string& name) {
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              bmp_length(bytes, name), &width, &height, &channels) == 0) {
        fail(name, std::string("corrupt BMP (") + stbi_failure_reason() + ")");
    }
    // stb_image tells the height as stored: negative for rows stored top first.
    return checked_size(width, height < 0 ? -static_cast<long long>(height) : height, name);
}

// stb_image reads past the end of a BMP as zeros, so a file cut short would show black rows
// without a word: the rows of an uncompressed BMP must all lie within the file.
void check_bmp_rows_present(std::string_view bytes, const ImageInfo& info,
                            const std::string& name) {
    const auto le = [&](std::size_t at, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    if (bytes.size() < 18) return;
    const bool core = le(14, 4) == 12;  // the old OS/2 header, without a compression field
    if (bytes.size() < (core ? 26U : 34U)) return;
    const std::uint64_t bits = core ? le(24, 2) : le(28, 2);
    const std::uint64_t compression = core ? 0 : le(30, 4);
    // None (0) or bit fields (3, 6): the only kinds stb_image reads.
    if (compression != 0 && compression != 3 && compression != 6) return;
    const std::uint64_t row_bytes =
        (static_cast<std::uint64_t>(info.width_px) * bits + 31) / 32 * 4;
    const std::uint64_t end = le(10, 4) + row_bytes * static_cast<std::uint64_t>(info.height_px);
    if (end > bytes.size()) {
        fail(name, "corrupt BMP (file cut short: " + std::to_string(bytes.size()) + " of " +
                       std::to_string(end) + " bytes)");
    }
}

Raster decode_bmp(std::string_view bytes, const std::string& name) {
    Raster raster;
    raster.info = bmp_info(bytes, name);
    check_bmp_rows_present(bytes, raster.info, name);
    // stb_image's output (up to 4 channels) beside the raster copied from it.
    check_decode_budget(bytes, raster.info, 4 + raster_cost(4), name);
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              bmp_length(bytes, name), &width, &height, &channels, 0),
        &stbi_image_free);
    if (pixels == nullptr) fail(name, std::string("corrupt BMP (") + stbi_failure_reason() + ")");
    if (width != raster.info.width_px || height != raster.info.height_px || channels < 1 ||
        channels > 4) {
        throw std::logic_error("image reader: BMP decoded unlike its header");
    }
    raster.channels = channels;
    raster.pixels.assign(
        pixels.get(), pixels.get() + pixel_count(raster.info) * static_cast<std::size_t>(channels));
    return raster;
}

// An open image file, closed when it goes.
struct OpenFile {
    int fd = -1;
    // Without blocking, so that a FIFO named as a picture cannot stall the build here.
    explicit OpenFile(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd < 0) fail(path, "cannot open image (" + errno_text(errno) + ")");
    }
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

std::string read_whole_file(const OpenFile& file, std::size_t size_hint, const std::string& path) {
    std::string bytes;
    bytes.reserve(size_hint);
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "cannot read image (" + errno_text(errno) + ")");
        }
        if (n == 0) break;
        // A file that grows while it is read stops at the limit all the same.
        if (bytes.size() + static_cast<std::size_t>(n) > MAX_DECODE_BYTES) {
            fail(path, "image file too large (more than " + mib_text(MAX_DECODE_BYTES) + ")");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                        static_cast<std::int64_t>(st.st_ctim.tv_sec),
                        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// File systems stamp a change with a clock of coarse ticks (up to 2 s on FAT): a file changed
// again within the tick of its last change keeps its identity. Only a file whose last change
// (of its bytes or of its permissions) lies further back than that when it is read can be
// trusted to show any later change.
constexpr std::int64_t TIMESTAMP_TICK_NS = 2'000'000'000;

bool settled_at_read(const FileIdentity& identity, std::int64_t now_ns) {
    const std::int64_t changed_ns =
        std::max(identity.mtime_s * 1'000'000'000 + identity.mtime_ns,
                 identity.ctime_s * 1'000'000'000 + identity.ctime_ns);
    return changed_ns < now_ns - TIMESTAMP_TICK_NS;
}

}  // namespace

ImageObject decode_image(std::string_view bytes, const std::string& name, Alpha alpha) {
    if (bytes.empty()) fail(name, "empty file");
    switch (sniff(bytes)) {
        case Format::Png:
            return to_object(decode_png(bytes, name), alpha);
        case Format::Jpeg:
            return jpeg_object(bytes, name);
        case Format::Gif:
            return to_object(decode_gif(bytes, name), alpha);
        case Format::Tiff:
            return to_object(decode_tiff(bytes, name), alpha);
        case Format::WebP:
            return to_object(decode_webp(bytes, name), alpha);
        case Format::Bmp:
            return to_object(decode_bmp(bytes, name), alpha);
        case Format::Unknown:
            break;
    }
    fail(name, "not a supported image format");
}

ImageInfo read_image_info(std::string_view bytes, const std::string& name) {
    if (bytes.empty()) fail(name, "empty file");
    switch (sniff(bytes)) {
        case Format::Png:
            return png_info(bytes, name);
        case Format::Jpeg: {
            const JpegHeader header = jpeg_header(bytes, name);
            return ImageInfo{static_cast<int>(header.width), static_cast<int>(header.height)};
        }
        case Format::Gif:
            return gif_info(bytes, name);
        case Format::Tiff:
            return tiff_info(bytes, name);
        case Format::WebP:
            return webp_info(bytes, name);
        case Format::Bmp:
            return bmp_info(bytes, name);
        case Format::Unknown:
            break;
    }
    fail(name, "not a supported image format");
}

ImageRead read_image(ImageStore& store, const std::string& path, Alpha alpha) {
    const std::size_t mode = alpha == Alpha::Mask ? 0 : 1;
    // A picture drawn on every page costs one stat a page while it stays the same: opening it
    // each time (open, fstat, close) held the building thread of a W1 build with workers 10.0
    // µs a page, the stat 6.9 µs. A file made unreadable has a new change time, so it is
    // opened again below, and fails.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (const ImageFileRecord* seen = store.file(path, mode);
            seen != nullptr && seen->settled && seen->identity == identity_of(st)) {
            if (!seen->error.empty()) throw std::runtime_error(seen->error);
            if (seen->id.object != 0) {
                ImageRead known;
                known.placed = PlacedImage{seen->id, ImageInfo{seen->width_px, seen->height_px}};
                return known;
            }
        }
    }
    // Anything else is opened as it always was, so that a file gone, unreadable or of another
    // kind fails with the same message.
    const OpenFile file(path);
    if (::fstat(file.fd, &st) != 0) fail(path, "cannot read image (" + errno_text(errno) + ")");
    // A device or a pipe may never end (/dev/zero) or never start; a folder fails its read.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        fail(path, "cannot read image (not a regular file)");
    }
    ImageRead read;
    read.path = path;
    read.mode = mode;
    read.identity = identity_of(st);
    read.settled = settled_at_read(read.identity, store.now_ns());
    try {
        // Told by its size alone, a file too large for any picture is not read.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > MAX_DECODE_BYTES) {
            fail(path, "image file too large (" + mib_text(static_cast<std::size_t>(st.st_size)) +
                           ", at most " + mib_text(MAX_DECODE_BYTES) + ")");
        }
        const std::string bytes = read_whole_file(
            file, S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0, path);
        // The two alpha modes give different objects from the same file.
        read.key = sha256_hex(bytes) + (alpha == Alpha::Mask ? "+mask" : "+flat");
        if (const std::optional<ImageId> found = store.find(read.key)) {
            read.placed = PlacedImage{*found, read_image_info(bytes, path)};
            store.remember_file(path, mode,
                                ImageFileRecord{read.identity, read.placed.id,
                                                read.placed.info.width_px,
                                                read.placed.info.height_px, read.settled, {}});
        } else {
            read.object = decode_image(bytes, path, alpha);
            read.placed.info = ImageInfo{read.object->width_px, read.object->height_px};
        }
        return read;
    } catch (const std::runtime_error& e) {
        // Remembered as a success would be, so that a bad file costs its decoding once.
        store.remember_file(path, mode,
                            ImageFileRecord{read.identity, ImageId{}, 0, 0, read.settled, e.what()});
        throw;
    }
}

PlacedImage store_image(Document& doc, ImageRead& read) {
    if (!read.object) return read.placed;
    ImageStore& store = doc.images();
    try {
        // Another picture of the same content may have been stored since it was read.
        if (const std::optional<ImageId> found = store.find(read.key)) {
            read.placed.id = *found;
        } else {
            read.placed.id = doc.add_image(*read.object);
            store.add(read.key, read.placed.id);
        }
        read.object.reset();
        store.remember_file(read.path, read.mode,
                            ImageFileRecord{read.identity, read.placed.id,
                                            read.placed.info.width_px, read.placed.info.height_px,
                                            read.settled, {}});
        return read.placed;
    } catch (const OutputFileError&) {
        // The output's failure, not the picture's: nothing to remember of the file.
        throw;
    } catch (const std::runtime_error& e) {
        read.object.reset();
        store.remember_file(read.path, read.mode,
                            ImageFileRecord{read.identity, ImageId{}, 0, 0, read.settled, e.what()});
        throw;
    }
}

PlacedImage load_image(Document& doc, const std::string& path, Alpha alpha) {
    ImageRead read = read_image(doc.images(), path, alpha);
    return store_image(doc, read);
}

}  // namespace pdf
