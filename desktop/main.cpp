// The labelgen program: opens the label generator's window and runs until it is closed.
#include <QApplication>

#include "gui.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    labelgen::gui::App window;
    window.show();
    return QApplication::exec();
}
