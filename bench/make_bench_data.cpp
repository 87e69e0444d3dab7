// Writes the benchmark's inputs: the W1/W2 product table, the users' U1/U2 table, the logo PNG
// and the background JPEG. Record i depends on i alone, so every size is a prefix of the larger
// ones.
//   make_bench_data DIR N     DIR/w1.csv and DIR/u1.csv with N records each, DIR/logo.png,
//                             DIR/background.jpg
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "layout.hpp"
#include "pdf/fonts.hpp"

namespace {

namespace fs = std::filesystem;

// The name field's width limit in the layouts, and its font size.
constexpr double NAME_LIMIT_MM = 60.0;
constexpr double NAME_SIZE_PT = 8.0;

// A well-mixed 64-bit value for (record, purpose): the only source of variation.
std::uint64_t mix(std::uint64_t i, std::uint64_t salt) {
    std::uint64_t z = i * 0x9E3779B97F4A7C15ULL + salt * 0xBF58476D1CE4E5B9ULL + 0x94D049BB133111EBULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::size_t pick(std::uint64_t i, std::uint64_t salt, std::size_t n) {
    return static_cast<std::size_t>(mix(i, salt) % n);
}

const char* const WORDS[] = {"Camiseta", "algodão", "orgânico", "Calça", "jeans", "reta",
                             "Jaqueta", "corta-vento", "impermeável", "capuz", "removível",
                             "Meia", "térmica", "cano", "alto", "Boné", "aba", "curva",
                             "Vestido", "linho", "estampado", "Saia", "plissada", "Blusa",
                             "manga", "três-quartos", "Suéter", "tricô", "gola", "rolê",
                             "Bermuda", "sarja", "Camisa", "social", "Pijama", "flanela",
                             "xadrez", "Cachecol", "lã", "merino", "Luvas", "couro", "ecológico"};
const char* const COLOURS[] = {"azul-marinho", "verde-musgo", "açafrão", "marrom", "rosa",
                               "cinza-mescla", "vermelho", "bege", "preto", "branco-gelo",
                               "lilás", "caramelo"};

double name_width_mm(const std::string& name) {
    return pdf::text_width(pdf::Font::Helvetica, pdf::to_winansi(name), NAME_SIZE_PT) /
           labelgen::MM_TO_PT;
}

std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

// 12 to 75 characters; every fourth record's name is wider than the field and gets cut.
std::string product_name(std::uint64_t i) {
    const bool wide = i % 4 == 0;
    const std::size_t target = wide ? 52 + pick(i, 1, 24) : 12 + pick(i, 1, 29);
    std::string name;
    for (std::uint64_t k = 0;; ++k) {
        const std::string word = WORDS[pick(i, 100 + k, std::size(WORDS))];
        std::string longer = name.empty() ? word : name + ' ' + word;
        const bool too_long = code_points(longer) > (wide ? 75 : 40);
        const bool too_wide = !wide && name_width_mm(longer) > NAME_LIMIT_MM;
        if (too_long || too_wide) {
            if (code_points(name) >= 12) break;
            // Too short yet: fill up with a short word instead.
            longer = name + " lã";
        }
        name = std::move(longer);
        if (code_points(name) >= target) break;
    }
    if (wide) {
        while (name_width_mm(name) <= NAME_LIMIT_MM) name += " lã";
        if (code_points(name) > 75) throw std::logic_error("wide name past 75 characters");
    }
    return name;
}

// A price with a decimal comma and a thousands point, quoted for the comma.
std::string price(std::uint64_t i) {
    const std::uint64_t cents = 990 + mix(i, 2) % 249000;
    char buf[32];
    if (cents >= 100000) {
        std::snprintf(buf, sizeof buf, "\"%llu.%03llu,%02llu\"",
                      static_cast<unsigned long long>(cents / 100000),
                      static_cast<unsigned long long>(cents / 100 % 1000),
                      static_cast<unsigned long long>(cents % 100));
    } else {
        std::snprintf(buf, sizeof buf, "\"%llu,%02llu\"", static_cast<unsigned long long>(cents / 100),
                      static_cast<unsigned long long>(cents % 100));
    }
    return buf;
}

std::string record(std::uint64_t i) {
    char code[32];
    std::snprintf(code, sizeof code, "QM-%07llu", static_cast<unsigned long long>(i));
    char lot[32];
    std::snprintf(lot, sizeof lot, "L2026-%04llu", static_cast<unsigned long long>(i / 250));
    char ean[32];
    std::snprintf(ean, sizeof ean, "789%09llu",
                  static_cast<unsigned long long>(mix(i, 3) % 1000000000ULL));
    return std::string(code) + ',' + product_name(i) + ',' + price(i) + ',' +
           COLOURS[pick(i, 4, std::size(COLOURS))] + ',' + lot + ',' + ean + '\n';
}

// The users' export: colours typed in mixed case (the layout upper-cases them), codes one
// character shorter, so that the QR text is 46 characters (version 4 at level M), and about one
// name in twelve holding a comma, which the export quotes.
const char* const MIXED_COLOURS[] = {"Azul-marinho", "verde Musgo", "Açafrão", "MARROM", "Rosa",
                                     "cinza-Mescla", "Vermelho", "bege", "PRETO", "Branco-gelo",
                                     "Lilás", "caramelo"};

std::string users_name(std::uint64_t i) {
    std::string name = product_name(i);
    if (mix(i, 5) % 12 != 0) return name;
    const std::size_t space = name.find(' ');
    if (space == std::string::npos) return name;
    // ", " where the name has room for it; a comma alone (as wide as the blank it replaces)
    // keeps a name that fits its field from being cut.
    std::string with = name.substr(0, space) + ", " + name.substr(space + 1);
    if (i % 4 != 0 && name_width_mm(with) > NAME_LIMIT_MM) with = name.substr(0, space) + "," +
                                                                 name.substr(space + 1);
    return '"' + with + '"';
}

std::string users_record(std::uint64_t i) {
    char code[32];
    std::snprintf(code, sizeof code, "QM-%06llu", static_cast<unsigned long long>(i % 1000000));
    char lot[32];
    std::snprintf(lot, sizeof lot, "L2026-%04llu", static_cast<unsigned long long>(i / 250 % 10000));
    char ean[32];
    std::snprintf(ean, sizeof ean, "789%09llu",
                  static_cast<unsigned long long>(mix(i, 3) % 1000000000ULL));
    return std::string(code) + ',' + users_name(i) + ',' + price(i) + ',' +
           MIXED_COLOURS[pick(i, 4, std::size(MIXED_COLOURS))] + ',' + lot + ',' + ean + '\n';
}

void write_table(const fs::path& path, std::uint64_t records,
                 std::string (*make_record)(std::uint64_t)) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!f) throw std::runtime_error("cannot create " + path.string());
    std::string chunk = "code,name,price,colour,lot,ean12\n";
    for (std::uint64_t i = 0; i < records; ++i) {
        chunk += make_record(i);
        if (chunk.size() > (1U << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), f.get());
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), f.get());
    if (std::ferror(f.get()) || std::fclose(f.release()) != 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// 300 x 150 RGBA: a rounded badge with soft edges on a transparent ground.
void write_logo(const fs::path& path) {
    constexpr int W = 300, H = 150;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W * H * 4));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Distance outside a rounded rectangle inset by 10 px with corner radius 40.
            const double cx = std::fmax(std::fabs(x + 0.5 - W / 2.0) - (W / 2.0 - 50), 0.0);
            const double cy = std::fmax(std::fabs(y + 0.5 - H / 2.0) - (H / 2.0 - 50), 0.0);
            const double outside = std::hypot(cx, cy) - 40.0;
            const double alpha = std::fmin(1.0, std::fmax(0.0, 0.5 - outside));
            std::uint8_t* p = &px[static_cast<std::size_t>((y * W + x) * 4)];
            p[0] = clamp8(20 + 200.0 * x / W);
            p[1] = clamp8(60 + 120.0 * y / H);
            p[2] = clamp8(160 + 60.0 * std::sin(x / 17.0));
            p[3] = clamp8(255.0 * alpha);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot write " + path.string() + ": " + image.message);
    }
}

// 1200 x 720 RGB at quality 85: soft gradients with a fine weave, like a printed pattern.
void write_background(const fs::path& path) {
    constexpr int W = 1200, H = 720;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!f) throw std::runtime_error("cannot create " + path.string());
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // the library's default handler exits on error
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f.get());
    cinfo.image_width = W;
    cinfo.image_height = H;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(W * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < W; ++x) {
            const double weave = 8.0 * std::sin(x * 0.7) * std::sin(y * 0.7);
            row[static_cast<std::size_t>(3 * x)] = clamp8(235 - 30.0 * y / H + weave);
            row[static_cast<std::size_t>(3 * x + 1)] = clamp8(240 - 20.0 * x / W + weave);
            row[static_cast<std::size_t>(3 * x + 2)] = clamp8(225 + 20.0 * std::sin(x / 90.0) + weave);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::ferror(f.get()) || std::fclose(f.release()) != 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR RECORDS\n", argv[0]);
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        char* end = nullptr;
        const unsigned long long records = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0') throw std::runtime_error("RECORDS must be a number");
        fs::create_directories(dir);
        write_logo(dir / "logo.png");
        write_background(dir / "background.jpg");
        write_table(dir / "w1.csv", records, record);
        write_table(dir / "u1.csv", records, users_record);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_data: %s\n", e.what());
        return 1;
    }
    return 0;
}
