// The pre-flight check's "did you mean" for names outside the input: a layout key the build does
// not know, and a picture whose file the folder holds under another case, or as a drawing the
// build does not read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_detail.hpp"

namespace labelgen::check_detail {

namespace {

namespace fs = std::filesystem;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// The object the layout's errors name `element` ("fields[2]", "page", "qr"); null if none.
const nlohmann::json* layout_object(const nlohmann::json& d, std::string_view element) {
    const std::size_t bracket = element.find('[');
    const auto it = d.find(std::string(element.substr(0, bracket)));
    if (it == d.end()) return nullptr;
    if (bracket == std::string_view::npos) return &*it;
    if (!it->is_array()) return nullptr;
    std::size_t index = 0;
    for (std::size_t i = bracket + 1; i < element.size() && element[i] != ']'; ++i) {
        if (element[i] < '0' || element[i] > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(element[i] - '0');
    }
    return index < it->size() ? &(*it)[index] : nullptr;
}

// Whether the file at `p` is an SVG drawing: by its name, or by its start.
bool is_svg(const fs::path& p) {
    if (lower_ascii(p.extension().string()) == ".svg") return true;
    std::ifstream in(p, std::ios::binary);
    std::string start(256, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return start.find("<svg") != std::string::npos;
}

}  // namespace

std::string layout_key_hint(const std::string& layout_path, const std::string& element,
                            const std::string& message) {
    const std::vector<std::string_view> known = layout_keys_of(element);
    std::error_code ec;
    // A layout from a pipe was read once and is gone.
    if (known.empty() || !fs::is_regular_file(layout_path, ec)) return "";
    std::ifstream in(layout_path, std::ios::binary);
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() > MAX_LAYOUT_BYTES) return "";
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json* obj = d.is_object() ? layout_object(d, element) : nullptr;
    if (obj == nullptr || !obj->is_object()) return "";
    // The build names the first key it does not know, in the object's order of keys.
    for (auto it = obj->begin(); it != obj->end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
        if (message.find("unknown key '" + it.key() + "'") == std::string::npos) return "";
        const std::vector<std::string> near =
            closest_keys(it.key(), std::vector<std::string>(known.begin(), known.end()));
        return near.empty() ? "" : "; did you mean '" + near.front() + "'?";
    }
    return "";
}

void top_level_keys(const std::string& layout_path, const Emit& emit) {
    // The keys the build reads at the top level; any other is left out, as a comment.
    static const std::vector<std::string> KNOWN = [] {
        std::vector<std::string> keys = {"page"};
        for (const ElementKindNames& names : ELEMENT_KINDS) {
            if (!names.list.empty()) keys.emplace_back(names.list);
            if (!names.single.empty()) keys.emplace_back(names.single);
        }
        keys.insert(keys.end(), {"vars_mode", "has_leading_varline", "has_header", "sheet"});
        return keys;
    }();
    std::error_code ec;
    if (!fs::is_regular_file(layout_path, ec)) return;
    std::ifstream in(layout_path, std::ios::binary);
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
    if (!d.is_object()) return;
    for (auto it = d.begin(); it != d.end(); ++it) {
        if (std::find(KNOWN.begin(), KNOWN.end(), it.key()) != KNOWN.end()) continue;
        // A comment is named as its author likes; a name a letter or two from a key is a slip.
        const std::vector<std::string> near = closest_keys(it.key(), KNOWN);
        if (near.empty()) continue;
        Finding f;
        f.severity = Severity::Warning;
        f.code = "layout_key";
        f.file = layout_path;
        f.message = "the top-level key " + nlohmann::json(it.key()).dump() +
                    " is not a layout key, so the build leaves it out as a comment (did you "
                    "mean " + nlohmann::json(near.front()).dump() + "?)";
        emit(f);
    }
}

void picture_name_hints(const Layout& layout, LayoutFindings& found,
                        const std::string& base_folder) {
    const auto look = [&](ElementKind kind, std::size_t index, const std::string& file) {
        if (file.empty()) return;
        // Where the build opens it.
        const fs::path p = base_folder.empty() || file.front() == '/'
                               ? fs::path(file)
                               : fs::path(base_folder) / file;
        std::error_code ec;
        std::string hint;
        if (fs::is_regular_file(p, ec)) {
            if (is_svg(p)) {
                hint = "; an SVG drawing is not read: pictures are PNG, JPEG, GIF, TIFF, WebP or "
                       "BMP files (save the drawing as PNG)";
            }
        } else {
            // Names are matched exactly: a name that differs only in case is another file.
            const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
            const std::string wanted = lower_ascii(p.filename().string());
            for (fs::directory_iterator entry(dir, ec), end; !ec && entry != end;
                 entry.increment(ec)) {
                const std::string name = entry->path().filename().string();
                if (lower_ascii(name) == wanted && name != p.filename().string()) {
                    hint = "; the folder holds '" + name +
                           "', whose name differs only in case: the build opens the name "
                           "exactly as the layout writes it";
                    break;
                }
            }
        }
        if (!hint.empty()) found.picture_hints[{kind, index}] += hint;
    };
    look(ElementKind::Background, 0, layout.page.background_image.value);
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        look(ElementKind::Picture, i, layout.images[i].file.value);
    }
}

}  // namespace labelgen::check_detail
