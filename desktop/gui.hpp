// The desktop window: App with its two commands ("Open File", "Build PDF"), the dialogs it talks
// through, the build it runs, and _base_path, where the program finds its own data files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "build.hpp"
#include "errors.hpp"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace labelgen::gui {

class StatusLabel;

// The window icon's file name inside the base directory.
inline constexpr std::string_view APP_ICON = "quellmarorvanta.ico";
// The footer line's text before the maker's address.
inline constexpr std::string_view APP_FOOTER_PREFIX = "Solution Developed by ";
// The footer line: APP_FOOTER_PREFIX followed by MAKER_ADDRESS.
std::string app_footer();

// The initial status line.
inline constexpr std::string_view INITIAL_STATUS = "Select a TXT file using 'Open File'.";

// The directory that holds the program's data files (layout.json, the icon, layout images):
// the directory of the running executable, absolute.
std::filesystem::path _base_path();

// Everything the window asks of the person in front of it, so that tests can answer instead.
// Texts are shown as plain text, never as markup.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The file picked in a file-open dialog titled `title`, offering `filters` (each "Name
    // (*.a *.b)"), or none when the dialog was cancelled.
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title,
                                             const QStringList& filters) = 0;
    // A message box of each kind: information, warning, error.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A yes/no question; true for yes. No is the default answer.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // Closes the question open now, if any, as if answered no: what it asked about has been
    // settled meanwhile. Called while question() is waiting for its answer.
    virtual void withdraw_question() {}
};

// The real dialogs: QFileDialog and modal QMessageBox.
class QtDialogs : public Dialogs {
public:
    std::optional<QString> open_file(QWidget* parent, const QString& title,
                                     const QStringList& filters) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    void withdraw_question() override;

private:
    QPointer<QMessageBox> question_;  // while question() waits
};

// Receives the window's log one line at a time, without its line break ("[WARN] ..."), as
// shown_text shows it; empty: standard output.
using LineSink = std::function<void(std::string_view line)>;

// One build of the window: what "Build PDF" passes to the engine. The run reads the input with
// the delimiter ",", the encoding UTF-8 and no record limit, and finds the layout's relative
// pictures in the window's base directory.
struct BuildJob {
    labelgen::Run run;
    std::string output_pdf;
};

// Runs one build to its end on the calling thread, telling `listener` its progress and
// warnings there (what the listener throws ends the build); throws on failure like build_pdf.
using Builder = std::function<void(const BuildJob&, RunListener& listener)>;

// The window's build: build_pdf of the job's run.
void build_labels(const BuildJob& job, RunListener& listener);

// The warning lines of one build: how many, and the first MAX_SHOWN different ones, each with
// how often it came. A picture that cannot be read warns once a page, so most lines repeat.
struct WarningTally {
    static constexpr std::size_t MAX_SHOWN = 5;
    struct Line {
        std::string text;
        std::size_t count = 0;
    };
    std::size_t count = 0;    // every line
    std::vector<Line> first;  // in the order they first came
    bool more = false;        // lines other than those came too
    void add(std::string_view line);
};

// The "Success" box's text: "PDF created:\n" + path, then, after an empty line, the number of
// warning lines and the first different ones, once each with their count, when the build wrote
// any.
QString success_text(const QString& output, const WarningTally& warnings);

// The main window, fixed at 560 x 260 pixels. Widgets carry object names for lookup:
// frm_header, frm_path, frm_btns, frm_status, frm_footer (the five bands, top to bottom),
// lbl_header, lbl_path, entry, btn_open, btn_build, lbl_status, bar_progress (in the status
// band, shown only during a build), lbl_footer.
class App : public QWidget {
    Q_OBJECT

public:
    // `base_dir`: where layout.json, the icon and the layout's relative pictures are looked
    // for (absolute); `dialogs`: who answers the file dialog and shows the message boxes (never
    // null); `warnings`: receives the window's and its builds' warning lines (empty: standard
    // output), a build's on its thread; `builder`: what runs a build, on a thread of its own
    // (never null).
    explicit App(std::filesystem::path base_dir = _base_path(),
                 std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>(),
                 LineSink warnings = {}, Builder builder = build_labels,
                 QWidget* parent = nullptr);
    // Stops a running build and waits for its thread.
    ~App() override;

    // The chosen input path as shown in the entry; initially empty.
    QString txt_path() const;
    void set_txt_path(const QString& path);
    // The status line's text (may hold one line break); initially INITIAL_STATUS. A line wider
    // than the window is shown cut in the middle, whole in the line's tooltip.
    QString status() const;
    void set_status(const QString& text);

    // The base directory this window works from.
    const std::filesystem::path& base_dir() const { return base_dir_; }

    // True from the start of a build until its outcome has been reported.
    bool building() const { return run_ != nullptr; }

public slots:
    // "Open File": lets the operator pick the input; a cancelled dialog changes nothing.
    void open_file();
    // "Build PDF": checks the input and layout.json, then starts the build of the PDF beside the
    // input on a thread of its own and returns; the outcome is reported in the status line and a
    // message box when the build ends. Does nothing while a build runs.
    void build_pdf_clicked();

signals:
    // A build's outcome has been reported (its box closed), or the build was stopped.
    void build_ended();

protected:
    // During a build, asks whether to stop it; the window closes once the build has stopped.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Run;
    class Listener;

    void load_icon();
    void set_busy(bool busy);
    void show_progress();
    void end_build();

    std::filesystem::path base_dir_;
    std::unique_ptr<Dialogs> dialogs_;
    LineSink warnings_;
    Builder builder_;
    QLineEdit* entry_ = nullptr;
    QPushButton* btn_open_ = nullptr;
    QPushButton* btn_build_ = nullptr;
    StatusLabel* lbl_status_ = nullptr;
    QProgressBar* bar_progress_ = nullptr;

    // The running build, shared with its thread; null when none runs.
    std::shared_ptr<Run> run_;
    std::thread worker_;
    bool asking_ = false;        // the stop question is open (its dialog serves events)
    bool end_pending_ = false;   // the build ended while the question was open
    bool close_after_ = false;   // the operator chose to stop and close
};

}  // namespace labelgen::gui
