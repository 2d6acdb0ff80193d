#include "vantery/app/main_window.h"

#include <QtWidgets/QLabel>

namespace vantery {

MainWindow::MainWindow(ProviderContainer &container, QWidget *parent) : QMainWindow(parent), _container(container) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Vantery"));
    resize(1200, 800);
    // Until the root view exists, a plain placeholder fills the window.
    auto *placeholder = new QLabel(QStringLiteral("Vantery"), this);
    placeholder->setObjectName(QStringLiteral("root-placeholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

}  // namespace vantery
