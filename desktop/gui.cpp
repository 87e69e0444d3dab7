// The desktop window: its five bands, the icon, the file choice and the build action, which is
// the only place where the window calls into the engine.
#include "gui.hpp"

#include <exception>
#include <system_error>

#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "main.hpp"

namespace labelgen::gui {

namespace fs = std::filesystem;

namespace {

constexpr int WINDOW_WIDTH_PX = 560;
constexpr int WINDOW_HEIGHT_PX = 260;
constexpr int BAND_SIDE_PX = 12;
constexpr int BUTTON_WIDTH_CHARS = 15;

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

QPushButton* make_button(const char* name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // A width in characters, as wide as that many digits in the button's own font.
    const int text_px = button->fontMetrics().horizontalAdvance(
        QString(BUTTON_WIDTH_CHARS, QLatin1Char('0')));
    const int margin_px = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    button->setFixedWidth(text_px + 2 * margin_px);
    return button;
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
              const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The error text, an empty line, then the places the error passed through, one per line.
QString failure_text(const std::exception& e) {
    const FailureReport report = describe_failure(e);
    QString text = qt(report.message);
    if (!report.trace.empty()) text += QStringLiteral("\n");
    for (const std::string& place : report.trace) text += QStringLiteral("\n") + qt(place);
    return text;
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

App::App(fs::path base_dir, std::unique_ptr<Dialogs> dialogs, WarningSink warnings,
         QWidget* parent)
    : QWidget(parent),
      base_dir_(std::move(base_dir)),
      dialogs_(std::move(dialogs)),
      warnings_(std::move(warnings)) {
    setWindowTitle(qt(APP_TITLE));
    setFixedSize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX);
    load_icon();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    add_band(root, "frm_header", 10, header);
    QLabel* title = make_label("lbl_header", qt(APP_TITLE));
    title->setFont(QFont(QStringLiteral("Helvetica"), 12, QFont::Bold));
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
    QPushButton* open = make_button("btn_open", QStringLiteral("Open File"));
    QPushButton* build = make_button("btn_build", QStringLiteral("Build PDF"));
    buttons->addWidget(open);
    buttons->addSpacing(10);
    buttons->addWidget(build);
    buttons->addStretch(1);
    connect(open, &QPushButton::clicked, this, &App::open_file);
    connect(build, &QPushButton::clicked, this, &App::build_pdf_clicked);

    auto* status_line = new QHBoxLayout;
    add_band(root, "frm_status", 8, status_line);
    lbl_status_ = make_label("lbl_status", qt(INITIAL_STATUS));
    fill_width(lbl_status_);
    status_line->addWidget(lbl_status_);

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

QString App::txt_path() const { return entry_->text(); }

void App::set_txt_path(const QString& path) { entry_->setText(path); }

QString App::status() const { return lbl_status_->text(); }

void App::set_status(const QString& text) { lbl_status_->setText(text); }

// A file that is there but unreadable must not keep the window from opening.
void App::load_icon() {
    const fs::path icon_path = base_dir_ / APP_ICON;
    std::error_code ec;
    if (!fs::exists(icon_path, ec)) return;
    QImageReader reader(from_native(icon_path.string()));
    const QImage first = reader.read();
    if (first.isNull()) {
        warn(warnings_, "[WARN] Icon load: cannot read " + icon_path.string() + ": " +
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

    // The input was found from the current directory: pin it down before leaving that.
    if (fs::path absolute = fs::absolute(input, ec); !ec) input = std::move(absolute);
    // Relative image paths in the layout resolve against the base directory from here on.
    fs::current_path(base_dir_, ec);

    const std::string output = timestamped_output_name(input.string());
    try {
        build_pdf(input.string(), layout_path.string(), output, ",", "utf-8", std::nullopt, {},
                  warnings_);
    } catch (const std::exception& e) {
        set_status(QStringLiteral("Failed to create PDF. See details."));
        dialogs_->error(this, QStringLiteral("Error creating PDF"), failure_text(e));
        return;
    }
    set_status(QStringLiteral("PDF successfully created:\n") + from_native(output));
    dialogs_->information(this, QStringLiteral("Success"),
                          QStringLiteral("PDF created:\n") + from_native(output));
}

}  // namespace labelgen::gui
