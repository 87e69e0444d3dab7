// Small helpers shared by the tests: scratch folders, files, and running outside tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "labelgen-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int status = -1;  // exit status, or -1 if the command did not exit normally
    std::string output;
};

// Runs a shell command and returns its exit status and standard output (add 2>&1 for both).
inline RunResult run(const std::string& command) {
    RunResult r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen failed: " + command);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// qpdf's verdict on a PDF: empty when the file is clean, else what qpdf said.
inline std::string qpdf_problems(const fs::path& pdf) {
    RunResult r = run("qpdf --check " + quote(pdf.string()) + " 2>&1");
    bool clean = r.status == 0 && r.output.find("No syntax or stream encoding errors") !=
                                      std::string::npos &&
                 r.output.find("WARNING") == std::string::npos;
    return clean ? std::string() : r.output;
}

// pdfinfo's output for a PDF.
inline std::string pdfinfo(const fs::path& pdf) {
    return run("pdfinfo " + quote(pdf.string()) + " 2>&1").output;
}

// The uncompressed content of every page, as qpdf shows it (qdf mode), for operator checks.
inline std::string uncompressed(const fs::path& pdf) {
    return run("qpdf --qdf --object-streams=disable " + quote(pdf.string()) + " - 2>/dev/null")
        .output;
}

}  // namespace testsupport

namespace testsupport {

// The text of each page as pdftotext reads it, one entry per page, lines joined by '\n' and
// blank lines dropped.
inline std::vector<std::string> page_texts(const fs::path& pdf) {
    std::string all = run("pdftotext -enc UTF-8 " + quote(pdf.string()) + " - 2>/dev/null").output;
    std::vector<std::string> pages;
    std::string page;
    std::string line;
    auto end_line = [&] {
        if (!line.empty()) page += (page.empty() ? "" : "\n") + line;
        line.clear();
    };
    for (char c : all) {
        if (c == '\f') {
            end_line();
            pages.push_back(page);
            page.clear();
        } else if (c == '\n') {
            end_line();
        } else {
            line += c;
        }
    }
    return pages;
}

}  // namespace testsupport

namespace testsupport {

// Renders every page of `pdf` at `dpi` into `dir` and decodes each with zbarimg, without any
// image processing of ours: the symbols found on each page (1-based) as "TYPE:data".
inline std::map<int, std::vector<std::string>> decode_pages(const TempDir& dir,
                                                            const std::string& pdf, int dpi) {
    const std::string prefix = dir / ("r" + std::to_string(dpi));
    run("pdftoppm -r " + std::to_string(dpi) + " -gray -png " + quote(pdf) + " " + quote(prefix));
    const std::string xml = run("zbarimg -q --xml " + quote(prefix) + "-*.png 2>/dev/null").output;
    // <source href='...-07.png'>...<symbol type='EAN-13' ...><data><![CDATA[...]]></data>
    std::map<int, std::vector<std::string>> found;
    int page = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t source = xml.find("<source href='", at);
        const std::size_t symbol = xml.find("<symbol type='", at);
        if (source == std::string::npos && symbol == std::string::npos) break;
        if (source < symbol) {
            const std::size_t end = xml.find(".png'", source);
            const std::size_t dash = xml.rfind('-', end);
            page = std::stoi(xml.substr(dash + 1, end - dash - 1));
            at = end;
        } else {
            const std::size_t type = symbol + 14;
            const std::size_t type_end = xml.find('\'', type);
            const std::size_t data = xml.find("<![CDATA[", type_end) + 9;
            const std::size_t data_end = xml.find("]]>", data);
            found[page].push_back(xml.substr(type, type_end - type) + ":" +
                                  xml.substr(data, data_end - data));
            at = data_end;
        }
    }
    return found;
}

}  // namespace testsupport
