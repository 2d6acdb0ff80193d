/*
 * Shows the signed-in user's work items in the current organisation, one tab at a time, under
 * group headers such as overdue and closed. watchSource() swaps the live query when the tab
 * changes; its signals, those of the project watch and a new day all lead to refresh(), which
 * chooses between ring, message and list. For the list, items pass through myWorkLines() and
 * myWorkListLines() to become rows. Project configurations arrive on their own path: refresh()
 * subscribes to them, and configsChanged() hands them to the list without rebuilding the lines.
 */
#include "vantery/features/work_hub/presentation/my_work_screen.h"

#include <QtGui/QMouseEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <QtCore/QTimer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::WorkItemSummary;

namespace {
constexpr int kKeyColumn = 84;

QString groupLabel(const AppLocalizations &l, MyWorkGroup g) {
    switch (g) {
    case MyWorkGroup::overdue: return l.workHubMyWorkGroupOverdue();
    case MyWorkGroup::thisWeek: return l.workHubMyWorkGroupThisWeek();
    case MyWorkGroup::inProgress: return l.workHubMyWorkGroupInProgress();
    case MyWorkGroup::toDo: return l.workHubMyWorkGroupToDo();
    case MyWorkGroup::later: return l.workHubMyWorkGroupLater();
    case MyWorkGroup::closed: return l.workHubMyWorkGroupClosed();
    }
    // The switch has no default, so a compiler can warn when a group is added without a label;
    // this return covers a value outside the enumerators.
    return {};
}

QString emptyText(const AppLocalizations &l, MyWorkTab tab) {
    switch (tab) {
    case MyWorkTab::assigned: return l.workHubMyWorkEmptyAssigned();
    case MyWorkTab::created: return l.workHubMyWorkEmptyCreated();
    case MyWorkTab::watching: return l.workHubMyWorkEmptyWatching();
    }
    return {};
}
}  // namespace

// Flattens the groups into one run of lines, each header followed by its rows. If groupMyWork()
// gives 2 overdue and 3 closed items and showClosed is false, the result is 4 lines: a header with
// count 2, its two rows, and a closed header with count 3 and no rows.
QList<MyWorkLine> myWorkLines(const QList<WorkItemSummary> &items, const work::WorkDate &today, bool showClosed) {
    QList<MyWorkLine> out;
    // Room for each item plus one header for each of the six groups; a folded closed group leaves
    // some of it unused.
    out.reserve(items.size() + 6);
    // The grouped copies move on into the lines.
    for (auto &[group, list] : groupMyWork(items, today)) {
        MyWorkLine header;
        header.header = true;
        header.group = group;
        // The count is the whole group's, so a folded header still tells how many rows it hides.
        header.count = static_cast<int>(list.size());
        // Only the closed group can be folded; the others ignore showClosed.
        header.expanded = group != MyWorkGroup::closed || showClosed;
        // Kept aside because header is moved from on the next line.
        const bool expanded = header.expanded;
        out.push_back(std::move(header));
        if (!expanded) continue;
        for (WorkItemSummary &item : list) {
            MyWorkLine row;
            row.group = group;
            row.item = std::move(item);
            out.push_back(std::move(row));
        }
    }
    return out;
}

// Takes the lines by value so that it can empty them: a caller passing a temporary, as refresh()
// does, pays for no copy of the items.
QList<projects::WorkListLine> myWorkListLines(QList<MyWorkLine> lines, const AppLocalizations &l) {
    QList<projects::WorkListLine> out;
    out.reserve(lines.size());
    // The items move over: a list of thousands is not copied twice.
    for (MyWorkLine &line : lines) {
        projects::WorkListLine shown;
        // The group travels through the list as a plain number and is cast back to MyWorkGroup in
        // visibleKeys() and compared in the fold handler, so both ends must use the same enum.
        shown.group = static_cast<int>(line.group);
        if (line.header) {
            shown.header = true;
            shown.title = groupLabel(l, line.group);
            shown.count = line.count;
            shown.alert = line.group == MyWorkGroup::overdue;
            // Only the closed header gets a fold state; other headers keep the field's default.
            if (line.group == MyWorkGroup::closed) shown.expanded = line.expanded;
        } else {
            shown.item = std::move(line.item);
        }
        out.push_back(std::move(shown));
    }
    return out;
}

// ---- the screen ----

MyWorkScreen::MyWorkScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("work-my-work"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(16, 0, 16, 8);
    // The order must match the values of MyWorkTab: setTab() checks the chip whose index equals
    // the tab's number.
    const QList<std::pair<MyWorkTab, QString>> tabs{{MyWorkTab::assigned, l.workHubMyWorkTabAssigned()},
                                                    {MyWorkTab::created, l.workHubMyWorkTabCreated()},
                                                    {MyWorkTab::watching, l.workHubMyWorkTabWatching()}};
    for (const auto &[tab, label] : tabs) {
        auto *chip = new QPushButton(label, this);
        chip->setObjectName(QStringLiteral("work-my-work-tab-") + myWorkTabName(tab));
        chip->setCheckable(true);
        chip->setChecked(tab == _tab);
        const MyWorkTab t = tab;
        connect(chip, &QPushButton::clicked, this, [this, t] { setTab(t); });
        chips->addWidget(chip);
        _chips.push_back(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    _message = new QLabel(this);
    _message->setTextFormat(Qt::PlainText);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setContentsMargins(24, 24, 24, 24);
    column->addWidget(_message, 1);
    // The message, the ring and the list share the space below the chips, and refresh() shows at
    // most one of them at a time.
    _loading = new QWidget(this);
    _loading->setObjectName(QStringLiteral("work-my-work-loading"));
    auto *ring = new QVBoxLayout(_loading);
    ring->addStretch(1);
    ring->addWidget(new ProgressRing(36, 4, _loading), 0, Qt::AlignHCenter);
    ring->addStretch(1);
    _loading->hide();
    column->addWidget(_loading, 1);
    // The work list's rows: a click opens the item, the status chip is its picker, and the
    // closed group's header folds its rows.
    _list = new projects::WorkListView(this);
    _list->setAccessibleName(l.workHubNavMyWork());
    _list->setRowMenus(false);
    _list->setCellPickers(true, false);
    _list->setKeyWidth(kKeyColumn);
    column->addWidget(_list, 1);
    connect(_list, &projects::WorkListView::activated, this, [this](const QString &id) {
        _list->selectItem(id);
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, id);
    });
    connect(_list, &projects::WorkListView::statusCellClicked, this,
            [this](const QString &id, const QRect &cell) { pickStatus(id, cell.bottomLeft()); });
    // Folding changes only _showClosed, and refresh() then builds the lines again with or without
    // the closed rows. The flag is not reset by a tab change, so an opened closed group stays open
    // on the next tab.
    connect(_list, &projects::WorkListView::foldRequested, this, [this](int group) {
        if (group != static_cast<int>(MyWorkGroup::closed)) return;
        _showClosed = !_showClosed;
        refresh();
    });
    // The list scrolls and resizes without a refill: the trace follows it.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { traceRows(); });
    // Single shot, because the wait to the next midnight is worked out afresh each time by
    // armMidnight().
    _midnight = new QTimer(this);
    _midnight->setSingleShot(true);
    connect(_midnight, &QTimer::timeout, this, [this] { checkToday(); });
    // A clock that jumps (a zone change, a resumed laptop) moves midnight: look again each minute.
    _clockCheck = new QTimer(this);
    _clockCheck->setInterval(60 * 1000);
    connect(_clockCheck, &QTimer::timeout, this, [this] { checkToday(); });
    _clockCheck->start();
    const QDateTime now = _container.read(clockProvider)();
    // Must be set before watchSource() below, whose refresh() groups the items by this day. If
    // midnight passes between this line and armMidnight(), the minute check finds the difference
    // and corrects it.
    _today = work::workToday(now);
    armMidnight();
    // Without an organisation _projects stays null, and refresh() shows the empty text instead of
    // a ring that would wait for nothing.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _projects = container.read(work::projectRepositoryProvider)->watchProjects(*orgId);
        connect(_projects->relay(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
        connect(_projects->relay(), &work::WorkWatchBase::failed, this, [this] { refresh(); });
    }
    // Rows of items with a change the server refused wear the not-sent mark.
    _subs.push_back(container.listen<std::shared_ptr<work::WorkNotSentController>>(
        work::workNotSentProvider,
        [this](const std::shared_ptr<work::WorkNotSentController> &c) {
            _notSent = c;
            // The old controller's connection goes first: its lambda reads _notSent, which by now
            // holds the new controller or null, so a late signal from the old one would
            // dereference null after the controller had gone away.
            disconnect(_notSentChanged);
            if (c) _notSentChanged = connect(c.get(), &ControllerBase::changed, this, [this] { _list->setNotSent(_notSent->itemIds()); });
            // A null controller clears the marks instead of leaving the last ones on the rows.
            _list->setNotSent(c ? c->itemIds() : QSet<QString>());
        },
        true));
    // Comes last because it ends in refresh(), which uses the widgets, the day and the project
    // watch set up above.
    watchSource();
}

// Cut here and not left to the QObject destructor, which runs only after this class's members,
// _notSent among them, have been destroyed.
MyWorkScreen::~MyWorkScreen() { disconnect(_notSentChanged); }

// Subscribes once per project, not per item: 40 items in 3 projects make 3 subscriptions. They are
// kept in _subs, so projects met on one tab are already followed on the next.
void MyWorkScreen::watchConfigs(const QList<WorkItemSummary> &items) {
    for (const WorkItemSummary &item : items) {
        if (_configs.contains(item.projectId)) continue;
        const QString projectId = item.projectId;
        // The null entry marks the project as followed, since the check above looks for the key
        // and not the value. It goes in before listen(), so a listener that runs during that call
        // replaces it and is not overwritten.
        _configs.insert(projectId, nullptr);
        _subs.push_back(_container.listen<std::shared_ptr<work::WorkProjectConfigController>>(
            work::workProjectConfigProvider(projectId),
            [this, projectId](const std::shared_ptr<work::WorkProjectConfigController> &c) {
                _configs.insert(projectId, c);
                if (c) connect(c.get(), &ControllerBase::changed, this, [this] { configsChanged(); });
                configsChanged();
            },
            true));
    }
}

// Offers the statuses the workflow allows for the item and writes the chosen one. When the item,
// its project or its configuration is not known, or the project is archived, it opens the item
// instead, so the click still does something.
void MyWorkScreen::pickStatus(const QString &itemId, const QPoint &globalPos) {
    // Holds itemId by reference, which is fine only because it is called before this method
    // returns; do not hand it to a callback.
    const auto open = [this, &itemId] {
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, itemId);
    };
    std::optional<WorkItemSummary> item;
    if (_items)
        for (const WorkItemSummary &i : _items->items())
            if (i.id == itemId) item = i;
    std::optional<work::Project> project;
    if (item && _projects)
        for (const work::Project &p : _projects->value())
            if (p.id == item->projectId) project = p;
    // value() gives null for a project not yet followed, and a followed one may have no state yet;
    // both end as an empty config.
    const auto controller = item ? _configs.value(item->projectId) : nullptr;
    const std::optional<work::ProjectConfig> config = controller ? controller->state() : std::nullopt;
    // The chip is a control only while the project and its configuration are known and live.
    if (!item || !project || !config || project->archivedAt) return open();
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const bool guest = org && org->role == OrgRole::guest;
    const bool admin = work_views::workViewIsProjectAdmin(_container, config);
    const QList<work::StatusOption> options = work::WorkflowRules(*config, project).statusOptions(*item, guest, admin);
    // The menu's callback can run after the screen is gone, so it holds a guarded pointer and
    // tests it before use.
    QPointer<MyWorkScreen> self(this);
    // Copies, because a refresh while the menu is open can replace the lists these came from. The
    // callback then works with the same item, project and configuration that the options were
    // worked out from.
    const WorkItemSummary moving = *item;
    const work::Project where = *project;
    const work::ProjectConfig with = *config;
    work_views::showWorkStatusMenu(this, options, globalPos, [self, moving, where, with](const work::StatusOption &option) {
        if (!self) return;
        const auto write = [self, moving, option](work::WorkRow values) {
            // Added to whatever values the caller gives, so required fields and the new status go
            // out in one patch and not as two changes.
            values["status_id"] = option.status.id.toStdString();
            // The result is not awaited here; a failure comes back through the callback, where a
            // null error means there is nothing to show.
            auto writing = work_views::patchWorkItem(self.data(), self->_container.read(work::workItemRepositoryProvider),
                                                     moving.id, values, [self](std::exception_ptr error) {
                                                         if (error) showErrorToast(self, error);
                                                     });
            Q_UNUSED(writing);
        };
        // A status that needs fields asks for them first; cancelling changes nothing.
        if (const auto *needs = std::get_if<work::TransitionNeedsFields>(&option.check); needs && !needs->fields.isEmpty()) {
            work::showItemRequiredFields(self, self->_container, work::workItemViewFor(self->_container, moving, where, with),
                                         option.status, needs->fields, [self, write](std::optional<work::WorkRow> fields) {
                                             if (self && fields) write(*fields);
                                         });
            return;
        }
        // Nothing to ask for, so the patch holds status_id alone.
        write(work::WorkRow::object());
    });
}

// Collects the configurations that have loaded, leaving out projects whose controller is null or
// has no state yet; their rows go without one until a later call.
void MyWorkScreen::configsChanged() {
    QHash<QString, work::ProjectConfig> configs;
    for (auto it = _configs.cbegin(); it != _configs.cend(); ++it)
        if (it.value())
            if (const std::optional<work::ProjectConfig> config = it.value()->state()) configs.insert(it.key(), *config);
    // Controllers may signal without a change that matters here; equal maps skip the list update
    // and the trace.
    if (configs == _configMap) return;
    _configMap = std::move(configs);
    // setProjects() takes keys and configurations together: this path renews the configurations,
    // refresh() renews the keys, and each passes the other's current half.
    _list->setProjects(_keys, _configMap);
    traceRows();
}

// Starting a running timer restarts it, so there is one deadline at a time. _armedAt must be the
// same instant the wait is computed from, because checkToday() measures against it. A wait of a
// day, 86,400,000 ms, fits an int.
void MyWorkScreen::armMidnight() {
    const QDateTime now = _container.read(clockProvider)();
    _armedAt = now;
    _midnight->start(static_cast<int>(msUntilAfterMidnight(now)));
}

// Runs from both timers. A new day is taken over, the timer armed for the next midnight and the
// rows regrouped; on the same day it only tests whether the timer still agrees with the clock.
void MyWorkScreen::checkToday() {
    const QDateTime now = _container.read(clockProvider)();
    const work::WorkDate today = work::workToday(now);
    if (!(today == _today)) {
        _today = today;
        armMidnight();
        refresh();
        return;
    }
    // The wall clock moved against the timer: arm again from the new time.
    const qint64 expected = _armedAt.msecsTo(now);
    // Gives -1 when the timer is not running, and then nothing is armed; the minute check still
    // notices the new day.
    const qint64 left = _midnight->remainingTime();
    if (left >= 0 && std::abs((msUntilAfterMidnight(_armedAt) - expected) - left) > 5000) armMidnight();
}

void MyWorkScreen::setTab(MyWorkTab tab) {
    // Runs before the early return because a checkable button toggles itself on a click: pressing
    // the current tab would otherwise leave its chip unchecked.
    for (int i = 0; i < _chips.size(); ++i) _chips[i]->setChecked(i == static_cast<int>(tab));
    if (tab == _tab) return;
    _tab = tab;
    watchSource();
}

void MyWorkScreen::watchSource() {
    // The old watch goes first, so the refresh() below cannot show the previous tab's rows under
    // the new tab. With no organisation or user it stays null.
    _items.reset();
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const std::optional<QString> userId = _container.read(currentUserIdProvider);
    if (orgId && userId) {
        const std::shared_ptr<work::WorkItemRepository> repo = _container.read(work::workItemRepositoryProvider);
        switch (_tab) {
        case MyWorkTab::assigned: _items = repo->watchMyWork(*orgId, *userId); break;
        case MyWorkTab::created: _items = repo->watchReportedBy(*orgId, *userId); break;
        case MyWorkTab::watching: _items = repo->watchWatchedBy(*orgId, *userId); break;
        }
        connect(_items.get(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
        connect(_items.get(), &work::WorkWatchBase::failed, this, [this] { refresh(); });
    }
    // Called directly as well as by signal: a watch that already has a value is shown at once, and
    // one without shows the ring until it reports.
    refresh();
}

// Asks isHidden() and not isVisible(), which would be false whenever the screen itself is not on
// show, even while loading.
bool MyWorkScreen::loading() const { return !_loading->isHidden(); }

void MyWorkScreen::overlayItemChanged(const QString &itemId) { _list->selectItem(itemId); }

// Renames the list's keys to this screen's own: "work-list-row-42" becomes "work-my-work-row-42".
// The numbers given to mid() are the prefix lengths (14, 17, 17 and 19) and must change with the
// prefixes. Keys of other kinds are left out.
QList<std::pair<QString, QRect>> MyWorkScreen::visibleKeys() const {
    QList<std::pair<QString, QRect>> out;
    if (!_list->isVisible()) return out;
    for (const auto &[key, rect] : _list->visibleRowKeys()) {
        if (key.startsWith(QLatin1String("work-list-row-"))) {
            out.push_back({QStringLiteral("work-my-work-row-") + key.mid(14), rect});
        } else if (key.startsWith(QLatin1String("work-list-header-"))) {
            const int group = key.mid(17).toInt();
            out.push_back({QStringLiteral("work-my-work-group-") + myWorkGroupName(static_cast<MyWorkGroup>(group)), rect});
        } else if (key.startsWith(QLatin1String("work-list-status-"))) {
            out.push_back({QStringLiteral("work-my-work-status-") + key.mid(17), rect});
        } else if (key.startsWith(QLatin1String("work-list-not-sent-"))) {
            out.push_back({QStringLiteral("work-my-work-not-sent-") + key.mid(19), rect});
        }
    }
    return out;
}

QString MyWorkScreen::rowText(const QString &itemId) const {
    const QString text = _list->rowText(itemId);
    if (text.isEmpty()) return text;
    for (const projects::WorkListLine &line : _list->lines()) {
        if (line.header || line.item.id != itemId) continue;
        // The workflow's status name, else the category's, as the chip paints it.
        const AppLocalizations l = AppLocalizations::of(this);
        const auto config = _configMap.constFind(line.item.projectId);
        // A configuration that has not loaded and a status id it does not know both give null, and
        // the category's name is used.
        const work::WorkflowStatus *status = config != _configMap.cend() ? config->status(line.item.statusId) : nullptr;
        return text + QStringLiteral(" · ") +
               (status ? work::workStatusName(l, *status) : work::workCategoryName(l, line.item.statusCategory));
    }
    return text;
}

void MyWorkScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Deferred to the next turn of the event loop, so the row rectangles are read after the resize
    // has been worked through and not in the middle of it.
    QPointer<MyWorkScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->traceRows();
    });
}

void MyWorkScreen::traceRows() {
    if (!projects::projectsTraceOn() || !_list->isVisible()) return;
    traceWorkRows(_list->viewport(), QStringLiteral("work-my-work-rows"), visibleKeys(),
                  [this](const QString &key) {
                      static const QString row = QStringLiteral("work-my-work-row-");
                      return std::pair<bool, QString>{true, key.startsWith(row) ? rowText(key.mid(row.size())) : QString()};
                  },
                  &_traced);
}

QStringList MyWorkScreen::shownIds() const {
    return _list->itemOrder();
}

// Decides what the screen shows from the current state alone, so it can be called at any time
// after construction. The order of the tests matters: missing sources first, since the later tests
// dereference them, then errors, then waiting, then the rows.
void MyWorkScreen::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool noSource = !_items || !_projects;
    // When both watches have failed, the projects' error is the one shown.
    std::exception_ptr error = _projects && _projects->error() ? _projects->error() : (_items ? _items->error() : nullptr);
    // An empty text with an empty key means loading. The key becomes the label's object name, so
    // the empty and error states can be told apart.
    const auto show = [this](const QString &text, const QString &key) {
        _loading->setVisible(text.isEmpty() && key.isEmpty());
        _message->setText(text);
        _message->setObjectName(key);
        _message->setVisible(!text.isEmpty());
        _list->setVisible(false);
    };
    if (noSource) {
        show(emptyText(l, _tab), QStringLiteral("work-my-work-empty"));
        return;
    }
    // An error counts only while a value is missing; if both watches have delivered before, their
    // last data stays on screen.
    if (error && (!_items->hasValue() || !_projects->hasValue())) {
        show(L10nContext(l, &_container).errorText(error), QStringLiteral("work-my-work-error"));
        return;
    }
    if (!_items->hasValue() || !_projects->hasValue()) {
        show(QString(), QString());
        _list->setVisible(false);
        return;
    }
    QSet<QString> live;
    QHash<QString, QString> keys;
    for (const work::Project &p : _projects->value()) {
        // Keys are kept for archived projects too, but only the others go into live, so items of
        // an archived or unknown project are dropped below.
        keys.insert(p.id, p.key);
        if (!p.archivedAt) live.insert(p.id);
    }
    QList<WorkItemSummary> items;
    for (const WorkItemSummary &item : _items->items()) {
        if (live.contains(item.projectId)) items.push_back(item);
    }
    // Tested after the filter, so a user whose items all sit in archived projects gets the empty
    // text and not a blank list.
    if (items.isEmpty()) {
        show(emptyText(l, _tab), QStringLiteral("work-my-work-empty"));
        return;
    }
    // Given the filtered items, so no configuration is loaded for a project without a row here.
    watchConfigs(items);
    _loading->setVisible(false);
    _message->setVisible(false);
    _list->setObjectName(QStringLiteral("work-my-work-list-") + myWorkTabName(_tab));
    _list->setVisible(true);
    // The assignee shows on the views of items that need not be one's own.
    QStringList columns{QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("due_date")};
    if (_tab != MyWorkTab::assigned) columns << QStringLiteral("assignee");
    _list->setColumns(columns);
    // Done before setLines(), so the new lines do not meet the old keys, and skipped when the keys
    // are the same.
    if (keys != _keys) {
        _keys = keys;
        _list->setProjects(_keys, _configMap);
    }
    _list->setLines(myWorkListLines(myWorkLines(items, _today, _showClosed), l), QString(), std::nullopt, {});
    QPointer<MyWorkScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->traceRows();
    });
    // The card over the list steps through the rows shown, in order.
    setProperty("workItemOrder", shownIds());
}

}  // namespace vantery::work_hub
