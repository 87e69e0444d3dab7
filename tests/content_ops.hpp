// Reading back what a canvas drew: each "BT /Fn size Tf x y Td (text) Tj ET" as a record, and
// the pixels of run-length encoded inline images.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace testsupport {

struct ShownText {
    int font = 0;  // 1 Helvetica, 2 Helvetica-Bold
    double size_pt = 0;
    double x_pt = 0;
    double y_pt = 0;
    std::string text;  // as written in the literal string, escapes included
};

inline std::vector<ShownText> shown_texts(const std::string& content) {
    static const std::regex re(
        R"(BT /F(\d) ([-\d.]+) Tf ([-\d.]+) ([-\d.]+) Td \(((?:[^\\)]|\\.)*)\) Tj ET)");
    std::vector<ShownText> out;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), re);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

// The bytes a RunLengthDecode filter makes of `encoded`, up to its end-of-data byte.
inline std::string run_length_decode(const std::string& encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size();) {
        const auto length = static_cast<unsigned char>(encoded[i++]);
        if (length == 128) break;
        if (length < 128) {
            out.append(encoded, i, std::size_t{length} + 1);
            i += std::size_t{length} + 1;
        } else if (i < encoded.size()) {
            out.append(257 - std::size_t{length}, encoded[i++]);
        }
    }
    return out;
}

}  // namespace testsupport
