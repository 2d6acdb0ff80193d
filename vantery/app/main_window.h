#pragma once

#include <QtWidgets/QMainWindow>

namespace vantery {

class ProviderContainer;

// The main window that hosts the root view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ProviderContainer &container, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
};

}  // namespace vantery
