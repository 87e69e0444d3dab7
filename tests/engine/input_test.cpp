// Tests of reading the input text: decoding, the line walker, the CSV reader and trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/ucnv.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.hpp"
#include "input.hpp"
#include "record.hpp"
#include "records.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using labelgen::CsvReader;
using labelgen::CsvRow;
using labelgen::Error;
using labelgen::Line;
using labelgen::LineReader;

// The message of the Error that `f` throws, or "" if it throws none.
template <class F>
std::string error_of(F&& f) {
    // Other exception types pass through and fail the calling test. The message is taken from
    // what(), a C string, so it stops at the first NUL.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
    const char* name;
    // A std::string rather than a C string, because UTF-16 text holds NUL bytes; such cases pass
    // their length along with the literal.
    std::string bytes;
    std::string encoding;
    std::string expected;  // the UTF-8 text, or the error message when `fails`
    bool fails = false;
};

// Offsets count input bytes from 0, with the byte-order mark included: in FF FE 68 00 69 the odd
// byte is at offset 4. For a broken sequence the error names its first byte, so E2 82 41 is
// reported as 0xe2 at offset 0. Some literals are split in two because a hex escape swallows any
// hex digits after it. The InputText tests run the same table in pieces.
const DecodeCase decode_cases[] = {
    {"ascii as utf-8", "abc\r\n", "utf-8", "abc\r\n"},
    {"multi-byte utf-8", "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "utf-8",
     "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"byte-order mark is kept", "\xEF\xBB\xBF" "abc", "utf-8", "\xEF\xBB\xBF" "abc"},
    {"alias utf8", "\xC3\xA7", "utf8", "\xC3\xA7"},
    {"alias UTF-8", "\xC3\xA7", "UTF-8", "\xC3\xA7"},
    {"empty utf-8", "", "utf-8", ""},
    {"stray byte", "ab\xFF", "utf-8", "in.txt, line 1: cannot decode byte 0xff at offset 2 as utf-8", true},
    {"after a long ASCII run", "0123456789abc\x80xyz", "utf-8",
     "in.txt, line 1: cannot decode byte 0x80 at offset 13 as utf-8", true},
    {"overlong", "\xC0\xAF", "utf-8", "in.txt, line 1: cannot decode byte 0xc0 at offset 0 as utf-8", true},
    {"overlong three bytes", "x\xE0\x80\xAF", "utf-8",
     "in.txt, line 1: cannot decode byte 0xe0 at offset 1 as utf-8", true},
    {"surrogate", "a\xED\xA0\x80", "utf-8", "in.txt, line 1: cannot decode byte 0xed at offset 1 as utf-8",
     true},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "utf-8",
     "in.txt, line 1: cannot decode byte 0xf4 at offset 0 as utf-8", true},
    {"bad continuation", "\xE2\x82" "A", "utf-8",
     "in.txt, line 1: cannot decode byte 0xe2 at offset 0 as utf-8", true},
    {"truncated at the end", "abc\xE2\x82", "utf-8",
     "in.txt, line 1: cannot decode byte 0xe2 at offset 3 as utf-8", true},
    {"latin1", "\xE7", "latin1", "\xC3\xA7"},
    {"latin-1", "a\xE7\xFF", "latin-1", "a\xC3\xA7\xC3\xBF"},
    {"iso-8859-1", "\xE7", "iso-8859-1", "\xC3\xA7"},
    {"cp1252", "\x80\xE7", "cp1252", "\xE2\x82\xAC\xC3\xA7"},
    {"windows-1252", "\x80\xE7", "windows-1252", "\xE2\x82\xAC\xC3\xA7"},
    {"utf-16 little-endian with BOM", std::string("\xFF\xFEh\0\xE7\0", 6), "utf-16",
     "h\xC3\xA7"},
    {"utf-16 big-endian with BOM", std::string("\xFE\xFF\0h\0\xE7", 6), "utf-16", "h\xC3\xA7"},
    {"utf-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "utf-16",
     "\xF0\x9F\x98\x80"},
    {"utf-16 odd length", std::string("\xFF\xFEh\0i", 5), "utf-16",
     "in.txt, line 1: cannot decode byte 0x69 at offset 4 as utf-16", true},
    {"utf-16 unpaired surrogate", std::string("\xFF\xFEh\0\x00\xD8i\0", 8), "utf-16",
     "in.txt, line 1: cannot decode byte 0x00 at offset 4 as utf-16", true},
    {"ascii rejects high bytes", "ab\x80", "ascii",
     "in.txt, line 1: cannot decode byte 0x80 at offset 2 as ascii", true},
    // The line of the bad byte, as an editor numbers it: by line feeds (a CR before one is part
    // of the line end), by CRs in a text without line feeds.
    {"line by line feeds", "a\r\nb\n\nc\rd\xFF", "utf-8",
     "in.txt, line 4: cannot decode byte 0xff at offset 9 as utf-8", true},
    {"bad byte first on its line", "a\n\xFF", "utf-8",
     "in.txt, line 2: cannot decode byte 0xff at offset 2 as utf-8", true},
    {"line by CRs alone", "a\rb\r\xFF", "utf-8",
     "in.txt, line 3: cannot decode byte 0xff at offset 4 as utf-8", true},
    {"line through ICU", "a\nb\n\x80", "ascii",
     "in.txt, line 3: cannot decode byte 0x80 at offset 4 as ascii", true},
    {"line of a wide encoding", std::string("\xFF\xFEh\0\n\0\n\0\x00\xD8i\0", 12), "utf-16",
     "in.txt, line 3: cannot decode byte 0x00 at offset 8 as utf-16", true},
    {"unknown encoding", "abc", "xyz", "in.txt: unknown encoding 'xyz'", true},
    {"unknown encoding, empty text", "", "xyz", "in.txt: unknown encoding 'xyz'", true},
    {"empty encoding name", "abc", "", "in.txt: unknown encoding ''", true},
    {"name with NUL", "abc", std::string("utf-8\0x", 7),
     "in.txt: unknown encoding 'utf-8", true},  // what() ends at the NUL
};

// A case that should decode is called without error_of, so an Error it throws escapes and fails
// the test.
TEST(DecodeText, Table) {
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            EXPECT_EQ(error_of([&] { labelgen::decode_text(c.bytes, c.encoding, "in.txt"); }),
                      c.expected);
        } else {
            EXPECT_EQ(labelgen::decode_text(c.bytes, c.encoding, "in.txt"), c.expected);
        }
    }
}

// Our UTF-8 validator must accept and reject exactly what ICU's UTF-8 converter does, and name
// the same offset.
TEST(DecodeText, Utf8ValidatorAgreesWithIcu) {
    // ICU serves as the reference. Each input is given to both decoders, and ICU's verdict is
    // turned into the message that decode_text should throw, or "" if the input is valid.
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("UTF-8", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    // ICU's default callback replaces bad sequences with U+FFFD and goes on; the stop callback
    // makes the first one an error whose place can be read.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    // Gives the offset of the first bad sequence, or nullopt if ICU accepts the input.
    auto icu_verdict = [&](const std::string& in) -> std::optional<std::size_t> {
        // The converter is shared by all inputs, so the state left by the last one, which may have
        // stopped within a sequence, is cleared first.
        ucnv_resetToUnicode(cnv);
        // Sixteen units are ample, as the inputs are at most four bytes long and the buffer can't
        // overflow.
        UChar out[16];
        UChar* t = out;
        const char* s = in.data();
        UErrorCode e = U_ZERO_ERROR;
        // The flush argument is true, which tells ICU that the input ends here; otherwise a
        // truncated sequence would be kept for a next call and not reported.
        ucnv_toUnicode(cnv, &t, out + 16, &s, in.data() + in.size(), nullptr, true, &e);
        if (U_SUCCESS(e)) return std::nullopt;
        char bad[32];
        // Goes in as the buffer's capacity and comes back as the number of bad bytes.
        int8_t bad_len = sizeof bad;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(cnv, bad, &bad_len, &e2);
        // ICU leaves `s` just after the bad bytes, so their count is taken off to reach the first.
        // For E1 80 41 the bad bytes are E1 80, `s` stands at 2 and the offset is 0.
        return static_cast<std::size_t>(s - in.data()) - static_cast<std::size_t>(bad_len);
    };
    std::vector<std::string> inputs;
    // Every pair whose first byte is not ASCII, 128 * 256 = 32768 inputs. These cover stray
    // continuation bytes, overlong C0 and C1, and sequences that are cut off.
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0; b < 0x100; ++b)
            inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    // The three-byte leads are those where the range of the second byte changes, with neighbours:
    // E0 needs A0 or more to not be overlong, ED needs 9F or less to not be a surrogate. The third
    // byte is tried at both ends of 80..BF and outside it.
    for (int a : {0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF})
        for (int b = 0; b < 0x100; ++b)
            for (int c : {0x41, 0x80, 0xBF, 0xC0})
                inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    // Here F0 needs a second byte of 90 or more, F4 one of 8F or less to stay within U+10FFFF, and
    // F5 begins no valid sequence.
    for (int a : {0xF0, 0xF1, 0xF3, 0xF4, 0xF5})
        for (int b = 0; b < 0x100; ++b)
            for (int c : {0x41, 0x80})
                for (int d : {0x80, 0xBF})
                    inputs.push_back({static_cast<char>(a), static_cast<char>(b),
                                      static_cast<char>(c), static_cast<char>(d)});
    // Counts all the differences but prints the first five, so that a broken validator does not
    // flood the output with thousands of inputs.
    int mismatches = 0;
    for (const std::string& in : inputs) {
        std::optional<std::size_t> icu = icu_verdict(in);
        std::string ours = error_of([&] { labelgen::decode_text(in, "utf-8", "x"); });
        std::string want;
        if (icu) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(in[*icu]));
            want = "x, line 1: cannot decode byte " + std::string(hex) + " at offset " +
                   std::to_string(*icu) + " as utf-8";
        }
        if (ours != want && ++mismatches <= 5) {
            std::string shown;
            for (char ch : in) shown += " " + std::to_string(static_cast<unsigned char>(ch));
            ADD_FAILURE() << "bytes" << shown << ": ours '" << ours << "', ICU '" << want << "'";
        }
    }
    EXPECT_EQ(mismatches, 0);
    ucnv_close(cnv);
}

// ICU output passes through a buffer of limited size: pairs split across its end, and offsets
// far into the input, must come out right.
TEST(DecodeText, LongInputThroughIcu) {
    // Three units before the first pair put a lead surrogate at the end of the 16384-unit buffer.
    std::string utf16 = std::string("\xFF\xFEx\0x\0x\0", 8);
    std::string expected = "xxx";
    // Three rounds add a pair and two single units, four units in all, so the lead surrogates
    // stand at units 3, 7, 11 and so on, counted from 0. With 4095 such groups before it, one
    // stands at 3 + 4 * 4095 = 16383, the last unit of the buffer, and its trail falls into the
    // next filling.
    for (int i = 0; i < 20000; ++i) {
        utf16 += (i % 3 == 0) ? std::string("\x3D\xD8\x00\xDE", 4) : std::string("x\0", 2);
        expected += (i % 3 == 0) ? "\xF0\x9F\x98\x80" : "x";
    }
    EXPECT_EQ(labelgen::decode_text(utf16, "utf-16", "in.txt"), expected);

    // The ASCII run is longer than six buffers, so the offset in the error is right only if what
    // earlier fillings consumed is added up.
    const std::string ascii = std::string(100000, 'a') + "\xC3\xA7";
    EXPECT_EQ(error_of([&] { labelgen::decode_text(ascii, "ascii", "in.txt"); }),
              "in.txt, line 1: cannot decode byte 0xc3 at offset 100000 as ascii");
}

// Line ends come through as they are in the file. The readers depend on this, because CR, LF and
// CR LF are told apart later and are kept inside quoted fields.
TEST(ReadTextFile, ReadsBytesUntranslatedAndDecodes) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "crlf.txt", "a\r\nb\rc\n");
    EXPECT_EQ(labelgen::read_text_file(dir / "crlf.txt", "utf-8"), "a\r\nb\rc\n");
    testsupport::write_file(dir / "latin1.txt", "Cora\xE7\xE3o\r\n");
    EXPECT_EQ(labelgen::read_text_file(dir / "latin1.txt", "latin1"), "Cora\xC3\xA7\xC3\xA3o\r\n");
    testsupport::write_file(dir / "empty.txt", "");
    EXPECT_EQ(labelgen::read_text_file(dir / "empty.txt", "utf-8"), "");
}

TEST(ReadTextFile, Errors) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "bad.txt", "ok\n\xFF");
    const std::string missing = dir / "missing.txt";
    // A directory is a case of its own because on Linux opening one for reading can succeed, with
    // the failure coming at the first read.
    const std::string folder = dir.path().string();
    const std::string bad = dir / "bad.txt";
    EXPECT_EQ(error_of([&] { labelgen::read_text_file(missing, "utf-8"); }),
              missing + ": cannot open input file (No such file or directory)");
    EXPECT_EQ(error_of([&] { labelgen::read_text_file(folder, "utf-8"); }),
              folder + ": cannot open input file (Is a directory)");
    EXPECT_EQ(error_of([&] { labelgen::read_text_file(bad, "utf-8"); }),
              bad + ", line 2: cannot decode byte 0xff at offset 3 as utf-8");
    // The file also holds a bad byte, but an encoding that is not known is reported before any
    // decoding.
    EXPECT_EQ(error_of([&] { labelgen::read_text_file(bad, "nope"); }),
              bad + ": unknown encoding 'nope'");
}

// ---------------------------------------------------------------------------------------------
// Lines

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> lines;  // text and terminator
};

// Text and terminators put together again give the input, so nothing is lost between lines. The
// neighbours of NEL, LS and PS differ from them in one byte, which catches a match on part of a
// sequence, and the cut-off lead bytes catch a look beyond the end of the text.
const LineCase line_cases[] = {
    {"empty text has no lines", "", {}},
    {"last line without terminator", "a", {{"a", ""}}},
    {"terminated last line is not followed by an empty one", "a\n", {{"a", "\n"}}},
    {"LF, CR LF, CR", "a\nb\r\nc\rd", {{"a", "\n"}, {"b", "\r\n"}, {"c", "\r"}, {"d", ""}}},
    {"CR CR LF is two lines", "\r\r\n", {{"", "\r"}, {"", "\r\n"}}},
    {"LF CR is two lines", "a\n\rb", {{"a", "\n"}, {"", "\r"}, {"b", ""}}},
    {"VT", "a\vb", {{"a", "\v"}, {"b", ""}}},
    {"FF", "a\fb", {{"a", "\f"}, {"b", ""}}},
    {"U+001C", "a\x1C" "b", {{"a", "\x1C"}, {"b", ""}}},
    {"U+001D", "a\x1D" "b", {{"a", "\x1D"}, {"b", ""}}},
    {"U+001E", "a\x1E" "b", {{"a", "\x1E"}, {"b", ""}}},
    {"NEL", "a\xC2\x85" "b", {{"a", "\xC2\x85"}, {"b", ""}}},
    {"LS", "a\xE2\x80\xA8" "b", {{"a", "\xE2\x80\xA8"}, {"b", ""}}},
    {"PS", "a\xE2\x80\xA9" "b", {{"a", "\xE2\x80\xA9"}, {"b", ""}}},
    {"U+001F and tab do not end a line", "a\x1F" "b\tc", {{"a\x1F" "b\tc", ""}}},
    {"neighbours of NEL, LS and PS do not end a line",
     "\xC2\xA0\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8\xE3\x80\xA8",
     {{"\xC2\xA0\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8\xE3\x80\xA8", ""}}},
    {"cut-off lead bytes at the end", "a\xE2\x80", {{"a\xE2\x80", ""}}},
    {"cut-off lead byte at the end", "a\xC2", {{"a\xC2", ""}}},
};

TEST(LineReader, SplitsAtEveryTerminator) {
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(c.text);
        std::vector<std::pair<std::string, std::string>> got;
        // One Line is filled again and again; the pair built from it owns its strings, so `got`
        // does not change with later calls.
        Line line;
        while (reader.next(line)) got.emplace_back(line.text, line.terminator);
        EXPECT_EQ(got, c.lines);
        // Asking again after the end has to stay harmless and give false.
        EXPECT_FALSE(reader.next(line));
    }
}

TEST(LineReader, NumbersLinesAndKeepsTheRest) {
    LineReader reader("one\r\ntwo\fthree", 5);
    Line line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.number, 5u);
    // The rest begins after the whole terminator, with both bytes of the CR LF gone.
    EXPECT_EQ(reader.rest(), "two\fthree");
    ASSERT_TRUE(reader.next(line));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.text, "three");
    EXPECT_EQ(line.number, 7u);
    EXPECT_EQ(reader.rest(), "");
}

// ---------------------------------------------------------------------------------------------
// CSV

struct CsvCase {
    const char* name;
    std::string text;
    std::string delimiter;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> rows;  // line and fields
};

const CsvCase csv_cases[] = {
    {"plain rows", "a,b\nc,d", ",", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
    {"CR LF rows", "a,b\r\nc\r\n", ",", {{1, {"a", "b"}}, {2, {"c"}}}},
    {"shorter row after a longer one", "a,b,c\nd\n", ",", {{1, {"a", "b", "c"}}, {2, {"d"}}}},
    {"quoted delimiter", "\"a,b\",c", ",", {{1, {"a,b", "c"}}}},
    {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"", ",", {{1, {"say \"hi\"", "\""}}}},
    {"quoted LF", "\"l1\nl2\",x\nnext", ",", {{1, {"l1\nl2", "x"}}, {3, {"next"}}}},
    {"quoted CR LF", "\"l1\r\nl2\",x\r\nnext", ",", {{1, {"l1\r\nl2", "x"}}, {3, {"next"}}}},
    {"quoted lone CR", "\"a\rb\"\nc", ",", {{1, {"a\rb"}}, {2, {"c"}}}},
    {"lone CR is an ordinary character", "a\rb,c\nd", ",", {{1, {"a\rb", "c"}}, {2, {"d"}}}},
    {"CR that ends the text ends the row", "a,b\r", ",", {{1, {"a", "b"}}}},
    {"other line breaks are ordinary characters",
     "a\vb\fc\x1C" "d\x1D" "e\x1E" "f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i,j", ",",
     {{1, {"a\vb\fc\x1C" "d\x1D" "e\x1E" "f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i", "j"}}}},
    {"empty lines give rows of no fields", "a\n\n\r\nb\n", ",",
     {{1, {"a"}}, {2, {}}, {3, {}}, {4, {"b"}}}},
    {"text starting with an empty line", "\na", ",", {{1, {}}, {2, {"a"}}}},
    {"blank line is a row of one field", "a\n  \nb", ",", {{1, {"a"}}, {2, {"  "}}, {3, {"b"}}}},
    {"spaces are kept", " a , b ", ",", {{1, {" a ", " b "}}}},
    {"empty quoted field", "\"\"\n\"\",\"\"", ",", {{1, {""}}, {2, {"", ""}}}},
    {"trailing delimiter", "a,b,\n,", ",", {{1, {"a", "b", ""}}, {2, {"", ""}}}},
    {"text after a closing quote joins the field", "\"ab\"cd,\"x\" \"y\"", ",",
     {{1, {"abcd", "x \"y\""}}}},
    {"quote inside an unquoted field", "ab\"cd,e\"", ",", {{1, {"ab\"cd", "e\""}}}},
    {"quote after leading space is ordinary", " \"a,b\"", ",", {{1, {" \"a", "b\""}}}},
    {"byte-order mark stays in the first field", "\xEF\xBB\xBFname,x", ",",
     {{1, {"\xEF\xBB\xBFname", "x"}}}},
    {"semicolon", "a,b;c", ";", {{1, {"a,b", "c"}}}},
    {"tab", "a\tb\t", "\t", {{1, {"a", "b", ""}}}},
    {"two-byte delimiter", "a\xC2\xA7" "b\xC2\xA7\"c\xC2\xA7" "d\"", "\xC2\xA7",
     {{1, {"a", "b", "c\xC2\xA7" "d"}}}},
    {"same lead byte, other character", "a\xC2\xB6" "b\xC2\xA7" "c", "\xC2\xA7",
     {{1, {"a\xC2\xB6" "b", "c"}}}},
    {"line numbers run on through quoted line breaks", "h\n\"1\n2\n3\"\nx\r\n\"\r\n\"", ",",
     {{1, {"h"}}, {2, {"1\n2\n3"}}, {5, {"x"}}, {6, {"\r\n"}}}},
};

TEST(CsvReader, Table) {
    for (const CsvCase& c : csv_cases) {
        SCOPED_TRACE(c.name);
        CsvReader reader(c.text, c.delimiter, "t.csv");
        std::vector<std::pair<std::size_t, std::vector<std::string>>> got;
        CsvRow row;  // one row object for all, as callers use it
        while (reader.next(row)) got.emplace_back(row.line, row.fields);
        EXPECT_EQ(got, c.rows);
        // The end is final here too: a further call gives false, not an empty row, which would
        // stand for an empty line.
        EXPECT_FALSE(reader.next(row));
    }
}

TEST(CsvReader, FirstLineNumberAndLongFields) {
    // Each of the two fields is 1048576 bytes long, so this row is larger than MAX_RECORD_BYTES. A
    // CsvReader that is given no limit still reads it.
    const std::string big(1 << 20, 'x');
    const std::string text = "a\n\"" + big + "\"," + big + "\n";
    CsvReader reader(text, ",", "t.csv", 2);
    CsvRow row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row.line, 2u);
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row.line, 3u);
    ASSERT_EQ(row.fields.size(), 2u);
    EXPECT_EQ(row.fields[0], big);
    EXPECT_EQ(row.fields[1], big);
    EXPECT_FALSE(reader.next(row));
}

TEST(CsvReader, UnclosedQuoteNamesTheLineWhereItOpened) {
    struct Case {
        std::string text;
        std::size_t first_line;
        std::string expected;
    };
    const Case cases[] = {
        {"\"never", 1, "t.csv, line 1: quoted field never closed"},
        {"a,b\n\"open,\nmore\n", 1, "t.csv, line 2: quoted field never closed"},
        {"\"x\ny\",z\r\nw,\"never\n", 2, "t.csv, line 4: quoted field never closed"},
        {"a,\"b\"\"", 1, "t.csv, line 1: quoted field never closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CsvReader reader(c.text, ",", "t.csv", c.first_line);
        CsvRow row;
        // The rows before the open quote are read without error, so the loop has to go on until
        // the reader throws.
        EXPECT_EQ(error_of([&] {
                      while (reader.next(row)) {
                      }
                  }),
                  c.expected);
    }
}

// The delimiter is checked by the constructor, before a row is asked for. Its length is counted in
// characters and not bytes: the two bytes C2 A7 are accepted in the table above, while C2 alone or
// the character twice is refused. CR LF fails as two characters before the rule on line breaks is
// reached.
TEST(CsvReader, RejectsBadDelimiters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "delimiter must be exactly one character, got ''"},
        {",,", "delimiter must be exactly one character, got ',,'"},
        {"ab", "delimiter must be exactly one character, got 'ab'"},
        {"\xC2\xA7\xC2\xA7", "delimiter must be exactly one character, got '\xC2\xA7\xC2\xA7'"},
        {"\xC2", "delimiter must be exactly one character, got '\xC2'"},
        {"\r\n", "delimiter must be exactly one character, got '\r\n'"},
        {"\"", "delimiter must not be the quote character '\"'"},
        {"\n", "delimiter must not be a line break (CR or LF)"},
        {"\r", "delimiter must not be a line break (CR or LF)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { CsvReader reader("a", c.first, "t.csv"); }), c.second)
            << "delimiter '" << c.first << "'";
}

// ---------------------------------------------------------------------------------------------
// Characters

TEST(TrimSpace, TheSetIsUnicodeWhiteSpaceAndTheSeparators) {
    // The ranges are tested at their ends, with the values just outside them in `others`: 09..0D
    // against 08 and 0E, 1C..1F against 1B, 2000..200A against 1FFF and 200B. U+001F is trimmed
    // although it does not end a line.
    const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                               0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                               0x202F, 0x205F, 0x3000};
    const char32_t others[] = {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E,
                               0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, U'a'};
    // The unary plus turns the char32_t into a plain integer, which the stream can print as a hex
    // code.
    for (char32_t c : spaces) EXPECT_TRUE(labelgen::is_trim_space(c)) << std::hex << +c;
    for (char32_t c : others) EXPECT_FALSE(labelgen::is_trim_space(c)) << std::hex << +c;
}

TEST(TrimSpace, Trim) {
    // Trimming works on whole characters of the UTF-8 text: C2 85 is NEL and goes, while 85
    // without its lead byte stays. Bytes that are not valid UTF-8 also stop the trimming, as with
    // FF between two spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  a b  ", "a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},                  // U+3000, NBSP
        {"\x1Fx\x1C", "x"},
        {"a\xC2\x85", "a"},                              // NEL
        {"a\xE2\x80\xA9", "a"},                          // PS
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
        {" \xFF ", "\xFF"},
        {" a\x85 ", "a\x85"},                            // a lone continuation byte is no NEL
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(labelgen::trim(in), expected) << in;
}

// ---------------------------------------------------------------------------------------------
// The input a window at a time

// Everything an InputText hands out, sliding its window on by all of it each time, or its error.
std::string all_of(labelgen::InputText& in) {
    std::string text;
    for (;;) {
        // The window is added before complete() is asked, because the last window still holds
        // text; testing first would lose it.
        text += in.window();
        if (in.complete()) return text;
        in.slide(in.window().size());
    }
}

// The piece sizes that cut sequences, line ends and rows at every place.
const std::size_t PIECES[] = {1, 2, 3, 5, 7, 64};

TEST(InputText, DecodesPieceByPieceAsTheWholeText) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(path, c.bytes);
        std::string whole;
        // Decoding the whole text at once gives both the expected text and the expected error, so
        // the table's own "in.txt" messages are not needed here.
        const std::string whole_error =
            error_of([&] { whole = labelgen::decode_text(c.bytes, c.encoding, path); });
        for (std::size_t piece : PIECES) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            std::string text;
            // Errors come from the first pass, before any text is handed out.
            const std::string error = error_of([&] {
                // The third argument is the size below which a file is read whole. With 0 no file
                // is that small, so even the shortest case goes through the window.
                labelgen::InputText in(path, c.encoding, 0, piece);
                text = all_of(in);
            });
            EXPECT_EQ(error, whole_error);
            // After an error there is no text to compare, as the constructor threw before all_of
            // ran.
            if (whole_error.empty()) {
                EXPECT_EQ(text, whole);
            }
        }
    }
}

TEST(InputText, LongTextsThroughEveryDecoder) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    // Pairs and multi-byte sequences cut by pieces and by ICU's buffer; an error far in.
    std::string utf16 = "\xFF\xFE";
    std::string utf8;
    // One round in three adds a surrogate pair, four bytes in either encoding. The other 20000 add
    // a two-byte letter and a line feed, which makes the UTF-8 text 10000 * 4 + 20000 * 3 = 100000
    // bytes long.
    for (int i = 0; i < 30000; ++i) {
        utf16 += i % 3 == 0 ? std::string("\x3D\xD8\x00\xDE", 4) : std::string("\xE7\x00\n\x00", 4);
        utf8 += i % 3 == 0 ? "\xF0\x9F\x98\x80" : "\xC3\xA7\n";
    }
    // The third and fourth texts end in a sequence that is cut off, so their errors come at the
    // very end. Latin-1 has a character for each byte and reads even the UTF-8 bytes without
    // error.
    const std::pair<std::string, std::string> cases[] = {
        {utf16, "utf-16"}, {utf8, "utf-8"}, {utf8 + "\xC3", "utf-8"},
        {utf16 + std::string("\x3D\xD8", 2), "utf-16"}, {utf8 + "\xE9t\xE9", "latin1"},
        {utf8 + "\xE9t\xE9", "ascii"}};
    for (const auto& [bytes, encoding] : cases) {
        SCOPED_TRACE(encoding + " of " + std::to_string(bytes.size()) + " bytes");
        testsupport::write_file(path, bytes);
        std::string whole;
        const std::string whole_error =
            error_of([&] { whole = labelgen::decode_text(bytes, encoding, path); });
        // An error at the end lies past the 20000 line feeds, most of them in the buffers ICU
        // filled before the one that holds the error.
        if (!whole_error.empty() && encoding != "ascii") {
            EXPECT_NE(whole_error.find(", line 20001: "), std::string::npos) << whole_error;
        }
        // 4093 is odd, so the cuts move through the four-byte groups and fall at each place in
        // them; 65536 is larger than the ICU buffer, so a piece fills it more than once.
        for (std::size_t piece : {std::size_t{4093}, std::size_t{65536}}) {
            std::string text;
            std::size_t lines = 0;
            EXPECT_EQ(error_of([&] {
                          labelgen::InputText in(path, encoding, 0, piece);
                          // The line count is there before any text has been taken, from the pass
                          // the constructor makes over the file.
                          lines = in.line_count();
                          text = all_of(in);
                      }),
                      whole_error);
            if (!whole_error.empty()) continue;
            EXPECT_EQ(text, whole);
            // A last line without a line feed counts as one more. That applies to the Latin-1
            // text, which ends in a letter, and not to the two that end in a line feed.
            EXPECT_EQ(lines, static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n')) +
                                 (whole.back() != '\n' ? 1 : 0));
        }
    }
}

TEST(InputText, SmallFilesAreReadWhole) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    testsupport::write_file(path, "a\nb\r\nc");
    // The file has six bytes, under the limit of 100, so the window holds all of it at once
    // although the piece size is 1.
    labelgen::InputText small(path, "utf-8", 100, 1);
    EXPECT_TRUE(small.complete());
    EXPECT_EQ(small.window(), "a\nb\r\nc");
    EXPECT_EQ(small.line_count(), 3u);
    // A limit equal to the file's size does not count it as small. The window then starts with
    // part of the text, yet the line count is already that of the whole file.
    labelgen::InputText large(path, "utf-8", 6, 1);
    EXPECT_FALSE(large.complete());
    EXPECT_EQ(large.line_count(), 3u);

    const std::string missing = dir / "missing.txt";
    // Errors in opening the file and in the encoding's name read the same as those of
    // read_text_file.
    EXPECT_EQ(error_of([&] { labelgen::InputText in(missing, "utf-8", 0, 1); }),
              missing + ": cannot open input file (No such file or directory)");
    EXPECT_EQ(error_of([&] { labelgen::InputText in(path, "nope", 0, 1); }),
              path + ": unknown encoding 'nope'");
}

// A file read twice that is shorter the second time (cut while a build reads it) fails where its
// new end is met, rather than ending in a last record cut short; one as long or longer is read
// as it is then.
TEST(InputText, AFileCutShortWhileItIsReadFails) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    std::string lines;
    // Ten lines of 22 bytes and ninety of 23 make 2290 bytes. A cut at 1000 falls inside a line,
    // which would otherwise pass for a valid, shorter last record.
    for (int i = 0; i < 100; ++i) lines += "4006381333931 label " + std::to_string(i) + "\n";
    const struct {
        const char* what;
        std::uintmax_t size;  // after the first pass
        std::string error;
    } cases[] = {
        {"cut in a line", 1000, path + ": input file became shorter while it was read (" +
                                    std::to_string(lines.size()) +
                                    " bytes at first, its end met at 1000)"},
        // Its first piece was read before the cut.
        {"cut to nothing", 0, path + ": input file became shorter while it was read (" +
                                  std::to_string(lines.size()) +
                                  " bytes at first, its end met at 64)"},
        {"as it was", lines.size(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::write_file(path, lines);
        std::string text;
        EXPECT_EQ(error_of([&] {
                      // The constructor goes through the whole file once and then reads the first
                      // piece of 64 bytes for the window. That is why the cut to nothing is met at
                      // 64 and not at 0.
                      labelgen::InputText in(path, "utf-8", 0, 64);
                      // Changing the size between the constructor and the reading stands in for
                      // another program that cuts the file during a build.
                      std::filesystem::resize_file(path, c.size);
                      text = all_of(in);
                  }),
                  c.error);
        if (c.error.empty()) {
            EXPECT_EQ(text, lines);
        }
    }
    // Grown since, it is read to its new end.
    testsupport::write_file(path, lines);
    // The first pass ends here, before the append, so the size it found is a lower bound for the
    // second pass and not the place where reading stops.
    labelgen::InputText in(path, "utf-8", 0, 64);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("4006381333931 more\n", f);
    // Closing flushes the added line to the file, which has to happen before all_of reads on.
    std::fclose(f);
    EXPECT_EQ(all_of(in), lines + "4006381333931 more\n");
}

// The readers also walk text that is not UTF-8, which an InputText never holds.
bool holdable(const std::string& text) {
    // Leaves out the empty text as well as the cases with a cut-off lead byte, since decode_text
    // refuses those as UTF-8.
    return !text.empty() &&
           error_of([&] { labelgen::decode_text(text, "utf-8", ""); }).empty();
}

// Lines and rows through a window of a few bytes come out as the readers give them over the
// whole text, with the same numbers and errors, while the window stays small.
TEST(InputText, CursorsReadWhatTheReadersReadOverTheWholeText) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        if (!holdable(c.text))
            continue;
        testsupport::write_file(path, c.text);
        for (std::size_t piece : PIECES) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            labelgen::InputText in(path, "utf-8", 0, piece);
            // Numbering starts at 7 so that a cursor that ignores the number given to it, and
            // counts from 1, is found out.
            labelgen::LineCursor cursor(in, 0, 7);
            std::vector<std::pair<std::string, std::string>> got;
            std::size_t number = 7;
            Line line;
            while (cursor.next(line)) {
                got.emplace_back(line.text, line.terminator);
                // Numbers have to go up by one per line, even where the window slides on between
                // two lines or within one.
                EXPECT_EQ(line.number, number++);
            }
            EXPECT_EQ(got, c.lines);
        }
    }
    for (const CsvCase& c : csv_cases) {
        SCOPED_TRACE(c.name);
        if (!holdable(c.text))
            continue;
        testsupport::write_file(path, c.text);
        for (std::size_t piece : PIECES) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            // A new InputText for each piece size, because a window slides forward and can't go
            // back to the start of the file.
            labelgen::InputText in(path, "utf-8", 0, piece);
            labelgen::CsvCursor cursor(in, 0, c.delimiter, "t.csv", 1);
            std::vector<std::pair<std::size_t, std::vector<std::string>>> got;
            CsvRow row;
            while (cursor.next(row)) got.emplace_back(row.line, row.fields);
            EXPECT_EQ(got, c.rows);
        }
    }
    for (const std::string text : {"a,b\n\"open,\nmore\n", "h\n\"x\ny\",z\r\nw,\"never\n"}) {
        SCOPED_TRACE(text);
        testsupport::write_file(path, text);
        // The error of the reader over the whole text is the model; the cursor has to name the
        // same line although the start of the text has left its window.
        std::string expected = error_of([&] {
            CsvReader reader(text, ",", "t.csv");
            CsvRow row;
            while (reader.next(row)) {
            }
        });
        // Without this, a reader and a cursor that both missed the open quote would agree on ""
        // and pass.
        ASSERT_FALSE(expected.empty());
        for (std::size_t piece : PIECES) {
            labelgen::InputText in(path, "utf-8", 0, piece);
            labelgen::CsvCursor cursor(in, 0, ",", "t.csv", 1);
            CsvRow row;
            EXPECT_EQ(error_of([&] {
                          while (cursor.next(row)) {
                          }
                      }),
                      expected)
                << "pieces of " << piece;
        }
    }
}

// The point of the window: what it holds follows the piece size and the longest record, not
// the length of the file.
TEST(InputText, WindowStaysNearAPieceWhateverTheFileLength) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    // The row is 306 bytes long and spans two lines, so it takes several pieces of 64 to hold.
    const std::string long_row = "\"" + std::string(150, 'x') + "\n" + std::string(150, 'y') + "\",z\n";
    std::string text = "h\n";
    // The long row comes halfway, so the window has to grow for it, and the thousands of short
    // rows before and after it show that the rest of the file does not add up in the window.
    for (int i = 0; i < 20000; ++i) text += i == 10000 ? long_row : "row " + std::to_string(i) + "\n";
    testsupport::write_file(path, text);
    constexpr std::size_t PIECE = 64;
    // Twice the longest row and two pieces: 612 + 128 = 740 bytes, against a file of 20000 rows.
    const std::size_t bound = 2 * long_row.size() + 2 * PIECE;

    labelgen::InputText lines_in(path, "utf-8", 0, PIECE);
    labelgen::LineCursor lines(lines_in, 0, 1);
    Line line;
    std::size_t count = 0;
    while (lines.next(line)) {
        ++count;
        // Checked after each line and not at the end, since a window that grew in between could
        // have shrunk again. The ASSERT stops at the first line that breaks the bound.
        ASSERT_LE(lines_in.window().size(), bound) << "line " << line.number;
    }
    // "h", 19999 short rows and the two lines of the long one. The CSV cursor below takes those
    // two as one row and so counts 20001.
    EXPECT_EQ(count, 20002u);

    labelgen::InputText rows_in(path, "utf-8", 0, PIECE);
    labelgen::CsvCursor rows(rows_in, 0, ",", "t.csv", 1);
    CsvRow row;
    count = 0;
    while (rows.next(row)) {
        ++count;
        ASSERT_LE(rows_in.window().size(), bound) << "row at line " << row.line;
    }
    EXPECT_EQ(count, 20001u);
}

// A line or row past its limit is refused as soon as the reader has seen that much of it, with
// the same error over the whole text and through a window of any piece size, and the window
// never holds much more than the limit: a line without end, a quote never closed, doubled
// quotes that count once.
TEST(InputText, RecordsPastTheLimitAreRefusedBeforeTheyAreHeldWhole) {
    testsupport::TempDir dir;
    const std::string path = dir / "in.txt";
    constexpr std::size_t LIMIT = 100;
    constexpr std::size_t PIECE = 16;
    const std::string endless(20000, 'x');
    struct Case {
        const char* what;
        // Chooses CSV rows if true and plain lines if false; the two measure their limit
        // differently.
        bool table;
        std::string text;
        const char* error;  // "" when every record fits
    };
    // A line is measured by its text without the terminator, so 100 bytes fit. A row is measured
    // by its values plus one for the end of each: 99 bytes and the end make 100 and fit, 100 and
    // the end do not. A row of 100 commas has 101 empty values and comes to 101, so a row can't
    // get past the limit by holding nothing but delimiters.
    const Case cases[] = {
        {"line at the limit", false, "a\n" + std::string(LIMIT, 'x') + "\nb\n", ""},
        {"line one past the limit", false, "a\n" + std::string(LIMIT + 1, 'x') + "\nb\n",
         "in.txt, line 2: line is longer than the limit of 100 bytes"},
        {"line without end", false, "a\nb\n" + endless,
         "in.txt, line 3: line is longer than the limit of 100 bytes"},
        {"row at the limit: its value and its end", true, "h\n" + std::string(LIMIT - 1, 'x') + "\n",
         ""},
        {"row one past the limit", true, "h\n" + std::string(LIMIT, 'x') + "\n",
         "in.txt, line 2: row is longer than the limit of 100 bytes"},
        {"row of empty values", true, "h\n" + std::string(LIMIT, ',') + "\n",
         "in.txt, line 2: row is longer than the limit of 100 bytes"},
        {"quote never closed", true, "h\nv\n\"" + endless,
         "in.txt, line 3: row is longer than the limit of 100 bytes"},
        {"quote never closed, within the limit", true, "h\n\"" + std::string(50, 'x'),
         "in.txt, line 2: quoted field never closed"},
        {"doubled quotes count once", true, "h\n\"" + [] {
             std::string q;
             // 99 doubled quotes are 198 bytes in the file but a value of 99, which with its end
             // is exactly 100.
             for (int i = 0; i < 99; ++i) q += "\"\"";
             return q;
         }() + "\"\n",
         ""},
        {"quoted field over lines", true, "h\n\"" + std::string(60, 'x') + "\n" +
                                              std::string(60, 'y') + "\",z\n",
         "in.txt, line 2: row is longer than the limit of 100 bytes"},
    };
    // Reads through a cursor when `in` is given and through a reader over the whole text when it
    // is null, and returns the error either way. Both ways have to give the same message.
    const auto read_all = [&](labelgen::InputText* in, const std::string& text, bool table) {
        return error_of([&] {
            if (table) {
                CsvRow row;
                if (in != nullptr) {
                    labelgen::CsvCursor cursor(*in, 0, ",", path, 1, LIMIT);
                    while (cursor.next(row)) {
                        // 4 * 100 + 2 * 16 = 432 bytes, far below the 20000 of the endless cases.
                        // A failed ASSERT leaves the inner function, which ends the reading.
                        ASSERT_LE(in->window().size(), 4 * LIMIT + 2 * PIECE);
                    }
                } else {
                    CsvReader reader(text, ",", path, 1, LIMIT);
                    while (reader.next(row)) {
                    }
                }
            } else {
                Line line;
                if (in != nullptr) {
                    labelgen::LineCursor cursor(*in, 0, 1, LIMIT, path);
                    while (cursor.next(line)) {
                        ASSERT_LE(in->window().size(), 4 * LIMIT + 2 * PIECE);
                    }
                } else {
                    LineReader reader(text);
                    while (reader.next(line)) {
                        // LineReader is given no limit, so the check is made here with the
                        // cursor's wording, and the expected error is the same for both ways.
                        if (line.text.size() > LIMIT) {
                            throw Error(labelgen::ErrorPlace{path, line.number},
                                        "line is longer than the limit of 100 bytes");
                        }
                    }
                }
            }
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::write_file(path, c.text);
        // The table's messages begin with "in.txt", six characters that are cut off and replaced
        // by the real path in the temporary folder.
        const std::string expected = c.error[0] == '\0' ? "" : path + std::string(c.error).substr(6);
        EXPECT_EQ(read_all(nullptr, c.text, c.table), expected);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, PIECE}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            labelgen::InputText in(path, "utf-8", 0, piece);
            EXPECT_EQ(read_all(&in, c.text, c.table), expected);
        }
    }
}

// Anything that is not a regular file is read as it comes, in pieces: a device without end is
// refused at the first line's limit, and a pipe's records and decoding errors come in their
// order, with no line count known ahead.
TEST(InputText, StreamsAreReadInPiecesAsTheyCome) {
    // The device gives NUL bytes without end. They are valid UTF-8 and none ends a line, so just
    // the limit on the line can stop the reading.
    labelgen::InputText zero("/dev/zero", "utf-8", 0, 4096);
    // A stream can't be read twice, so there is no first pass to count lines and the count is 0.
    EXPECT_EQ(zero.line_count(), 0u);
    labelgen::LineCursor lines(zero, 0, 1, labelgen::MAX_RECORD_BYTES, "/dev/zero");
    Line line;
    EXPECT_EQ(error_of([&] { lines.next(line); }),
              "/dev/zero, line 1: line is longer than the limit of 1048576 bytes");
    // The window stays within four times the limit, about 4 MB, when the line is refused.
    EXPECT_LE(zero.window().size(), 4 * labelgen::MAX_RECORD_BYTES);

    testsupport::TempDir dir;
    const std::string fifo = dir / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The records before a bad byte are read before it is: all but a piece's worth.
    struct Case {
        std::string bytes;
        const char* encoding;
        // Texts with an error may lose the lines of the last piece before the bad byte. The last
        // records are 13 bytes long, so a piece of 1024 holds fewer than 80 of them, and 49900 of
        // 50000 leaves room for that.
        std::size_t lines_at_least;
        std::string error;
    };
    std::string many;
    for (int i = 0; i < 50000; ++i) many += "record " + std::to_string(i) + "\n";
    const std::string at_end = std::to_string(many.size());
    const Case cases[] = {
        {"a\nb\n", "utf-8", 2, ""},
        {many, "utf-8", 50000, ""},
        {many + "\x80\n", "shift_jis", 49900,
         fifo + ", line 50001: cannot decode byte 0x80 at offset " + at_end + " as shift_jis"},
        {many + "\xC3", "utf-8", 49900,
         fifo + ", line 50001: cannot decode byte 0xc3 at offset " + at_end + " as utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        // Empties the output buffers before the fork, so that the child does not start with a copy
        // of text still waiting to be written.
        std::fflush(nullptr);
        // The writer is a process of its own because opening one end of a pipe waits for the
        // other, and a text larger than the pipe's buffer can be written only while somebody
        // reads. Writing and then reading in one process would hang.
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            std::size_t done = 0;
            while (fd >= 0 && done < c.bytes.size()) {
                // A write to a pipe may take part of the bytes, so the loop goes on from `done`
                // until the whole text is out.
                const ssize_t n = ::write(fd, c.bytes.data() + done, c.bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        std::vector<std::string> got;
        const std::string error = error_of([&] {
            labelgen::InputText in(fifo, c.encoding, 0, 1024);
            // EXPECT is used inside the function and not ASSERT, so the reading goes on and the
            // writer is not left waiting.
            EXPECT_EQ(in.line_count(), 0u);
            labelgen::LineCursor cursor(in, 0, 1);
            Line l;
            while (cursor.next(l)) got.emplace_back(l.text);
        });
        // The child is waited for after the reading is over, not before: a writer stopped at a
        // full pipe can't exit while nobody reads.
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_EQ(error, c.error);
        EXPECT_GE(got.size(), c.lines_at_least);
        // Without an error the count is exact, so no record may be lost or added at the seams
        // between pieces.
        if (c.error.empty()) {
            EXPECT_EQ(got.size(), c.lines_at_least);
        }
    }
}

TEST(NextCodePoint, DecodesAndStepsOverBadBytesOneAtATime) {
    // The text ends with E2 82, a sequence cut short by the letter A. Each of the two bytes gives
    // its own U+FFFD and the A is still read as itself.
    const std::string s = "a\xC3\xA7\xF0\x9F\x98\x80\xE2\x82" "A";
    std::vector<char32_t> got;
    // The loop has no step of its own: next_code_point moves `i` on past what it read. It has to
    // move at least one byte on bad input, or the loop would not end.
    for (std::size_t i = 0; i < s.size();) got.push_back(labelgen::next_code_point(s, i));
    EXPECT_EQ(got, (std::vector<char32_t>{U'a', 0xE7, 0x1F600, 0xFFFD, 0xFFFD, U'A'}));
}


// One record filled row after row, as each worker's is, holds what a fresh record would: a short
// row's missing columns are absent again after a full row, a repeated column keeps its later
// value, and the VAR fields follow each row in "row" mode and the first line otherwise.
TEST(Records, AReusedRecordHoldsWhatAFreshOneHolds) {
    using testsupport::TempDir;
    using testsupport::write_file;
    using labelgen::Record;
    using labelgen::RawRecord;
    using labelgen::RecordShape;
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Puts the values in a fixed order, so that two records compare equal whatever order their
    // containers list them in.
    const auto sorted = [](const Record& r) {
        Values v(r.values.begin(), r.values.end());
        std::sort(v.begin(), v.end());
        return v;
    };
    TempDir dir;
    write_file(dir / "in.csv",
               "code,name,code,price\nA1,first,A2,\"1,50\"\nB1\n\nC1,third,C2,3\nD1,,\n"
               "E1,fifth,E2,5,extra\n");
    for (const char* mode : {"file", "row"}) {
        SCOPED_TRACE(mode);
        write_file(dir / "layout.json", std::string(R"({"page": {"width_mm": 50, "height_mm": 30},
            "has_header": true, "vars_mode": ")") + mode + R"("})");
        const labelgen::Layout layout = labelgen::load_layout_file(dir / "layout.json");
        std::vector<Values> reused, fresh;
        // Lives outside the callback and is filled for row after row, while `one` below starts
        // empty for each row.
        Record kept;
        labelgen::for_each_raw_record(layout, testsupport::run_of(dir / "in.csv", ""),
                                      [&](const RecordShape& shape, RawRecord& raw) {
                                          labelgen::make_record(shape, raw, kept);
                                          reused.push_back(sorted(kept));
                                          Record one;
                                          // The same raw record is used a second time, so
                                          // make_record has to leave it fit for that.
                                          labelgen::make_record(shape, raw, one);
                                          fresh.push_back(sorted(one));
                                          EXPECT_EQ(kept.line, one.line);
                                      });
        // Six lines follow the heading, but the empty one makes no record. The size is asserted
        // because the indexes below depend on it.
        ASSERT_EQ(reused.size(), 5u);
        EXPECT_EQ(reused, fresh);
        // The short row: its first column, the others absent.
        const Values& b = reused[1];
        // Tells a key that is missing, "<no key>", from one that is present without a value, which
        // is nullopt. A short row has to give the second.
        const auto value = [](const Values& v, const std::string& key) {
            const auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.first == key; });
            return it == v.end() ? std::optional<std::string>("<no key>") : it->second;
        };
        // The row B1 fills the first "code" column, but the third column has that name too and is
        // absent here. The later column wins, so the value is nullopt and neither B1 nor the A2 of
        // the row before.
        EXPECT_EQ(value(b, "code"), std::nullopt);  // the repeated column's later place
        EXPECT_EQ(value(b, "name"), std::nullopt);
        EXPECT_EQ(value(reused[2], "code"), "C2");
        EXPECT_EQ(value(reused[0], "price"), "1,50");
    }
}

}  // namespace
