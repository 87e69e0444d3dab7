// The pre-flight check of the input's encoding: what the bytes of an input that does not decode
// look like, and the marks another encoding leaves in a text that decodes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "check_detail.hpp"
#include "input.hpp"

namespace labelgen::check_detail {

namespace {

// Bytes of the input's start the hint looks at: a spreadsheet's header and first rows.
constexpr std::size_t SNIFFED_BYTES = 64 * 1024;

bool same_encoding(const std::string& a, const char* b) {
    return ucnv_compareNames(a.c_str(), b) == 0;
}

bool is_utf8(const std::string& encoding) {
    return same_encoding(encoding, "utf-8") || same_encoding(encoding, "utf8");
}

bool is_latin1(const std::string& encoding) {
    return same_encoding(encoding, "latin1") || same_encoding(encoding, "iso-8859-1") ||
           same_encoding(encoding, "iso8859-1") || same_encoding(encoding, "l1");
}

// The advice on the tab delimiter, where a UTF-16 text's first line holds tabs: spreadsheet
// programs save "Unicode text" as UTF-16 split by tabs.
std::string tab_advice(bool first_line_has_tab, const std::string& delimiter) {
    if (!first_line_has_tab || delimiter == "\t") return "";
    return " and --delimiter $'\\t', for the tabs its first line holds";
}

// Whether the first line of UTF-16 `bytes` (from `start`, `little_endian` or not) holds a tab.
bool utf16_first_line_has_tab(std::string_view bytes, std::size_t start, bool little_endian) {
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
        if (hi != 0) continue;
        if (lo == '\n' || lo == '\r') return false;
        if (lo == '\t') return true;
    }
    return false;
}

// The character Windows-1252 has for byte `b`, as UTF-8; empty for the five bytes it leaves out.
std::string cp1252_char(unsigned char b) {
    const char byte = static_cast<char>(b);
    const icu::UnicodeString u(&byte, 1, "windows-1252");
    if (u.length() != 1 || u.charAt(0) == 0xFFFD || u.charAt(0) == 0x1A || u.charAt(0) == b) {
        return "";
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The byte that Windows-1252 (or Latin-1, for the bytes 0x80 to 0xFF it shares or leaves out)
// encodes `cp` as; none for a code point neither has.
std::optional<unsigned char> single_byte_of(char32_t cp) {
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
    if (cp < 0x80 || cp > 0xFFFF) return std::nullopt;
    if (cp <= 0x9F) return static_cast<unsigned char>(cp);
    for (unsigned b = 0x80; b <= 0x9F; ++b) {
        const icu::UnicodeString u(reinterpret_cast<const char*>(&b), 1, "windows-1252");
        if (u.length() == 1 && static_cast<char32_t>(u.charAt(0)) == cp) {
            return static_cast<unsigned char>(b);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string undecodable_hint(const std::string& path, const std::string& encoding,
                             const std::string& delimiter, std::uint64_t offset) {
    // A pipe was read once and is gone; opening a named one again would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string head(SNIFFED_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::string at(4, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(at.data(), static_cast<std::streamsize>(at.size()));
    at.resize(static_cast<std::size_t>(in.gcount()));

    const bool le_mark = head.starts_with("\xFF\xFE");
    if (le_mark || head.starts_with("\xFE\xFF")) {
        return "; the file starts with a UTF-16 byte-order mark: it is UTF-16 text (--encoding "
               "utf-16" + tab_advice(utf16_first_line_has_tab(head, 2, le_mark), delimiter) + ")";
    }
    // ASCII letters in UTF-16 come with a NUL byte each: after them (little-endian) or before.
    std::size_t nul_even = 0, nul_odd = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\0') ++(i % 2 == 0 ? nul_even : nul_odd);
    }
    if (4 * (nul_even + nul_odd) >= head.size() && !head.empty()) {
        const bool le = nul_odd >= nul_even;
        return std::string("; the file holds a NUL byte beside each of its letters: it is UTF-16 "
                           "text without a byte-order mark (--encoding ") +
               (le ? "utf-16le" : "utf-16be") +
               tab_advice(utf16_first_line_has_tab(head, 0, le), delimiter) + ")";
    }
    if (is_utf8(encoding) && !at.empty() && static_cast<unsigned char>(at[0]) >= 0x80) {
        // A letter of a single-byte encoding stands alone where UTF-8 would continue it.
        bool undefined_in_cp1252 = false;
        for (const char b : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
            if (head.find(b) != std::string::npos) undefined_in_cp1252 = true;
        }
        return std::string("; the byte stands alone where UTF-8 would need more: the file looks "
                           "saved in a single-byte encoding, Windows-1252 or Latin-1, as older "
                           "programs save (--encoding ") +
               (undefined_in_cp1252 ? "latin1" : "cp1252") + ")";
    }
    if (!is_utf8(encoding) && utf8::find_invalid(head) == utf8::npos) {
        return "; the bytes read as UTF-8 (--encoding utf-8)";
    }
    return "";
}

void InputShape::foreign_marks(std::string_view text, std::size_t line) {
    if (told_nul_ && told_c1_ && told_mojibake_) return;
    // Only these bytes make a finding: NUL; C2 80 to C2 9F, a C1 control character; C3 82 and
    // C3 83, the 'Â' and 'Ã' that start a UTF-8 letter read as two. Well-formed or not, the
    // text decodes to those code points from those bytes alone (C2 and C3 only ever lead), so
    // that the text, accented letters and all, is decoded only when it holds them.
    bool nul = false, suspect = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0) {
            nul = true;
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (b == 0xC2 ? next >= 0x80 && next <= 0x9F : next == 0x82 || next == 0x83) {
                suspect = true;
            }
        }
    }
    if (!nul && !suspect) return;
    if (!told_nul_ && text.find('\0') != std::string_view::npos) {
        told_nul_ = true;
        // UTF-16 read as UTF-8 or a single-byte encoding: each ASCII letter and a NUL byte.
        const bool le = !text.empty() && text[0] != '\0';
        report(line, "encoding",
               std::string("the text holds NUL bytes between its letters: it is UTF-16 text "
                           "read as ") +
                   encoding_ + " (--encoding " + (le ? "utf-16le" : "utf-16be") +
                   (table() ? tab_advice(text.find('\t') != std::string_view::npos, delimiter_)
                            : "") +
                   ")");
    }
    if (!suspect) return;
    char32_t before = 0;
    std::size_t before_at = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        if (!told_c1_ && cp >= 0x80 && cp <= 0x9F) {
            told_c1_ = true;
            const std::string meant = cp1252_char(static_cast<unsigned char>(cp));
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            std::string message = std::string("the text holds ") + code +
                                  ", a control character that prints as nothing";
            if (!meant.empty()) message += ", where Windows-1252 has '" + meant + "'";
            message += is_latin1(encoding_)
                           ? ": the file looks like Windows-1252 text read as Latin-1 "
                             "(--encoding cp1252)"
                           : ": the text was converted from Windows-1252 as if it were "
                             "Latin-1; convert the original file from Windows-1252 again";
            report(line, "encoding", std::move(message));
        }
        // UTF-8's two bytes of a letter, each read as a character of its own: "Ã§" for "ç".
        if (!told_mojibake_ && (before == 0xC2 || before == 0xC3)) {
            const std::optional<unsigned char> second = single_byte_of(cp);
            if (second && *second >= 0x80 && *second <= 0xBF) {
                const char bytes[2] = {static_cast<char>(before), static_cast<char>(*second)};
                const std::string_view shown = text.substr(before_at, i - before_at);
                told_mojibake_ = true;
                report(line, "encoding",
                       "the text holds '" + std::string(shown) + "', which is how UTF-8's '" +
                           std::string(bytes, 2) + "' reads in a single-byte encoding" +
                           (is_utf8(encoding_)
                                ? ": the text was converted to UTF-8 twice over; save it "
                                  "again as UTF-8 from the program that made it"
                                : ": the file is UTF-8 (--encoding utf-8)"));
            }
        }
        before = cp;
        before_at = start;
    }
}

}  // namespace labelgen::check_detail
