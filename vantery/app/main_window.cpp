/*
 * Gives the top-level window its object name, title and starting size.
 */
#include "vantery/app/main_window.h"

namespace vantery {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Vantery"));
    resize(1200, 800);
}

}  // namespace vantery
