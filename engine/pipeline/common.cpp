// Small pieces of a build: the maker's address and the timestamped output name.
#include <ctime>

#include "build.hpp"

#ifndef LABELGEN_MAKER_ADDRESS
#define LABELGEN_MAKER_ADDRESS "https://quellmar.example"
#endif

namespace labelgen {

const std::string_view MAKER_ADDRESS = LABELGEN_MAKER_ADDRESS;

std::string timestamped_output_name(const std::string& path, const struct tm& local_time) {
    // The extension starts at the last dot of the last component, unless only dots stand
    // before it there (".txt" and "..txt" have none).
    const std::size_t component = path.find_last_of('/') == std::string::npos
                                      ? 0
                                      : path.find_last_of('/') + 1;
    std::size_t stem_end = path.size();
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > component) {
        bool only_dots_before = true;
        for (std::size_t i = component; i < dot; ++i) {
            if (path[i] != '.') {
                only_dots_before = false;
                break;
            }
        }
        if (!only_dots_before) stem_end = dot;
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d%m%y%H%M", &local_time);
    return path.substr(0, stem_end) + "_" + stamp + ".pdf";
}

std::string timestamped_output_name(const std::string& path) {
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return timestamped_output_name(path, local);
}

}  // namespace labelgen
