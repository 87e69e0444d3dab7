// The kinds of layout element, and the words that every message, report and proof names them
// by: one row for each kind, so that a new kind is named alike everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace labelgen {

struct Layout;

// The layout element being drawn: the page background, or one of fields, qrs, barcodes, images.
enum class ElementKind { None, Background, Field, QR, Barcode, Picture };

struct ElementKindNames {
    ElementKind kind;
    std::string_view what;    // what it is, to a reader ("text field")
    std::string_view list;    // its list in the layout file ("fields"); empty for the background
    std::string_view single;  // the key that holds one such element alone ("qr"), if any
    std::string_view json;    // its kind in the check's JSON report ("field")
    // The keys of its entry in the layout file that name it: the first that is not empty.
    std::array<std::string_view, 2> name_keys;
};

// In the order of ElementKind.
inline constexpr std::array<ElementKindNames, 6> ELEMENT_KINDS = {{
    {ElementKind::None, "", "", "", "", {}},
    {ElementKind::Background, "background", "", "", "background", {}},
    {ElementKind::Field, "text field", "fields", "", "field", {"name", ""}},
    {ElementKind::QR, "QR code", "qrs", "qr", "qr", {"value_template", "field"}},
    {ElementKind::Barcode, "barcode", "barcodes", "barcode", "barcode",
     {"value_template", "field"}},
    {ElementKind::Picture, "picture", "images", "", "picture", {"file", ""}},
}};

constexpr const ElementKindNames& names_of(ElementKind kind) {
    return ELEMENT_KINDS[static_cast<std::size_t>(kind)];
}

static_assert([] {
    for (std::size_t i = 0; i < ELEMENT_KINDS.size(); ++i) {
        if (static_cast<std::size_t>(ELEMENT_KINDS[i].kind) != i) return false;
    }
    return true;
}(), "ELEMENT_KINDS is in the order of ElementKind");

// The element as the layout file places it: "fields[2]"; the background, which has no list, as
// "background".
std::string element_entry(ElementKind kind, std::size_t index);

// The element as messages name it: "text field fields[2]"; the background as "background".
std::string element_place(ElementKind kind, std::size_t index);

// What the layout calls an element: a record key, a template or a file.
std::string element_name(const Layout& layout, ElementKind kind, std::size_t index);

}  // namespace labelgen
