// The pre-flight check of value templates: what a QR code's or barcode's template prints that
// its author wrote meaning something else.
#include <string>
#include <string_view>

#include "check_detail.hpp"

namespace labelgen::check_detail {

namespace {

// A template trap: what the template writes, and what it prints instead.
struct Trap {
    std::string code;  // "{{code}}", "${code}"
    std::string message;
};

// The traps of `tmpl`, at most one of each kind, as the build's template reader meets them.
// `dollar`: look for "${key}" too (a barcode's value keeps only its digits: a '$' never prints).
std::vector<Trap> traps_of(std::string_view tmpl, bool look_for_dollar) {
    std::vector<Trap> out;
    bool doubled = false, dollar = !look_for_dollar;
    for (std::size_t i = 0; i < tmpl.size();) {
        if (tmpl.compare(i, 2, "{{") == 0) {
            // "{{" and "}}" print a brace each: "{{code}}" prints "{code}".
            const std::size_t close = tmpl.find("}}", i + 2);
            const std::string_view inner =
                close == std::string_view::npos ? std::string_view()
                                                : tmpl.substr(i + 2, close - i - 2);
            if (!doubled && !inner.empty() && inner.find_first_of("{}") == std::string_view::npos) {
                doubled = true;
                const std::string key(inner.substr(0, inner.find(':')));
                out.push_back({"{{" + std::string(inner) + "}}",
                               "prints the text {" + std::string(inner) +
                                   "}, braces and all: in a template a doubled brace stands for "
                                   "one brace; write {" + std::string(inner) +
                                   "} for the record's value of '" + key + "'"});
            }
            i = close == std::string_view::npos ? i + 2 : close + 2;
            continue;
        }
        if (tmpl[i] != '{') {
            ++i;
            continue;
        }
        const std::size_t close = tmpl.find('}', i + 1);
        if (close == std::string_view::npos) break;  // the build names that one
        const std::string_view field = tmpl.substr(i + 1, close - i - 1);
        if (!dollar && i > 0 && tmpl[i - 1] == '$' && !field.empty()) {
            dollar = true;
            const std::string key(field.substr(0, field.find(':')));
            out.push_back({"${" + std::string(field) + "}",
                           "prints a '$' and then the value of '" + key +
                               "': a key is written {" + std::string(field) +
                               "} alone; drop the '$' unless it is meant to print"});
        }
        i = close + 1;
    }
    return out;
}

}  // namespace

void check_templates(const Layout& layout, const std::string& layout_path, const Emit& emit) {
    const auto check = [&](ElementKind kind, std::size_t index, const Text& tmpl) {
        if (!tmpl.is_text || tmpl.value.empty()) return;
        for (const Trap& trap : traps_of(tmpl.value, kind == ElementKind::QR)) {
            Finding f;
            f.severity = Severity::Warning;
            f.code = "template";
            f.file = layout_path;
            f.element = kind;
            f.index = index;
            f.name = element_name(layout, kind, index);
            f.message = "value template \"" + tmpl.value + "\": " + trap.code + " " + trap.message;
            emit(f);
        }
    };
    for (std::size_t i = 0; i < layout.qrs.size(); ++i) {
        check(ElementKind::QR, i, layout.qrs[i].value_template);
    }
    for (std::size_t i = 0; i < layout.barcodes.size(); ++i) {
        check(ElementKind::Barcode, i, layout.barcodes[i].value_template);
    }
}

}  // namespace labelgen::check_detail
