// The proof's shortening of a name as it was first written, a character at a time and measuring
// again: slow, and so plainly right that the tests and the fuzz target hold the fast search to it.
#pragma once

#include <cstddef>
#include <string>

#include "pdf/fonts.hpp"

namespace testmodel {

inline std::string elide_middle_by_steps(const std::string& name, double max_pt, double size_pt) {
    constexpr char ELLIPSIS = '\x85';  // "…" in WinAnsi
    const auto width = [&](const std::string& s) {
        return pdf::text_width(pdf::Font::Helvetica, s, size_pt);
    };
    if (width(name) <= max_pt) return name;
    std::string head;
    std::string tail = name;
    const std::size_t scheme = name.find("//");
    const std::size_t slash = name.rfind('/');
    if (scheme != std::string::npos && slash != std::string::npos && slash > scheme + 1) {
        head = name.substr(0, scheme + 2);
        tail = name.substr(slash);
    }
    while (width(head + ELLIPSIS + tail) > max_pt && !(head.empty() && tail.empty())) {
        if (tail.size() > head.size() || head.empty()) {
            tail.erase(0, 1);
        } else {
            head.pop_back();
        }
    }
    return head + ELLIPSIS + tail;
}

}  // namespace testmodel
