// The timestamped output name and record look-ups.
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "build.hpp"
#include "record.hpp"

namespace {

TEST(OutputName, DropsTheExtensionAndAppendsTheStamp) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so tm_mon 2 is March. The stamp reads
    // day, month, year, hour, minute: 05 03 24 14 07.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    // Only the last extension goes, and a dot in a directory name is not one. A final dot with
    // nothing but dots before it, as in ..txt, starts no extension.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/data/labels.txt", "/data/labels_0503241407.pdf"},
        {"labels.csv", "labels_0503241407.pdf"},
        {"out/labels", "out/labels_0503241407.pdf"},
        {"out/labels.pdf", "out/labels_0503241407.pdf"},
        {"a.tar.gz", "a.tar_0503241407.pdf"},
        {".txt", ".txt_0503241407.pdf"},
        {"dir/..txt", "dir/..txt_0503241407.pdf"},
        {"dir/.hidden.txt", "dir/.hidden_0503241407.pdf"},
        {"my.dir/labels", "my.dir/labels_0503241407.pdf"},
        {"labels.", "labels_0503241407.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labelgen::timestamped_output_name(c.path, t), c.expected) << c.path;
    }
}

TEST(OutputName, UsesTheLocalClock) {
    const std::string name = labelgen::timestamped_output_name("/tmp/x.txt");
    // The time is not known in advance, so only the shape is checked: ten digits.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(/tmp/x_\d{10}\.pdf)"))) << name;
}

TEST(RecordLookup, MissingAndAbsentReadAsEmpty) {
    labelgen::Record r;
    r.values.emplace("a", "1");
    r.values.emplace("short", std::nullopt);
    EXPECT_EQ(r.get("a"), "1");
    // A key stored as nullopt and a key never stored both read as empty text.
    EXPECT_EQ(r.get("short"), "");
    EXPECT_EQ(r.get("nope"), "");
}

}  // namespace
