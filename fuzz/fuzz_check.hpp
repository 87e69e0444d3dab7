// What every fuzz target shares: the input as text, and the invariant check whose failure is a
// finding (it aborts, so libFuzzer saves the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzcheck {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzzcheck

// Aborts with the condition's text when it does not hold.
#define FUZZ_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::fuzzcheck::violated(#cond, __FILE__, __LINE__))
