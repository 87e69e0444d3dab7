// The window driven offscreen: its layout and texts, the icon, the file choice, and every
// outcome of "Build PDF", with the dialogs answered by the test.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "gui.hpp"
#include "main.hpp"
#include "support.hpp"

using labelgen::gui::App;
using labelgen::gui::Dialogs;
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

private:
    DialogLog& log_;
};

std::unique_ptr<App> make_app(const fs::path& base, DialogLog& log,
                              labelgen::WarningSink warnings = {}) {
    return std::make_unique<App>(base, std::make_unique<FakeDialogs>(log), std::move(warnings));
}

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
        QCOMPARE(open->text(), QString("Open File"));
        QCOMPARE(build->text(), QString("Build PDF"));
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

        app->build_pdf_clicked();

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
        QVERIFY(fs::equivalent(fs::current_path(), base.path()));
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
        app->build_pdf_clicked();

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
        QVERIFY(fs::equivalent(fs::current_path(), base.path()));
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
             layout_text + ": layout must be a JSON object, got array"},
            {"unknown key", R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1, "size": 9}]})",
             SAMPLE_LINE, "error", "Error creating PDF",
             layout_text + ": FieldConfig: unknown key 'size' (fields[0])"},
            {"undecodable input", SIMPLE_LAYOUT, "QM-01000 \xFF\n", "error", "Error creating PDF",
             txt.string() + ": cannot decode byte 0xff at offset 9 as utf-8"},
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

            app->build_pdf_clicked();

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

private:
    fs::path cwd_;
};

QTEST_MAIN(GuiTest)
#include "gui_test.moc"
