// The words of a run's warnings, as the front ends show them.
#include "run_listener.hpp"

#include <string>

#include "errors.hpp"

namespace labelgen {

std::string warning_text(const Warning& w) {
    const char* what = w.element == ElementKind::Background ? "Background" : "Image";
    return shown_text(std::string(what) + " not found: " + echoed(w.path, ECHOED_PATH_CHARS) +
                      " (" + w.reason + ")");
}

std::string warning_line(const Warning& w) { return "[WARN] " + warning_text(w); }

}  // namespace labelgen
