// The names of layout elements, from the table of their kinds and the layout.
#include "element_kinds.hpp"

#include "layout.hpp"

namespace labelgen {

// Names an element by its list and position: Barcode with index 0 gives "barcodes[0]".
std::string element_entry(ElementKind kind, std::size_t index) {
    const ElementKindNames& names = names_of(kind);
    // A kind without a list ignores `index`; None, whose words are all empty, gives empty text.
    if (names.list.empty()) return std::string(names.what);
    return std::string(names.list) + "[" + std::to_string(index) + "]";
}

std::string element_place(ElementKind kind, std::size_t index) {
    const ElementKindNames& names = names_of(kind);
    // Returns early because element_entry falls back to the same word, which would give
    // "background background".
    if (names.list.empty()) return std::string(names.what);
    return std::string(names.what) + " " + element_entry(kind, index);
}

// `index` is not checked here: except for Background and None, it must lie within the kind's list
// in `layout`.
std::string element_name(const Layout& layout, ElementKind kind, std::size_t index) {
    // The template wins when both are written, the order `name_keys` gives for these kinds.
    auto key_or_template = [](const Text& value_template, const Text& field) {
        return value_template.value.empty() ? field.value : value_template.value;
    };
    switch (kind) {
        case ElementKind::Background: return layout.page.background_image.value;
        case ElementKind::Field: return layout.fields[index].name.value;
        case ElementKind::QR:
            return key_or_template(layout.qrs[index].value_template, layout.qrs[index].field);
        case ElementKind::Barcode:
            return key_or_template(layout.barcodes[index].value_template,
                                   layout.barcodes[index].field);
        case ElementKind::Picture: return layout.images[index].file.value;
        // There is no default label, so a kind without a case here also ends up with the empty
        // name.
        case ElementKind::None: break;
    }
    return {};
}

}  // namespace labelgen
