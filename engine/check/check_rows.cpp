// The pre-flight check of the input's rows and lines one by one: a table row with more or fewer
// values than the header has columns, a row of delimiters alone, a column named twice; in line
// mode a line whose commas are not as many as the other lines', and a first column that is not
// 20 characters wide.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "check_detail.hpp"
#include "input.hpp"

namespace labelgen::check_detail {

namespace {

// A value a finding quotes is cut to this many characters.
constexpr std::size_t EXCERPT_CHARS = 30;
// Of a line kept as the example of its kind, at most this many bytes: enough for the VAR
// fields a finding quotes.
constexpr std::size_t KEPT_LINE_BYTES = 1024;
// Columns a finding names at most.
constexpr std::size_t MAX_NAMED_COLUMNS = 3;
// Kinds of rows, or comma counts of lines, told at most: a file of hundreds of shapes needs no
// more to be seen for what it is, and each kind holds a line.
constexpr std::size_t MAX_SHAPES = 64;

std::string excerpt(std::string_view s) {
    if (code_point_count(s) <= EXCERPT_CHARS) return shown_key(s);
    return shown_key(std::string(s.substr(0, prefix_bytes(s, EXCERPT_CHARS))) + "...");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t leading_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    return n;
}

std::size_t trailing_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[s.size() - 1 - n])) ++n;
    return n;
}

std::string ordinal_count(std::size_t n) {
    return n == 2 ? "twice" : std::to_string(n) + " times";
}

std::string plural(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// "1, 2 and 5"
std::string listed_numbers(const std::vector<std::size_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) out += i + 1 == numbers.size() ? " and " : ", ";
        out += std::to_string(numbers[i]);
    }
    return out;
}

// Where a comma split one number of `values` in two, what the two halves are and why: a
// thousands separator ("1,234.56") or a decimal comma ("49,90"); empty when no two neighbours
// look so. `quotable`: a table's value, which quotes can keep whole; a record line has none.
std::string split_number(const std::vector<std::string_view>& values, bool quotable) {
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        const std::string_view a = trim(values[i]);
        const std::string_view b = trim(values[i + 1]);
        // The number's halves: the last word of `a`, digits and points after a currency sign at
        // most ("R$ 1", "€1.234"), and the first word of `b`, digits ("90") or digits and
        // decimals ("234.56").
        const std::size_t last_blank = a.rfind(' ');
        std::string_view left =
            last_blank == std::string_view::npos ? a : a.substr(last_blank + 1);
        const std::string_view right = b.substr(0, b.find(' '));
        const std::size_t sign = left.find_first_of("0123456789");
        if (sign == std::string_view::npos || sign > 3) continue;
        left.remove_prefix(sign);
        const std::size_t before = trailing_digits(left);
        const std::size_t after = leading_digits(right);
        if (before == 0 || after == 0 || after > 3 ||
            left.find_first_not_of("0123456789.") != std::string_view::npos ||
            (after < right.size() &&
             (right[after] != '.' || leading_digits(right.substr(after + 1)) == 0 ||
              after + 1 + leading_digits(right.substr(after + 1)) != right.size()))) {
            continue;
        }
        // Digits run on past the comma: 3 of them are a group of thousands, fewer the decimals.
        const bool thousands = after == 3 && before <= 3;
        const std::string joined = std::string(a) + "," + std::string(b);
        const std::string cause = excerpt(a) + " and " + excerpt(b) + " look like one number, " +
                                  excerpt(joined) + ", split at its " +
                                  (thousands ? "thousands separator" : "decimal comma") + ": ";
        if (!quotable) {
            return cause + (thousands ? "write it without the separator"
                                      : "write it with a decimal point");
        }
        return cause + "quote the value (\"" + joined + "\")" +
               (thousands ? " or write it without the separator"
                          : " or save the file with another delimiter");
    }
    return "";
}

// Whether the layout names a key that `is_key` holds: a text field's, a QR code's or barcode's
// field, or a key of their templates.
bool layout_names(const Layout& layout, const std::function<bool(std::string_view)>& is_key) {
    const auto template_names = [&](std::string_view tmpl) {
        for (std::size_t open; (open = tmpl.find('{')) != std::string_view::npos;) {
            tmpl.remove_prefix(open + 1);
            const std::size_t close = tmpl.find('}');
            if (close == std::string_view::npos) break;
            const std::string_view field = tmpl.substr(0, close);
            if (is_key(field.substr(0, field.find(':')))) return true;  // "{key:>8}" too
            tmpl.remove_prefix(close + 1);
        }
        return false;
    };
    const auto names = [&](const Text& field, const Text& value_template) {
        return value_template.value.empty() ? is_key(field.value)
                                            : template_names(value_template.value);
    };
    return std::any_of(layout.fields.begin(), layout.fields.end(),
                       [&](const FieldConfig& f) { return is_key(f.name.value); }) ||
           std::any_of(layout.qrs.begin(), layout.qrs.end(),
                       [&](const QRConfig& q) { return names(q.field, q.value_template); }) ||
           std::any_of(layout.barcodes.begin(), layout.barcodes.end(),
                       [&](const BarcodeConfig& b) { return names(b.field, b.value_template); });
}

}  // namespace

void InputShape::gather(const std::string& key, std::size_t line, std::string code,
                        const std::function<std::string()>& message) {
    if (gathered_.size() >= MAX_SHAPES && !gathered_index_.contains(key)) return;
    const auto [it, fresh] = gathered_index_.emplace(key, gathered_.size());
    if (fresh) {
        Finding f;
        f.severity = Severity::Warning;
        f.code = std::move(code);
        f.file = input_;
        f.line = line;
        f.message = message();
        f.records = 1;
        f.lines = {line};
        gathered_.push_back(std::move(f));
        return;
    }
    Finding& f = gathered_[it->second];
    ++f.records;
    if (f.lines.size() < MAX_LISTED_LINES) f.lines.push_back(line);
}

void InputShape::short_row(std::size_t values, std::size_t line) {
    const std::size_t columns = columns_.size();
    gather("short:" + std::to_string(values), line, "row_shape", [&] {
        std::string missing;
        const std::size_t named = std::min(columns - values, MAX_NAMED_COLUMNS);
        for (std::size_t i = 0; i < named; ++i) {
            if (i > 0) missing += i + 1 == named && columns - values == named ? " and " : ", ";
            missing += shown_key(columns_[values + i]);
        }
        if (columns - values > named) {
            missing += " and " + std::to_string(columns - values - named) + " more";
        }
        return "the row holds " + plural(values, "value") + ", the header " +
               plural(columns, "column") + ", so " + missing +
               (columns - values == 1 ? " is" : " are") +
               " empty on its label: a delimiter is missing, or a line break inside a value "
               "that is not quoted ends the row early";
    });
}

void InputShape::flush_rows() {
    if (short_row_.second != 0) short_row(short_row_.first, short_row_.second);
    short_row_ = {0, 0};
    for (const Finding& f : gathered_) emit_(f);
    gathered_.clear();
    gathered_index_.clear();
}

void InputShape::duplicate_columns() {
    // A record takes each column's value in turn, so the last of a name is the one it keeps. The
    // places of each name are gathered in one pass: a header may have a hundred thousand columns.
    std::unordered_map<std::string_view, std::vector<std::size_t>> places_of;
    std::vector<std::string_view> order;  // each name once, where it first stands
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].empty()) continue;
        std::vector<std::size_t>& places = places_of[columns_[i]];
        if (places.empty()) order.push_back(columns_[i]);
        places.push_back(i + 1);
    }
    for (const std::string_view column : order) {
        const std::vector<std::size_t>& places = places_of[column];
        if (places.size() < 2) continue;
        const std::string name = shown_key(column);
        report(header_line_, "duplicate_column",
               "the header names the column " + name + " " + ordinal_count(places.size()) +
                   " (columns " + listed_numbers(places) + "): the key " + name +
                   " takes the value of column " + std::to_string(places.back()) +
                   ", the last, and the others print nowhere; rename all but one of them");
    }
}

void InputShape::row(const std::vector<std::string>& fields, std::size_t line) {
    for (const std::string& v : fields) foreign_marks(v, line);
    // Every row is one value, or a UTF-16 text's letters and NULs: the delimiter or the encoding
    // is the one cause.
    if (header_misread_ || told_nul_) return;
    const std::size_t n = fields.size();
    const std::size_t columns = columns_.size();
    const bool blank = n > 1 && std::all_of(fields.begin(), fields.end(), [](const std::string& v) {
        return trim(v).empty();
    });
    // A short row is told once the next is read: a line break inside a value that is not
    // quoted ends one row early and starts the next with the rest, the two rows holding one
    // value more than the header has columns between them.
    // Named copies, not a structured binding: lambdas below capture them.
    const std::size_t before = short_row_.first;
    const std::size_t before_line = short_row_.second;
    short_row_ = {0, 0};
    if (before_line != 0) {
        if (!blank && n <= columns && before + n == columns + 1) {
            gather("broken:" + std::to_string(before), before_line, "row_shape", [&] {
                return "the row holds " + plural(before, "value") + " and the next, on line " +
                       std::to_string(line) + ", " + plural(n, "value") + ", the header " +
                       plural(columns, "column") +
                       ": a line break inside a value that is not quoted likely splits one "
                       "record in two, each printed on a label of its own; quote the value";
            });
            return;
        }
        short_row(before, before_line);
    }
    if (blank) {
        gather("blank", line, "blank_row", [&] {
            std::string text;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0) text += delimiter_;
                text += fields[i];
            }
            return "the row holds only delimiters (" + excerpt(text) +
                   "), so its label prints blank: delete the row (a spreadsheet saves rows "
                   "that were once filled in, or formatted, this way)";
        });
        return;
    }
    if (n == columns || columns == 0) return;
    const std::string counts = "the row holds " + plural(n, "value") + ", the header " +
                               plural(columns, "column");
    if (n < columns) {
        short_row_ = {n, line};
        return;
    }
    // More values than columns. Values past the last column that are empty (a delimiter at the
    // end of every row, as some programs write) lose nothing.
    if (std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(columns), fields.end(),
                    [](const std::string& v) { return trim(v).empty(); })) {
        return;
    }
    // A quote counts only where a value starts: after a blank it is an ordinary character, and
    // the delimiters between it and its closing quote split the value.
    std::size_t quoted_after_blank = 0;
    for (std::size_t i = 0; i < n && quoted_after_blank == 0; ++i) {
        const std::string& v = fields[i];
        if (!v.empty() && (v[0] == ' ' || v[0] == '\t') && trim(v).starts_with('"')) {
            quoted_after_blank = i + 1;
        }
    }
    std::string cause;
    std::string key = "long:" + std::to_string(n);
    if (quoted_after_blank != 0) {
        key += ":quote";
        cause = "value " + std::to_string(quoted_after_blank) + ", " +
                excerpt(fields[quoted_after_blank - 1]) +
                ", has a blank before its opening quote: a quote counts only at the very start of "
                "a value, so this one is an ordinary character and the " +
                shown_key(delimiter_) +
                " inside the quotes splits the value; remove the blank after the delimiter";
    } else if (delimiter_ == ",") {
        cause = split_number(std::vector<std::string_view>(fields.begin(), fields.end()), true);
        if (!cause.empty()) key += ":number";
    }
    if (cause.empty()) {
        cause = "a value holds the delimiter " + shown_key(delimiter_) +
                " without quotes, and is split at it: quote every value that holds it; past "
                "the last column, " + excerpt(fields[columns]) + " prints nowhere";
    }
    gather(key, line, "row_shape", [&] { return counts + ": " + cause; });
}

void InputShape::measure_line(std::string_view text, std::size_t line) {
    const auto keep = [&](LinesOf& of) {
        if (of.count++ == 0) {
            of.first_line = line;
            of.first_text = std::string(text.substr(0, prefix_bytes(text, KEPT_LINE_BYTES)));
        }
        if (of.lines.size() < MAX_LISTED_LINES) of.lines.push_back(line);
    };
    const auto commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
    if (commas_.size() < MAX_SHAPES || commas_.contains(commas)) keep(commas_[commas]);

    // The first column's blank padding: the longest run of two blanks or more before the first
    // comma, which ends where VAR2 starts (at character 20 when the column is as wide as it must).
    const std::string_view head = text.substr(0, std::min(text.find(','), text.size()));
    std::size_t chars = 0, run = 0, best_run = 0, padded_to = 0;
    std::vector<bool> blank;  // of the characters of `head`, up to a little past character 20
    for (std::size_t i = 0; i < head.size() && chars <= 4 * VAR1_CHARS;) {
        const char32_t cp = next_code_point(head, i);
        const bool is_blank = cp == U' ';
        blank.push_back(is_blank);
        ++chars;
        if (is_blank) {
            ++run;
            continue;
        }
        if (run >= 2 && run > best_run && chars - 1 > run) {
            best_run = run;
            padded_to = chars - 1;
        }
        run = 0;
    }
    if (padded_to == 0) return;
    ++padded_to_[padded_to];
    if (padded_to == VAR1_CHARS) return;
    const auto blank_at = [&](std::size_t c) { return c >= blank.size() || blank[c]; };
    // A narrower column leaves the start of VAR2 in VAR1's 20 characters; a wider one, a VAR1
    // longer than 20 characters is cut and its end starts VAR2.
    bool cut = false;
    if (padded_to < VAR1_CHARS) {
        for (std::size_t c = padded_to; c < VAR1_CHARS && !cut; ++c) cut = !blank_at(c);
    } else {
        cut = !blank_at(VAR1_CHARS - 1) && !blank_at(VAR1_CHARS);
    }
    if (cut) keep(cut_wrongly_[padded_to]);
}

void InputShape::finish_lines() {
    if (table()) return;
    // Lines of one program hold as many commas each; a line that differs has a comma inside a
    // value, or lacks one, and its VAR fields from there on are its neighbours'. The usual count
    // is the one most lines hold, if no other is held as often. A layout that reads no VAR key
    // cut out between commas prints the same either way.
    const bool reads_comma_fields = layout_names(layout_, [](std::string_view key) {
        return std::find(VAR_KEYS.begin() + 2, VAR_KEYS.end(), key) != VAR_KEYS.end();
    });
    std::size_t usual = 0;
    std::size_t usual_lines = 0;
    bool tie = false;
    for (const auto& [commas, of] : commas_) {
        if (of.count > usual_lines) {
            usual = commas;
            usual_lines = of.count;
            tie = false;
        } else if (of.count == usual_lines) {
            tie = true;
        }
    }
    std::vector<std::pair<std::size_t, const LinesOf*>> odd;  // told in the order of their lines
    if (reads_comma_fields && usual > 0 && usual_lines >= 2 && !tie) {
        for (const auto& [commas, of] : commas_) {
            if (commas != usual) odd.emplace_back(commas, &of);
        }
    }
    std::sort(odd.begin(), odd.end(), [](const auto& a, const auto& b) {
        return a.second->first_line < b.second->first_line;
    });
    for (const auto& [commas, of_ptr] : odd) {
        const LinesOf& of = *of_ptr;
        std::string message = "the line holds " + plural(commas, "comma") +
                              ", the other lines " + std::to_string(usual) + ": ";
        const std::size_t by = commas > usual ? commas - usual : usual - commas;
        const std::string places = by == 1 ? "one place" : std::to_string(by) + " places";
        if (commas > usual) {
            std::vector<std::string_view> values;
            std::string_view rest = of.first_text;
            for (std::size_t at; (at = rest.find(',')) != std::string_view::npos;) {
                values.push_back(trim(rest.substr(0, at)));
                rest.remove_prefix(at + 1);
            }
            values.push_back(trim(rest));
            const std::string number = split_number(values, false);
            message += "a comma inside a value moves the VAR fields after it " + places +
                       " on, so each prints the next one's value" +
                       (number.empty() ? ": write the value without the comma"
                                       : "; " + number);
        } else {
            message += (by == 1 ? std::string("a field is missing")
                                : std::to_string(by) + " fields are missing") +
                       ", so the VAR fields after the gap move " + places +
                       " back and the last of them are empty";
        }
        Finding f;
        f.severity = Severity::Warning;
        f.code = "row_shape";
        f.file = input_;
        f.line = of.first_line;
        f.message = std::move(message);
        f.records = of.count;
        f.lines = of.lines;
        emit_(f);
    }
    // The first column's width: told when most lines agree on one that is not 20, so that a
    // VAR2 of its own with blanks inside is not taken for the padding.
    for (const auto& [width, of] : cut_wrongly_) {
        if (2 * padded_to_[width] <= lines_) continue;
        const VarFields vars = parse_vars_from_line(of.first_text);
        Finding f;
        f.severity = Severity::Warning;
        f.code = "first_column";
        f.file = input_;
        f.line = of.first_line;
        const std::string chars = std::to_string(VAR1_CHARS);
        f.message = "the first column is " + std::to_string(width) + " characters wide, not " +
                    chars + ": VAR1 is the line's first " + chars + " characters and "
                    "VAR2 starts after them, so VAR1 is " + excerpt(vars.values[0]) +
                    " and VAR2 " + excerpt(vars.values[1]) +
                    (width < VAR1_CHARS ? " (VAR1 holds the start of VAR2)"
                                        : " (VAR2 starts with the end of VAR1)") +
                    ": pad the first column with blanks to exactly " + chars + " characters";
        f.records = of.count;
        f.lines = of.lines;
        emit_(f);
    }
}

bool InputShape::reads_var_keys() const {
    return table() && layout_names(layout_, [&](std::string_view key) {
               return std::find(VAR_KEYS.begin(), VAR_KEYS.end(), key) != VAR_KEYS.end() &&
                      std::find(columns_.begin(), columns_.end(), key) == columns_.end();
           });
}

}  // namespace labelgen::check_detail
