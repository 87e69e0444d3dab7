// Tests of the document writer: page tree, metadata, images, determinism and the file's life
// from temporary file to target, judged by qpdf and poppler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/document.hpp"
#include "pdf/signal_cleanup.hpp"
#include "support.hpp"
#include "syscall_signal.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// 100 x 60 mm.
constexpr double WIDTH_PT = 283.46456692913387;
constexpr double HEIGHT_PT = 170.07874015748033;
const std::string TITLE = "Labels (test) \\ 1";
const std::string AUTHOR = "Jörg Čapek — ☃";

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The number after `key` in `dict`, or 0 without the key.
int number_after(const std::string& dict, const std::string& key) {
    const std::size_t at = dict.find(key + " ");
    return at == std::string::npos ? 0 : std::stoi(dict.substr(at + key.size() + 1));
}

// The first line of every object, by object number, found through the xref table, which this
// also checks: every entry must point at its object's header.
std::map<int, std::string> object_dicts(const std::string& pdf, int& root) {
    std::map<int, std::string> dicts;
    const std::size_t startxref = pdf.rfind("startxref\n");
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
    std::size_t pos = xref + 7;
    const int size = std::stoi(pdf.substr(pos));
    pos = pdf.find('\n', pos) + 1 + 20;  // past the free entry of object 0
    for (int id = 1; id < size; ++id, pos += 20) {
        const std::size_t offset = std::stoul(pdf.substr(pos, 10));
        const std::string header = std::to_string(id) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offset, header.size(), header), 0) << "xref entry of " << id;
        const std::size_t start = offset + header.size();
        dicts[id] = pdf.substr(start, pdf.find('\n', start) - start);
    }
    const std::string& catalog = dicts[number_after(pdf.substr(pos), "/Root")];
    root = number_after(catalog, "/Pages");
    return dicts;
}

// Walks the page tree from `node`, checking each node's /Parent, /Count and fan-out; appends
// the pages in order and the depth of every leaf.
std::size_t walk(const std::map<int, std::string>& dicts, int node, int parent, int depth,
                 std::vector<int>& pages, std::vector<int>& leaf_depths) {
    const std::string& dict = dicts.at(node);
    EXPECT_EQ(number_after(dict, "/Parent"), parent) << "object " << node;
    if (dict.rfind("<< /Type /Page ", 0) == 0) {
        pages.push_back(node);
        return 1;
    }
    EXPECT_EQ(dict.rfind("<< /Type /Pages ", 0), 0u) << dict;
    const std::size_t kids = dict.find("/Kids [") + 7;
    std::istringstream refs(dict.substr(kids, dict.find(']', kids) - kids));
    std::vector<int> ids;
    for (std::string id, generation, r; refs >> id >> generation >> r;) ids.push_back(std::stoi(id));
    EXPECT_LE(ids.size(), 32u) << "object " << node;
    std::size_t count = 0;
    bool leaf = false;
    for (int kid : ids) {
        leaf = dicts.at(kid).rfind("<< /Type /Page ", 0) == 0;
        count += walk(dicts, kid, node, depth + 1, pages, leaf_depths);
    }
    if (leaf) leaf_depths.push_back(depth);
    EXPECT_EQ(number_after(dict, "/Count"), static_cast<int>(count)) << "object " << node;
    return count;
}

TEST(DocumentTest, PageTreeAndMetadata) {
    struct Case {
        int pages;
        int pages_in_file;  // an empty document gets one blank page
        int depth;          // of every leaf below the root
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {33, 33, 1}, {1100, 1100, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        TempDir dir;
        const fs::path out = dir / "out.pdf";
        {
            pdf::Document doc(out, WIDTH_PT, HEIGHT_PT);
            doc.set_title(TITLE);
            doc.set_author(AUTHOR);
            for (int i = 1; i <= c.pages; ++i) {
                doc.canvas().show_text(10, 10, "p" + std::to_string(i));
                doc.end_page();
            }
            doc.save();
            EXPECT_EQ(doc.page_count(), std::size_t(c.pages_in_file));
        }
        EXPECT_EQ(testsupport::qpdf_problems(out), "");
        const std::string info = testsupport::pdfinfo(out);
        EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages_in_file) + "\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Page size:       283.465 x 170.079 pts"), std::string::npos) << info;
        EXPECT_NE(info.find("Title:           " + TITLE + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Author:          " + AUTHOR + "\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("CreationDate"), std::string::npos) << info;

        const std::string bytes = testsupport::read_file(out);
        int root = 0;
        const auto dicts = object_dicts(bytes, root);
        std::vector<int> pages, leaf_depths;
        EXPECT_EQ(walk(dicts, root, 0, 0, pages, leaf_depths), std::size_t(c.pages_in_file));
        for (int d : leaf_depths) EXPECT_EQ(d, c.depth);
        EXPECT_EQ(std::set<int>(pages.begin(), pages.end()).size(), pages.size());

        // The tree keeps the pages in the order they were ended.
        std::string expected;
        for (int i = 1; i <= c.pages; ++i) expected += "p" + std::to_string(i) + "\n\n\f";
        if (c.pages == 0) expected = "\f";
        const std::string text =
            testsupport::run("pdftotext " + testsupport::quote(out.string()) + " -").output;
        EXPECT_TRUE(text == expected)
            << "differs from byte " << std::mismatch(text.begin(), text.end(), expected.begin(),
                                                     expected.end()).first - text.begin();
    }
}

TEST(DocumentTest, DrawingNotEndedBecomesTheLastPage) {
    TempDir dir;
    const fs::path out = dir / "out.pdf";
    pdf::Document doc(out, WIDTH_PT, HEIGHT_PT);
    doc.end_page();
    doc.canvas().fill_rect(0, 0, 10, 10);
    doc.save();
    EXPECT_EQ(doc.page_count(), 2u);
    EXPECT_THROW(doc.save(), std::logic_error);
    EXPECT_EQ(testsupport::qpdf_problems(out), "");
}

// A document using every kind of content.
void write_sample(const fs::path& out) {
    pdf::Document doc(out, WIDTH_PT, HEIGHT_PT);
    doc.set_title(TITLE);
    doc.set_author(AUTHOR);
    pdf::ImageObject rgb;
    rgb.width_px = 4;
    rgb.height_px = 3;
    rgb.color_space = "/DeviceRGB";
    for (int i = 0; i < 36; ++i) rgb.data += static_cast<char>(i * 7);
    rgb.smask = std::string(6, '\xFF') + std::string(6, '\x00');
    // The object is written once; the store finds it by its content's key from then on.
    const pdf::ImageId image = doc.add_image(rgb);
    doc.images().add("digest-1", image);
    EXPECT_EQ(doc.images().find("digest-1")->object, image.object);
    EXPECT_FALSE(doc.images().find("digest-2").has_value());

    pdf::Canvas& c = doc.canvas();
    EXPECT_EQ(&c.document(), &doc);
    c.set_font(pdf::Font::HelveticaBold, 9);
    c.show_text(5, 5, pdf::to_winansi("Preço: 10 €"));
    c.draw_image(image, 100, 50, 40, 30);
    const std::uint8_t qr[] = {0, 255, 0, 255, 0, 255};
    c.draw_inline_gray(qr, 3, 2, 150, 20, 30, 20);
    doc.end_page();
    doc.canvas().draw_image(*doc.images().find("digest-1"), 0, 0, 20, 15);
    doc.end_page();
    doc.save();
}

TEST(DocumentTest, ImagesAreStoredOnceAndInlineImagesShow) {
    TempDir dir;
    const fs::path out = dir / "out.pdf";
    write_sample(out);
    EXPECT_EQ(testsupport::qpdf_problems(out), "");
    // page, type, size, colour and object of every image shown.
    const std::string list =
        testsupport::run("pdfimages -list " + testsupport::quote(out.string())).output;
    std::vector<std::string> rows;
    std::istringstream lines(list);
    std::string line;
    std::getline(lines, line);  // the column heads
    std::getline(lines, line);  // and their rule
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::vector<std::string> c;
        for (std::string cell; cells >> cell;) c.push_back(cell);
        ASSERT_GE(c.size(), 11u) << line;
        rows.push_back(c[0] + " " + c[2] + " " + c[3] + "x" + c[4] + " " + c[5] + " " + c[10]);
    }
    // pdfimages shows a soft mask under the object of its image.
    const std::vector<std::string> expected = {
        "1 image 4x3 rgb 1", "1 smask 4x3 gray 1", "1 image 3x2 gray [inline]",
        "2 image 4x3 rgb 1", "2 smask 4x3 gray 1",
    };
    EXPECT_EQ(rows, expected) << list;
}

TEST(DocumentTest, SameCallsGiveSameBytes) {
    TempDir dir;
    write_sample(dir / "a.pdf");
    write_sample(dir / "b.pdf");
    const std::string a = testsupport::read_file(dir / "a.pdf");
    EXPECT_EQ(a, testsupport::read_file(dir / "b.pdf"));
    const std::size_t id = a.find("/ID [<");
    ASSERT_NE(id, std::string::npos);
    const std::string digest = a.substr(id + 6, 32);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
    EXPECT_EQ(a.substr(id + 38, 37), "> <" + digest + ">]");
}

TEST(DocumentTest, TextLandsWhereItWasDrawn) {
    struct Case {
        pdf::Font font;
        double size_pt, x_pt, y_pt;
        std::string word;
    };
    const Case cases[] = {
        {pdf::Font::Helvetica, 12, 28.346456692913385, 56.69291338582677, "Hello"},
        {pdf::Font::HelveticaBold, 7.5, 150.25, 120.125, "Wide-Word"},
    };
    TempDir dir;
    const fs::path out = dir / "out.pdf";
    {
        pdf::Document doc(out, WIDTH_PT, HEIGHT_PT);
        for (const Case& c : cases) {
            doc.canvas().set_font(c.font, c.size_pt);
            doc.canvas().show_text(c.x_pt, c.y_pt, c.word);
        }
        doc.end_page();
        doc.save();
    }
    const std::string bbox =
        testsupport::run("pdftotext -bbox " + testsupport::quote(out.string()) + " -").output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::size_t end = bbox.find(">" + c.word + "</word>");
        ASSERT_NE(end, std::string::npos) << bbox;
        const std::string word = bbox.substr(bbox.rfind("<word ", end), end);
        const auto attribute = [&](const std::string& name) {
            return std::stod(word.substr(word.find(name + "=\"") + name.size() + 2));
        };
        EXPECT_NEAR(attribute("xMin"), c.x_pt, 0.01);
        EXPECT_NEAR(attribute("xMax"), c.x_pt + pdf::text_width(c.font, c.word, c.size_pt), 0.01);
        // Poppler measures y from the top and puts the box bottom at Helvetica's descender.
        EXPECT_NEAR(attribute("yMax") - 0.207 * c.size_pt, HEIGHT_PT - c.y_pt, 0.01);
    }
}

// Whether this folder's file system has unnamed files; where it has not, the document falls
// back on a named one.
bool has_unnamed_files(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const pdf::TempFile TEMP_FILE_KINDS[] = {pdf::TempFile::Unnamed, pdf::TempFile::Named};

std::string kind_name(pdf::TempFile kind) {
    return kind == pdf::TempFile::Unnamed ? "unnamed" : "named";
}

TEST(DocumentTest, FileAppearsOnlyWhenSaved) {
    for (const pdf::TempFile kind : TEMP_FILE_KINDS) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        if (kind == pdf::TempFile::Unnamed && !has_unnamed_files(dir.path())) {
            GTEST_SKIP() << "no unnamed files on this file system";
        }
        const fs::path out = dir / "out.pdf";
        {
            pdf::Document doc(out, WIDTH_PT, HEIGHT_PT, kind);
            doc.canvas().show_text(1, 1, "x");
            doc.end_page();
            // While building, the folder shows nothing, or the temporary file beside the target.
            const auto names = folder_entries(dir.path());
            if (kind == pdf::TempFile::Unnamed) {
                EXPECT_TRUE(doc.writes_unnamed_file());
                EXPECT_EQ(names, std::vector<std::string>{});
            } else {
                EXPECT_FALSE(doc.writes_unnamed_file());
                ASSERT_EQ(names.size(), 1u);
                // The name carries the process id of its maker.
                const std::string pid = std::to_string(::getpid());
                EXPECT_TRUE(names[0].starts_with(".out.pdf." + pid + ".") &&
                            names[0].ends_with(".part"))
                    << names[0];
                EXPECT_EQ(names[0].size(), (".out.pdf." + pid + ".123456.part").size());
            }
            doc.save();
        }
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"});
        EXPECT_EQ(testsupport::qpdf_problems(out), "");
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// A replaced PDF keeps its permission bits, whatever the umask would give a new file; a link in
// the target's place is replaced by the file, its target left alone.
TEST(DocumentTest, ReplacedFileKeepsItsPermissionBits) {
    for (const pdf::TempFile kind : TEMP_FILE_KINDS) {
        for (const mode_t mode : {0600u, 0640u, 0444u, 0755u, 0000u}) {
            SCOPED_TRACE(kind_name(kind) + ", mode " + std::to_string(mode));
            TempDir dir;
            const fs::path out = dir / "out.pdf";
            testsupport::write_file(out, "previous build");
            ASSERT_EQ(::chmod(out.c_str(), mode), 0);
            {
                pdf::Document doc(out, WIDTH_PT, HEIGHT_PT, kind);
                doc.end_page();
                doc.save();
            }
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"});
        }
    }
    TempDir dir;
    testsupport::write_file(dir / "elsewhere.pdf", "not ours");
    ASSERT_EQ(::chmod((dir / "elsewhere.pdf").c_str(), 0600), 0);
    fs::create_symlink("elsewhere.pdf", dir.path() / "out.pdf");
    {
        pdf::Document doc(dir / "out.pdf", WIDTH_PT, HEIGHT_PT);
        doc.save();
    }
    EXPECT_FALSE(fs::is_symlink(dir.path() / "out.pdf"));
    EXPECT_EQ(testsupport::read_file(dir / "elsewhere.pdf"), "not ours");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.pdf").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Wherever the target's name fits, the temporary name fits too: names up to the folder's limit
// (255 bytes here) are written, in ASCII and in two-byte characters; a longer one fails at once.
TEST(DocumentTest, NamesUpToTheLimitOfTheFolderAreWritten) {
    std::string umlauts;
    while (umlauts.size() + 2 + 4 <= 255) umlauts += "\xC3\xA4";  // "ä"
    const std::string names[] = {std::string(239, 'n') + ".pdf", std::string(251, 'n') + ".pdf",
                                 umlauts + ".pdf", umlauts + "a.pdf"};
    for (const pdf::TempFile kind : TEMP_FILE_KINDS) {
        for (const std::string& name : names) {
            SCOPED_TRACE(kind_name(kind) + ", " + std::to_string(name.size()) + " bytes");
            TempDir dir;
            testsupport::write_file(dir / name, "previous build");
            {
                pdf::Document doc(dir / name, WIDTH_PT, HEIGHT_PT, kind);
                doc.canvas().show_text(1, 1, "x");
                // The shortened temporary name is still recognisable and ends where it should.
                for (const std::string& entry : folder_entries(dir.path())) {
                    if (entry == name) continue;
                    EXPECT_LE(entry.size(), 255u);
                    EXPECT_TRUE(entry.ends_with(".part")) << entry;
                }
                doc.save();
            }
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
            EXPECT_EQ(testsupport::qpdf_problems(dir / name), "");
        }
        TempDir dir;
        const fs::path too_long = dir.path() / (std::string(252, 'n') + ".pdf");
        try {
            pdf::Document doc(too_long, WIDTH_PT, HEIGHT_PT, kind);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot create output file '" + too_long.string() + "': File name too long");
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Every signal whose default action ends the process (those of signal(7) that end it, with or
// without a core dump, and the real-time ones), sent to a child that writes a document.
std::vector<int> fatal_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                                SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
#ifndef __SANITIZE_ADDRESS__
    // A sanitized build keeps the sanitizer's report of a crash in place of the handler.
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE}) signals.push_back(crash);
#endif
    return signals;
}

// A process ended by a signal while a document is open leaves no file behind: an unnamed file
// vanishes with it, whatever the signal; a named one is removed by the handler for every signal
// it can catch, after which the process ends by that signal as it would have without one.
TEST(DocumentTest, ProcessEndedBySignalLeavesNoFile) {
    struct Case {
        pdf::TempFile kind;
        int signal_number;
    };
    std::vector<Case> cases = {{pdf::TempFile::Unnamed, SIGKILL}, {pdf::TempFile::Unnamed, SIGTERM}};
    for (const int signal_number : fatal_signals()) {
        cases.push_back({pdf::TempFile::Named, signal_number});
    }
    for (const Case& tc : cases) {
        SCOPED_TRACE(kind_name(tc.kind) + ", " + strsignal(tc.signal_number));
        TempDir dir;
        if (tc.kind == pdf::TempFile::Unnamed && !has_unnamed_files(dir.path())) continue;
        testsupport::write_file(dir / "out.pdf", "previous build");
        const testsupport::TracedRun run = testsupport::signal_when_call_returns(
            [&] {
                // Default actions as a fresh program has them, and no core file in the way.
                for (int s = 1; s <= SIGRTMAX; ++s) std::signal(s, SIG_DFL);
                const struct rlimit no_core = {0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                pdf::remove_temporary_files_on_signals();
                pdf::Document doc(dir / "out.pdf", WIDTH_PT, HEIGHT_PT, tc.kind);
                doc.canvas().show_text(1, 1, "x");
                doc.end_page();
                // The file is there until the signal, the old PDF in its place.
                const std::size_t files = tc.kind == pdf::TempFile::Named ? 2u : 1u;
                if (folder_entries(dir.path()).size() != files) ::_exit(3);
                // The moment of the signal: a call the document never makes.
                ::syscall(SYS_getppid);
                ::_exit(4);
            },
            SYS_getppid, [](const std::uint64_t*) { return true; }, tc.signal_number);
        if (!run.traced) GTEST_SKIP() << "this system does not let a process be traced";
        // Ended by this signal at that moment, not by anything before it.
        EXPECT_TRUE(run.reached) << "exit status " << WEXITSTATUS(run.status);
        if (!run.reached) continue;
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "exit status " << WEXITSTATUS(run.status);
        EXPECT_EQ(WTERMSIG(run.status), tc.signal_number);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"});
        EXPECT_EQ(testsupport::read_file(dir / "out.pdf"), "previous build");
    }
}

// A signal the moment the temporary file is made, before the next instruction: the file is
// registered before the call that makes it, and the signal waits while the call runs, so the
// handler finds it, and the earlier PDF stays. A named file is made by openat at the start, an
// unnamed one named by linkat at the end, before the rename. A kill -9 after either call leaves
// the file, which the next document in the folder removes.
TEST(DocumentTest, SignalAsTheTemporaryFileIsMadeLeavesNothing) {
    struct Case {
        const char* what;
        pdf::TempFile kind;
        long call;
        int signal_number;
        bool left;  // the signal leaves the file, for the next document to remove
    } cases[] = {
        {"named, created", pdf::TempFile::Named, SYS_openat, SIGTERM, false},
        {"named, created", pdf::TempFile::Named, SYS_openat, SIGINT, false},
        {"unnamed, linked", pdf::TempFile::Unnamed, SYS_linkat, SIGTERM, false},
        {"unnamed, linked", pdf::TempFile::Unnamed, SYS_linkat, SIGHUP, false},
        {"unnamed, linked", pdf::TempFile::Unnamed, SYS_linkat, SIGKILL, true},
        {"named, created", pdf::TempFile::Named, SYS_openat, SIGKILL, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.what) + ", " + strsignal(tc.signal_number));
        TempDir dir;
        if (tc.kind == pdf::TempFile::Unnamed && !has_unnamed_files(dir.path())) continue;
        testsupport::write_file(dir / "out.pdf", "previous build");
        const testsupport::TracedRun run = testsupport::signal_when_call_returns(
            [&] {
                for (int s = 1; s <= SIGRTMAX; ++s) std::signal(s, SIG_DFL);
                pdf::remove_temporary_files_on_signals();
                pdf::Document doc(dir / "out.pdf", WIDTH_PT, HEIGHT_PT, tc.kind);
                doc.canvas().show_text(1, 1, "x");
                doc.save();
            },
            tc.call,
            [&](const std::uint64_t* args) {
                // The temporary file's creation, not the other opens on the way there; a link
                // is the document's only one.
                return tc.call != SYS_openat || (args[2] & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
            },
            tc.signal_number);
        if (!run.traced) GTEST_SKIP() << "this system does not let a process be traced";
        ASSERT_TRUE(run.reached);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "exit status " << WEXITSTATUS(run.status);
        EXPECT_EQ(WTERMSIG(run.status), tc.signal_number);
        const std::vector<std::string> names = folder_entries(dir.path());
        EXPECT_EQ(testsupport::read_file(dir / "out.pdf"), "previous build");
        if (!tc.left) {
            EXPECT_EQ(names, std::vector<std::string>{"out.pdf"});
            continue;
        }
        EXPECT_EQ(names.size(), 2u);
        {
            pdf::Document next(dir / "next.pdf", WIDTH_PT, HEIGHT_PT);
            next.save();
        }
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"next.pdf", "out.pdf"}));
    }
}

// The output file's write-back to the disk is started while it grows, a step at a time, so
// that the final sync does not write it all alone: a child writes three steps and is killed as
// the write-back of the first returns.
TEST(DocumentTest, WriteBackStartsWhileTheFileGrows) {
    TempDir dir;
    const std::string step(pdf::OutputFile::WRITE_BACK_STEP, 'x');
    const testsupport::TracedRun run = testsupport::signal_when_call_returns(
        [&] {
            pdf::OutputFile file(dir / "out.pdf", pdf::TempFile::Named);
            for (int i = 0; i < 3; ++i) file.write(step);
            ::_exit(3);
        },
        SYS_sync_file_range,
        [&](const std::uint64_t* args) { return args[1] == 0 && args[2] == step.size(); },
        SIGKILL);
    if (!run.traced) GTEST_SKIP() << "this system does not let a process be traced";
    EXPECT_TRUE(run.reached) << "exit status " << WEXITSTATUS(run.status);
}

// What the next document removes is only what a process no longer running left under a
// temporary name: not a live process's file, not one that its maker holds locked (written from
// another machine or container, where the process id means another process), not other files.
TEST(DocumentTest, LeftoversOfEndedProcessesAloneAreRemoved) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string gone = std::to_string(ended);
    const std::string alive = std::to_string(::getppid());
    TempDir dir;
    const std::vector<std::string> kept = {
        ".labels.pdf." + alive + ".AbCdEf.part",  // its maker runs
        ".held.pdf." + gone + ".AbCdEf.part",     // locked by its maker
        ".labels.pdf.AbCdEf.part",                // no process id
        "labels.pdf." + gone + ".AbCdEf.part",    // not hidden
        ".labels.pdf." + gone + ".Ab-dEf.part",   // not of six letters or digits
        "labels.pdf",
    };
    for (const std::string& name : kept) testsupport::write_file(dir / name, "x");
    const int held = ::open((dir / kept[1]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testsupport::write_file(dir / (".labels.pdf." + gone + ".AbCdEf.part"), "left");
    testsupport::write_file(dir / (".." + gone + ".zzzzzz.part"), "left");
    const fs::path pictures = dir.path() / (".pictures." + gone + ".AbCdEf.part");
    fs::create_directory(pictures);
    testsupport::write_file(pictures / "1", "left");
    {
        pdf::Document doc(dir / "out.pdf", WIDTH_PT, HEIGHT_PT, pdf::TempFile::Named);
        doc.save();
    }
    ::close(held);
    std::vector<std::string> expected = kept;
    expected.push_back("out.pdf");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(dir.path()), expected);
}

TEST(DocumentTest, UnsavedBuildLeavesTargetUntouched) {
    TempDir dir;
    const fs::path fresh = dir / "fresh.pdf";
    const fs::path existing = dir / "existing.pdf";
    testsupport::write_file(existing, "previous build");
    for (const fs::path& target : {fresh, existing}) {
        pdf::Document doc(target, WIDTH_PT, HEIGHT_PT);
        doc.canvas().show_text(1, 1, "x");
        doc.end_page();
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"existing.pdf"});
    EXPECT_EQ(testsupport::read_file(existing), "previous build");
}

TEST(DocumentTest, FileErrorsNameThePath) {
    TempDir dir;
    const fs::path missing = dir.path() / "no-such-folder" / "out.pdf";
    try {
        pdf::Document doc(missing, WIDTH_PT, HEIGHT_PT);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create output file '" + missing.string() +
                                             "': No such file or directory");
    }

    // A folder at the target's name is refused at once, before any page is written.
    const fs::path folder = dir / "taken.pdf";
    fs::create_directory(folder);
    try {
        pdf::Document doc(folder, WIDTH_PT, HEIGHT_PT);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot create output file '" + folder.string() + "': Is a directory");
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"taken.pdf"});

    // One that appears while the document is written makes the rename fail; the temporary file
    // goes too.
    const fs::path late = dir / "late.pdf";
    pdf::Document doc(late, WIDTH_PT, HEIGHT_PT);
    fs::create_directory(late);
    try {
        doc.save();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write output file '" + late.string() + "': Is a directory");
    }
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"late.pdf", "taken.pdf"}));
    EXPECT_TRUE(fs::is_empty(late));

    EXPECT_THROW(pdf::Document(dir / "zero.pdf", 0, HEIGHT_PT), std::invalid_argument);
}

}  // namespace
