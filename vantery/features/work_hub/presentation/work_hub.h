#pragma once

// The Work area's frame: the title, a tab per section and the section's screen, all behind the
// gate that opens once the organisation is known to have projects on.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <vector>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vantery::projects {
class RouteTabBar;
}

namespace vantery::work_hub {

// Waits for the projects feature's answer: a spinner; pending and offline, the offline text and
// "Go home" at once; pending and online, "Go home" after 10 s; off, leaves once for
// "/conversations" (only while shown).
class WorkFeatureGate final : public QWidget {
    Q_OBJECT
public:
    // `child` is built once the answer is on.
    WorkFeatureGate(ProviderContainer &container, std::function<QWidget *(QWidget *parent)> child,
                    std::function<void(QString)> go, QWidget *parent = nullptr);
    ~WorkFeatureGate() override;
    QWidget *child() const { return _child; }
    bool waitedLong() const { return _waitedLong; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void update();

    ProviderContainer &_container;
    std::function<QWidget *(QWidget *)> _build;
    std::function<void(QString)> _go;
    QWidget *_waiting;
    QLabel *_offlineText;
    QPushButton *_home;
    QWidget *_child = nullptr;
    bool _waitedLong = false;
    bool _left = false;
    std::unique_ptr<Timer> _timer;
    std::vector<ProviderSubscription> _subs;
};

class WorkHub final : public QWidget {
    Q_OBJECT
public:
    using SectionFactory = std::function<QWidget *(WorkHubSection section, QWidget *parent)>;
    WorkHub(WorkHubSection section, SectionFactory sections, std::function<void(QString)> go, QWidget *parent = nullptr);
    WorkHubSection section() const { return _section; }
    // Shows another section in the same page (the body changes, the page stays).
    void follow(WorkHubSection section);
    QWidget *body() const;
    projects::RouteTabBar *tabs() const { return _tabs; }

protected:
    // A page shown again (after a full-window page) says where its controls are.
    void showEvent(QShowEvent *event) override;

private:
    WorkHubSection _section;
    SectionFactory _sections;
    std::function<void(QString)> _go;
    projects::RouteTabBar *_tabs;
    QStackedWidget *_stack;
    std::map<WorkHubSection, QWidget *> _built;
    // The section chosen on the strip, whose view takes the keys once shown.
    std::optional<WorkHubSection> _focusChosen;
};

}  // namespace vantery::work_hub
