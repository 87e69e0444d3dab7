// Reading back the text a canvas drew: each "BT /Fn size Tf x y Td (text) Tj ET" as a record.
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

}  // namespace testsupport
