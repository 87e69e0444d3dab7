// The kinds of layout element that drawing tells a run's listener of (run.hpp) and that
// warnings and findings are about.
#pragma once

namespace labelgen {

// The layout element being drawn: the page background, or one of fields, qrs, barcodes, images.
enum class ElementKind { None, Background, Field, QR, Barcode, Picture };

}  // namespace labelgen
