// The window driven offscreen: its layout and texts, the icon, the file choice, every outcome
// of "Build PDF", and the window during a build, with the dialogs answered by the test and, where
// the test must hold a build halfway, a build that waits for the test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "build.hpp"
#include "errors.hpp"
#include "gui.hpp"
#include "placement.hpp"
#include "run_support.hpp"
#include "support.hpp"

using labelgen::BuildProgress;
using labelgen::gui::App;
using labelgen::gui::BuildJob;
using labelgen::gui::Builder;
using labelgen::gui::Dialogs;
using labelgen::gui::QtDialogs;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Box {
    QString kind;  // "information", "warning" or "error"
    QString title;
    QString text;
};

// What the window asked and what the test answers.
struct DialogLog {
    std::optional<QString> pick;  // the file-open dialog's answer; none: cancelled
    int opens = 0;
    QString open_title;
    QStringList open_filters;
    std::vector<Box> boxes;
    bool answer = false;  // the answer to every yes/no question
    std::function<void()> while_asking;  // runs while a question is open, as its dialog would
    std::vector<Box> questions;
    int withdrawn = 0;  // questions the window took back before they were answered
    bool asking = false;
};

class FakeDialogs : public Dialogs {
public:
    explicit FakeDialogs(DialogLog& log) : log_(log) {}
    std::optional<QString> open_file(QWidget*, const QString& title,
                                     const QStringList& filters) override {
        ++log_.opens;
        log_.open_title = title;
        log_.open_filters = filters;
        return log_.pick;
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        log_.boxes.push_back({"information", title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        log_.boxes.push_back({"warning", title, text});
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        log_.boxes.push_back({"error", title, text});
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        log_.questions.push_back({"question", title, text});
        const int withdrawn_before = log_.withdrawn;
        log_.asking = true;
        if (log_.while_asking) log_.while_asking();
        log_.asking = false;
        // A question taken back is closed as if answered no.
        return log_.withdrawn == withdrawn_before && log_.answer;
    }
    void withdraw_question() override {
        if (log_.asking) ++log_.withdrawn;
    }

private:
    DialogLog& log_;
};

std::unique_ptr<App> make_app(const fs::path& base, DialogLog& log,
                              labelgen::gui::LineSink warnings = {},
                              Builder builder = labelgen::gui::build_labels) {
    return std::make_unique<App>(base, std::make_unique<FakeDialogs>(log), std::move(warnings),
                                 std::move(builder));
}

// Presses "Build PDF" and waits until the build it started, if any, has been reported.
void press_build(App& app) {
    QSignalSpy ended(&app, &App::build_ended);
    app.build_pdf_clicked();
    if (app.building()) QVERIFY(ended.wait(60000));
}

// A door one thread waits at until another opens it. The wait gives up after 20 seconds, so that
// a window that builds on its own thread, and so never returns from the press, fails the test
// instead of hanging it.
class Gate {
public:
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The real build, held once it has composed `pages` pages: `started` opens, and the build goes
// on when `release` does.
labelgen::gui::Builder build_held_after(long long pages, Gate& started, Gate& release) {
    return [pages, &started, &release](const labelgen::gui::BuildJob& job,
                                        labelgen::RunListener& window) {
        // The window's listener, held up once it has been told of `pages` pages.
        struct Held final : labelgen::RunListener {
            labelgen::RunListener& window;
            long long pages;
            Gate& started;
            Gate& release;
            Held(labelgen::RunListener& w, long long p, Gate& s, Gate& r)
                : window(w), pages(p), started(s), release(r) {}
            bool wants_progress() const override { return true; }
            void progress(const labelgen::BuildProgress& progress) override {
                window.progress(progress);
                if (progress.pages == pages) {
                    started.open();
                    release.wait();
                }
            }
            void warning(const labelgen::Warning& w) override { window.warning(w); }
        } held(window, pages, started, release);
        labelgen::gui::build_labels(job, held);
    };
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget, std::function<void()> on_paint = {})
        : on_paint_(std::move(on_paint)) {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (on_paint_) on_paint_();
        }
        return false;
    }

private:
    std::function<void()> on_paint_;
};

// Holds everything written to standard output while it lives.
class CaptureStdout {
public:
    CaptureStdout() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(previous_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

QString q(const std::string& s) { return QString::fromStdString(s); }

// Runs `answer` on the modal dialog of type D once it shows; the real dialogs block. A busy
// machine can make a dialog ignore the answer (the file dialog's model is still loading), so the
// answer is given again on every tick while the dialog stays open, and after thirty seconds the
// dialog is closed so that the test fails on its checks instead of hanging.
template <typename D, typename F>
void when_shown(F answer) {
    auto* timer = new QTimer(QApplication::instance());  // freed with the application at the latest
    timer->setInterval(10);
    auto first = std::make_shared<QPointer<D>>();
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, first, tries] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (first->isNull() && *tries == 0) {
            if (dialog == nullptr) return;  // not shown yet
            *first = dialog;
        }
        // Only the dialog first seen is answered; once it has gone, the next one is not ours.
        if (dialog == nullptr || dialog != first->data()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (++*tries > 3000) {
            static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            return;
        }
        answer(dialog);
    });
    timer->start();
}

const char* const SIMPLE_LAYOUT = R"({
  "page": { "width_mm": 100, "height_mm": 60 },
  "fields": [ { "name": "VAR1", "x_mm": 2, "y_mm": 6 } ]
})";

const char* const SAMPLE_LINE =
    "QM-01000            Vestido de linho,preto,38,352.00,L202605,789815908301,Brasil,\n";

// The PDFs in a folder, by file name.
QStringList pdfs_in(const fs::path& dir) {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pdf") names << q(entry.path().filename().string());
    }
    return names;
}

}  // namespace

class GuiTest : public QObject {
    Q_OBJECT

private slots:
    // The build changes the process's working directory; each test starts from the same one.
    void init() { cwd_ = fs::current_path(); }
    void cleanup() { fs::current_path(cwd_); }

    void window_has_title_size_and_texts() {
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);

        QCOMPARE(app->windowTitle(), q(std::string(labelgen::APP_TITLE)));
        QCOMPARE(app->minimumSize(), QSize(560, 260));
        QCOMPARE(app->maximumSize(), QSize(560, 260));

        auto* header = app->findChild<QLabel*>("lbl_header");
        QVERIFY(header);
        QCOMPARE(header->text(), q(std::string(labelgen::APP_TITLE)));
        QCOMPARE(header->font().family(), QString("Helvetica"));
        QCOMPARE(header->font().pointSize(), 12);
        QVERIFY(header->font().bold());

        QCOMPARE(app->findChild<QLabel*>("lbl_path")->text(), QString("Input TXT File:"));
        auto* entry = app->findChild<QLineEdit*>("entry");
        QVERIFY(entry->isReadOnly());
        QCOMPARE(entry->text(), QString());
        QCOMPARE(app->txt_path(), QString());
        QCOMPARE(app->findChild<QLabel*>("lbl_status")->text(),
                 QString("Select a TXT file using 'Open File'."));

        auto* footer = app->findChild<QLabel*>("lbl_footer");
        QCOMPARE(footer->text(),
                 "Solution Developed by " + q(std::string(labelgen::MAKER_ADDRESS)));
        QCOMPARE(footer->palette().color(QPalette::WindowText), QColor(0x55, 0x55, 0x55));

        auto* open = app->findChild<QPushButton*>("btn_open");
        auto* build = app->findChild<QPushButton*>("btn_build");
        // The texts as shown; each has one letter underlined for its Alt shortcut.
        QCOMPARE(QString(open->text()).remove('&'), QString("Open File"));
        QCOMPARE(QString(build->text()).remove('&'), QString("Build PDF"));
        QCOMPARE(open->text().count('&'), 1);
        QCOMPARE(build->text().count('&'), 1);
        const int fifteen_digits_px = open->fontMetrics().horizontalAdvance(QString(15, '0'));
        QCOMPARE(build->width(), open->width());
        QVERIFY(open->width() >= fifteen_digits_px);
        QVERIFY(open->width() < fifteen_digits_px + 40);
    }

    void bands_are_stacked_with_their_spacing_data() {
        QTest::addColumn<QString>("band");
        QTest::addColumn<int>("top_bottom_px");
        QTest::newRow("header") << "frm_header" << 10;
        QTest::newRow("path") << "frm_path" << 6;
        QTest::newRow("buttons") << "frm_btns" << 10;
        QTest::newRow("status") << "frm_status" << 8;
        QTest::newRow("footer") << "frm_footer" << 6;
    }

    void bands_are_stacked_with_their_spacing() {
        QFETCH(QString, band);
        QFETCH(int, top_bottom_px);
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));

        auto* frame = app->findChild<QFrame*>(band);
        QVERIFY(frame);
        QCOMPARE(frame->layout()->contentsMargins(),
                 QMargins(12, top_bottom_px, 12, top_bottom_px));
        QCOMPARE(frame->x(), 0);
        QCOMPARE(frame->width(), 560);

        // Each band starts where the one above it ends; the footer sits on the bottom edge.
        const QStringList order = {"frm_header", "frm_path", "frm_btns", "frm_status",
                                   "frm_footer"};
        const qsizetype index = order.indexOf(band);
        if (index == 0) QCOMPARE(frame->y(), 0);
        // The upper bands keep their natural height; spare height goes above the footer.
        if (index < 4) QCOMPARE(frame->height(), frame->sizeHint().height());
        if (index > 0 && index < 4) {
            auto* above = app->findChild<QFrame*>(order[index - 1]);
            QCOMPARE(frame->y(), above->geometry().bottom() + 1);
        }
        if (band == "frm_footer") {
            QCOMPARE(frame->geometry().bottom(), 259);
            QVERIFY(frame->y() > app->findChild<QFrame*>("frm_status")->geometry().bottom());
        }
        if (band == "frm_path") {
            auto* label = app->findChild<QLabel*>("lbl_path");
            auto* entry = app->findChild<QLineEdit*>("entry");
            QCOMPARE(entry->y(), label->geometry().bottom() + 1 + 2);
            QCOMPARE(entry->width(), 560 - 2 * 12);
        }
    }

    void icon_data() {
        QTest::addColumn<QString>("icon");  // what lies at the icon's name in the base directory
        QTest::addColumn<bool>("expect_warning");
        QTest::addColumn<bool>("expect_icon");
        QTest::newRow("missing") << "none" << false << false;
        QTest::newRow("valid icon") << "valid" << false << true;
        QTest::newRow("corrupt file") << "corrupt" << true << false;
        QTest::newRow("a directory") << "directory" << true << false;
    }

    void icon() {
        QFETCH(QString, icon);
        QFETCH(bool, expect_warning);
        QFETCH(bool, expect_icon);
        TempDir base;
        const fs::path icon_path = base.path() / labelgen::gui::APP_ICON;
        if (icon == "valid") {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(QColor(200, 30, 30));
            QVERIFY(image.save(q(icon_path.string()), "ICO"));
        } else if (icon == "corrupt") {
            write_file(icon_path, std::string("\0\0\1\0\1\0 no icon here", 20));
        } else if (icon == "directory") {
            fs::create_directory(icon_path);
        }

        std::vector<std::string> warnings;
        DialogLog log;
        std::unique_ptr<App> app;
        app = make_app(base.path(), log,
                       [&](std::string_view line) { warnings.emplace_back(line); });

        if (expect_warning) {
            QCOMPARE(warnings.size(), std::size_t{1});
            QVERIFY2(warnings[0].rfind("[WARN] Icon load: ", 0) == 0, warnings[0].c_str());
            QVERIFY2(warnings[0].find(icon_path.string()) != std::string::npos,
                     warnings[0].c_str());
        } else {
            QVERIFY(warnings.empty());
        }
        QCOMPARE(!app->windowIcon().isNull(), expect_icon);
        if (expect_icon) QVERIFY(app->windowIcon().availableSizes().contains(QSize(32, 32)));
    }

    void bound_text_updates_its_widget() {
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);
        app->set_txt_path("/data/labels.txt");
        app->set_status("first line\nsecond line");
        QCOMPARE(app->findChild<QLineEdit*>("entry")->text(), QString("/data/labels.txt"));
        QCOMPARE(app->txt_path(), QString("/data/labels.txt"));
        QCOMPARE(app->findChild<QLabel*>("lbl_status")->text(),
                 QString("first line\nsecond line"));
        QCOMPARE(app->status(), QString("first line\nsecond line"));
    }

    void open_file_picks_then_cancel_keeps_choice() {
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);

        log.pick = "/data/labels.txt";
        QTest::mouseClick(app->findChild<QPushButton*>("btn_open"), Qt::LeftButton);
        QCOMPARE(log.opens, 1);
        QCOMPARE(log.open_title, QString("Select input TXT file"));
        QCOMPARE(log.open_filters,
                 QStringList({"TXT/CSV files (*.txt *.csv)", "All files (*.*)"}));
        QCOMPARE(app->txt_path(), QString("/data/labels.txt"));
        QCOMPARE(app->status(), QString("Selected: /data/labels.txt"));

        log.pick.reset();
        app->open_file();
        QCOMPARE(log.opens, 2);
        QCOMPARE(app->txt_path(), QString("/data/labels.txt"));
        QCOMPARE(app->status(), QString("Selected: /data/labels.txt"));
        QVERIFY(log.boxes.empty());
    }

    void failed_check_shows_one_box_data() {
        QTest::addColumn<QString>("input");  // how the chosen input is made
        QTest::addColumn<bool>("with_layout");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");  // "{layout}" stands for the full layout path
        QTest::newRow("nothing chosen")
            << "none" << true << "warning" << "Warning" << "Select a TXT file first (Open File).";
        QTest::newRow("nothing chosen, no layout")
            << "none" << false << "warning" << "Warning" << "Select a TXT file first (Open File).";
        QTest::newRow("only blanks")
            << "blanks" << true << "warning" << "Warning" << "Select a TXT file first (Open File).";
        QTest::newRow("deleted after choosing")
            << "deleted" << true << "error" << "Error" << "The selected TXT file does not exist.";
        QTest::newRow("a directory")
            << "directory" << true << "error" << "Error" << "The selected TXT file does not exist.";
        QTest::newRow("deleted and no layout")
            << "deleted" << false << "error" << "Error" << "The selected TXT file does not exist.";
        QTest::newRow("no layout.json")
            << "file" << false << "error" << "Error" << "layout.json not found in:\n{layout}";
    }

    void failed_check_shows_one_box() {
        QFETCH(QString, input);
        QFETCH(bool, with_layout);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        TempDir base;
        TempDir data;
        if (with_layout) write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / "labels.txt";

        DialogLog log;
        auto app = make_app(base.path(), log);
        if (input == "blanks") {
            app->set_txt_path("   ");
        } else if (input == "directory") {
            log.pick = q(data.path().string());
            app->open_file();
        } else if (input != "none") {
            write_file(txt, SAMPLE_LINE);
            log.pick = q(txt.string());
            app->open_file();
            if (input == "deleted") fs::remove(txt);
        }
        const QString status_before = app->status();

        QTest::mouseClick(app->findChild<QPushButton*>("btn_build"), Qt::LeftButton);

        QVERIFY(!app->building());
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, kind);
        QCOMPARE(log.boxes[0].title, title);
        QCOMPARE(log.boxes[0].text,
                 QString(text).replace("{layout}", q((base.path() / "layout.json").string())));
        QCOMPARE(app->status(), status_before);
        QCOMPARE(fs::current_path(), cwd_);
        QVERIFY(pdfs_in(data.path()).isEmpty());
    }

    void build_writes_pdf_beside_input_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("how");  // how the path reaches the window
        QTest::addColumn<QString>("expected_pdf");  // pattern of the PDF's file name
        QTest::newRow("picked .txt") << "labels.txt" << "picked" << R"(labels_\d{10}\.pdf)";
        QTest::newRow("picked .csv") << "labels.csv" << "picked" << R"(labels_\d{10}\.pdf)";
        QTest::newRow("blanks around") << "labels.txt" << "blanks" << R"(labels_\d{10}\.pdf)";
        // Found from the directory current when pressing, although the build runs elsewhere.
        QTest::newRow("relative") << "labels.txt" << "relative" << R"(labels_\d{10}\.pdf)";
        QTest::newRow("nothing before the dot") << ".txt" << "picked" << R"(\.txt_\d{10}\.pdf)";
    }

    void build_writes_pdf_beside_input() {
        QFETCH(QString, file_name);
        QFETCH(QString, how);
        QFETCH(QString, expected_pdf);
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / file_name.toStdString();
        write_file(txt, SAMPLE_LINE);

        DialogLog log;
        auto app = make_app(base.path(), log);
        if (how == "picked") {
            log.pick = q(txt.string());
            app->open_file();
        } else if (how == "blanks") {
            app->set_txt_path("  " + q(txt.string()) + "\t ");
        } else {
            fs::current_path(data.path());
            app->set_txt_path(file_name);
        }
        const fs::path working = fs::current_path();

        press_build(*app);

        const QStringList pdfs = pdfs_in(data.path());
        QCOMPARE(pdfs.size(), 1);
        QVERIFY2(QRegularExpression("^" + expected_pdf + "$").match(pdfs[0]).hasMatch(),
                 qPrintable(pdfs[0]));
        const fs::path pdf = data.path() / pdfs[0].toStdString();
        QCOMPARE(testsupport::read_file(pdf).substr(0, 5), std::string("%PDF-"));

        QCOMPARE(app->status(), "PDF successfully created:\n" + q(pdf.string()));
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, QString("information"));
        QCOMPARE(log.boxes[0].title, QString("Success"));
        QCOMPARE(log.boxes[0].text, "PDF created:\n" + q(pdf.string()));
        // The build leaves the process's working directory as it was.
        QCOMPARE(fs::current_path(), working);
    }

    // The layout's relative pictures are found in the base directory, wherever the process works
    // from, which the build leaves as it was; their names stay the layout's in a warning.
    void relative_pictures_come_from_the_base_directory() {
        TempDir base;
        TempDir data;
        TempDir elsewhere;
        fs::create_directory(base.path() / "sub");
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(q((base.path() / "logo.png").string()), "PNG"));
        QVERIFY(picture.save(q((base.path() / "sub" / "back.png").string()), "PNG"));
        write_file(base.path() / "layout.json",
                   R"({"page": {"width_mm": 100, "height_mm": 60, "background_image": "sub/back.png"},
                       "images": [{"file": "logo.png", "x_mm": 1, "y_mm": 1, "width_mm": 5},
                                  {"file": "gone.png", "x_mm": 9, "y_mm": 1, "width_mm": 5}]})");
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, SAMPLE_LINE);
        fs::current_path(elsewhere.path());

        std::vector<std::string> warnings;
        DialogLog log;
        auto app = make_app(base.path(), log,
                            [&](std::string_view line) { warnings.emplace_back(line); });
        app->set_txt_path(q(txt.string()));
        press_build(*app);

        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].title, QString("Success"));
        QCOMPARE(warnings, std::vector<std::string>{
                               "[WARN] Image not found: gone.png (gone.png: cannot open image (No "
                               "such file or directory))"});
        const QStringList pdfs = pdfs_in(data.path());
        QCOMPARE(pdfs.size(), 1);
        // The background and the logo, each with its own picture object.
        const std::string pdf = testsupport::read_file(data.path() / pdfs[0].toStdString());
        std::size_t images = 0;
        for (std::size_t at = pdf.find("/Subtype /Image"); at != std::string::npos;
             at = pdf.find("/Subtype /Image", at + 1)) {
            ++images;
        }
        QCOMPARE(images, std::size_t{2});
        QCOMPARE(fs::current_path(), elsewhere.path());
    }

    void failing_build_shows_message_and_trace() {
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json",
                   R"({ "fields": [ { "name": "VAR1", "x_mm": "left", "y_mm": 6 } ] })");
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, SAMPLE_LINE);

        DialogLog log;
        auto app = make_app(base.path(), log);
        log.pick = q(txt.string());
        app->open_file();
        press_build(*app);

        QCOMPARE(app->status(), QString("Failed to create PDF. See details."));
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, QString("error"));
        QCOMPARE(log.boxes[0].title, QString("Error creating PDF"));
        // The message, an empty line, then the places, outermost (the input line) first.
        const QStringList lines = log.boxes[0].text.split('\n');
        QVERIFY2(lines.size() >= 3, qPrintable(log.boxes[0].text));
        QVERIFY2(lines[0].startsWith("FieldConfig 'x_mm' must be a number"),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], q(txt.string()) + ", line 1");
        for (qsizetype i = 3; i < lines.size(); ++i) QVERIFY(!lines[i].isEmpty());

        QVERIFY(pdfs_in(data.path()).isEmpty());
        QCOMPARE(fs::current_path(), cwd_);
    }

    void every_failure_box_carries_its_trace_data() {
        QTest::addColumn<QString>("layout");  // layout.json's text
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("output_a_folder");  // a folder stands where the PDF would go
        QTest::addColumn<QString>("message_start");  // "{input}", "{layout}", "{output}": paths
        QTest::addColumn<QStringList>("trace");
        // A text that begins with its place leaves it to the trace: the place is named once.
        QTest::newRow("input not UTF-8")
            << SIMPLE_LAYOUT << QByteArray("QM-01000 \xFF\n") << false
            << "cannot decode byte 0xff at offset 9 as utf-8" << QStringList{"{input}, line 1"};
        QTest::newRow("input not UTF-8 on line 12")
            << SIMPLE_LAYOUT << (QByteArray(SAMPLE_LINE).repeated(11) + "QM-01000 \xFF\n")
            << false << "cannot decode byte 0xff" << QStringList{"{input}, line 12"};
        QTest::newRow("layout not JSON")
            << R"({"fields": [)" << QByteArray(SAMPLE_LINE) << false
            << "{layout}: invalid JSON at line 1, column 13" << QStringList{"{layout}, line 1"};
        QTest::newRow("layout key unknown")
            << R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1, "size": 9}]})"
            << QByteArray(SAMPLE_LINE) << false << "FieldConfig: unknown key 'size' (fields[0])"
            << QStringList{"{layout}, fields[0]"};
        QTest::newRow("record")
            << R"({"qr": {"value_template": "{VAR11}"}})" << QByteArray(SAMPLE_LINE) << false
            << "value template \"{VAR11}\": the record has no key 'VAR11'"
            << QStringList{"{input}, line 1", "QR code qrs[0]"};
        QTest::newRow("save") << SIMPLE_LAYOUT << QByteArray(SAMPLE_LINE) << true
                              << "cannot create output file '{output}'" << QStringList{"{output}"};
    }

    // The error text, an empty line, then where it arose, outermost first, whatever failed.
    void every_failure_box_carries_its_trace() {
        QFETCH(QString, layout);
        QFETCH(QByteArray, input);
        QFETCH(bool, output_a_folder);
        QFETCH(QString, message_start);
        QFETCH(QStringList, trace);
        TempDir base;
        TempDir data;
        const fs::path layout_path = base.path() / "layout.json";
        write_file(layout_path, layout.toStdString());
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, input.toStdString());
        // The output's name comes from the clock when pressing: folders for this minute and the
        // next leave none free.
        std::vector<std::string> folders;
        if (output_a_folder) {
            const std::time_t now = std::time(nullptr);
            for (const std::time_t at : {now, now + 60}) {
                std::tm local{};
                localtime_r(&at, &local);
                folders.push_back(labelgen::timestamped_output_name(txt.string(), local));
                fs::create_directory(folders.back());
            }
        }

        DialogLog log;
        auto app = make_app(base.path(), log);
        app->set_txt_path(q(txt.string()));
        press_build(*app);

        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, QString("error"));
        QCOMPARE(log.boxes[0].title, QString("Error creating PDF"));
        const QString text = log.boxes[0].text;
        QString output;
        for (const std::string& folder : folders) {
            if (text.contains(q(folder))) output = q(folder);
        }
        auto fill = [&](QString pattern) {
            return pattern.replace("{input}", q(txt.string()))
                .replace("{layout}", q(layout_path.string()))
                .replace("{output}", output);
        };
        const QStringList lines = text.split('\n');
        QVERIFY2(lines.size() >= 3, qPrintable(text));
        QVERIFY2(lines[0].startsWith(fill(message_start)), qPrintable(text));
        QCOMPARE(lines[1], QString());
        QStringList expected_trace;
        for (const QString& place : trace) expected_trace << fill(place);
        QCOMPARE(lines.mid(2), expected_trace);
        QCOMPARE(app->status(), QString("Failed to create PDF. See details."));
        for (const std::string& folder : folders) QVERIFY(fs::is_directory(folder));
    }

    void bad_inputs_in_a_row_each_show_one_box_then_a_good_build_succeeds() {
        TempDir base;
        TempDir data;
        const fs::path layout = base.path() / "layout.json";
        const fs::path txt = data.path() / "labels.txt";
        const std::string layout_text = layout.string();
        struct Step {
            const char* what;
            const char* layout;  // layout.json's text; null: no layout.json
            std::string input;   // the chosen file's bytes; empty: the file is a folder
            const char* kind;
            const char* title;
            std::string text_start;
        };
        const std::vector<Step> steps = {
            {"malformed JSON", R"({"fields": [)", SAMPLE_LINE, "error", "Error creating PDF",
             layout_text + ": invalid JSON at line 1, column 13"},
            {"layout not an object", "[]", SAMPLE_LINE, "error", "Error creating PDF",
             "layout must be a JSON object, got array\n\n" + layout_text},
            {"unknown key", R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1, "size": 9}]})",
             SAMPLE_LINE, "error", "Error creating PDF",
             "FieldConfig: unknown key 'size' (fields[0])\n\n" + layout_text + ", fields[0]"},
            {"undecodable input", SIMPLE_LAYOUT, "QM-01000 \xFF\n", "error", "Error creating PDF",
             "cannot decode byte 0xff at offset 9 as utf-8\n\n" + txt.string() + ", line 1"},
            {"template naming a missing key", R"({"qr": {"value_template": "{VAR11}"}})",
             SAMPLE_LINE, "error", "Error creating PDF",
             "value template \"{VAR11}\": the record has no key 'VAR11'"},
            {"input a folder", SIMPLE_LAYOUT, "", "error", "Error",
             "The selected TXT file does not exist."},
            {"no layout.json", nullptr, SAMPLE_LINE, "error", "Error", "layout.json not found in:"},
            // A picture that cannot be read costs the picture, not the build.
            {"picture cut short",
             R"({"images": [{"file": "cut.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})",
             SAMPLE_LINE, "information", "Success", "PDF created:\n"},
            {"good input", SIMPLE_LAYOUT, SAMPLE_LINE, "information", "Success", "PDF created:\n"},
        };
        write_file(base.path() / "cut.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));

        DialogLog log;
        auto app = make_app(base.path(), log);
        app->set_txt_path(q(txt.string()));
        for (const Step& step : steps) {
            const std::string what = step.what;
            std::error_code ignored;
            fs::remove_all(txt, ignored);
            for (const QString& pdf : pdfs_in(data.path())) {
                fs::remove(data.path() / pdf.toStdString());
            }
            if (step.input.empty()) {
                fs::create_directory(txt);
            } else {
                write_file(txt, step.input);
            }
            fs::remove(layout, ignored);
            if (step.layout != nullptr) write_file(layout, step.layout);
            const std::size_t boxes_before = log.boxes.size();

            press_build(*app);

            QVERIFY2(log.boxes.size() == boxes_before + 1, what.c_str());
            const Box& box = log.boxes.back();
            QVERIFY2(box.kind == step.kind, (what + ": " + box.kind.toStdString()).c_str());
            QVERIFY2(box.title == step.title, (what + ": " + box.title.toStdString()).c_str());
            QVERIFY2(box.text.startsWith(q(step.text_start)),
                     (what + ": " + box.text.toStdString()).c_str());
            const bool built = std::string_view(step.kind) == "information";
            QVERIFY2(pdfs_in(data.path()).size() == (built ? 1 : 0), what.c_str());
        }
        QVERIFY(app->status().startsWith("PDF successfully created:\n"));
    }

    // A build held halfway by the test: the window keeps serving its event loop, guards both
    // commands, shows the labels done of those expected, and reports only once the build ends.
    void window_stays_alive_and_guarded_during_a_build() {
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, std::string(SAMPLE_LINE) + SAMPLE_LINE);

        Gate started;
        Gate release;
        std::atomic<int> calls = 0;
        std::atomic<bool> released = false;
        std::thread::id build_thread;
        auto builder = [&](const BuildJob& job, labelgen::RunListener& listener) {
            ++calls;
            build_thread = std::this_thread::get_id();
            // Three pages before the window looks: it shows the last, with line 3 left blank.
            listener.progress(BuildProgress{1, 1, 10, std::nullopt});
            listener.progress(BuildProgress{2, 2, 10, std::nullopt});
            listener.progress(BuildProgress{3, 4, 10, std::nullopt});
            started.open();
            released = release.wait();
            labelgen::gui::build_labels(job, listener);
        };
        DialogLog log;
        auto app = make_app(base.path(), log, {}, builder);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        log.pick = q(txt.string());
        app->open_file();
        auto* open = app->findChild<QPushButton*>("btn_open");
        auto* build = app->findChild<QPushButton*>("btn_build");
        auto* bar = app->findChild<QProgressBar*>("bar_progress");
        QVERIFY(bar);
        QVERIFY(bar->isHidden());

        QTest::mouseClick(build, Qt::LeftButton);
        QVERIFY(started.wait());
        QVERIFY2(!released, "the press returned only after the build");
        QVERIFY(app->building());
        QVERIFY(build_thread != std::this_thread::get_id());
        QVERIFY(!open->isEnabled());
        QVERIFY(!build->isEnabled());
        QCOMPARE(app->cursor().shape(), Qt::BusyCursor);
        QCoreApplication::sendPostedEvents();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->value(), 3);
        QCOMPARE(bar->maximum(), 3 + 6);  // the pages done and the lines not yet read
        QCOMPARE(bar->text(), QString("3 of 9 labels"));
        // Nothing is told before the build ends.
        QCOMPARE(app->status(), "Selected: " + q(txt.string()));
        QVERIFY(log.boxes.empty());

        // A second press, by the button or by the command itself, starts nothing.
        QTest::mouseClick(build, Qt::LeftButton);
        app->build_pdf_clicked();
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(calls.load(), 1);
        QCOMPARE(log.opens, 1);
        QVERIFY(log.boxes.empty());

        // The event loop runs a timer and a repaint while the build waits, and only then is the
        // build let go; the loop ends when the window has reported the outcome.
        QEventLoop loop;
        connect(app.get(), &App::build_ended, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // bound: the build never ended
        int ticks = 0;
        int paints_while_building = 0;
        PaintCounter paints(app.get(), [&] {
            if (ticks == 0 || !app->building()) return;
            ++paints_while_building;
            release.open();
        });
        QTimer::singleShot(0, app.get(), [&] {
            ++ticks;
            app->update();
        });
        loop.exec();

        QVERIFY(released);
        QCOMPARE(ticks, 1);
        QVERIFY(paints_while_building >= 1);
        QVERIFY(!app->building());
        QCOMPARE(calls.load(), 1);
        QVERIFY(open->isEnabled());
        QVERIFY(build->isEnabled());
        QCOMPARE(app->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(bar->isHidden());
        const QStringList pdfs = pdfs_in(data.path());
        QCOMPARE(pdfs.size(), 1);
        const QString pdf = q((data.path() / pdfs[0].toStdString()).string());
        QCOMPARE(app->status(), "PDF successfully created:\n" + pdf);
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, QString("information"));
        QCOMPARE(log.boxes[0].title, QString("Success"));
        QCOMPARE(log.boxes[0].text, "PDF created:\n" + pdf);
    }

    void warnings_reach_the_success_box_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("expected_tail");  // the box's text after the PDF's path
        const QString logo =
            R"({"images": [{"file": "logo.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})";
        const QString logo_line =
            "[WARN] Image not found: logo.png (logo.png: cannot open image (No such file or "
            "directory))";
        const QString background_line =
            "[WARN] Background not found: back.png (back.png: cannot open image (No such file or "
            "directory))";
        QTest::newRow("no warnings") << 3 << QString(SIMPLE_LAYOUT) << QStringList();
        QTest::newRow("one line") << 1 << logo
                                  << QStringList{"", "The build wrote 1 warning line:", logo_line};
        QTest::newRow("background and logo on two pages")
            << 2
            << R"({"page": {"background_image": "back.png"},
                   "images": [{"file": "logo.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})"
            << QStringList{"", "The build wrote 4 warning lines:", background_line + " (2 times)",
                           logo_line + " (2 times)"};
        QTest::newRow("one line on seven pages")
            << 7 << logo
            << QStringList{"", "The build wrote 7 warning lines:", logo_line + " (7 times)"};
        // Six pictures that cannot be read, on two pages: the first five, each with its count.
        QString six = R"({"images": [)";
        QStringList six_lines;
        for (int i = 1; i <= 6; ++i) {
            if (i > 1) six += ", ";
            six += QString(R"({"file": "pic%1.png", "x_mm": 1, "y_mm": 1, "width_mm": 5})").arg(i);
            if (i <= 5) {
                six_lines << QString("[WARN] Image not found: pic%1.png (pic%1.png: cannot open "
                                     "image (No such file or directory)) (2 times)")
                                 .arg(i);
            }
        }
        six += "]}";
        QTest::newRow("more different lines than the box shows")
            << 2 << six
            << QStringList{"", "The build wrote 12 warning lines; the first 5 different ones:"} +
                   six_lines;
    }

    // The box tells of the warnings; standard output gets the lines the build told, each as the
    // command line shows it there, in their order.
    void warnings_reach_the_success_box() {
        QFETCH(int, pages);
        QFETCH(QString, layout);
        QFETCH(QStringList, expected_tail);
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", layout.toStdString());
        const fs::path txt = data.path() / "labels.txt";
        std::string lines;
        for (int i = 0; i < pages; ++i) lines += SAMPLE_LINE;
        write_file(txt, lines);

        DialogLog log;
        auto app = make_app(base.path(), log);
        app->set_txt_path(q(txt.string()));
        std::string window_stdout;
        {
            const CaptureStdout capture;
            press_build(*app);
            window_stdout = capture.text();
        }
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, QString("information"));
        QCOMPARE(log.boxes[0].title, QString("Success"));
        const QStringList pdfs = pdfs_in(data.path());
        QCOMPARE(pdfs.size(), 1);
        const QString pdf = q((data.path() / pdfs[0].toStdString()).string());
        QCOMPARE(log.boxes[0].text.split('\n'),
                 QStringList({"PDF created:", pdf}) + expected_tail);
        QCOMPARE(app->status(), "PDF successfully created:\n" + pdf);

        struct Lines final : labelgen::RunListener {
            std::string text;
            void warning(const labelgen::Warning& w) override {
                text += labelgen::warning_line(w) + "\n";
            }
        } plain;
        labelgen::Run run = testsupport::run_of(txt.string(), (base.path() / "layout.json").string());
        run.base_folder = base.path().string();
        labelgen::build_pdf(run, (data.path() / "plain.pdf").string(), &plain);
        QCOMPARE(window_stdout, plain.text);
        QCOMPARE(window_stdout.empty(), expected_tail.isEmpty());
    }

    void closing_during_a_build_asks_whether_to_stop_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("go on") << false;
    }

    // Stopping leaves the folder as it was: no PDF and no temporary file.
    void closing_during_a_build_asks_whether_to_stop() {
        QFETCH(bool, stop);
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / "labels.txt";
        std::string lines;
        for (int i = 0; i < 5; ++i) lines += SAMPLE_LINE;
        write_file(txt, lines);

        // The real build, held after its second page.
        Gate started;
        Gate release;
        const auto builder = build_held_after(2, started, release);
        DialogLog log;
        log.answer = stop;
        auto app = make_app(base.path(), log, {}, builder);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->set_txt_path(q(txt.string()));
        QSignalSpy ended(app.get(), &App::build_ended);
        app->build_pdf_clicked();
        QVERIFY(started.wait());

        QVERIFY(!app->close());
        QCOMPARE(log.questions.size(), std::size_t{1});
        QCOMPARE(log.questions[0].title, QString("Stop the build?"));
        QCOMPARE(log.questions[0].text,
                 QString("The PDF is still being built.\n"
                         "Stop the build and close the window? No PDF will be written."));
        QVERIFY(app->isVisible());  // until the build has stopped
        release.open();
        QVERIFY(ended.wait(60000));

        QCOMPARE(app->isVisible(), !stop);
        QStringList files;
        for (const auto& entry : fs::directory_iterator(data.path())) {
            files << q(entry.path().filename().string());
        }
        files.sort();
        if (stop) {
            QCOMPARE(files, QStringList{"labels.txt"});
            QVERIFY(log.boxes.empty());
            QCOMPARE(app->status(), QString("Select a TXT file using 'Open File'."));
        } else {
            QCOMPARE(files.size(), 2);
            QCOMPARE(log.boxes.size(), std::size_t{1});
            QCOMPARE(log.boxes[0].title, QString("Success"));
            QVERIFY(app->close());  // no build: the window closes without asking
            QCOMPARE(log.questions.size(), std::size_t{1});
        }
    }

    void build_ending_while_the_stop_question_is_open_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("go on") << false;
    }

    // A real question box serves events, so the build's end can arrive before the answer; the
    // build has then written its PDF: the question is taken back whatever the answer would have
    // been, the PDF is reported, and the window stays.
    void build_ending_while_the_stop_question_is_open() {
        QFETCH(bool, stop);
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, std::string(SAMPLE_LINE) + SAMPLE_LINE + SAMPLE_LINE);

        Gate started;
        Gate release;
        std::atomic<bool> returned = false;
        auto builder = [&, held = build_held_after(1, started, release)](
                           const BuildJob& job, labelgen::RunListener& listener) {
            held(job, listener);
            returned = true;
        };
        DialogLog log;
        log.answer = stop;
        bool building_while_asking = false;
        std::size_t boxes_while_asking = 1;
        std::unique_ptr<App> app;
        log.while_asking = [&] {
            release.open();
            while (!returned) std::this_thread::yield();
            // The window's thread takes the build's end, posted just after the build returned.
            for (int i = 0; i < 1000; ++i) {
                QCoreApplication::sendPostedEvents();
                std::this_thread::yield();
            }
            building_while_asking = app->building();
            boxes_while_asking = log.boxes.size();
        };
        app = make_app(base.path(), log, {}, builder);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->set_txt_path(q(txt.string()));
        QSignalSpy ended(app.get(), &App::build_ended);
        app->build_pdf_clicked();
        QVERIFY(started.wait());

        app->close();
        if (ended.isEmpty()) QVERIFY(ended.wait(60000));

        QVERIFY(building_while_asking);
        QCOMPARE(boxes_while_asking, std::size_t{0});  // nothing told over the question
        QCOMPARE(log.questions.size(), std::size_t{1});
        QCOMPARE(log.withdrawn, 1);
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].title, QString("Success"));
        QCOMPARE(pdfs_in(data.path()).size(), 1);
        QVERIFY(app->isVisible());
        QVERIFY(app->close());  // no build now: the window closes without asking
        QCOMPARE(log.questions.size(), std::size_t{1});
    }

    void real_message_boxes_show_plain_text_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << "information" << int(QMessageBox::Information);
        QTest::newRow("warning") << "warning" << int(QMessageBox::Warning);
        QTest::newRow("error") << "error" << int(QMessageBox::Critical);
    }

    void real_message_boxes_show_plain_text() {
        QFETCH(QString, kind);
        QFETCH(int, icon);
        // An engine message may quote layout text that looks like markup.
        const QString text = "Key '<b>' in {<i>}\n\n/data/a&b.txt, line 3";
        QString seen_title, seen_text;
        int seen_icon = -1;
        Qt::TextFormat seen_format = Qt::AutoText;
        when_shown<QMessageBox>([&](QMessageBox* box) {
            seen_title = box->windowTitle();
            seen_text = box->text();
            seen_icon = int(box->icon());
            seen_format = box->textFormat();
            box->accept();
        });
        labelgen::gui::QtDialogs dialogs;
        if (kind == "information") dialogs.information(nullptr, "Title", text);
        if (kind == "warning") dialogs.warning(nullptr, "Title", text);
        if (kind == "error") dialogs.error(nullptr, "Title", text);
        QCOMPARE(seen_title, QString("Title"));
        QCOMPARE(seen_text, text);
        QCOMPARE(seen_icon, icon);
        QCOMPARE(seen_format, Qt::PlainText);
    }

    void real_question_defaults_to_no_data() {
        QTest::addColumn<QString>("press");  // the button pressed, or "escape"
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("escape") << "escape" << false;
    }

    void real_question_defaults_to_no() {
        QFETCH(QString, press);
        QFETCH(bool, yes);
        const QString text = "Stop <b>now</b>?";
        QString seen_text;
        Qt::TextFormat seen_format = Qt::AutoText;
        QAbstractButton* seen_default = nullptr;
        QAbstractButton* seen_no = nullptr;
        when_shown<QMessageBox>([&](QMessageBox* box) {
            seen_text = box->text();
            seen_format = box->textFormat();
            seen_default = box->defaultButton();
            seen_no = box->button(QMessageBox::No);
            if (press == "yes") box->button(QMessageBox::Yes)->click();
            if (press == "no") box->button(QMessageBox::No)->click();
            if (press == "escape") QTest::keyClick(box, Qt::Key_Escape);
        });
        labelgen::gui::QtDialogs dialogs;
        QCOMPARE(dialogs.question(nullptr, "Title", text), yes);
        QCOMPARE(seen_text, text);
        QCOMPARE(seen_format, Qt::PlainText);
        QVERIFY(seen_no != nullptr);
        QCOMPARE(seen_default, seen_no);
    }

    void real_file_dialog_shows_title_filters_and_cancel_gives_nothing() {
        const QStringList filters = {"TXT/CSV files (*.txt *.csv)", "All files (*.*)"};
        labelgen::gui::QtDialogs dialogs;

        QStringList seen_filters;
        QString seen_title;
        when_shown<QFileDialog>([&](QFileDialog* dialog) {
            seen_title = dialog->windowTitle();
            seen_filters = dialog->nameFilters();
            dialog->reject();
        });
        QCOMPARE(dialogs.open_file(nullptr, "Pick one", filters), std::optional<QString>());
        QCOMPARE(seen_title, QString("Pick one"));
        QCOMPARE(seen_filters, filters);

        // A pick through Qt's own dialog is not driven here: the dialog lists the folder in the
        // background and takes a selection only once listed, which no timer can wait for
        // reliably on a busy machine. The pick path is covered through the injected dialogs.
    }

    // --help and --version answer where there is no display, and the window's start says in one
    // line why it cannot open, rather than the toolkit's abort and its advice to reinstall.
    void program_without_a_display_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");  // DISPLAY's value; empty: not set
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");  // pattern of the whole standard output
        QTest::addColumn<QString>("err");  // pattern of the whole standard error
        QTest::newRow("--version") << QStringList{"--version"} << "" << 0
                                   << "labelgen " LABELGEN_VERSION "\n" << "";
        QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << "Usage: labelgen .*" << "";
        QTest::newRow("-h") << QStringList{"-h"} << "" << 0 << "Usage: labelgen .*" << "";
        QTest::newRow("after a toolkit option")
            << QStringList{"-style", "fusion", "--version"} << "" << 0
            << "labelgen " LABELGEN_VERSION "\n" << "";
        QTest::newRow("no display")
            << QStringList{} << "" << 1 << ""
            << "labelgen: no display to open the window on \\(neither DISPLAY nor "
               "WAYLAND_DISPLAY is set\\)\n";
        // No server answers at display 4711.
        QTest::newRow("a display that is not there")
            << QStringList{} << ":4711" << 1 << ""
            << "labelgen: cannot open the window: could not connect to display :4711\n";
    }

    void program_without_a_display() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(LABELGEN_PROGRAM, arguments);
        QVERIFY(program.waitForFinished(30000));
        const QString stdout_text = QString::fromUtf8(program.readAllStandardOutput());
        const QString stderr_text = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // not killed by an abort
        QVERIFY2(program.exitCode() == exit_code, qPrintable(stderr_text));
        const auto whole = [](const QString& pattern) {
            return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                      QRegularExpression::DotMatchesEverythingOption);
        };
        QVERIFY2(whole(out).match(stdout_text).hasMatch(), qPrintable(stdout_text));
        QVERIFY2(whole(err).match(stderr_text).hasMatch(), qPrintable(stderr_text));
        for (const QString& line : stdout_text.split('\n')) {
            QVERIFY2(line.size() <= 80, qPrintable(line));
        }
    }

    // Where Helvetica falls back to a wider face the whole title still shows, in a size that
    // fits; the size asked for stays where the face allows it.
    void heading_fits_a_wide_font() {
        QFont::insertSubstitution("Helvetica", "DejaVu Sans");
        const auto restore = qScopeGuard([] { QFont::removeSubstitutions("Helvetica"); });
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        auto* header = app->findChild<QLabel*>("lbl_header");
        const QString title = q(std::string(labelgen::APP_TITLE));
        QVERIFY2(QFontInfo(header->font()).family() == "DejaVu Sans",
                 qPrintable(QFontInfo(header->font()).family()));
        QFont asked("Helvetica", 12, QFont::Bold);
        QVERIFY2(QFontMetrics(asked, header).horizontalAdvance(title) >
                     header->contentsRect().width(),
                 "the face fits at 12 point: nothing to show");

        QCOMPARE(header->text(), title);
        QVERIFY(QFontMetrics(header->font(), header).horizontalAdvance(title) <=
                header->contentsRect().width());
        QCOMPARE(header->contentsRect().width(), 560 - 2 * 12);
        QVERIFY(header->font().bold());
        QVERIFY(header->font().pointSizeF() >= 8);
        QCOMPARE(app->size(), QSize(560, 260));
    }

    void long_paths_in_the_status_line_data() {
        QTest::addColumn<int>("folder_chars");  // the length of each of three folders' names
        QTest::addColumn<int>("name_chars");    // the input's name before ".txt"
        QTest::newRow("long folders") << 60 << 6;
        QTest::newRow("long file name") << 4 << 150;
    }

    // A path wider than the window is cut in the middle with "…", never at its end: the stamp of
    // the PDF's name shows whole; the whole text is the tooltip.
    void long_paths_in_the_status_line() {
        QFETCH(int, folder_chars);
        QFETCH(int, name_chars);
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        fs::path folder = data.path();
        for (const char letter : {'a', 'b', 'c'}) {
            folder /= std::string(std::size_t(folder_chars), letter);
        }
        fs::create_directories(folder);
        const fs::path txt = folder / (std::string(std::size_t(name_chars), 'n') + ".txt");
        write_file(txt, SAMPLE_LINE);

        DialogLog log;
        auto app = make_app(base.path(), log);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        auto* status = app->findChild<QLabel*>("lbl_status");
        const auto check_shown = [&](const QString& whole, const QString& end) {
            QCOMPARE(app->status(), whole);
            QCOMPARE(status->toolTip(), whole);
            const QStringList shown = status->text().split('\n');
            const QStringList lines = whole.split('\n');
            QCOMPARE(shown.size(), lines.size());
            const QString& last = shown.back();
            QVERIFY2(last.contains(QChar(0x2026)), qPrintable(last));
            QVERIFY2(last.endsWith(end), qPrintable(last + " does not end in " + end));
            QVERIFY2(last.startsWith(lines.back().left(12)), qPrintable(last));
            for (const QString& line : shown) {
                QVERIFY2(status->fontMetrics().horizontalAdvance(line) <=
                             status->contentsRect().width(),
                         qPrintable(line));
            }
        };

        log.pick = q(txt.string());
        app->open_file();
        check_shown("Selected: " + q(txt.string()),
                    folder_chars > name_chars ? "/" + q(txt.filename().string()) : ".txt");

        press_build(*app);
        QCoreApplication::processEvents();  // the status line widens as the bar goes
        const QStringList pdfs = pdfs_in(folder);
        QCOMPARE(pdfs.size(), 1);
        const QString pdf = q((folder / pdfs[0].toStdString()).string());
        // The stamp: "_" and ten digits before ".pdf".
        check_shown("PDF successfully created:\n" + pdf,
                    folder_chars > name_chars ? "/" + pdfs[0] : pdfs[0].right(15));
        QCOMPARE(status->text().split('\n')[0], QString("PDF successfully created:"));

        // A short path shows whole, without a tooltip.
        app->set_status("Selected: /data/labels.txt");
        QCOMPARE(status->text(), QString("Selected: /data/labels.txt"));
        QCOMPARE(status->toolTip(), QString());
    }

    void keys_press_the_buttons_data() {
        QTest::addColumn<QString>("focus");  // the button with the focus
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("pressed");  // which command ran
        QTest::newRow("Return on Open File") << "btn_open" << int(Qt::Key_Return) << 0 << "open";
        QTest::newRow("Enter on Open File") << "btn_open" << int(Qt::Key_Enter)
                                            << int(Qt::KeypadModifier) << "open";
        QTest::newRow("Space on Open File") << "btn_open" << int(Qt::Key_Space) << 0 << "open";
        QTest::newRow("Return on Build PDF") << "btn_build" << int(Qt::Key_Return) << 0 << "build";
        QTest::newRow("Enter on Build PDF") << "btn_build" << int(Qt::Key_Enter)
                                            << int(Qt::KeypadModifier) << "build";
        QTest::newRow("Alt+O") << "btn_build" << int(Qt::Key_O) << int(Qt::AltModifier) << "open";
        QTest::newRow("Alt+B") << "btn_open" << int(Qt::Key_B) << int(Qt::AltModifier) << "build";
    }

    void keys_press_the_buttons() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, pressed);
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);
        app->show();
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        auto* button = app->findChild<QPushButton*>(focus);
        button->setFocus();
        QVERIFY(button->hasFocus());

        // Through the window, as the platform delivers keys: shortcuts are looked up on the way.
        QTest::keyClick(app->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // "Open File" asks for a file; "Build PDF" without one says to pick one first. A shortcut
        // shows the button pressed for a moment before it acts.
        QTRY_COMPARE(log.opens + int(log.boxes.size()), 1);
        QCOMPARE(log.opens, pressed == "open" ? 1 : 0);
        QCOMPARE(log.boxes.size(), std::size_t(pressed == "build" ? 1 : 0));
        if (pressed == "build") QCOMPARE(log.boxes[0].title, QString("Warning"));
    }

    // With the real boxes: the stop question, open when the build ends, goes by itself, as its
    // "No PDF will be written" is no longer true; the Success box follows, and the window, never
    // told to stop, stays open.
    void real_stop_question_goes_when_the_build_ends() {
        TempDir base;
        TempDir data;
        write_file(base.path() / "layout.json", SIMPLE_LAYOUT);
        const fs::path txt = data.path() / "labels.txt";
        write_file(txt, std::string(SAMPLE_LINE) + SAMPLE_LINE + SAMPLE_LINE);
        Gate started;
        Gate release;
        auto app = std::make_unique<App>(base.path(), std::make_unique<QtDialogs>(),
                                         labelgen::gui::LineSink{},
                                         build_held_after(1, started, release));
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->set_txt_path(q(txt.string()));
        QSignalSpy ended(app.get(), &App::build_ended);
        app->build_pdf_clicked();
        QVERIFY(started.wait());

        // Every box as it shows. The question is never answered, unless it is still there after
        // ten seconds, when it gets the "Yes" an operator who believed it would give.
        std::vector<Box> seen;
        QPointer<QMessageBox> last;
        bool answered_yes = false;
        QElapsedTimer asked;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            if (box != last.data()) {
                last = box;
                seen.push_back({"box", box->windowTitle(), box->text()});
                if (box->windowTitle() == "Stop the build?") {
                    asked.start();
                    release.open();
                }
            }
            if (box->windowTitle() != "Stop the build?") {
                box->accept();
            } else if (asked.elapsed() > 10000) {
                answered_yes = true;
                box->button(QMessageBox::Yes)->click();
            }
        });
        watch.start();
        QVERIFY(!app->close());
        if (ended.isEmpty()) QVERIFY(ended.wait(60000));
        watch.stop();

        QVERIFY(!answered_yes);
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[0].title, QString("Stop the build?"));
        QCOMPARE(seen[1].title, QString("Success"));
        const QStringList pdfs = pdfs_in(data.path());
        QCOMPARE(pdfs.size(), 1);
        const QString pdf = q((data.path() / pdfs[0].toStdString()).string());
        QCOMPARE(seen[1].text, "PDF created:\n" + pdf);
        QCOMPARE(app->status(), "PDF successfully created:\n" + pdf);
        QVERIFY(app->isVisible());
        QVERIFY(app->close());
    }

    // A key held down acts once: its repeats press no button of the window and answer no box,
    // which would otherwise go before it was seen. A fresh press still does.
    void held_keys_act_once_data() {
        QTest::addColumn<int>("key");
        // A repeat is a release and a press at the same moment, flagged or not.
        QTest::addColumn<bool>("flagged");
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
        QTest::newRow("Return, unflagged") << int(Qt::Key_Return) << false;
        QTest::newRow("Escape, unflagged") << int(Qt::Key_Escape) << false;
    }

    void held_keys_act_once() {
        QFETCH(int, key);
        QFETCH(bool, flagged);
        const auto repeat = [key, flagged](QWidget* widget) {
            for (const quint64 at : {1000u, 1040u, 1080u}) {
                for (QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
                    QKeyEvent event(type, key, Qt::NoModifier, QString(), flagged);
                    event.setTimestamp(at);
                    QApplication::sendEvent(widget, &event);
                }
            }
        };
        TempDir base;
        DialogLog log;
        auto app = make_app(base.path(), log);
        app->show();
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        for (const char* name : {"btn_open", "btn_build"}) {
            auto* button = app->findChild<QPushButton*>(name);
            button->setFocus();
            repeat(button);
        }
        QCoreApplication::processEvents();
        QCOMPARE(log.opens, 0);
        QVERIFY(log.boxes.empty());

        // The real boxes: repeats leave each open, a fresh press answers it.
        for (const QString kind : {"information", "question"}) {
            bool open_after_repeats = false;
            bool closed_by_press = false;
            when_shown<QMessageBox>([&](QMessageBox* box) {
                QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
                repeat(focus);
                open_after_repeats = box->isVisible();
                QTest::keyClick(focus, key == Qt::Key_Escape ? Qt::Key_Escape : Qt::Key_Return);
                closed_by_press = !box->isVisible();
            });
            QtDialogs dialogs;
            if (kind == "information") dialogs.information(app.get(), "Success", "PDF created:");
            if (kind == "question") QVERIFY(!dialogs.question(app.get(), "Stop the build?", "?"));
            QVERIFY2(open_after_repeats, qPrintable(kind));
            QVERIFY2(closed_by_press, qPrintable(kind));
        }
    }

private:
    fs::path cwd_;
};

QTEST_MAIN(GuiTest)
#include "gui_test.moc"
#include "run_listener.hpp"
