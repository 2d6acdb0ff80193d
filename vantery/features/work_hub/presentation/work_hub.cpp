/*
 * Holds the Work area back until the projects feature is known to be on, then lays out its tabbed
 * page. The gate works out its whole look in one function, run by the constructor, a timer, the
 * connectivity and feature listeners and the show event, so those callers only have to say that
 * something may have changed. The hub keeps a stack of section screens, each made on its first
 * visit. A press on another tab goes to the route callback if there is one, and the page itself
 * changes only in follow().
 */
#include "vantery/features/work_hub/presentation/work_hub.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

// The widgets are made before the timer and the listeners, because update() touches all of them.
// The closing update() sets the first look without waiting for a listener to report.
WorkFeatureGate::WorkFeatureGate(ProviderContainer &container, std::function<QWidget *(QWidget *)> child,
                                 std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _build(std::move(child)), _go(std::move(go)) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _waiting = new QWidget(this);
    _waiting->setObjectName(QStringLiteral("work-feature-waiting"));
    auto *column = new QVBoxLayout(_waiting);
    column->addStretch(1);
    auto *spinner = new QProgressBar(_waiting);
    // An empty range makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    _offlineText = new QLabel(l.workGateWaitingOffline(), _waiting);
    _offlineText->setTextFormat(Qt::PlainText);
    _offlineText->setAlignment(Qt::AlignCenter);
    column->addWidget(_offlineText, 0, Qt::AlignHCenter);
    _home = new QPushButton(l.routerGoHome(), _waiting);
    _home->setObjectName(QStringLiteral("work-feature-go-home"));
    connect(_home, &QPushButton::clicked, this, [this] {
        if (_go) _go(QStringLiteral("/conversations"));
    });
    column->addWidget(_home, 0, Qt::AlignHCenter);
    column->addStretch(1);
    layout->addWidget(_waiting);
    // Firing only sets a flag that stays set; update() decides whether the button shows. Holding
    // the timer in a member lets update() drop it once the answer is on.
    _timer = container.read(timerFactoryProvider)->oneShot(std::chrono::seconds(10), [this] {
        _waitedLong = true;
        update();
    });
    _subs.push_back(
        container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &) { update(); }));
    // Without an organisation there is no answer to listen for, and update() takes that as off.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _subs.push_back(container.listen<std::optional<bool>>(work::projectsFeatureKnownProvider(*orgId),
                                                              [this](const std::optional<bool> &) { update(); }));
    }
    update();
}

WorkFeatureGate::~WorkFeatureGate() = default;

// A leave skipped while the gate was hidden is tried again here.
void WorkFeatureGate::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    update();
}

void WorkFeatureGate::update() {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    // Three answers: empty is still unknown, false is off, true is on. No organisation counts as
    // false, so the gate leaves rather than waits.
    const std::optional<bool> on =
        orgId ? _container.read(work::projectsFeatureKnownProvider(*orgId)) : std::optional<bool>(false);
    if (on == true) {
        // Built at most once: if the feature goes off and on again, the same child comes back with
        // its state.
        if (!_child) {
            _child = _build(this);
            layout()->addWidget(_child);
        }
        _waiting->hide();
        _child->show();
        _timer.reset();
        return;
    }
    if (_child) _child->hide();
    _waiting->show();
    const bool pending = !on.has_value();
    // Being offline matters only while the answer is pending. Online after 3 s, the spinner stands
    // alone; after 10 s the button joins it; offline, the text and button show at once.
    const bool offline = pending && _container.read(connectivityProvider) == ConnectivityState::offline;
    _offlineText->setVisible(offline);
    _home->setVisible(pending && (offline || _waitedLong));
    if (!pending && !_left) {
        // Off: leave once, after this frame, and only from the branch on screen.
        QPointer<WorkFeatureGate> self(this);
        // Waiting for the event loop keeps navigation out of the constructor and the show event.
        // Several calls may be queued before the first runs, so _left is tested again inside and
        // set before _go is called.
        QTimer::singleShot(0, this, [self] {
            if (!self || self->_left || !self->isVisible()) return;
            self->_left = true;
            if (self->_go) self->_go(QStringLiteral("/conversations"));
        });
    }
}

WorkHub::WorkHub(WorkHubSection section, SectionFactory sections, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _section(section), _sections(std::move(sections)), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-hub"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    QLabel *title = titleText(l.workHubNavWork(), this);
    title->setContentsMargins(16, 0, 16, 4);
    column->addWidget(title);
    _tabs = new projects::RouteTabBar(this);
    _tabs->setObjectName(QStringLiteral("work-sections"));
    _tabs->setAccessibleName(l.workHubNavWork());
    // Labels, allSections() and the enum's values are matched by position: a new or moved section
    // must change in all three.
    QStringList labels{l.workHubNavMyWork(), l.workHubNavInbox(), l.workFilterProjects(), l.workChatPickerInitiatives(),
                       l.workHubNavSearch()};
    QStringList keys;
    for (WorkHubSection s : allSections()) keys << QStringLiteral("work-section-") + sectionName(s);
    _tabs->setTabs(labels, keys, static_cast<int>(section), true, 16);
    connect(_tabs, &projects::RouteTabBar::tapped, this, [this](int index) {
        const WorkHubSection s = allSections().value(index, WorkHubSection::myWork);
        // Chosen by a click, a reader's press or Return: the section's view takes the keys, so
        // that J, K and typing go on in it rather than on the strip.
        _focusChosen = s;
        // The current tab needs no route change; follow() is called only to hand the keys to its
        // view.
        if (s == _section) {
            follow(s);
            return;
        }
        if (_go)
            _go(sectionPath(s));
        else
            follow(s);
    });
    _tabs->stepWithin(this);
    column->addWidget(_tabs);
    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);
    // Nothing has been chosen on the strip yet, so opening the page moves no focus.
    follow(section);
}

void WorkHub::follow(WorkHubSection section) {
    _section = section;
    auto it = _built.find(section);
    if (it == _built.end()) {
        QWidget *screen = _sections(section, _stack);
        _stack->addWidget(screen);
        it = _built.emplace(section, screen).first;
    }
    _stack->setCurrentWidget(it->second);
    // The same labels and keys are set again to move the selected mark.
    _tabs->setTabs(_tabs->labels(), _tabs->keys(), static_cast<int>(section), true, 16);
    // A follow() to some other section leaves the choice waiting for its own.
    if (_focusChosen == section) {
        _focusChosen.reset();
        // Once the view is laid out; a typing control made later still claims the keys.
        QPointer<QWidget> view = it->second;
        // If another section is shown before this runs, the earlier view is hidden and takes no
        // keys.
        QTimer::singleShot(0, this, [view] {
            if (view && view->isVisible()) focusShownView(view);
        });
    }
    projects::traceKeyedLater(this, QStringLiteral("work-hub"));
}

QWidget *WorkHub::body() const { return _stack->currentWidget(); }

void WorkHub::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    projects::traceKeyedLater(this, QStringLiteral("work-hub"));
}

}  // namespace vantery::work_hub
