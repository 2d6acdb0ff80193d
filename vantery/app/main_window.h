#pragma once

#include <QtWidgets/QMainWindow>

namespace vantery {

// The app's main window; the root view is mounted into it at the end of start-up.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

}  // namespace vantery
