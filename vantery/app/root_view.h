#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class QStackedWidget;

namespace vantery {

class ProviderContainer;
class ProviderSubscription;
struct RouteMatch;

// The root view of the main window: keeps the app-wide side-effect services alive,
// installs the clock, and shows the router's current screen. The home shell's branches
// keep their own screens while another branch is shown.
class VanteryApp : public QWidget {
    Q_OBJECT
public:
    explicit VanteryApp(ProviderContainer &container, QWidget *parent = nullptr);
    ~VanteryApp() override;

    QWidget *currentScreen() const;

private:
    void show(const RouteMatch &match);
    QWidget *notFoundScreen();

    ProviderContainer &_container;
    QStackedWidget *_stack = nullptr;
    QWidget *_outside = nullptr;
    QWidget *_branches[6] = {};
    QString _branchKeys[6];
    std::vector<std::unique_ptr<ProviderSubscription>> _keepAlive;
};

}  // namespace vantery
