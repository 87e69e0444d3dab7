// The pre-flight check beyond one record: the shape of the input as the record loop read it,
// the keys a layout could have meant, and one line for each cause however many records it
// touches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "check_detail.hpp"
#include "input.hpp"

namespace labelgen::check_detail {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Column names listed at most when no key is close to a wrong one.
constexpr std::size_t MAX_LISTED_KEYS = 10;
// Separators a table could have instead of the one it was read with, as the report names them.
struct Separator {
    char ch;
    const char* name;
    const char* option;
};
constexpr Separator SEPARATORS[] = {
    {';', "';'", "--delimiter ';'"},
    {'\t', "a tab", "--delimiter $'\\t'"},
    {'|', "'|'", "--delimiter '|'"},
    {',', "','", "--delimiter ','"},
};

// The name with its accents composed (Unicode NFC), so that "c" followed by a combining cedilla,
// as some programs save names, is the same name as "ç". A name ICU cannot normalize stays as it is.
std::string composed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    const icu::UnicodeString u = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))),
        status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::vector<char32_t> folded_code_points(std::string_view name) {
    const std::string whole = composed(name);
    std::string_view s = whole;
    if (s.starts_with(BOM)) s.remove_prefix(BOM.size());
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
        out.push_back(cp);
    }
    return out;
}

// Edits (insert, delete, replace one code point) from `a` to `b`.
std::size_t edit_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string quoted_list(const std::vector<std::string>& names, const char* last_joint) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last_joint : ", ";
        out += shown_key(names[i]);
    }
    return out;
}

// What tells `key` from `near` when the two print alike, as a sentence: blanks at an end, or a
// no-break space (U+00A0) for a blank; empty otherwise. `table`: `near` is a column, else a VAR
// key.
std::string invisible_difference(std::string_view key, std::string_view near, bool table) {
    constexpr std::string_view NBSP = "\xC2\xA0";
    const auto spaced = [&](std::string_view s) {
        std::string out(s);
        for (std::size_t at; (at = out.find(NBSP)) != std::string::npos;) out.replace(at, 2, " ");
        return out;
    };
    // Where `longer` has blanks that `shorter` lacks, if that is all they differ in.
    const auto blanks = [](std::string_view longer, std::string_view shorter) -> const char* {
        if (longer.size() <= shorter.size()) return nullptr;
        const std::size_t at = longer.find(shorter);
        if (at == std::string_view::npos ||
            longer.substr(0, at).find_first_not_of(' ') != std::string_view::npos ||
            longer.substr(at + shorter.size()).find_first_not_of(' ') != std::string_view::npos) {
            return nullptr;
        }
        if (at == 0) return "ends with";
        return at + shorter.size() == longer.size() ? "starts with" : "starts and ends with";
    };
    const std::string whose = table ? " The column's name " : " The key ";
    const std::string k = spaced(key);
    const std::string n = spaced(near);
    const bool nbsp_in_key = key.find(NBSP) != std::string_view::npos;
    const bool nbsp_in_near = near.find(NBSP) != std::string_view::npos;
    const char* blank = "a blank";
    const char* no_break = "a no-break space (\\u00A0)";
    if (n == k && nbsp_in_near != nbsp_in_key) {
        if (nbsp_in_near) return whose + "holds " + no_break + " where the layout has a blank";
        return std::string(" The name in the layout holds ") + no_break + " where " +
               (table ? "the column's name" : "the key") + " has a blank";
    }
    if (const char* where = blanks(n, k)) {
        return whose + where + " " + (nbsp_in_near ? no_break : blank);
    }
    if (const char* where = blanks(k, n)) {
        return std::string(" The name in the layout ") + where + " " +
               (nbsp_in_key ? no_break : blank);
    }
    return "";
}

}  // namespace

std::string shown_key(std::string_view name) {
    std::string out = "'";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(name, i);
        if (cp == 0xFEFF) {
            out += "\\uFEFF";
        } else if (cp == 0xA0) {
            out += "\\u00A0";  // a no-break space looks like a blank
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
            out += hex;
        } else {
            out += name.substr(start, i - start);
        }
    }
    return out + "'";
}

std::vector<std::string> closest_keys(std::string_view key, const std::vector<std::string>& keys) {
    const std::vector<char32_t> wanted = folded_code_points(key);
    // A name counts as close when a third of it (at least one character) needs editing.
    const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 3);
    std::vector<std::pair<std::size_t, std::size_t>> near;  // distance, position in keys
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) continue;
        const std::size_t d = edit_distance(wanted, folded_code_points(keys[i]));
        if (d <= limit) near.emplace_back(d, i);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k) out.push_back(keys[near[k].second]);
    return out;
}

std::string not_a_key(std::string_view key, const InputShape& shape) {
    return shown_key(key) + (shape.table() ? " is not a column" : " is not a VAR key");
}

std::string unknown_key_message(std::string_view key, const InputShape& shape) {
    return not_a_key(key, shape) + key_suggestion(key, shape);
}

std::string key_suggestion(std::string_view key, const InputShape& shape) {
    const std::vector<std::string> near = closest_keys(key, shape.keys());
    // A name behind the byte-order mark is offered as the layout would write it, and the file
    // is what to mend: a name with the mark in it would only ever match that one file.
    const auto behind_mark = std::find_if(near.begin(), near.end(), [](const std::string& n) {
        return n.starts_with(BOM);
    });
    if (behind_mark != near.end()) {
        const std::string name = behind_mark->substr(BOM.size());
        const std::string save = "save the file as UTF-8 without a byte-order mark";
        if (name == key) {
            return "; the first column is " + shown_key(name) +
                   " behind the byte-order mark the file starts with: " + save;
        }
        std::vector<std::string> shown = near;
        shown[static_cast<std::size_t>(behind_mark - near.begin())] = name;
        return "; did you mean " + quoted_list(shown, " or ") + "? The first column's name " +
               shown_key(name) + " is behind the byte-order mark the file starts with: " + save;
    }
    if (!near.empty()) {
        std::string message = "; did you mean " + quoted_list(near, " or ") + "?";
        message += invisible_difference(key, near.front(), shape.table());
        // Shown side by side, the two names look alike: say what differs.
        if (composed(near.front()) == composed(key)) {
            message += " It differs only in how its accents are stored (a letter and a combining "
                       "accent, or one character): write the name in the layout as the input has "
                       "it, or save both in Unicode NFC";
        }
        return message;
    }
    if (!shape.table()) return " (the VAR keys are VAR1 to VAR10, VAR15, VAR17 and VAR18)";
    const std::vector<std::string>& columns = shape.columns();
    if (columns.empty()) return "";
    std::string message;
    std::vector<std::string> listed(columns.begin(),
                                    columns.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          columns.size(), MAX_LISTED_KEYS)));
    message += " (the columns are " + quoted_list(listed, " and ");
    if (columns.size() > listed.size()) {
        message += " and " + std::to_string(columns.size() - listed.size()) + " more";
    }
    return message + ")";
}

// ---------------------------------------------------------------------------------------------
// The input's shape

std::vector<std::string> InputShape::keys() const {
    std::vector<std::string> out;
    if (table()) {
        for (const std::string& c : columns_) {
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
    }
    for (std::string_view v : VAR_KEYS) {
        if (std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
    }
    return out;
}

void InputShape::report(std::size_t line, std::string code, std::string message) {
    Finding f;
    f.severity = Severity::Warning;
    f.code = std::move(code);
    f.file = input_;
    f.line = line;
    f.message = std::move(message);
    emit_(f);
}

void InputShape::first_line(std::string_view text) {
    foreign_marks(text, 1);
    if (!text.starts_with(BOM)) return;
    const bool header_first = table() && !layout_.has_leading_varline;
    if (header_first) {
        // The header row begins here: the first column's name is told with the header.
        bom_in_header_ = true;
        return;
    }
    report(1, "byte_order_mark",
           "the input starts with a byte-order mark (U+FEFF): it is the first of the 20 "
           "characters of VAR1 on this line, so VAR1 starts with it and VAR2 moves by one "
           "character; save the file as UTF-8 without a byte-order mark");
}

void InputShape::header(const std::vector<std::string>& columns, std::size_t line) {
    columns_ = columns;
    header_line_ = line;
    if (bom_in_header_ && !columns.empty() && columns.front().starts_with(BOM)) {
        report(line, "byte_order_mark",
               "the input starts with a byte-order mark (U+FEFF), so the first column is named " +
                   shown_key(columns.front()) + ", not " +
                   shown_key(std::string_view(columns.front()).substr(BOM.size())) +
                   "; save the file as UTF-8 without a byte-order mark");
    }
    duplicate_columns();
    if (columns.size() != 1) return;
    const std::string& only = columns.front();
    const Separator* best = nullptr;
    std::size_t best_count = 0;
    for (const Separator& sep : SEPARATORS) {
        if (delimiter_.size() == 1 && delimiter_[0] == sep.ch) continue;
        const auto n = static_cast<std::size_t>(std::count(only.begin(), only.end(), sep.ch));
        if (n > best_count) {
            best = &sep;
            best_count = n;
        }
    }
    if (best != nullptr) {
        header_misread_ = true;
        report(line, "delimiter",
               "the header is one column, " + shown_key(only) + ", which holds " + best->name +
                   ": the file looks split by " + best->name + ", not by " +
                   shown_key(delimiter_) + " (" + best->option + ")");
    } else {
        single_column_line_ = line;  // told at the end if the layout wants other keys
    }
}

void InputShape::record_line(std::string_view text, std::size_t line) {
    ++lines_;
    measure_line(text, line);
    foreign_marks(text, line);
    if (text.find(',') != std::string_view::npos) ++lines_with_comma_;
    for (std::size_t i = 0; i < 3; ++i) {
        if (text.find(SEPARATORS[i].ch) != std::string_view::npos) ++lines_with_[i];
    }
}

void InputShape::finish(std::size_t records, bool keys_missing) {
    flush_rows();
    finish_lines();
    // A fixed-format record line pads its first 20 characters with blanks; a column name
    // seldom holds two in a row, or runs that long.
    const std::string& only = columns_.empty() ? std::string() : columns_.front();
    const bool looks_like_a_record = only.find("  ") != std::string::npos ||
                                     code_point_count(only) > 2 * 20;
    if (single_column_line_ != 0 && (keys_missing || looks_like_a_record)) {
        report(single_column_line_, "input_shape",
               "the table has a single column, " + shown_key(only) +
                   (keys_missing ? ", and the layout names keys it lacks"
                                 : ", which looks like a record line, not a column name") +
                   ": \"has_header\" is true, so the file is read as a table whose first row "
                   "names the columns (and is not printed); a file of fixed-format record lines "
                   "needs \"has_header\": false");
    } else if (columns_.size() > 1 && (keys_missing || reads_var_keys()) &&
               only.find("  ") != std::string::npos) {
        // Record lines with commas split into many columns; the first still shows the padding.
        // A layout of VAR keys alone misses none (each row is cut as a record line), but loses
        // the first line's label.
        report(header_line_, "input_shape",
               "the header's first column, " + shown_key(only) +
                   ", looks like a record line, not a column name: \"has_header\" is true, so "
                   "the file is read as a table whose first row names the columns (and is not "
                   "printed); a file of fixed-format record lines needs \"has_header\": false");
    }
    if (table() || records == 0 || lines_ == 0 || lines_with_comma_ > 0) return;
    no_commas_ = true;
    std::string message =
        (lines_ == 1 ? std::string("the record line holds no comma")
                     : "none of the " + std::to_string(lines_) + " record lines holds a comma") +
        ", so VAR3 to VAR18 are empty on every label";
    const Separator* table_separator = nullptr;
    for (std::size_t i = 0; i < 3; ++i) {
        if (lines_with_[i] == lines_) {
            table_separator = &SEPARATORS[i];
            break;
        }
    }
    if (table_separator != nullptr) {
        message += ": the lines look like a table split by " + std::string(table_separator->name) +
                   ", which needs \"has_header\": true and " + table_separator->option;
    } else {
        message += ": the layout reads fixed-format lines (\"has_header\" is false), whose "
                   "fields are separated by commas";
    }
    report(0, "input_shape", std::move(message));
}

// ---------------------------------------------------------------------------------------------
// One line per cause

void CauseGatherer::add(const Finding& f) {
    std::string key;
    key += f.severity == Severity::Error ? 'e' : 'w';
    key += f.code;
    key += '\0';
    key += std::to_string(static_cast<int>(f.element)) + ":" + std::to_string(f.index);
    key += '\0';
    key += f.message;
    const auto [it, fresh] = index_.emplace(std::move(key), causes_.size());
    if (fresh) {
        causes_.push_back({f, true});
        return;
    }
    Cause& cause = causes_[it->second];
    Finding& first = cause.finding;
    first.records += f.records;
    for (std::size_t line : f.lines) {
        if (first.lines.size() < MAX_LISTED_LINES) first.lines.push_back(line);
    }
    if (first.value != f.value) cause.same_value = false;
}

void CauseGatherer::flush(const Emit& emit) {
    for (Cause& cause : causes_) {
        if (!cause.same_value) cause.finding.value.reset();
        emit(cause.finding);
    }
    causes_.clear();
    index_.clear();
}

}  // namespace labelgen::check_detail
