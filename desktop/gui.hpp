// The desktop window: App with its two commands ("Open File", "Build PDF"), the dialogs it talks
// through, and _base_path, where the program finds its own data files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "main.hpp"

class QLabel;
class QLineEdit;

namespace labelgen::gui {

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
};

// The real dialogs: QFileDialog and modal QMessageBox.
class QtDialogs : public Dialogs {
public:
    std::optional<QString> open_file(QWidget* parent, const QString& title,
                                     const QStringList& filters) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
};

// The main window, fixed at 560 x 260 pixels. Widgets carry object names for lookup:
// frm_header, frm_path, frm_btns, frm_status, frm_footer (the five bands, top to bottom),
// lbl_header, lbl_path, entry, btn_open, btn_build, lbl_status, lbl_footer.
class App : public QWidget {
    Q_OBJECT

public:
    // `base_dir`: where layout.json and the icon are looked for (absolute); `dialogs`: who
    // answers the file dialog and shows the message boxes (never null); `warnings`: receives
    // the window's and its builds' warning lines (empty: standard output).
    explicit App(std::filesystem::path base_dir = _base_path(),
                 std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>(),
                 WarningSink warnings = {}, QWidget* parent = nullptr);

    // The chosen input path as shown in the entry; initially empty.
    QString txt_path() const;
    void set_txt_path(const QString& path);
    // The status line's text (may hold one line break); initially INITIAL_STATUS.
    QString status() const;
    void set_status(const QString& text);

    // The base directory this window works from.
    const std::filesystem::path& base_dir() const { return base_dir_; }

public slots:
    // "Open File": lets the operator pick the input; a cancelled dialog changes nothing.
    void open_file();
    // "Build PDF": checks the input and layout.json, then builds the PDF beside the input on
    // this thread and reports the outcome in the status line and a message box.
    void build_pdf_clicked();

private:
    void load_icon();

    std::filesystem::path base_dir_;
    std::unique_ptr<Dialogs> dialogs_;
    WarningSink warnings_;
    QLineEdit* entry_ = nullptr;
    QLabel* lbl_status_ = nullptr;
};

}  // namespace labelgen::gui
