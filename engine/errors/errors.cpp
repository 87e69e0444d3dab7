// Errors with their places, the failure report, and a warning in words.
#include "errors.hpp"

#include <cstdio>
#include <utility>

#include "utf8.hpp"

namespace labelgen {

// The dots come on top of `max_chars`: with the limit at 60, a text of 61 characters returns 60
// and "...".
std::string echoed(std::string_view text, std::size_t max_chars) {
    const std::size_t kept = utf8::prefix_bytes(text, max_chars);
    if (kept == text.size()) return std::string(text);
    return std::string(text.substr(0, kept)) + "...";
}

// Copies printable ASCII and valid characters as they are and escapes the rest. A backslash is
// left alone, which is why a second pass changes nothing.
std::string shown_text(std::string_view text) {
    const auto plain = [](unsigned char b) { return b >= 0x20 && b != 0x7F && b < 0x80; };
    std::size_t i = 0;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    char hex[8];
    while (i < text.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
        if (plain(*p)) {
            out += static_cast<char>(*p);
            ++i;
            continue;
        }
        // A byte below 0x80 that gets here is a control character or DEL and stands alone; higher
        // bytes need decoding, and a length of 0 marks an invalid sequence.
        const std::size_t len = *p < 0x80 ? 1 : utf8::sequence_length(p, text.size() - i);
        if (len == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(*p));
            out += hex;
            // Only the bad byte is skipped, so reading resumes at the next one: the byte FF
            // followed by "A" gives \xFF and then A.
            ++i;
            continue;
        }
        std::size_t next = i;
        const char32_t cp = utf8::next_code_point(text, next);
        if (cp == U'\t') {
            out += "\\t";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
            out += hex;
        } else {
            out += text.substr(i, len);
        }
        i += len;
    }
    return out;
}

std::string place_text(const ErrorPlace& place) {
    if (place.file.empty()) return place.element;
    if (place.line == 0) return place.file;
    return place.file + ", line " + std::to_string(place.line);
}

Error::Error(const std::string& message) : std::runtime_error(message), detail_(message) {}

Error::Error(ErrorPlace place, const std::string& detail)
    : std::runtime_error(place_text(place) + ": " + detail),
      place_(std::move(place)),
      detail_(detail) {}

// The place is not put in front of `message`, so describe_failure normally finds no prefix to
// remove and reports the whole message as the detail.
Error::Error(ErrorPlace place, const std::string& detail, const std::string& message)
    : std::runtime_error(message), place_(std::move(place)), detail_(detail) {}

void rethrow_with_context(ErrorPlace place) {
    try {
        throw;
    } catch (const std::exception& e) {
        // The inner text is copied into the new message, so two levels read "a: b: reason";
        // describe_failure follows the nesting down to the bare reason.
        std::throw_with_nested(ContextError(std::move(place), e.what()));
    }
}

FailureReport describe_failure(const std::exception& e) {
    FailureReport report;
    const std::exception* level = &e;
    std::exception_ptr keep;  // holds the nested level alive while we look at it
    while (true) {
        report.message = shown_text(level->what());
        const auto* ctx = dynamic_cast<const ContextError*>(level);
        if (ctx) {
            report.trace.push_back(shown_text(ctx->context()));
            // Places are kept as raw data; only the texts of the report are escaped.
            report.places.push_back(ctx->place());
        }
        const auto* nested = dynamic_cast<const std::nested_exception*>(level);
        if (!nested || !nested->nested_ptr()) {
            const auto* err = dynamic_cast<const Error*>(level);
            if (!ctx && err && !err->place().empty()) report.places.push_back(err->place());
            report.detail = report.message;
            // The raw what() is compared with the message rebuilt from place and detail, before
            // any escaping. Only an exact match shows that the place was put in front and can be
            // left out.
            if (err && !err->place().empty() &&
                level->what() == place_text(err->place()) + ": " + err->detail()) {
                report.detail = shown_text(err->detail());
            }
            break;
        }
        keep = nested->nested_ptr();
        try {
            std::rethrow_exception(keep);
        } catch (const std::exception& inner) {
            level = &inner;
            continue;
        } catch (...) {
            break;
        }
    }
    return report;
}

}  // namespace labelgen
