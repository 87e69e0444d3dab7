// A proof's pages as PNG pictures, rendered by poppler: for a layout author who looks at
// pictures rather than a PDF viewer, or a review tool that shows them. Part of the command line
// only, so that the engine and the window do not carry a PDF renderer.
#pragma once

#include <optional>
#include <string>

#include "build.hpp"

namespace labelgen {

// Dots per inch a page may be rendered at.
inline constexpr int MIN_PNG_DPI = 10;
inline constexpr int MAX_PNG_DPI = 1200;

// The most pixels (width x height) one rendered page may have.
inline constexpr long long MAX_PNG_PIXELS = 100'000'000;

// Writes the proof of build_proof for `run` to `output_pdf` and renders every page of it at `dpi`
// (MIN_PNG_DPI..MAX_PNG_DPI) to `dir`/<the proof's stem>-<n>.png, n counting pages from 1 with
// as many digits as the page count has (as pdftoppm names them); `dir` is made when missing.
// What can be known before the proof is written is checked first: the pixels a page takes at
// `dpi`, that pictures can be made in `dir`, that their names fit. The pictures are written
// into one hidden temporary folder in `dir`, registered for removal on a fatal signal (and by
// the next run, should this one be killed outright), and move into place just before the proof
// takes its name. A failure leaves nothing of the run: no proof, no picture, no folder it made.
// Throws Error naming the picture, folder or page at fault and the system's reason. `jobs`: as
// build_proof's.
void write_proof_with_pictures(const Run& run, const std::string& output_pdf,
                               RunListener* listener, const std::string& dir, int dpi,
                               int jobs = 1);

}  // namespace labelgen
