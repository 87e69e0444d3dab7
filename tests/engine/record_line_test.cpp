// Tests of the fixed-format record line parser: the VAR fields cut from one line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "input.hpp"
#include "record.hpp"
#include "record_line_model.hpp"

namespace {

using labelgen::VAR_KEYS;
using labelgen::VarFields;

// Appends the text whole, so a multi-byte character can be repeated, which the fill constructor of
// std::string cannot do: 21 times the four-byte U+1F600 is 84 bytes but 21 characters. A count of
// zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// "N,1,2,...,last": a second column and numbered fields, so that field k sits after comma k.
std::string numbered(int last) {
    // The result has exactly `last` commas, and its last number has no comma after it. So
    // numbered(16) ends in ",16" with nothing to close that field and VAR18 stays empty, while
    // numbered(17) closes it and VAR18 is "16".
    std::string out = "N";
    for (int k = 1; k <= last; ++k) out += "," + std::to_string(k);
    return out;
}

// Must stay above line_cases, which builds its strings from it: namespace-scope objects of one
// source file are initialized in the order of their definitions.
const std::string col20 = "ABCDEFGHIJKLMNOPQRST";  // a full first column

struct LineCase {
    const char* name;
    std::string line;
    // Keys must be spelled as in VAR_KEYS, since the test looks up those names only. A key left
    // out is still checked: its field has to be empty.
    std::map<std::string, std::string> expected;  // the VAR fields not expected to be empty
};

const LineCase line_cases[] = {
    {"worked example",
     "REF-77" + std::string(14, ' ') +
         "ITEM NAME ONE,RED,XL,10.50,A,B,C,D,E,F,G,H,I,J,K,L,M2,N\r\n",
     {{"VAR1", "REF-77"}, {"VAR2", "ITEM NAME ONE"}, {"VAR3", "RED"}, {"VAR4", "XL"},
      {"VAR5", "10.50"}, {"VAR6", "A"}, {"VAR7", "B"}, {"VAR8", "C"}, {"VAR9", "D"},
      {"VAR10", "E"}, {"VAR15", "J"}, {"VAR17", "L"}, {"VAR18", "M2"}}},
    {"empty line", "", {}},
    {"only a line break", "\r\n", {}},
    {"a lone comma", ",", {{"VAR1", ","}}},
    {"commas within the first column", "ABC,DEF,GHI", {{"VAR1", "ABC,DEF,GHI"}, {"VAR3", "DEF"}}},
    {"25 characters without comma", "ABCDEFGHIJKLMNOPQRSTUVWXY",
     {{"VAR1", "ABCDEFGHIJKLMNOPQRST"}, {"VAR2", "UVWXY"}}},
    {"shorter than the first column", "SHORT LINE", {{"VAR1", "SHORT LINE"}}},
    {"exactly the first column", col20, {{"VAR1", col20}}},
    {"first comma just after the first column", col20 + ",A,B",
     {{"VAR1", col20}, {"VAR3", "A"}}},
    {"exactly 9 commas", col20 + numbered(9),
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "1"}, {"VAR4", "2"}, {"VAR5", "3"},
      {"VAR6", "4"}, {"VAR7", "5"}, {"VAR8", "6"}, {"VAR9", "7"}, {"VAR10", "8"}}},
    {"16 commas leave VAR18 empty", col20 + numbered(16),
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "1"}, {"VAR4", "2"}, {"VAR5", "3"},
      {"VAR6", "4"}, {"VAR7", "5"}, {"VAR8", "6"}, {"VAR9", "7"}, {"VAR10", "8"},
      {"VAR15", "13"}, {"VAR17", "15"}}},
    {"17 commas fill VAR18", col20 + numbered(17),
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "1"}, {"VAR4", "2"}, {"VAR5", "3"},
      {"VAR6", "4"}, {"VAR7", "5"}, {"VAR8", "6"}, {"VAR9", "7"}, {"VAR10", "8"},
      {"VAR15", "13"}, {"VAR17", "15"}, {"VAR18", "16"}}},
    {"more commas change nothing", col20 + numbered(25),
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "1"}, {"VAR4", "2"}, {"VAR5", "3"},
      {"VAR6", "4"}, {"VAR7", "5"}, {"VAR8", "6"}, {"VAR9", "7"}, {"VAR10", "8"},
      {"VAR15", "13"}, {"VAR17", "15"}, {"VAR18", "16"}}},
    {"values are trimmed", "   12345            NAME , RED ,\tX\t,",
     {{"VAR1", "12345"}, {"VAR2", "NAME"}, {"VAR3", "RED"}, {"VAR4", "X"}}},
    {"Unicode white space is trimmed, zero-width space is not",
     col20 + "N,\u00A0RED\u3000,\x1F" "X\x1C,\u200BY\u200B,",
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "RED"}, {"VAR4", "X"},
      {"VAR5", "\u200BY\u200B"}}},
    {"decimal comma shifts later fields", col20 + "NAME,10,50,EUR,",
     {{"VAR1", col20}, {"VAR2", "NAME"}, {"VAR3", "10"}, {"VAR4", "50"}, {"VAR5", "EUR"}}},
    {"quotes do not protect commas", col20 + "N,\"a,b\",c,",
     {{"VAR1", col20}, {"VAR2", "N"}, {"VAR3", "\"a"}, {"VAR4", "b\""}, {"VAR5", "c"}}},
    {"trailing CR", "ABC,DEF,\r", {{"VAR1", "ABC,DEF,"}, {"VAR3", "DEF"}}},
    {"trailing LF", "ABC,DEF,\n", {{"VAR1", "ABC,DEF,"}, {"VAR3", "DEF"}}},
    {"trailing CR LF", "ABC,DEF,\r\n", {{"VAR1", "ABC,DEF,"}, {"VAR3", "DEF"}}},
    {"trailing LF CR and more", "ABC,DEF,\n\r\r\n\n", {{"VAR1", "ABC,DEF,"}, {"VAR3", "DEF"}}},
    {"CR inside the line is a character", "AB\rCD" + std::string(15, ' ') + "X,Y,",
     {{"VAR1", "AB\rCD"}, {"VAR2", "X"}, {"VAR3", "Y"}}},
    {"accented letters count as one character each",
     "AÇÃOÉÍÓÚÂÊÔÀÜçãõéíóú" "CORAÇÃO,ÇA,",
     {{"VAR1", "AÇÃOÉÍÓÚÂÊÔÀÜçãõéíóú"}, {"VAR2", "CORAÇÃO"}, {"VAR3", "ÇA"}}},
    {"a byte-order mark is the first character",
     "\uFEFF" "ABCDEFGHIJKLMNOPQRSTREST,X,",
     {{"VAR1", "\uFEFF" "ABCDEFGHIJKLMNOPQRS"}, {"VAR2", "TREST"}, {"VAR3", "X"}}},
    {"four-byte characters", repeat("\U0001F600", 21) + ",X,",
     {{"VAR1", repeat("\U0001F600", 20)}, {"VAR2", "\U0001F600"}, {"VAR3", "X"}}},
    {"ill-formed bytes count one character each", std::string(25, '\xff'),
     {{"VAR1", std::string(20, '\xff')}, {"VAR2", std::string(5, '\xff')}}},
};

// The fields by the plain definition, through the code-point helpers.
VarFields reference_fields(std::string_view line) {
    using namespace labelgen::detail;
    // Only CR and LF at the very end go, in any mix and number. Spaces stay, because they count
    // toward the 20 characters of the first column, and a CR inside the line stays too.
    std::string_view s = line;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    // Zero-based positions counted in code points, the unit _slice_safe cuts by, so the two can be
    // combined on accented text.
    const auto commas = _comma_indices(s);
    // Bytes are never fewer than code points, and _slice_safe stops at the end of the text, so the
    // byte count reaches the end of any line.
    const auto length = static_cast<std::ptrdiff_t>(s.size());  // an upper bound is enough
    VarFields f;
    // Cut first, trim second: the column is 20 characters of the untrimmed line. In "   12345
    // NAME" the leading spaces are part of those 20, and trimming earlier would pull "NAME" into
    // VAR1.
    f.values[0] = labelgen::trim(_slice_safe(s, 0, 20));
    // VAR2 runs from character 20 to the first comma of the whole line, or to the line's end if
    // there is none. In "ABC,DEF,GHI" that comma is at 3, before the start, so the slice is empty.
    f.values[1] = labelgen::trim(
        _slice_safe(s, 20, commas.empty() ? length : static_cast<std::ptrdiff_t>(commas[0])));
    // Comma numbers here count from 1, unlike the positions in `commas`. The jumps from 9 to 13
    // and from 14 to 15 pass over fields that no VAR takes.
    const std::pair<std::size_t, std::size_t> pairs[] = {{1, 2}, {2, 3},   {3, 4},   {4, 5},
                                                         {5, 6}, {6, 7},   {7, 8},   {8, 9},
                                                         {13, 14}, {15, 16}, {16, 17}};
    // Slots 0 and 1 are filled above, hence k + 2: the ninth pair, commas 13 and 14, lands in slot
    // 10, which is VAR15. _between_commas trims its result itself.
    for (std::size_t k = 0; k < std::size(pairs); ++k)
        f.values[k + 2] = _between_commas(s, pairs[k].first, pairs[k].second);
    return f;
}

// Each line is checked twice, against the values written out in the table and against the
// reference built from the helpers. The second check also ties the parser to the helpers tested on
// their own below.
TEST(ParseVarsFromLine, CutsTheVarFields) {
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        const VarFields got = labelgen::parse_vars_from_line(c.line);
        const VarFields ref = reference_fields(c.line);
        for (std::size_t i = 0; i < VAR_KEYS.size(); ++i) {
            const std::string key(VAR_KEYS[i]);
            auto it = c.expected.find(key);
            EXPECT_EQ(got.values[i], it == c.expected.end() ? "" : it->second) << key;
            EXPECT_EQ(got.values[i], ref.values[i]) << key << " differs from the helpers";
        }
    }
}

TEST(RecordLineHelpers, CommaIndicesCountCodePoints) {
    using labelgen::detail::_comma_indices;
    EXPECT_EQ(_comma_indices(""), std::vector<std::size_t>{});
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(_comma_indices(",a,,"), (std::vector<std::size_t>{0, 2, 3}));
    // Byte offsets would give 4 and 7 here, since each accented letter takes two bytes in UTF-8.
    EXPECT_EQ(_comma_indices("çã,é,"), (std::vector<std::size_t>{2, 4}));
}

TEST(RecordLineHelpers, SliceSafe) {
    using labelgen::detail::_slice_safe;
    struct Case {
        std::string_view s;
        // Signed, so that the cases can pass negative bounds.
        std::ptrdiff_t start, end;
        std::string_view expected;
    };
    // Bounds outside the text are clamped, and a negative one does not count from the end: [-5, 2)
    // of "abcdef" is "ab" and [-3, -1) is empty. An end before the start also gives an empty
    // slice.
    const Case cases[] = {
        {"abcdef", 1, 3, "bc"},     {"abcdef", -5, 2, "ab"},    {"abcdef", 4, 100, "ef"},
        {"abcdef", 4, 2, ""},       {"abcdef", 6, 9, ""},       {"abcdef", 9, 12, ""},
        {"abcdef", -3, -1, ""},     {"", 0, 20, ""},            {"çãé", 1, 2, "ã"},
        {"çãé", 2, 20, "é"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_slice_safe(c.s, c.start, c.end), c.expected)
            << "'" << c.s << "' [" << c.start << ", " << c.end << ")";
}

TEST(RecordLineHelpers, BetweenCommas) {
    using labelgen::detail::_between_commas;
    struct Case {
        std::string_view s;
        // Comma numbers counted from 1, so 0 names no comma and yields an empty field.
        std::size_t left, right;
        std::string_view expected;
    };
    // Both commas have to exist: "a,b,c,d" has three, so asking for 3 to 4 gives nothing rather
    // than "d". This is why the last field of a record line is read only when a comma follows it.
    // Reversed numbers and adjacent commas give an empty field too.
    const Case cases[] = {
        {"a, b ,c,d", 1, 2, "b"}, {"a,b,c,d", 2, 3, "c"}, {"a,b,c,d", 3, 4, ""},
        {"a,b,c,d", 2, 1, ""},    {"a,b,c,d", 0, 1, ""},  {"a,,c", 1, 2, ""},
        {"x,çã,y", 1, 2, "çã"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_between_commas(c.s, c.left, c.right), c.expected)
            << "'" << c.s << "' (" << c.left << ", " << c.right << ")";
}

}  // namespace
