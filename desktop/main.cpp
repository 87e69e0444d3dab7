// The labelgen program: opens the label generator's window and runs until it is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QString>

#include "gui.hpp"
#include "pdf/signal_cleanup.hpp"

namespace {

// At most 80 columns a line.
constexpr const char* HELP_TEXT =
    "Usage: labelgen [--help | --version]\n"
    "Opens the Quellmar Label Generator window: Open File picks the input text\n"
    "file, Build PDF writes its labels beside it as <name>_DDMMYYHHMM.pdf (day,\n"
    "month, year, hour, minute), laid out by the layout.json in the program's own\n"
    "folder. labelgen-cli builds the same PDFs from a command line.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the program's name and version and exit\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); labelgen-cli does not.\n"
    "\n"
    "Exit status: 0 once the window is closed (and for --help and --version); 1 when\n"
    "the window cannot open.\n";

constexpr int CANNOT_OPEN = 1;

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// What the toolkit says while it connects to the display. It ends a failed connection with a
// fatal message, an abort and advice to reinstall; the program ends instead with one line that
// names the display's fault, and exit status 1. Said on a working start, the lines are passed
// on as they came.
struct StartMessages {
    QtMessageHandler previous = nullptr;
    std::vector<std::pair<QtMsgType, QString>> held;
    // The display's reason, e.g. "could not connect to display :1" (qt.qpa.xcb), else the
    // plugin loader's ("Could not find the Qt platform plugin ...", qt.qpa.plugin).
    QString display_reason;
    QString plugin_reason;
};
StartMessages start_messages;

void hold_start_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        const QLatin1StringView category(context.category ? context.category : "");
        QString& reason = category == QLatin1StringView("qt.qpa.plugin")
                              ? start_messages.plugin_reason
                              : start_messages.display_reason;
        if (type == QtWarningMsg && category.startsWith(QLatin1StringView("qt.qpa.")) &&
            reason.isEmpty()) {
            reason = text.trimmed();
        }
        start_messages.held.emplace_back(type, text);
        return;
    }
    std::string reason;
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        reason = "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    } else {
        QString said = start_messages.display_reason;
        if (said.isEmpty()) said = start_messages.plugin_reason;
        if (said.isEmpty()) said = text.section(QLatin1Char('.'), 0, 0).trimmed();
        reason = "cannot open the window: " + said.toStdString();
    }
    std::fprintf(stderr, "labelgen: %s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(CANNOT_OPEN);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HELP_TEXT, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("labelgen " LABELGEN_VERSION "\n", stdout);
            return 0;
        }
    }
    // A window closed by a signal (its terminal hung up, a logout) leaves no temporary file.
    pdf::remove_temporary_files_on_signals();
    start_messages.previous = qInstallMessageHandler(hold_start_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(start_messages.previous);
    for (const auto& [type, text] : std::exchange(start_messages.held, {})) {
        qt_message_output(type, QMessageLogContext(), text);
    }
    labelgen::gui::App window;
    window.show();
    return QApplication::exec();
}
