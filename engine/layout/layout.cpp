// The layout loader: reads layout.json into the plain layout records, strict inside each element
// object and lenient at the top level.
#include "layout.hpp"
#include "pdf/embedded_font.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "element_kinds.hpp"
#include "errors.hpp"
#include "symbology.hpp"

namespace labelgen {

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Values

// The truth of a layout value: false, null, zero, empty text, an empty list or object are false.
bool as_flag(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::number_integer: return v.get<json::number_integer_t>() != 0;
        case json::value_t::number_unsigned: return v.get<json::number_unsigned_t>() != 0;
        case json::value_t::number_float: return v.get<json::number_float_t>() != 0.0;
        case json::value_t::string: return !v.get_ref<const json::string_t&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary: return !v.empty();
        default: return false;  // null, discarded
    }
}

// Whether lists and objects inside `v` nest at most `limit` levels deep. Walks without recursion,
// so that a hostile file cannot exhaust the stack here.
bool nests_within(const json& v, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> todo{{&v, 1}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > limit) return false;
        for (const json& child : *node) {
            if (child.is_structured()) todo.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

// The JSON spelling of a value, as error messages and non-text Text values show it. The library's
// dump recurses once per nesting level and overflows the stack on a deeply nested value, so such
// values are only sketched.
std::string spelling(const json& v) {
    if (v.is_structured() && !nests_within(v, 64)) return v.is_array() ? "[...]" : "{...}";
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Text text_from_json(const json& v) {
    if (v.is_string()) return Text{v.get<std::string>(), true, false};
    if (v.is_null()) return Text{"", true, true};
    return Text{spelling(v), false, false};
}

// ---------------------------------------------------------------------------------------------
// Element records

// The largest magnitude a number key may hold, in its unit; 0: no bound. A `positive` key must
// also be above 0.
struct Bound {
    double limit = 0.0;
    const char* unit = "";
    bool positive = false;
};
// Lengths reach far beyond any label (the largest PDF page side is MAX_PAGE_SIDE_MM), yet the
// coordinates summed from several of them stay well within the numbers a PDF can hold (about
// 2.1e9 pt). A font size beyond the page is of no use either, and one of 0 or below draws nothing
// or the text turned upside down (the PDF scales the glyphs by it), never what was meant. The
// page's own sides are checked with the page size.
constexpr Bound LENGTH{1e6, "mm"};
constexpr Bound FONT_SIZE{1e4, "pt", true};
// Label printers print at 152 to 600 dots per inch, office printers up to a few thousand; a
// resolution of 0 or below has no dots to put a code on.
constexpr Bound PRINTER_DPI{1e4, "dpi", true};

// One key of a layout record and the member that receives its value.
template <class C>
struct KeySpec {
    std::string_view key;
    std::variant<Number C::*, Text C::*, bool C::*> member;
    bool required = false;
    Bound bound = {};  // for a number written there; any other value is judged where it is used
};

void assign(Number& to, const json& v) { to = Number::from_json(v); }
void assign(Text& to, const json& v) { to = text_from_json(v); }
void assign(bool& to, const json& v) { to = as_flag(v); }

// The message names the element its own way; the place carries it as data.
[[noreturn]] void element_error(const std::string& where, const std::string& message) {
    throw Error(ErrorPlace{"", 0, where}, message, message);
}

// Builds one record from a JSON object; `type` and `where` ("FieldConfig", "fields[2]") name it in
// errors. A key that does not belong is reported before a missing one, as a misspelling explains
// both at once.
template <class C, std::size_t N>
C build_record(const json& obj, std::string_view type, const std::string& where,
               const std::array<KeySpec<C>, N>& keys) {
    if (!obj.is_object()) {
        element_error(where, std::string(type) + ": " + where + " must be an object, got " +
                                 obj.type_name());
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const KeySpec<C>& spec : keys) known = known || spec.key == it.key();
        if (!known) {
            element_error(where,
                          std::string(type) + ": unknown key '" + echoed(it.key()) + "' (" +
                              where + ")");
        }
    }
    C record;
    for (const KeySpec<C>& spec : keys) {
        const auto found = obj.find(spec.key);
        if (found == obj.end()) {
            if (spec.required) {
                element_error(where, std::string(type) + ": missing required key '" +
                                         std::string(spec.key) + "' (" + where + ")");
            }
            continue;
        }
        std::visit([&](auto member) { assign(record.*member, *found); }, spec.member);
        if (spec.bound.limit > 0.0 && found->is_number()) {
            const double number = found->template get<double>();
            if (std::fabs(number) <= spec.bound.limit && (!spec.bound.positive || number > 0.0)) {
                continue;
            }
            char written[32];
            const std::string_view shown(written,
                                         std::to_chars(written, written + sizeof written, number).ptr);
            const std::string limit = std::to_string(static_cast<long long>(spec.bound.limit));
            const std::string range =
                spec.bound.positive ? "above 0 up to " + limit : "from -" + limit + " to " + limit;
            element_error(where, std::string(type) + " '" + std::string(spec.key) +
                                     "' must be a number " + range + " " + spec.bound.unit +
                                     ", got " + std::string(shown) + " (" + where + ")");
        }
    }
    return record;
}

constexpr auto PAGE_KEYS = std::to_array<KeySpec<PageConfig>>({
    {"width_mm", &PageConfig::width_mm},
    {"height_mm", &PageConfig::height_mm},
    {"orientation", &PageConfig::orientation},
    {"margin_mm", &PageConfig::margin_mm, false, LENGTH},
    {"background_image", &PageConfig::background_image},
    {"printer_dpi", &PageConfig::printer_dpi, false, PRINTER_DPI},
});

// A sheet counts its labels in whole numbers; far more than any sheet holds is a slip. The
// start is judged against the sheet's own positions where the sheet is sized (sheet.cpp).
constexpr Bound SHEET_COUNT{1000, "labels", true};

constexpr auto SHEET_KEYS = std::to_array<KeySpec<SheetConfig>>({
    {"paper", &SheetConfig::paper},
    {"width_mm", &SheetConfig::width_mm, false, LENGTH},
    {"height_mm", &SheetConfig::height_mm, false, LENGTH},
    {"columns", &SheetConfig::columns, false, SHEET_COUNT},
    {"rows", &SheetConfig::rows, false, SHEET_COUNT},
    {"left_mm", &SheetConfig::left_mm, false, LENGTH},
    {"top_mm", &SheetConfig::top_mm, false, LENGTH},
    {"pitch_x_mm", &SheetConfig::pitch_x_mm, false, LENGTH},
    {"pitch_y_mm", &SheetConfig::pitch_y_mm, false, LENGTH},
    {"order", &SheetConfig::order},
    {"start", &SheetConfig::start},
    {"outlines", &SheetConfig::outlines},
});

constexpr auto FIELD_KEYS = std::to_array<KeySpec<FieldConfig>>({
    {"name", &FieldConfig::name, true},
    {"x_mm", &FieldConfig::x_mm, true, LENGTH},
    {"y_mm", &FieldConfig::y_mm, true, LENGTH},
    {"font_size", &FieldConfig::font_size, false, FONT_SIZE},
    {"bold", &FieldConfig::bold},
    {"align", &FieldConfig::align},
    {"max_width_mm", &FieldConfig::max_width_mm, false, LENGTH},
    {"prefix", &FieldConfig::prefix},
    {"suffix", &FieldConfig::suffix},
    {"uppercase", &FieldConfig::uppercase},
    {"font_file", &FieldConfig::font_file},
    {"font_file_bold", &FieldConfig::font_file_bold},
});

constexpr auto QR_KEYS = std::to_array<KeySpec<QRConfig>>({
    {"field", &QRConfig::field},
    {"value_template", &QRConfig::value_template},
    {"x_mm", &QRConfig::x_mm, false, LENGTH},
    {"y_mm", &QRConfig::y_mm, false, LENGTH},
    {"size_mm", &QRConfig::size_mm, false, LENGTH},
    {"error_correction", &QRConfig::error_correction},
    {"border", &QRConfig::border},
});

constexpr auto BARCODE_KEYS = std::to_array<KeySpec<BarcodeConfig>>({
    {"type", &BarcodeConfig::type},
    {"symbology", &BarcodeConfig::symbology},
    {"field", &BarcodeConfig::field},
    {"value_template", &BarcodeConfig::value_template},
    {"x_mm", &BarcodeConfig::x_mm, false, LENGTH},
    {"y_mm", &BarcodeConfig::y_mm, false, LENGTH},
    {"width_mm", &BarcodeConfig::width_mm, false, LENGTH},
    {"height_mm", &BarcodeConfig::height_mm, false, LENGTH},
    {"human_readable", &BarcodeConfig::human_readable},
    {"rotate_deg", &BarcodeConfig::rotate_deg},
});

constexpr auto IMAGE_KEYS = std::to_array<KeySpec<ImageConfig>>({
    {"file", &ImageConfig::file, true},
    {"x_mm", &ImageConfig::x_mm, true, LENGTH},
    {"y_mm", &ImageConfig::y_mm, true, LENGTH},
    {"width_mm", &ImageConfig::width_mm, true, LENGTH},
    {"height_mm", &ImageConfig::height_mm, false, LENGTH},
    {"keep_aspect", &ImageConfig::keep_aspect},
    {"anchor", &ImageConfig::anchor},
});

// ---------------------------------------------------------------------------------------------
// Element lists

// One element object of the layout and where it stands, for error messages ("qrs[1]", "qr").
struct Entry {
    const json* value;
    std::string where;
};

// The entries of the list under `key`: none when the key is missing, or holds an empty object or
// empty text; anything else but a list fails.
std::vector<Entry> _list_entries(const json& d, const std::string& key) {
    std::vector<Entry> entries;
    const auto it = d.find(key);
    if (it == d.end()) return entries;
    const json& v = *it;
    if (v.is_array()) {
        entries.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            entries.push_back({&v[i], key + "[" + std::to_string(i) + "]"});
        }
        return entries;
    }
    const bool empty_object_or_text = (v.is_object() || v.is_string()) && !as_flag(v);
    if (!empty_object_or_text) {
        element_error(key, key + " must be a list of objects, got " + std::string(v.type_name()));
    }
    return entries;
}

// The list under `key_list` when that key is present and not null, even an empty one; otherwise
// the object under `key_single` as the only element, or none when it is false as a flag.
std::vector<Entry> _coalesce_list_or_single(const json& d, const std::string& key_list,
                                            const std::string& key_single) {
    const auto list = d.find(key_list);
    if (list != d.end() && !list->is_null()) return _list_entries(d, key_list);
    const auto single = d.find(key_single);
    if (single == d.end() || !as_flag(*single)) return {};
    if (!single->is_object()) {
        element_error(key_single,
                      key_single + " must be an object, got " + std::string(single->type_name()));
    }
    return {Entry{&*single, key_single}};
}

// The entries of `kind`'s list, or its one element written alone where it may be.
std::vector<Entry> entries_of(const json& d, ElementKind kind) {
    const ElementKindNames& names = names_of(kind);
    if (names.single.empty()) return _list_entries(d, std::string(names.list));
    return _coalesce_list_or_single(d, std::string(names.list), std::string(names.single));
}

// ---------------------------------------------------------------------------------------------
// Reading the file

// Builds the document from the parser's events, so that every failure, a number too large for a
// double included, arrives with its byte position. Repeated keys: the last one wins.
class DomBuilder : public nlohmann::json_sax<json> {
public:
    json root;
    std::size_t error_byte = 0;  // 1-based byte of the last character read when parsing failed
    std::string error_what;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const json::exception& ex) override {
        error_byte = position;
        error_what = ex.what();
        return false;
    }

private:
    // Open containers, innermost last. Pointers stay valid: a container receives no new element
    // while one of its children is still open.
    std::vector<json*> open_;
    std::string key_;

    json* place(json v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(json v) {
        place(std::move(v));
        return true;
    }
    bool open(json v) {
        open_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

Error cannot_open(const std::string& path, int err) {
    return Error(ErrorPlace{path},
                 "cannot open layout file (" + std::generic_category().message(err) + ")");
}

// `size`: empty for a stream, which is not read past the limit.
Error too_large(const std::string& path, const std::string& size) {
    return Error(ErrorPlace{path}, "layout file" + (size.empty() ? "" : " of " + size + " bytes") +
                                       " is larger than the limit of " +
                                       std::to_string(MAX_LAYOUT_BYTES) + " bytes");
}

std::string read_whole_file(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw cannot_open(path, errno);
    // A file says its size; a pipe or a device (/dev/zero) is read up to the limit.
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > MAX_LAYOUT_BYTES) {
        throw too_large(path, std::to_string(st.st_size));
    }
    std::string bytes;
    std::array<char, 1 << 16> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
        if (bytes.size() + n > MAX_LAYOUT_BYTES) {
            throw too_large(path, "");
        }
        bytes.append(buf.data(), n);
    }
    if (std::ferror(f.get())) throw cannot_open(path, errno);  // a folder, an I/O error
    return bytes;
}

// The library's message without its exception tag, its own position (we give ours), the parser
// state and the excerpt: "unexpected string literal; expected '}'".
std::string short_reason(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.starts_with("parse error")) {
        const auto end = what.find(": ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.starts_with("syntax error while parsing ")) {
        const auto end = what.find(" - ");
        if (end != std::string_view::npos) what.remove_prefix(end + 3);
    }
    // The "last read" excerpt may run back over earlier tokens or hold the raw bytes of
    // ill-formed UTF-8; the line and column say where.
    if (const auto end = what.find("; last read: "); end != std::string_view::npos) {
        what = what.substr(0, end);
    }
    return std::string(what);
}

// Parses layout text. Non-standard input: a UTF-8 byte-order mark at the start is skipped (editors
// on some systems write one); NaN, Infinity, comments and trailing commas are syntax errors; a
// number beyond the range of a double is an error too; of repeated keys the last one wins.
json parse_layout_text(const std::string& path, std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    DomBuilder builder;
    if (json::sax_parse(text, &builder)) return std::move(builder.root);

    // Line and column of the last character read, as an editor counts them: lines end at LF,
    // columns count characters (UTF-8 lead bytes), not bytes.
    const std::size_t at = std::min(builder.error_byte > 0 ? builder.error_byte - 1 : 0, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < at; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    // The line is carried as data; the message gives it with the column, as editors do.
    const std::string detail = "invalid JSON at line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ": " + short_reason(builder.error_what);
    throw Error(ErrorPlace{path, line}, detail, path + ": " + detail);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Number Number::from_json(const nlohmann::json& v) {
    if (v.is_number()) return Number(v.get<double>());
    if (v.is_boolean()) return Number(v.get<bool>() ? 1.0 : 0.0);
    Number n;
    if (v.is_null()) return n;
    n.null_ = false;
    n.truthy_ = as_flag(v);
    n.written_ = echoed(spelling(v));
    return n;
}

double Number::get(std::string_view what) const {
    if (value_) return *value_;
    throw Error(std::string(what) + " must be a number, got " + written_);
}

Layout layout_from_dict(const nlohmann::json& d, std::string_view base_folder) {
    if (!d.is_object()) {
        throw Error("layout must be a JSON object, got " + std::string(d.type_name()));
    }
    Layout layout;
    if (const auto page = d.find("page"); page != d.end()) {
        layout.page = build_record(*page, "PageConfig", "page", PAGE_KEYS);
    }
    // A sheet is the one element whose absence changes nothing: null or false reads as none.
    if (const auto sheet = d.find("sheet"); sheet != d.end() && !sheet->is_null() &&
                                            !(sheet->is_boolean() && !sheet->get<bool>())) {
        layout.sheet = build_record(*sheet, "SheetConfig", "sheet", SHEET_KEYS);
    }
    // Each font file is read once, however many fields name it.
    std::vector<std::pair<std::string, std::shared_ptr<const pdf::FontFace>>> fonts;
    const auto font_of = [&](const Text& file, const char* key, const std::string& where) {
        std::shared_ptr<const pdf::FontFace> face;
        if (!file.is_text) {
            element_error(where, "FieldConfig '" + std::string(key) + "' must be text, got " +
                                     file.value + " (" + where + ")");
        }
        if (file.value.empty()) return face;
        for (const auto& [path, loaded] : fonts) {
            if (path == file.value) return loaded;
        }
        try {
            face = pdf::FontFace::load(in_base_folder(file.value, base_folder),
                                        "U" + std::to_string(fonts.size() + 1));
        } catch (const std::runtime_error& e) {
            element_error(where, "FieldConfig '" + std::string(key) + "': " + e.what() + " (" +
                                     where + ")");
        }
        fonts.emplace_back(file.value, face);
        return face;
    };
    for (const Entry& e : entries_of(d, ElementKind::Field)) {
        FieldConfig f = build_record(*e.value, "FieldConfig", e.where, FIELD_KEYS);
        f.font = font_of(f.font_file, "font_file", e.where);
        f.font_bold = font_of(f.font_file_bold, "font_file_bold", e.where);
        layout.fields.push_back(std::move(f));
    }
    for (const Entry& e : entries_of(d, ElementKind::QR)) {
        layout.qrs.push_back(build_record(*e.value, "QRConfig", e.where, QR_KEYS));
    }
    for (const Entry& e : entries_of(d, ElementKind::Barcode)) {
        layout.barcodes.push_back(build_record(*e.value, "BarcodeConfig", e.where, BARCODE_KEYS));
        // A symbology the build cannot draw ends the load: drawn as another one, its bars would
        // scan as some other value.
        const Text& symbology = layout.barcodes.back().symbology;
        if (!find_symbology(symbology)) {
            const std::string shown =
                symbology.is_text ? json(symbology.value).dump() : symbology.value;
            element_error(e.where, "BarcodeConfig 'symbology' must be one of " +
                                       symbology_values() + ", got " + shown + " (" + e.where +
                                       ")");
        }
    }
    for (const Entry& e : entries_of(d, ElementKind::Picture)) {
        layout.images.push_back(build_record(*e.value, "ImageConfig", e.where, IMAGE_KEYS));
    }
    // The switches keep their defaults only when missing: a null written there is kept as null.
    if (const auto v = d.find("vars_mode"); v != d.end()) layout.vars_mode = text_from_json(*v);
    if (const auto v = d.find("has_leading_varline"); v != d.end()) {
        layout.has_leading_varline = as_flag(*v);
    }
    if (const auto v = d.find("has_header"); v != d.end()) layout.has_header = as_flag(*v);
    return layout;
}

Layout layout_from_json_text(std::string_view text, const std::string& source,
                             std::string_view base_folder) {
    const json d = parse_layout_text(source, text);
    try {
        return layout_from_dict(d, base_folder);
    } catch (const Error& e) {
        // One level: the message users see names the file, then the record and key at fault.
        throw Error(ErrorPlace{source, 0, e.place().element}, e.what());
    }
}

Layout load_layout_file(const std::string& path, std::string_view base_folder) {
    return layout_from_json_text(read_whole_file(path), path, base_folder);
}

std::string in_base_folder(const std::string& path, std::string_view base_folder) {
    if (base_folder.empty() || path.empty() || path.front() == '/') return path;
    return (std::filesystem::path(base_folder) / path).string();
}

std::vector<std::string_view> layout_keys_of(std::string_view element) {
    const std::string_view list = element.substr(0, element.find('['));
    std::vector<std::string_view> out;
    const auto take = [&](const auto& keys) {
        for (const auto& spec : keys) out.push_back(spec.key);
    };
    const auto of = [&](ElementKind kind) {
        const ElementKindNames& names = names_of(kind);
        return list == names.list || (!names.single.empty() && list == names.single);
    };
    if (list == "page") take(PAGE_KEYS);
    if (of(ElementKind::Field)) take(FIELD_KEYS);
    if (of(ElementKind::QR)) take(QR_KEYS);
    if (of(ElementKind::Barcode)) take(BARCODE_KEYS);
    if (of(ElementKind::Picture)) take(IMAGE_KEYS);
    if (list == "sheet") take(SHEET_KEYS);
    return out;
}

}  // namespace labelgen
