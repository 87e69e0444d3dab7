/* The PNG renderer's interface: a module of its own (modules/labelgen-pages.so beside the
   command line), loaded only by --proof-png, so that no other run of the command line loads
   poppler and the libraries it brings. Plain C across the boundary: no exception and no C++
   object leaves the module. */
#ifndef LABELGEN_PAGE_RENDERER_H
#define LABELGEN_PAGE_RENDERER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the table below changes; the command line refuses a module of another. */
#define LABELGEN_PAGE_RENDERER_ABI 1

/* Results of the calls below. */
enum {
    LABELGEN_PAGES_OK = 0,
    LABELGEN_PAGES_UNREADABLE = 1, /* the file is no PDF poppler reads, or is locked */
    LABELGEN_PAGES_NO_RENDERER = 2, /* this poppler cannot render pages */
    LABELGEN_PAGES_FAILED = 3,     /* the page cannot be read or rendered */
    LABELGEN_PAGES_NO_MEMORY = 4
};

/* One rendered page: 8-bit R, G, B per pixel, rows bytes_per_row apart. */
typedef struct LabelgenPageImage {
    int width, height, bytes_per_row;
    const char* data;
    void* owner; /* the module's own */
} LabelgenPageImage;

typedef struct LabelgenPageRenderer {
    int abi; /* LABELGEN_PAGE_RENDERER_ABI */
    /* The PDF at `path`, quiet about its faults; NULL with *result set when it fails. */
    void* (*open_document)(const char* path, int* result);
    int (*page_count)(void* document);
    /* Page `index` (from 0); NULL with *result set when it cannot be read. */
    void* (*open_page)(void* document, int index, int* result);
    void (*page_size)(void* page, double* width_pt, double* height_pt);
    /* Antialiased, text too, at `dpi` both ways. */
    int (*render)(void* page, int dpi, LabelgenPageImage* out);
    void (*free_image)(LabelgenPageImage* image);
    void (*close_page)(void* page);
    void (*close_document)(void* document);
} LabelgenPageRenderer;

/* The one symbol the module exports. */
const LabelgenPageRenderer* labelgen_page_renderer(void);
#define LABELGEN_PAGE_RENDERER_SYMBOL "labelgen_page_renderer"

#ifdef __cplusplus
}
#endif

#endif
