// Google Benchmark timings of the functions a W1 page spends its time in: QR encoding and
// raster, EAN-13, text measuring, content-stream operators, deflate, and the image look-up.
// Run it in a folder holding the benchmark's logo.png (bench/run.sh does), else the image
// look-up is skipped.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <qrencode.h>
#include <unistd.h>
#include <zint.h>

#include <filesystem>
#include <memory>
#include <string>

#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "pdf/fonts.hpp"
#include "pdf/images.hpp"
#include "qr_symbol.hpp"
#include "record.hpp"

namespace {

namespace fs = std::filesystem;

// What a W1 record holds, and the QR text its template fills to.
const char* const URL = "https://example.com/p/QM-0001234?lot=L2026-0004";
const char* const LONG_NAME =
    "Camiseta plissada removível Jaqueta três-quartos Blusa corta-vento Blusa";

labelgen::Record w1_record() {
    labelgen::Record r;
    r.values.emplace("code", "QM-0001234");
    r.values.emplace("name", LONG_NAME);
    r.values.emplace("price", "1.698,13");
    r.values.emplace("colour", "açafrão");
    r.values.emplace("lot", "L2026-0004");
    r.values.emplace("ean12", "789053580632");
    return r;
}

// A scratch document whose temporary file goes when it does; pages are written but never saved.
struct ScratchDocument {
    fs::path dir = fs::temp_directory_path() / ("labelgen-micro-" + std::to_string(getpid()));
    std::unique_ptr<pdf::Document> doc;
    ScratchDocument() {
        fs::create_directories(dir);
        doc = std::make_unique<pdf::Document>(dir / "out.pdf", 283.46, 170.08);
    }
    ~ScratchDocument() {
        doc.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void BM_QrEncodeLibrary(benchmark::State& state) {
    for (auto _ : state) {
        QRcode* code = QRcode_encodeString(URL, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
    }
}
BENCHMARK(BM_QrEncodeLibrary);

// The same symbol with the mask chosen on bit rows; argument 0: the portable kernel, 1: POPCNT.
void BM_QrEncodeFast(benchmark::State& state) {
    const auto kernel = state.range(0) == 0 ? labelgen::qr::Kernel::portable
                                            : labelgen::qr::Kernel::popcnt;
    if (!labelgen::qr::kernel_available(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    for (auto _ : state) {
        labelgen::qr::Code code = labelgen::qr::encode(URL, QR_ECLEVEL_M, kernel);
        benchmark::DoNotOptimize(code.get());
    }
}
BENCHMARK(BM_QrEncodeFast)->Arg(0)->Arg(1);

// Encode, module raster and the inline image operators of a 20 mm QR.
void BM_DrawQr(benchmark::State& state) {
    for (auto _ : state) {
        pdf::Canvas c;
        labelgen::draw_qr(c, URL, 212.6, 5.67, labelgen::mm(20), "M", 2);
        benchmark::DoNotOptimize(c.content().data());
    }
}
BENCHMARK(BM_DrawQr);

void BM_ZintEncodeLibrary(benchmark::State& state) {
    const std::string code = "7890535806324";
    for (auto _ : state) {
        zint_symbol* s = ZBarcode_Create();
        s->symbology = BARCODE_EANX;
        s->show_hrt = 0;
        ZBarcode_Encode_and_Buffer_Vector(s, reinterpret_cast<const unsigned char*>(code.data()),
                                          static_cast<int>(code.size()), 0);
        benchmark::DoNotOptimize(s->vector);
        ZBarcode_Delete(s);
    }
}
BENCHMARK(BM_ZintEncodeLibrary);

// Cleaning, check digit, zint, the bars and the digits line of a 40 x 15 mm EAN-13.
void BM_DrawEan13(benchmark::State& state) {
    for (auto _ : state) {
        pdf::Canvas c;
        labelgen::draw_ean13(c, "789053580632", 5.67, 19.84, labelgen::mm(40), labelgen::mm(15));
        benchmark::DoNotOptimize(c.content().data());
    }
}
BENCHMARK(BM_DrawEan13);

void BM_TextMeasure(benchmark::State& state) {
    for (auto _ : state) {
        const std::string w = pdf::to_winansi(LONG_NAME);
        benchmark::DoNotOptimize(pdf::text_width(pdf::Font::Helvetica, w, 8.0));
    }
}
BENCHMARK(BM_TextMeasure);

// The name field: measured, cut to 60 mm, drawn.
void BM_DrawTextTruncated(benchmark::State& state) {
    for (auto _ : state) {
        pdf::Canvas c;
        labelgen::draw_text(c, LONG_NAME, 5.67, 136.06, 8.0, false, "left", labelgen::mm(60));
        benchmark::DoNotOptimize(c.content().data());
    }
}
BENCHMARK(BM_DrawTextTruncated);

// Thirty bars and four texts: the number formatting every operator goes through.
void BM_ContentOperators(benchmark::State& state) {
    for (auto _ : state) {
        pdf::Canvas c;
        c.set_fill_gray(0);
        for (int i = 0; i < 30; ++i) c.fill_rect(5.67 + i * 3.7071, 19.8425, 1.0902, 42.5197);
        for (int i = 0; i < 4; ++i) c.show_text(5.67, 136.06 - i * 17.0079, "QM-0001234");
        benchmark::DoNotOptimize(c.content().data());
    }
}
BENCHMARK(BM_ContentOperators);

// One W1 page's content stream (no pictures), as captured from render_record.
std::string w1_content() {
    ScratchDocument scratch;
    labelgen::Layout layout = labelgen::load_layout_file(LABELGEN_SOURCE_DIR "/bench/w1.json");
    layout.images.clear();
    labelgen::render_record(scratch.doc->canvas(), layout, w1_record());
    return scratch.doc->canvas().content();
}

void BM_Deflate(benchmark::State& state) {
    const std::string content = w1_content();
    libdeflate_compressor* compressor =
        libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
    std::string out(libdeflate_zlib_compress_bound(compressor, content.size()), '\0');
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(compressor, content.data(), content.size(), out.data(),
                                        out.size());
        benchmark::DoNotOptimize(size);
    }
    libdeflate_free_compressor(compressor);
    state.counters["in_bytes"] = static_cast<double>(content.size());
    state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Deflate)->DenseRange(1, 9)->Arg(12);

// A picture already stored in the document, looked up again as every later page does.
void BM_ImageLookup(benchmark::State& state) {
    if (!fs::exists("logo.png")) {
        state.SkipWithError("no logo.png in the working folder");
        return;
    }
    ScratchDocument scratch;
    pdf::load_image(*scratch.doc, "logo.png", pdf::Alpha::Mask);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pdf::load_image(*scratch.doc, "logo.png", pdf::Alpha::Mask));
    }
}
BENCHMARK(BM_ImageLookup);

// A whole W1 page: composed and ended (compressed and written).
void BM_W1Page(benchmark::State& state) {
    if (!fs::exists("logo.png")) {
        state.SkipWithError("no logo.png in the working folder");
        return;
    }
    ScratchDocument scratch;
    const labelgen::Layout layout =
        labelgen::load_layout_file(LABELGEN_SOURCE_DIR "/bench/w1.json");
    const labelgen::Record record = w1_record();
    for (auto _ : state) {
        labelgen::render_record(scratch.doc->canvas(), layout, record);
        scratch.doc->end_page();
    }
}
BENCHMARK(BM_W1Page);

}  // namespace

BENCHMARK_MAIN();
