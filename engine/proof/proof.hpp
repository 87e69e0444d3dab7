// The layout proof: the pages a build makes, each with an overlay of the millimetre grid, every
// element's box and name, the margin, the barcodes' quiet zones and the pre-flight check's
// findings for its record, so that a layout's author sees what each millimetre moved.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build.hpp"
#include "check.hpp"
#include "element_kinds.hpp"
#include "layout.hpp"
#include "placement.hpp"
#include "records.hpp"
#include "run.hpp"

namespace pdf {
class Canvas;
}

namespace labelgen {

class RunListener;

// What the composer did with one element of one record, as the drawing hooks of its listener
// told (run.hpp).
struct DrawnElement {
    ElementKind kind = ElementKind::None;
    std::size_t index = 0;  // within its kind's list in the layout
    bool drawn = false;     // something was drawn for it (a QR code or barcode may be skipped)
    bool failed = false;    // it failed and was left out; the check's findings say why
    std::string shown;      // a text field's WinAnsi bytes as drawn, after any cut
    bool placed = false;    // the drawing told where (a text field's line, a picture's rectangle)
    double text_x = 0.0;    // a text field's start and width as drawn
    double text_width = 0.0;
    PlacedRect picture;     // a picture's rectangle as drawn
    int qr_modules = 0;     // a QR code's symbol width and quiet zone, in modules
    int qr_border = 0;
    // A barcode of a symbology other than EAN-13: where its symbol went and the text under it.
    bool symbol = false;
    BarcodePlacement symbol_placed;
    std::string symbol_text;
};

// One record's elements in the order they were drawn.
using RecordDrawing = std::vector<DrawnElement>;

// The size of the overlay's names and findings, in points.
inline constexpr double PROOF_TEXT_PT = 3.5;
// The resolution of proof pictures unless one is asked for: the least, in tens of dots per
// inch, at which a name is 10 pixels high (3.5 pt at 210 dpi are 10.2 pixels), whatever the
// label's size.
inline constexpr int PROOF_PNG_DPI = 210;
static_assert(PROOF_TEXT_PT * PROOF_PNG_DPI / 72.0 >= 10.0 &&
              PROOF_TEXT_PT * (PROOF_PNG_DPI - 10) / 72.0 < 10.0);

// A proof's page: the build's page of the label at its lower-left corner and, when some page
// has findings, a band above it as wide as the page for them; the page is then at least 90 mm
// wide, so that a narrow label's findings need not break every few words.
struct ProofPageSize {
    PageSizePt label;
    double width_pt = 0.0;
    double height_pt = 0.0;
};

// The proof page for `label` whose band holds `band_lines` lines of findings (0: no band),
// as high as the largest page PDF readers show at most.
ProofPageSize proof_page_size(const PageSizePt& label, std::size_t band_lines);
// The lines that `findings`, each whole, take in the band of a page `width_pt` wide.
std::size_t proof_band_lines(const std::vector<Finding>& findings, double width_pt);

// Draws the proof overlay of one page on top of what `c` holds, as one group of operators
// (q ... Q) that leaves the graphics state as it found it: the grid over the label, then for
// each element of `drawing` its box, then the elements' names, each where it covers no other
// name and no code, then in the band above the label `findings` (the check's findings for
// this record), numbered. Nothing of it crosses a QR code or a barcode but their own outlines,
// which keep off their modules and bars. An element whose position cannot be worked out (a
// length that is not a number) is shown by its findings alone.
// `grid`: the grid of draw_proof_grid for the same layout and page, drawn once for every page
// (none: drawn here).
void draw_proof_overlay(pdf::Canvas& c, const Layout& layout, const ProofPageSize& page,
                        const RecordDrawing& drawing, const std::vector<Finding>& findings,
                        const pdf::Canvas* grid = nullptr);

// The grid of draw_proof_overlay, on a canvas of its own: the same on every page.
pdf::Canvas draw_proof_grid(const Layout& layout, const ProofPageSize& page);

// Where a proof of `output` goes: the build's timestamped name of `output` with "_proof" before
// the stamp (out/labels.pdf gives out/labels_proof_DDMMYYHHMM.pdf).
std::string proof_output_name(const std::string& output);
std::string proof_output_name(const std::string& output, const struct tm& local_time);

// What is made of a proof beside it (the command line's pictures of its pages), so that it
// fails the proof, or lands, with it: `before_writing` is told the page size once the layout
// is read, before the proof's file is made; `before_placing` is given a path that reads the
// complete proof before it takes its name. What either throws ends the proof, which then leaves
// no file.
struct ProofCompanions {
    std::function<void(const PageSizePt& page)> before_writing;
    std::function<void(const std::string& complete_pdf)> before_placing;
};

// Writes a proof to `output_pdf`: the pages build_pdf would write for the same arguments, each
// with the overlay of draw_proof_overlay and the pre-flight check's findings for its record;
// a layout with a sheet labels a page each all the same, followed by a map of each sheet the
// labels fill, at the paper's size, with every position numbered.
// The input is read once, by the check, so that a pipe or a FIFO gives the same proof as a file.
// An element that fails with bad input is left out of its page and shown by its finding, so the
// author sees every problem at once; an input or layout that cannot be read fails as a build.
// `listener` (none: null) is told the progress after every proof page and each page's warnings
// (a picture that cannot be read), as a build's is. `jobs`: the worker threads of the check
// (as CheckOptions::jobs) and then of the pages (as a build's), 0 or less: default_jobs(); 1:
// all on the calling thread; the proof is the same file for any number.
void build_proof(const Run& run, const std::string& output_pdf, RunListener* listener = nullptr,
                 const ProofCompanions& companions = {}, int jobs = 1);

namespace proof_detail {

// `name` (WinAnsi) shortened in the middle to fit `max_pt` at `size_pt` (points): the head up
// to "//" and the tail from the last '/' tell one template from another ("https://…/{VAR1}");
// without them the tail stays, where a template's keys usually are. `glyphs_measured`, when
// given, is increased by the number of glyph widths looked up: the work done.
std::string elide_middle(std::string_view name, double max_pt, double size_pt,
                         std::size_t* glyphs_measured = nullptr);

// `text` (WinAnsi) broken into lines that fit `first_pt` (the first) and `rest_pt` (the others)
// at `size_pt`, in points: after the last space that fits, or inside a word longer than a line
// (one character at least). The spaces at a break are dropped. Each character is measured
// once for each line it is tried on, so that the work follows the text's length.
std::vector<std::string> wrap(std::string_view text, double first_pt, double rest_pt,
                              double size_pt);

}  // namespace proof_detail

}  // namespace labelgen
