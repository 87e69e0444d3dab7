// The pre-flight check beyond one record: the shape of the input as the record loop read it,
// the keys a layout could have meant, and one line for each cause however many records it
// touches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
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
    // ASCII is composed as it stands.
    const auto ascii = [](char ch) { return static_cast<unsigned char>(ch) < 0x80; };
    if (std::all_of(s.begin(), s.end(), ascii)) {
        return std::string(s);
    }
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

}  // namespace

std::u32string folded_name(std::string_view name) {
    const std::string whole = composed(name);
    std::string_view s = whole;
    if (s.starts_with(BOM)) s.remove_prefix(BOM.size());
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
        out.push_back(cp);
    }
    return out;
}

std::size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b,
                                  std::size_t limit, DistanceWork& work) {
    const std::size_t over = limit + 1;
    // Every edit changes the length by one at most.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return over;
    // What both start or end with costs nothing.
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    if (a.size() < b.size()) std::swap(a, b);  // the rows along the longer, the band along b
    if (b.empty()) return a.size() <= limit ? a.size() : over;
    // row[j]: the edits from the first i code points of a to the first j of b, counted up to
    // `over`. A count within the limit lies within `limit` of the diagonal, so only those cells
    // are worked out; those beyond the band read as `over`.
    std::vector<std::size_t>& row = work.row;
    row.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = std::min(j, over);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t lo = i > limit ? i - limit : 1;
        const std::size_t hi = std::min(b.size(), i + limit);
        if (work.cap - work.spent < hi + 1 - lo) {
            work.exhausted = true;
            return over;
        }
        work.spent += hi + 1 - lo;
        std::size_t diagonal = row[lo - 1];
        std::size_t left = lo == 1 ? std::min(i, over) : over;
        row[lo - 1] = left;
        std::size_t least = left;
        for (std::size_t j = lo; j <= hi; ++j) {
            const std::size_t above = row[j];
            const std::size_t cell = std::min(
                {diagonal + (a[i - 1] == b[j - 1] ? 0 : 1), std::min(above, left) + 1, over});
            row[j] = cell;
            diagonal = above;
            left = cell;
            least = std::min(least, cell);
        }
        // Every way to the end passes through this row: none is within the limit any more.
        if (least > limit) return over;
    }
    return row[b.size()];
}

namespace {

std::string quoted_list(const std::vector<std::string>& names, const char* last_joint,
                        std::size_t max_chars) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last_joint : ", ";
        out += shown_key(names[i], max_chars);
    }
    return out;
}

// Whether the layout names VAR3 or a later VAR key, which line mode cuts out between commas:
// as a text field, a QR code's or barcode's field, or a key of their templates.
bool reads_comma_fields(const Layout& layout) {
    auto comma_field = [](std::string_view key) {
        return std::find(VAR_KEYS.begin() + 2, VAR_KEYS.end(), key) != VAR_KEYS.end();
    };
    // "{KEY}" or "{KEY:spec}"; "{{" is a brace.
    auto in_template = [&](std::string_view t) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] != '{') continue;
            if (i + 1 < t.size() && t[i + 1] == '{') {
                ++i;
                continue;
            }
            const std::size_t close = t.find_first_of(":}", i + 1);
            if (close == std::string_view::npos) return false;
            if (comma_field(t.substr(i + 1, close - i - 1))) return true;
        }
        return false;
    };
    for (const FieldConfig& f : layout.fields) {
        if (comma_field(f.name.value)) return true;
    }
    for (const QRConfig& q : layout.qrs) {
        if (q.value_template.value.empty() ? comma_field(q.field.value)
                                           : in_template(q.value_template.value)) {
            return true;
        }
    }
    for (const BarcodeConfig& b : layout.barcodes) {
        if (b.value_template.value.empty() ? comma_field(b.field.value)
                                           : in_template(b.value_template.value)) {
            return true;
        }
    }
    return false;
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

std::string shown_key(std::string_view name, std::size_t max_chars) {
    const std::string shown = shown_text(echoed(name, max_chars));
    std::string out = "'";
    // A byte-order mark and a no-break space show as nothing or as a blank: they are written out.
    for (std::size_t at = 0;;) {
        const std::size_t bom = shown.find(BOM, at);
        const std::size_t nbsp = shown.find("\xC2\xA0", at);
        const std::size_t next = std::min(bom, nbsp);
        out.append(shown, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        out += next == bom ? "\\uFEFF" : "\\u00A0";
        at = next + (next == bom ? BOM.size() : 2);
    }
    return out + "'";
}

KeyNames::KeyNames(const std::vector<std::string>& columns) {
    // Each name once, in the order first met: a header of a hundred thousand columns is looked
    // through once, not once a column.
    std::unordered_set<std::string_view> seen;
    const auto add = [&](std::string_view name) {
        if (!seen.insert(name).second) return;
        names_.emplace_back(name);
        folded_.push_back(folded_name(name));
    };
    for (const std::string& c : columns) add(c);
    for (std::string_view v : VAR_KEYS) add(v);
    by_length_.resize(names_.size());
    for (std::size_t i = 0; i < by_length_.size(); ++i) by_length_[i] = i;
    by_text_ = by_length_;
    std::stable_sort(by_length_.begin(), by_length_.end(), [&](std::size_t a, std::size_t b) {
        return folded_[a].size() < folded_[b].size();
    });
    std::stable_sort(by_text_.begin(), by_text_.end(),
                     [&](std::size_t a, std::size_t b) { return folded_[a] < folded_[b]; });
    shared_.resize(by_text_.size());
    for (std::size_t p = 1; p < by_text_.size(); ++p) {
        const std::u32string& x = folded_[by_text_[p - 1]];
        const std::u32string& y = folded_[by_text_[p]];
        std::size_t n = 0;
        while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
        shared_[p] = n;
    }
}

std::vector<std::string> KeyNames::closest(std::string_view key) {
    if (work_.exhausted) return {};
    const std::u32string wanted = folded_name(key);
    // A name counts as close when a third of it (at least one character) needs editing.
    const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 3);
    // Walking all names by their starts pays when many are of a length within reach.
    const auto [first, last] = within_reach(wanted.size(), limit);
    const bool by_start = wanted.size() <= SHARED_ROWS_UP_TO &&
                          static_cast<std::size_t>(last - first) * 4 >= names_.size();
    std::vector<std::pair<std::size_t, std::size_t>> near =
        by_start ? near_by_start(wanted, limit) : near_one_by_one(wanted, limit);
    if (work_.exhausted) return {};
    std::erase_if(near, [&](const auto& n) { return n.first == 0 && names_[n.second] == key; });
    // The closest first; among as close ones, the first in the input.
    std::sort(near.begin(), near.end());
    std::vector<std::string> out;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k) out.push_back(names_[near[k].second]);
    return out;
}

std::vector<std::string> closest_keys(std::string_view key, const std::vector<std::string>& names) {
    const std::u32string wanted = folded_name(key);
    const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 3);
    DistanceWork work;
    std::vector<std::pair<std::size_t, std::size_t>> near;  // edits, position in names
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) continue;
        const std::size_t d = bounded_edit_distance(wanted, folded_name(names[i]), limit, work);
        if (d <= limit) near.emplace_back(d, i);
    }
    std::sort(near.begin(), near.end());
    std::vector<std::string> out;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k) out.push_back(names[near[k].second]);
    return out;
}

bool KeyNames::spend(std::size_t units) {
    if (work_.cap - work_.spent < units) {
        work_.exhausted = true;
        return false;
    }
    work_.spent += units;
    return true;
}

std::pair<KeyNames::Positions, KeyNames::Positions> KeyNames::within_reach(
    std::size_t length, std::size_t limit) const {
    // Every edit changes the length by one at most.
    const std::size_t shortest = length > limit ? length - limit : 0;
    const auto first = std::partition_point(by_length_.begin(), by_length_.end(),
                                            [&](std::size_t i) { return folded_[i].size() < shortest; });
    const auto last = std::partition_point(first, by_length_.end(), [&](std::size_t i) {
        return folded_[i].size() <= length + limit;
    });
    return {first, last};
}

std::vector<std::pair<std::size_t, std::size_t>> KeyNames::near_one_by_one(
    const std::u32string& wanted, std::size_t limit) {
    const auto [first, last] = within_reach(wanted.size(), limit);
    std::vector<std::pair<std::size_t, std::size_t>> near;
    for (auto it = first; it != last; ++it) {
        if (!spend(1)) return {};
        const std::size_t d = bounded_edit_distance(wanted, folded_[*it], limit, work_);
        if (work_.exhausted) return {};
        if (d <= limit) near.emplace_back(d, *it);
    }
    return near;
}

std::vector<std::pair<std::size_t, std::size_t>> KeyNames::near_by_start(
    const std::u32string& wanted, std::size_t limit) {
    // The names in the order of their text, so that a start they share is worked once: row r of
    // the table (the edits from the name's first r code points to each start of the key) holds
    // for every name that starts so, and a start already beyond the limit rules them all out.
    // A row keeps only its 2 limit + 1 cells beside the diagonal, as no other is within it.
    const std::size_t n = wanted.size();
    const std::size_t over = limit + 1;
    const std::size_t width = 2 * limit + 1;
    const std::size_t deepest = n + limit;  // a longer start is beyond the limit
    std::vector<std::size_t>& table = work_.row;
    table.assign((deepest + 1) * width, over);
    const auto at = [&](std::size_t r, std::size_t j) -> std::size_t& {
        return table[r * width + (j + limit - r)];
    };
    for (std::size_t j = 0; j <= std::min(n, limit); ++j) at(0, j) = j;

    std::vector<std::pair<std::size_t, std::size_t>> near;
    std::size_t rows = 0;                 // rows 1..rows hold the start of the last name worked
    std::size_t beyond = SIZE_MAX;        // the row where that start went beyond the limit
    std::size_t common = SIZE_MAX;        // code points this name shares with that one
    for (std::size_t p = 0; p < by_text_.size(); ++p) {
        if (!spend(1)) return {};
        common = std::min(common, shared_[p]);
        if (beyond <= common) continue;   // it starts as a name already ruled out
        const std::u32string& name = folded_[by_text_[p]];
        // Every edit changes the length by one at most.
        if (name.size() + limit < n || name.size() > n + limit) continue;
        std::size_t r = std::min(rows, common);
        beyond = SIZE_MAX;
        while (r < name.size()) {
            ++r;
            if (r > deepest) {
                beyond = r;
                break;
            }
            const std::size_t lo = r > limit ? r - limit : 0;
            const std::size_t hi = std::min(n, r + limit);
            if (!spend(hi + 1 - lo)) return {};
            std::size_t* row = &at(r, r);  // row[j - r]: cell j of row r
            const std::size_t* before = &at(r - 1, r - 1);
            const char32_t c = name[r - 1];
            std::size_t left = over;  // the cell before lo lies outside the band
            std::size_t j = lo;
            if (j == 0) {
                left = std::min(r, over);  // r deletions
                row[-static_cast<std::ptrdiff_t>(r)] = left;
                ++j;
            }
            std::size_t least = left;
            const auto last_above = static_cast<std::ptrdiff_t>(limit);  // the band's edge
            for (; j <= hi; ++j) {
                const std::ptrdiff_t d =
                    static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(r);
                const std::size_t above = d < last_above ? before[d + 1] : over;
                const std::size_t v = std::min(
                    {before[d] + (c == wanted[j - 1] ? 0 : 1), std::min(above, left) + 1, over});
                row[d] = v;
                left = v;
                least = std::min(least, v);
            }
            if (least > limit) {
                beyond = r;
                break;
            }
        }
        rows = beyond == SIZE_MAX ? r : beyond - 1;
        common = SIZE_MAX;
        if (beyond == SIZE_MAX && at(name.size(), n) <= limit) {
            near.emplace_back(at(name.size(), n), by_text_[p]);
        }
    }
    return near;
}

std::string not_a_key(std::string_view key, const InputShape& shape) {
    return shown_key(key) + (shape.table() ? " is not a column" : " is not a VAR key");
}

std::string unknown_key_message(std::string_view key, const InputShape& shape) {
    return not_a_key(key, shape) + key_suggestion(key, shape);
}

std::string key_suggestion(std::string_view key, const InputShape& shape) {
    const std::vector<std::string> near = shape.keys().closest(key);
    // A name behind the byte-order mark is offered as the layout would write it, and the file
    // is what to mend: a name with the mark in it would only ever match that one file.
    const auto behind_mark = std::find_if(near.begin(), near.end(), [](const std::string& n) {
        return n.starts_with(BOM);
    });
    if (behind_mark != near.end()) {
        const std::string name = behind_mark->substr(BOM.size());
        const std::string save = "save the file as UTF-8 without a byte-order mark";
        if (name == key) {
            return "; the first column is " + shown_key(name, SIZE_MAX) +
                   " behind the byte-order mark the file starts with: " + save;
        }
        std::vector<std::string> shown = near;
        shown[static_cast<std::size_t>(behind_mark - near.begin())] = name;
        return "; did you mean " + quoted_list(shown, " or ", SIZE_MAX) + "? The first column's name " +
               shown_key(name, SIZE_MAX) + " is behind the byte-order mark the file starts with: " + save;
    }
    if (!near.empty()) {
        // Whole, to be copied into the layout.
        std::string message = "; did you mean " + quoted_list(near, " or ", SIZE_MAX) + "?";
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
    message += " (the columns are " + quoted_list(listed, " and ", ECHOED_CHARS);
    if (columns.size() > listed.size()) {
        message += " and " + std::to_string(columns.size() - listed.size()) + " more";
    }
    return message + ")";
}

// ---------------------------------------------------------------------------------------------
// The input's shape

KeyNames& InputShape::keys() const {
    if (!keys_) keys_.emplace(table() ? columns_ : std::vector<std::string>{});
    return *keys_;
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
           "the input starts with a byte-order mark (U+FEFF): it is the first of the " +
               std::to_string(VAR1_CHARS) +
               " characters of VAR1 on this line, so VAR1 starts with it and VAR2 moves by one "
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
                                     code_point_count(only) > 2 * VAR1_CHARS;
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
    // VAR1 and VAR2 are the line's first 20 characters and what follows: a file without
    // commas fills them as it should.
    if (!reads_comma_fields(layout_)) return;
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

std::string gathering_key(const Finding& f, std::string_view detail) {
    std::string key;
    key += f.severity == Severity::Error ? 'e' : f.severity == Severity::Warning ? 'w' : 'n';
    key += f.code;
    key += '\0';
    key += std::to_string(static_cast<int>(f.element)) + ":" + std::to_string(f.index);
    key += '\0';
    key += detail;
    return key;
}

void CauseGatherer::add(const Finding& f) {
    const auto [it, fresh] = index_.emplace(gathering_key(f, f.message), causes_.size());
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
