// The PNG renderer module (page_renderer.h): poppler's C++ interface, the renderer of the poppler
// tools that the tests judge our PDFs with, without the GLib and cairo that its GLib interface
// brings along. Only this module links poppler; the command line loads it for --proof-png.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <memory>
#include <new>

#include "page_renderer.h"

namespace {

// Poppler reports problems of the file on standard error; the command line names the file.
void quiet(const std::string&, void*) {}

// Runs f and turns whatever it throws into a result code; noexcept would end the process rather
// than let an exception cross into the caller.
template <class F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return LABELGEN_PAGES_NO_MEMORY;
    } catch (...) {
        return LABELGEN_PAGES_FAILED;
    }
}

void* open_document(const char* path, int* result) {
    poppler::document* doc = nullptr;
    *result = guarded([&] {
        // Set before loading, since parsing the file can already report faults.
        poppler::set_debug_error_function(quiet, nullptr);
        // Owned here until every check passes, so an early return deletes the document and leaves
        // doc null.
        std::unique_ptr<poppler::document> d(poppler::document::load_from_file(path));
        if (!d || d->is_locked()) return LABELGEN_PAGES_UNREADABLE;
        if (!poppler::page_renderer::can_render()) return LABELGEN_PAGES_NO_RENDERER;
        doc = d.release();
        return LABELGEN_PAGES_OK;
    });
    return doc;
}

int page_count(void* document) { return static_cast<poppler::document*>(document)->pages(); }

// Poppler gives null for an index outside the document, which becomes LABELGEN_PAGES_FAILED. The
// page still relies on its document, so close it first.
void* open_page(void* document, int index, int* result) {
    poppler::page* page = nullptr;
    *result = guarded([&] {
        page = static_cast<poppler::document*>(document)->create_page(index);
        return page ? LABELGEN_PAGES_OK : LABELGEN_PAGES_FAILED;
    });
    return page;
}

// Sizes are in points, 72 to the inch: a width of 595 at 300 dpi makes the caller's check count
// ceil(2479.17) = 2480 pixels.
void page_size(void* page, double* width_pt, double* height_pt) {
    const poppler::rectf box = static_cast<poppler::page*>(page)->page_rect();
    *width_pt = box.width();
    *height_pt = box.height();
}

int render(void* page, int dpi, LabelgenPageImage* out) {
    return guarded([&] {
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
        // Three bytes per pixel, as write_png tells libpng to expect; poppler's default format has
        // four.
        renderer.set_image_format(poppler::image::format_rgb24);
        // On the heap, because the pixels must outlive this call: out->data points into this image
        // until free_image deletes it.
        auto image = std::make_unique<poppler::image>(
            renderer.render_page(static_cast<poppler::page*>(page), dpi, dpi));
        if (!image->is_valid()) return LABELGEN_PAGES_FAILED;
        out->width = image->width();
        out->height = image->height();
        out->bytes_per_row = image->bytes_per_row();
        out->data = image->const_data();
        // Ownership passes only on success; after a failure `out` is untouched, so a caller that
        // zeroed it has nothing to free.
        out->owner = image.release();
        return LABELGEN_PAGES_OK;
    });
}

void free_image(LabelgenPageImage* image) {
    delete static_cast<poppler::image*>(image->owner);
    image->owner = nullptr;
    image->data = nullptr;
}

void close_page(void* page) { delete static_cast<poppler::page*>(page); }

void close_document(void* document) { delete static_cast<poppler::document*>(document); }

// Filled by position, so the order must match the struct's fields.
constexpr LabelgenPageRenderer RENDERER = {LABELGEN_PAGE_RENDERER_ABI,
                                           open_document,
                                           page_count,
                                           open_page,
                                           page_size,
                                           render,
                                           free_image,
                                           close_page,
                                           close_document};

}  // namespace

// Exported unmangled, because the command line looks it up by name with dlsym; the table is static
// and lasts while the module is loaded.
extern "C" [[gnu::visibility("default")]] const LabelgenPageRenderer* labelgen_page_renderer(void) {
    return &RENDERER;
}
