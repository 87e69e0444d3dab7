// The names the check suggests for a key no record has: the closest by edits, as the whole edit
// table tells them, found within a bounded work however wide the header and however long the
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check_detail.hpp"
#include "cli_run.hpp"
#include "record.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;
using labelgen::check_detail::folded_name;
using labelgen::check_detail::KeyNames;

// The same names on every run and every machine.
struct Names {
    std::uint64_t state;
    std::size_t next(std::size_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33) % below;
    }
    std::string make(std::size_t length, std::string_view letters) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i) s += letters[next(letters.size())];
        return s;
    }
};

// The whole table of edits between the two names.
std::size_t edits(const std::u32string& a, const std::u32string& b) {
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

// The suggestions by the plain rule: each name once, the VAR keys after the columns, those
// within a third of the key's length (at least 1) in edits, closest first, then in order.
std::vector<std::string> closest_by_the_whole_table(const std::string& key,
                                                    const std::vector<std::string>& columns) {
    std::vector<std::string> names;
    for (const std::string& c : columns) {
        if (std::find(names.begin(), names.end(), c) == names.end()) names.push_back(c);
    }
    for (std::string_view v : labelgen::VAR_KEYS) {
        if (std::find(names.begin(), names.end(), v) == names.end()) names.emplace_back(v);
    }
    const std::u32string wanted = folded_name(key);
    const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 3);
    std::vector<std::pair<std::size_t, std::size_t>> near;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) continue;
        const std::size_t d = edits(wanted, folded_name(names[i]));
        if (d <= limit) near.emplace_back(d, i);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k) out.push_back(names[near[k].second]);
    return out;
}

// Short names of few letters share starts and lie within reach of one another; long ones (past
// the length where names are compared one at a time) are near copies of each other. Upper case,
// a composed and a decomposed accent and a byte-order mark fold as the report folds them.
TEST(CheckSuggestions, AreTheClosestNamesAsTheWholeEditTableTellsThem) {
    Names gen{23};
    std::vector<std::string> columns = {"VAR1", "var2", "\xEF\xBB\xBF" "code", "Pre\xC3\xA7o",
                                        "Prec\xCC\xA7o", "lot", "lot"};
    for (int i = 0; i < 400; ++i) columns.push_back(gen.make(1 + gen.next(9), "abcAB"));
    const std::string long_name = gen.make(300, "abcdefgh");
    for (int i = 0; i < 30; ++i) {
        std::string s = long_name.substr(0, 250 + gen.next(50));
        for (std::size_t e = gen.next(120); e > 0; --e) s[gen.next(s.size())] = 'x';
        columns.push_back(s);
    }
    std::vector<std::string> keys = {"var1", "VAR11", "code", "Preco", "preço", "lot", "lots",
                                     "", "a", "abcabc"};
    for (int i = 0; i < 150; ++i) keys.push_back(gen.make(1 + gen.next(12), "abcAB"));
    for (int i = 0; i < 10; ++i) keys.push_back(columns[7 + gen.next(400)]);
    for (int i = 0; i < 12; ++i) {
        std::string s = long_name.substr(0, 200 + gen.next(100));
        for (std::size_t e = gen.next(100); e > 0; --e) s[gen.next(s.size())] = 'y';
        keys.push_back(s);
    }
    KeyNames names(columns);
    std::size_t suggested = 0;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::vector<std::string> expected = closest_by_the_whole_table(key, columns);
        EXPECT_EQ(names.closest(key), expected);
        suggested += !expected.empty();
    }
    EXPECT_FALSE(names.work().exhausted);
    // The table is no idle one: most keys have names to suggest, some have none.
    EXPECT_GT(suggested, keys.size() / 2);
    EXPECT_LT(suggested, keys.size());
}

// Headers as wide as a row may be and keys of every length: the check ends within a few seconds
// of processor time (where the whole edit table for every key and column takes minutes to hours)
// and suggests what the whole table suggests. Names made to reach the work cap (random ones of
// similar lengths) end just as soon, without a suggestion.
TEST(CheckSuggestions, AWideHeaderIsCheckedWithinALimitOfProcessorTime) {
    TempDir dir;
    Names gen{7};
    const auto layout = [](const std::vector<std::string>& keys) {
        std::string fields;
        for (const std::string& k : keys) {
            fields += std::string(fields.empty() ? "" : ",") + R"({"name": ")" + k +
                      R"(", "x_mm": 1, "y_mm": 5})";
        }
        return R"({"has_header": true, "page": {"width_mm": 60, "height_mm": 40}, "fields": [)" +
               fields + "]}";
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct Wide {
        const char* what;
        std::vector<std::string> columns;
        std::vector<std::string> keys;
        std::string expected;  // a line of the report
    };
    std::vector<Wide> cases(3);
    // 186,413 short names fill the row; 100 keys, of them 99 as long as the names.
    cases[0].what = "186,413 columns";
    for (std::size_t i = 0; i < 186413; ++i) {
        std::string name;
        for (std::size_t v = i;; v /= letters.size()) {
            name.insert(name.begin(), letters[v % letters.size()]);
            if (v < letters.size()) break;
        }
        cases[0].columns.push_back(name);
    }
    cases[0].keys.push_back("missing0");
    for (int i = 1; i < 100; ++i) cases[0].keys.push_back("#" + gen.make(2, letters));
    cases[0].expected = "in.csv:2: warning: text field fields[1] '" + cases[0].keys[1] + "': '" +
                        cases[0].keys[1] + "' is not a column; did you mean '";
    // 10,000 names of 100 letters; 100 keys of 200, and one a letter off a column.
    cases[1].what = "10,000 columns of 100 characters";
    for (int i = 0; i < 10000; ++i) cases[1].columns.push_back(gen.make(100, "abcdefghij"));
    cases[1].keys.push_back(cases[1].columns[5000].substr(0, 99) + "Z");
    for (int i = 1; i < 100; ++i) cases[1].keys.push_back(gen.make(200, "abcdefghij"));
    // The key is echoed cut, the name meant whole, to be copied.
    const std::string cut = cases[1].keys[0].substr(0, 60) + "...";
    cases[1].expected = "in.csv:2: warning: text field fields[0] '" + cut + "': '" + cut +
                        "' is not a column; did you mean '" + cases[1].columns[5000] +
                        "'? The field prints empty on every label";
    // 6,900 random names of 150 letters; 100 random keys of 200: each within reach by its length,
    // none within a third of it in edits.
    cases[2].what = "random names of similar lengths";
    for (int i = 0; i < 6900; ++i) cases[2].columns.push_back(gen.make(150, "abcdefghij"));
    for (int i = 0; i < 100; ++i) cases[2].keys.push_back(gen.make(200, "abcdefghij"));
    cases[2].expected = "checked 1 record: 0 errors, 101 warnings";  // and the short row
    // The limit catches a search gone quadratic (these cases took 12 to 58 s before it was
    // bounded, 0.1 to 0.3 s since). An unoptimised sanitizer build takes some 40 times as long
    // on each case: about 10 s for the last, so it gets a limit of its own.
#ifdef __SANITIZE_ADDRESS__
    const std::string cpu_seconds = "60";
#else
    const std::string cpu_seconds = "10";
#endif
    for (const Wide& c : cases) {
        SCOPED_TRACE(c.what);
        std::string header;
        for (const std::string& name : c.columns) header += (header.empty() ? "" : ",") + name;
        ASSERT_LE(header.size(), std::size_t{1} << 20);
        write_file(dir / "in.csv", header + "\nx\n");
        write_file(dir / "layout.json", layout(c.keys));
        const std::string limited = "ulimit -t " + cpu_seconds + " && exec " +
                                    quote(LABELGEN_CLI) +
                                    " --check --input in.csv --layout layout.json";
        const RunResult r =
            run("cd " + quote(dir.path().string()) + " && bash -c " + quote(limited));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output.substr(0, 2000);
    }
}

}  // namespace
