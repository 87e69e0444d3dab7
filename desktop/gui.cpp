// The desktop window: its five bands, the icon, the file choice and the build action, which is
// the only place where the window calls into the engine. The build runs on a thread of its own
// so that the window keeps serving its event loop (repaints, the desktop's liveness checks).
#include "gui.hpp"
#include "run_listener.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <utility>

#include <QAbstractButton>
#include <QCloseEvent>

#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace labelgen::gui {

namespace fs = std::filesystem;

namespace {

constexpr int WINDOW_WIDTH_PX = 560;
constexpr int WINDOW_HEIGHT_PX = 260;
constexpr int BAND_SIDE_PX = 12;
constexpr int BUTTON_WIDTH_CHARS = 15;
constexpr double HEADING_POINTS = 12;
// Below this the heading would be hard to read; a title still too wide there is cut instead.
constexpr double HEADING_MIN_POINTS = 8;

// File names are bytes on this platform; Qt maps them to text the same way everywhere.
std::string to_native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString from_native(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFrame* add_band(QVBoxLayout* root, const char* name, int top_bottom_px, QBoxLayout* inner) {
    auto* band = new QFrame;
    band->setObjectName(name);
    inner->setContentsMargins(BAND_SIDE_PX, top_bottom_px, BAND_SIDE_PX, top_bottom_px);
    inner->setSpacing(0);
    band->setLayout(inner);
    root->addWidget(band);
    return band;
}

QLabel* make_label(const char* name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // paths and error texts may hold '<'
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Fills the band's width; a long text is cut at the window edge instead of widening it.
void fill_width(QLabel* label) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The title in Helvetica bold, 12 point where the whole of it fits the band. Where Helvetica is
// a wider face (a system without a metric twin falls back to DejaVu Sans, which cut the title to
// "...Version 1.0 (Orvant"), the size is the largest that fits; below a readable size the title
// is cut with "..." and stands whole in the tooltip.
void fit_heading(QLabel* heading, const QString& title, int width_px) {
    QFont font(QStringLiteral("Helvetica"), static_cast<int>(HEADING_POINTS), QFont::Bold);
    auto fits = [&] {
        return QFontMetricsF(font, heading).horizontalAdvance(title) <= width_px;
    };
    for (double points = HEADING_POINTS; !fits() && points > HEADING_MIN_POINTS;) {
        points = std::max(points - 0.5, HEADING_MIN_POINTS);
        font.setPointSizeF(points);
    }
    heading->setFont(font);
    if (fits()) {
        heading->setText(title);
        heading->setToolTip(QString());
    } else {
        heading->setText(QFontMetrics(font, heading).elidedText(title, Qt::ElideRight, width_px));
        heading->setToolTip(title);
    }
}

// One line cut to `width_px` with "..." in the middle. In a path the folders give way first, so
// that the file name (a PDF's stamp, its ".pdf") stays whole while it fits at all; a name wider
// than the line keeps its end too.
QString elide_line(const QString& line, const QFontMetrics& metrics, int width_px) {
    if (metrics.horizontalAdvance(line) <= width_px) return line;
    const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString name = line.mid(slash);
        const int head_px = width_px - metrics.horizontalAdvance(name);
        if (head_px > 0) {
            const QString head = metrics.elidedText(line.left(slash), Qt::ElideMiddle, head_px);
            // More than the ellipsis alone, and no wider once joined (kerning across the seam).
            if (head.size() > 1 && metrics.horizontalAdvance(head + name) <= width_px) {
                return head + name;
            }
        }
    }
    return metrics.elidedText(line, Qt::ElideMiddle, width_px);
}

QPushButton* make_button(const char* name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // Enter and Return press the button that has the focus, as Space does, outside dialogs too.
    button->setAutoDefault(true);
    // A width in characters, as wide as that many digits in the button's own font.
    const int text_px = button->fontMetrics().horizontalAdvance(
        QString(BUTTON_WIDTH_CHARS, QLatin1Char('0')));
    const int margin_px = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    button->setFixedWidth(text_px + 2 * margin_px);
    return button;
}

// Swallows the repeats of a key held down: Return, Enter, Space and Escape act on their first
// press only. Held a moment after it closed the file dialog, Return would otherwise press the
// button that has the focus next, and a box shown while a key is down would be answered before
// anyone has read it. (An X server repeats a key until its release reaches it: one that a test
// tool sends to a window that has closed meanwhile never does, and every box then went at once.)
// A repeat is a release and a press of the same key at the same moment; the toolkit flags it
// only when it finds both waiting together, and some of 25 a second came unflagged.
class HeldKeys : public QObject {
public:
    using QObject::QObject;
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
            button->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (event->type() == QEvent::KeyRelease) {
            released_ = {key->key(), key->timestamp()};
            return false;
        }
        // Events made up by other programs may carry no time at all (0).
        const bool repeat = key->isAutoRepeat() ||
                            (key->timestamp() != 0 && key->key() == released_.first &&
                             key->timestamp() == released_.second);
        if (!repeat) return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Escape:
            return true;
        default:
            return false;
        }
    }

private:
    std::pair<int, quint64> released_{0, 0};  // the key last released, and when
};

int exec_box(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    HeldKeys held;
    held.watch(&box);
    return box.exec();
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
              const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    exec_box(box);
}

// One line of the failure box's trace: the file, its line and the layout element, as far as
// they are known ("/data/labels.txt, line 12", "/opt/layout.json, fields[2]", "QR code qrs[1]").
QString place_line(const ErrorPlace& place) {
    QStringList parts;
    if (!place.file.empty()) parts << qt(place.file);
    if (place.line != 0) parts << QStringLiteral("line %1").arg(place.line);
    if (!place.element.empty()) parts << qt(place.element);
    return parts.join(QStringLiteral(", "));
}

// The error text, an empty line, then the places the error passed through, outermost first,
// one per line. The text is the report's detail, which leaves out a place the lines below name.
QString failure_text(const std::exception& e) {
    const FailureReport report = describe_failure(e);
    QStringList trace;
    for (const ErrorPlace& place : report.places) {
        const QString line = place_line(place);
        // An inner error may name the place its context named already.
        if (!line.isEmpty() && (trace.isEmpty() || trace.back() != line)) trace << line;
    }
    QString text = qt(report.detail);
    if (!trace.isEmpty()) text += QStringLiteral("\n\n") + trace.join(QStringLiteral("\n"));
    return text;
}

QString failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failure_text(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Thrown through the build by its progress listener once the operator chose to stop it.
class BuildStopped : public std::exception {
public:
    const char* what() const noexcept override { return "build stopped"; }
};

// Labels expected in all: those done and one for each input line not yet reached. Blank lines
// and a header row make it an estimate from above, which only shrinks as the build goes on.
long long expected_labels(const BuildProgress& p) {
    long long expected = p.pages;
    if (p.input_lines > p.line) expected += static_cast<long long>(p.input_lines - p.line);
    return expected;
}

int bar_units(long long n) { return static_cast<int>(std::clamp<long long>(n, 0, INT_MAX)); }

const QString PROGRESS_FORMAT = QStringLiteral("%v of %m labels");

// One line of the window's log, as shown_text shows it, to `sink`, or to standard output
// (flushed) when `sink` is empty.
void log_line(const LineSink& sink, std::string_view line) {
    const std::string shown = shown_text(line);
    if (sink) {
        sink(shown);
        return;
    }
    std::cout << shown << '\n' << std::flush;
}

}  // namespace

std::string app_footer() { return std::string(APP_FOOTER_PREFIX) + std::string(MAKER_ADDRESS); }

fs::path _base_path() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return fs::current_path(ec);
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title,
                                            const QStringList& filters) {
    const QString path =
        QFileDialog::getOpenFileName(parent, title, QString(), filters.join(QStringLiteral(";;")));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    question_ = &box;
    const bool yes = exec_box(box) == QMessageBox::Yes;
    question_.clear();
    return yes;
}

void QtDialogs::withdraw_question() {
    // A box already answered, but whose answer is still on its way, keeps that answer.
    if (question_ && question_->isVisible()) question_->done(QMessageBox::No);
}

void build_labels(const BuildJob& job, RunListener& listener) {
    build_pdf(job.run, job.output_pdf, &listener);
}

void WarningTally::add(std::string_view line) {
    ++count;
    const auto seen = std::find_if(first.begin(), first.end(),
                                   [line](const Line& shown) { return shown.text == line; });
    if (seen != first.end()) {
        ++seen->count;
    } else if (first.size() < MAX_SHOWN) {
        first.push_back({std::string(line), 1});
    } else {
        more = true;
    }
}

QString success_text(const QString& output, const WarningTally& warnings) {
    QString text = QStringLiteral("PDF created:\n") + output;
    if (warnings.count == 0) return text;
    text += QStringLiteral("\n\nThe build wrote %1 warning %2")
                .arg(warnings.count)
                .arg(warnings.count == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
    text += warnings.more
                ? QStringLiteral("; the first %1 different ones:").arg(warnings.first.size())
                : QStringLiteral(":");
    for (const WarningTally::Line& line : warnings.first) {
        text += QStringLiteral("\n") + qt(line.text);
        if (line.count > 1) text += QStringLiteral(" (%1 times)").arg(line.count);
    }
    return text;
}

// The status line. Each line wider than the label is shown cut in the middle (elide_line), and
// the whole text is then the tooltip; status() gives the whole text always.
class StatusLabel : public QLabel {
public:
    explicit StatusLabel(const QString& text) { set_full_text(text); }
    const QString& full_text() const { return full_; }
    void set_full_text(const QString& text) {
        full_ = text;
        refit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) refit();
    }

private:
    void refit() {
        QString shown = full_;
        // Until the layout has given the label its width there is nothing to cut to.
        if (testAttribute(Qt::WA_Resized)) {
            QStringList lines = full_.split(QLatin1Char('\n'));
            const int width_px = contentsRect().width();
            for (QString& line : lines) line = elide_line(line, fontMetrics(), width_px);
            shown = lines.join(QLatin1Char('\n'));
        }
        if (shown != text()) setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }

    QString full_;
};

// What the window and the building thread share. The thread writes `failure` and `warnings`
// before it posts the build's end, and the window reads them only after.
struct App::Run {
    BuildJob job;
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    WarningTally warnings;

    // The latest progress, and whether a call to show it is already on its way: a build of many
    // small pages posts no faster than the window takes them.
    std::mutex progress_mutex;
    BuildProgress latest;
    bool progress_posted = false;
};

// What a build tells the window, on the building thread; `app` outlives it, as the destructor
// joins that thread.
class App::Listener final : public RunListener {
public:
    Listener(App& app, Run& run) : app_(app), run_(run) {}

    bool wants_progress() const override { return true; }
    void progress(const BuildProgress& progress) override {
        if (run_.stop) throw BuildStopped();
        bool post = false;
        {
            const std::lock_guard lock(run_.progress_mutex);
            run_.latest = progress;
            post = !std::exchange(run_.progress_posted, true);
        }
        if (post) {
            QMetaObject::invokeMethod(&app_, [app = &app_] { app->show_progress(); },
                                      Qt::QueuedConnection);
        }
    }
    // The lines go where they would without the tally (standard output unless the window was
    // given a sink), and are counted for the "Success" box.
    void warning(const Warning& w) override {
        const std::string line = warning_line(w);
        log_line(app_.warnings_, line);
        run_.warnings.add(line);
    }

private:
    App& app_;
    Run& run_;
};

App::App(fs::path base_dir, std::unique_ptr<Dialogs> dialogs, LineSink warnings,
         Builder builder, QWidget* parent)
    : QWidget(parent),
      base_dir_(std::move(base_dir)),
      dialogs_(std::move(dialogs)),
      warnings_(std::move(warnings)),
      builder_(std::move(builder)) {
    setWindowTitle(qt(APP_TITLE));
    setFixedSize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX);
    load_icon();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    add_band(root, "frm_header", 10, header);
    QLabel* title = make_label("lbl_header", qt(APP_TITLE));
    fit_heading(title, qt(APP_TITLE), WINDOW_WIDTH_PX - 2 * BAND_SIDE_PX);
    fill_width(title);
    header->addWidget(title);

    auto* path = new QVBoxLayout;
    QFrame* path_band = add_band(root, "frm_path", 6, path);
    path_band->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    path->addWidget(make_label("lbl_path", QStringLiteral("Input TXT File:")));
    path->addSpacing(2);
    entry_ = new QLineEdit;
    entry_->setObjectName("entry");
    entry_->setReadOnly(true);
    path->addWidget(entry_);

    auto* buttons = new QHBoxLayout;
    add_band(root, "frm_btns", 10, buttons);
    // Alt+O and Alt+B; the letters are underlined, the texts read "Open File" and "Build PDF".
    btn_open_ = make_button("btn_open", QStringLiteral("&Open File"));
    btn_build_ = make_button("btn_build", QStringLiteral("&Build PDF"));
    buttons->addWidget(btn_open_);
    buttons->addSpacing(10);
    buttons->addWidget(btn_build_);
    buttons->addStretch(1);
    auto* held = new HeldKeys(this);
    held->watch(btn_open_);
    held->watch(btn_build_);
    connect(btn_open_, &QPushButton::clicked, this, &App::open_file);
    connect(btn_build_, &QPushButton::clicked, this, &App::build_pdf_clicked);

    auto* status_line = new QHBoxLayout;
    add_band(root, "frm_status", 8, status_line);
    lbl_status_ = new StatusLabel(qt(INITIAL_STATUS));
    lbl_status_->setObjectName("lbl_status");
    lbl_status_->setTextFormat(Qt::PlainText);
    lbl_status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fill_width(lbl_status_);
    status_line->addWidget(lbl_status_, 1);
    // Beside the status text, which keeps the last outcome until this build's is known.
    bar_progress_ = new QProgressBar;
    bar_progress_->setObjectName("bar_progress");
    bar_progress_->setFixedWidth(WINDOW_WIDTH_PX / 2 - BAND_SIDE_PX);
    bar_progress_->setFormat(PROGRESS_FORMAT);
    bar_progress_->hide();
    status_line->setSpacing(10);  // between shown widgets only: none while the bar is hidden
    status_line->addWidget(bar_progress_);

    // The footer keeps to the bottom edge; spare height stays above it.
    root->addStretch(1);
    auto* footer = new QHBoxLayout;
    add_band(root, "frm_footer", 6, footer);
    QLabel* credit = make_label("lbl_footer", qt(app_footer()));
    QPalette grey = credit->palette();
    grey.setColor(QPalette::WindowText, QColor(QStringLiteral("#555")));
    credit->setPalette(grey);
    footer->addWidget(credit);
    footer->addStretch(1);
}

App::~App() {
    if (run_) run_->stop = true;
    if (worker_.joinable()) worker_.join();
}

QString App::txt_path() const { return entry_->text(); }

void App::set_txt_path(const QString& path) { entry_->setText(path); }

QString App::status() const { return lbl_status_->full_text(); }

void App::set_status(const QString& text) { lbl_status_->set_full_text(text); }

// A file that is there but unreadable must not keep the window from opening.
void App::load_icon() {
    const fs::path icon_path = base_dir_ / APP_ICON;
    std::error_code ec;
    if (!fs::exists(icon_path, ec)) return;
    QImageReader reader(from_native(icon_path.string()));
    const QImage first = reader.read();
    if (first.isNull()) {
        log_line(warnings_, "[WARN] Icon load: cannot read " + icon_path.string() + ": " +
                                reader.errorString().toStdString());
        return;
    }
    // An .ico holds several sizes; the window manager picks the one it needs.
    QIcon icon(QPixmap::fromImage(first));
    while (reader.jumpToNextImage()) {
        const QImage next = reader.read();
        if (!next.isNull()) icon.addPixmap(QPixmap::fromImage(next));
    }
    setWindowIcon(icon);
}

void App::open_file() {
    const std::optional<QString> picked = dialogs_->open_file(
        this, QStringLiteral("Select input TXT file"),
        {QStringLiteral("TXT/CSV files (*.txt *.csv)"), QStringLiteral("All files (*.*)")});
    if (!picked) return;
    set_txt_path(*picked);
    set_status(QStringLiteral("Selected: ") + *picked);
}

void App::build_pdf_clicked() {
    if (run_) return;  // one build at a time; the buttons are disabled meanwhile
    // The checks report through their box alone: the status line keeps the last outcome.
    const QString txt = txt_path().trimmed();
    if (txt.isEmpty()) {
        dialogs_->warning(this, QStringLiteral("Warning"),
                          QStringLiteral("Select a TXT file first (Open File)."));
        return;
    }
    std::error_code ec;
    fs::path input = to_native(txt);
    if (!fs::is_regular_file(input, ec)) {
        dialogs_->error(this, QStringLiteral("Error"),
                        QStringLiteral("The selected TXT file does not exist."));
        return;
    }
    const fs::path layout_path = base_dir_ / "layout.json";
    if (!fs::is_regular_file(layout_path, ec)) {
        dialogs_->error(this, QStringLiteral("Error"),
                        QStringLiteral("layout.json not found in:\n") +
                            from_native(layout_path.string()));
        return;
    }

    // The input was found from the current directory: pin it down, as the PDF goes beside it.
    if (fs::path absolute = fs::absolute(input, ec); !ec) input = std::move(absolute);

    auto run = std::make_shared<Run>();
    run->job.run.input = input.string();
    run->job.run.layout = layout_path.string();
    // Relative image paths in the layout resolve against the base directory, the process's
    // working directory staying as it is.
    run->job.run.base_folder = base_dir_.string();
    run->job.output_pdf = timestamped_output_name(input.string());

    run_ = run;
    set_busy(true);
    try {
        worker_ = std::thread([this, run] {
            try {
                Listener listener(*this, *run);
                builder_(run->job, listener);
            } catch (...) {
                run->failure = std::current_exception();
            }
            QMetaObject::invokeMethod(this, [this] { end_build(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        run->failure = std::current_exception();
        end_build();
    }
}

void App::set_busy(bool busy) {
    btn_open_->setEnabled(!busy);
    btn_build_->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
        bar_progress_->setFormat(PROGRESS_FORMAT);
        bar_progress_->setRange(0, 0);  // no count before the first page
        bar_progress_->show();
    } else {
        unsetCursor();
        bar_progress_->hide();
    }
}

void App::show_progress() {
    if (!run_) return;
    BuildProgress progress;
    {
        const std::lock_guard lock(run_->progress_mutex);
        progress = run_->latest;
        run_->progress_posted = false;
    }
    bar_progress_->setRange(0, bar_units(expected_labels(progress)));
    bar_progress_->setValue(bar_units(progress.pages));
}

void App::end_build() {
    if (!run_) return;
    // The stop question's dialog serves events too. Once the build has ended, its "No PDF will
    // be written" is no longer true: the question goes, as if answered no, and the outcome is
    // reported as usual once the close it came with has been refused.
    if (asking_) {
        end_pending_ = true;
        dialogs_->withdraw_question();
        return;
    }
    if (worker_.joinable()) worker_.join();
    const std::shared_ptr<Run> run = std::move(run_);
    run_.reset();
    set_busy(false);
    // A build stopped on the operator's word leaves nothing to report: the window closes.
    const bool stopped = run->stop && run->failure;
    if (!stopped) {
        const QString output = from_native(run->job.output_pdf);
        if (run->failure) {
            set_status(QStringLiteral("Failed to create PDF. See details."));
            dialogs_->error(this, QStringLiteral("Error creating PDF"), failure_text(run->failure));
        } else {
            set_status(QStringLiteral("PDF successfully created:\n") + output);
            dialogs_->information(this, QStringLiteral("Success"),
                                  success_text(output, run->warnings));
        }
    }
    emit build_ended();
    if (std::exchange(close_after_, false)) close();
}

void App::closeEvent(QCloseEvent* event) {
    if (!run_) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (asking_ || close_after_) return;  // asked already, or stopping
    asking_ = true;
    const bool stop = dialogs_->question(
        this, QStringLiteral("Stop the build?"),
        QStringLiteral("The PDF is still being built.\n"
                       "Stop the build and close the window? No PDF will be written."));
    asking_ = false;
    if (stop) {
        close_after_ = true;
        run_->stop = true;
        bar_progress_->setFormat(QStringLiteral("Stopping the build..."));
    }
    // Taken up after this close has been refused, so that the close the end may ask for is a
    // new one rather than a close within a close, which the toolkit drops.
    if (std::exchange(end_pending_, false)) {
        QMetaObject::invokeMethod(this, [this] { end_build(); }, Qt::QueuedConnection);
    }
}

}  // namespace labelgen::gui
