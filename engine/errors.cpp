// Errors with their places, the failure report and the warning line.
#include "errors.hpp"

#include <iostream>
#include <utility>

namespace labelgen {

std::string place_text(const ErrorPlace& place) {
    if (place.file.empty()) return place.element;
    if (place.line == 0) return place.file;
    return place.file + ", line " + std::to_string(place.line);
}

Error::Error(const std::string& message) : std::runtime_error(message), detail_(message) {}

// The base class is built before the members, so place_text reads `place` before it is moved from.
Error::Error(ErrorPlace place, const std::string& detail)
    : std::runtime_error(place_text(place) + ": " + detail),
      place_(std::move(place)),
      detail_(detail) {}

Error::Error(ErrorPlace place, const std::string& detail, const std::string& message)
    : std::runtime_error(message), place_(std::move(place)), detail_(detail) {}

// Call it only while an exception is being handled, since a bare throw without one ends the
// program. Exceptions not derived from std::exception pass through without a context.
void rethrow_with_context(ErrorPlace place) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(ContextError(std::move(place), e.what()));
    }
}

FailureReport describe_failure(const std::exception& e) {
    FailureReport report;
    const std::exception* level = &e;
    std::exception_ptr keep;  // holds the nested level alive while we look at it
    while (true) {
        // Overwritten at each level, so the innermost text remains, without the prefixes of the
        // levels around it.
        report.message = level->what();
        const auto* ctx = dynamic_cast<const ContextError*>(level);
        if (ctx) {
            report.trace.push_back(ctx->context());
            report.places.push_back(ctx->place());
        }
        const auto* nested = dynamic_cast<const std::nested_exception*>(level);
        if (!nested || !nested->nested_ptr()) {
            const auto* err = dynamic_cast<const Error*>(level);
            // A ContextError has already added its place above, so only another Error adds its own
            // here.
            if (!ctx && err && !err->place().empty()) report.places.push_back(err->place());
            break;
        }
        keep = nested->nested_ptr();
        try {
            std::rethrow_exception(keep);
        } catch (const std::exception& inner) {
            level = &inner;
            continue;
        } catch (...) {
            // What was nested has no what() to read, so the message stays that of the level around
            // it.
            break;
        }
    }
    return report;
}

// A sink gets the line without a newline; otherwise it goes to standard output, flushed at once.
void warn(const WarningSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
        return;
    }
    std::cout << line << '\n' << std::flush;
}

}  // namespace labelgen
