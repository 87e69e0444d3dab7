// A proof's pages as PNG pictures, rendered by poppler: for a layout author who looks at
// pictures rather than a PDF viewer, or a review tool that shows them. Part of the command line
// only, so that the engine and the window do not carry a PDF renderer.
#pragma once

#include <string>
#include <vector>

namespace labelgen {

// Dots per inch a page may be rendered at.
inline constexpr int MIN_PNG_DPI = 10;
inline constexpr int MAX_PNG_DPI = 1200;

// The most pixels (width x height) one rendered page may have.
inline constexpr long long MAX_PNG_PIXELS = 100'000'000;

// Renders every page of `pdf_path` at `dpi` (MIN_PNG_DPI..MAX_PNG_DPI) to `dir`/`stem`-<n>.png,
// n counting pages from 1 with as many digits as the page count has (as pdftoppm names them).
// Creates `dir` when it is missing. Every picture is written under a temporary name and all are
// renamed once the last is written: a failure leaves none of them, and no picture of an earlier
// run is replaced by half of this one. Returns the paths written, in page order. Throws Error
// naming the PDF, the page or the picture that failed.
// Makes `dir` ready for render_pages_png before the proof is built, so that a folder that cannot
// be made fails the run before any file is written. Throws Error naming `dir`.
void prepare_png_folder(const std::string& dir);

std::vector<std::string> render_pages_png(const std::string& pdf_path, const std::string& dir,
                                          const std::string& stem, int dpi);

}  // namespace labelgen
