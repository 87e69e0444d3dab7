// Fuzzes the input read as a stream through a window, with record limits. The first byte picks
// the piece size, the second the limit, the third the reader (lines or a table) and whether the
// text comes through a pipe or a regular file; the rest is the text. What the cursors give, rows
// or lines and the first error, must be what the readers give over the whole decoded text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "errors.hpp"
#include "fuzz_check.hpp"
#include "input.hpp"

namespace {

// The lines or rows of `text`, as strings, then the first error's message, if any.
std::vector<std::string> expected(std::string_view text, bool table, std::size_t limit,
                                  const std::string& source) {
    std::vector<std::string> out;
    try {
        const std::string decoded = labelgen::decode_text(text, "utf-8", source);
        if (table) {
            labelgen::CsvReader reader(decoded, ",", source, 1, limit);
            labelgen::CsvRow row;
            while (reader.next(row)) {
                std::string joined = std::to_string(row.line);
                for (const std::string& f : row.fields) joined += "|" + f;
                out.push_back(joined);
            }
        } else {
            labelgen::LineReader reader(decoded);
            labelgen::Line line;
            while (reader.next(line)) {
                if (line.text.size() > limit) {
                    throw labelgen::Error(labelgen::ErrorPlace{source, line.number},
                                          "line is longer than the limit of " +
                                              std::to_string(limit) + " bytes");
                }
                out.push_back(std::to_string(line.number) + "|" + std::string(line.text));
            }
        }
    } catch (const labelgen::Error& e) {
        out.push_back(std::string("error: ") + e.what());
    }
    return out;
}

std::vector<std::string> through_cursor(const std::string& path, bool table, std::size_t limit,
                                        std::size_t piece, const std::string& source) {
    std::vector<std::string> out;
    try {
        labelgen::InputText in(path, "utf-8", 0, piece);
        if (table) {
            labelgen::CsvCursor cursor(in, 0, ",", source, 1, limit);
            labelgen::CsvRow row;
            while (cursor.next(row)) {
                std::string joined = std::to_string(row.line);
                for (const std::string& f : row.fields) joined += "|" + f;
                out.push_back(joined);
                FUZZ_CHECK(in.window().size() <= 4 * (limit + piece) + 64);
            }
        } else {
            labelgen::LineCursor cursor(in, 0, 1, limit, source);
            labelgen::Line line;
            while (cursor.next(line)) {
                out.push_back(std::to_string(line.number) + "|" + std::string(line.text));
                FUZZ_CHECK(in.window().size() <= 4 * (limit + piece) + 64);
            }
        }
    } catch (const labelgen::Error& e) {
        out.push_back(std::string("error: ") + e.what());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small enough for a pipe's buffer, so that one write holds all of it.
    if (size < 3 || size > 32768) return -1;
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t limit = 1 + data[1];
    const bool table = (data[2] & 1) != 0;
    const bool piped = (data[2] & 2) != 0;
    const std::string_view text = fuzzcheck::as_text(data + 3, size - 3);

    std::string path;
    int ends[2] = {-1, -1};
    if (piped) {
        if (::pipe(ends) != 0) return 0;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
        path = "/dev/fd/" + std::to_string(ends[0]);
    } else {
        char name[] = "/tmp/fuzz-stream-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return 0;
        FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
        ::close(fd);
        path = name;
    }
    // The same source name in both, so that the messages compare.
    const std::vector<std::string> got = through_cursor(path, table, limit, piece, path);
    if (piped) {
        ::close(ends[0]);
    } else {
        ::unlink(path.c_str());
    }
    const std::vector<std::string> want = expected(text, table, limit, path);
    // Only the error's entry counts: a line of the text may spell an error message too.
    const bool failed = !want.empty() && want.back().starts_with("error: ");
    const std::size_t at = failed ? want.back().rfind(" at offset ") : std::string::npos;
    if (piped && at != std::string::npos && want.back().find("cannot decode") != std::string::npos) {
        // A stream is decoded as it is read, so its error comes where it is reached: after
        // records of the text before the bad byte, or at a record too long that comes first.
        FUZZ_CHECK(!got.empty() && got.back().starts_with("error: "));
        FUZZ_CHECK(got.back() == want.back() ||
                   got.back().find("is longer than the limit") != std::string::npos);
        const std::size_t bad = std::stoul(want.back().substr(at + 11));
        const std::vector<std::string> before = expected(text.substr(0, bad), table, limit, path);
        FUZZ_CHECK(got.size() - 1 <= before.size());
        for (std::size_t i = 0; i + 1 < got.size(); ++i) FUZZ_CHECK(got[i] == before[i]);
        return 0;
    }
    FUZZ_CHECK(got == want);
    return 0;
}
