// The labelgen program: opens the label generator's window and runs until it is closed.
#include <QApplication>

#include "gui.hpp"
#include "pdf/signal_cleanup.hpp"

int main(int argc, char** argv) {
    // A window closed by a signal (its terminal hung up, a logout) leaves no temporary file.
    pdf::remove_temporary_files_on_signals();
    QApplication app(argc, argv);
    labelgen::gui::App window;
    window.show();
    return QApplication::exec();
}
