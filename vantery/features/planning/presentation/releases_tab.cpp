/*
 * Shows a project's releases as a list beside a page for the chosen one, and starts what that page
 * offers, from editing and shipping to notes and item removal. Subscriptions made in the
 * constructor copy provider state into members and lead to rebuild(), which refills the list and
 * then calls rebuildPage(). The page is replaced only when a signature of its inputs differs from
 * the last one, so a callback bringing something the signature lacks clears it first. followView()
 * tracks the saved view and filtered items of the shown release. Work that waits runs in
 * coroutines holding guarded pointers to the tab, and _running keeps status changes and note
 * generation from overlapping.
 */
#include "vantery/features/planning/presentation/releases_tab.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/features/planning/presentation/planning_rows.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/planning/presentation/release_dialogs.h"
#include "vantery/features/planning/presentation/reports_tab.h"
#include "vantery/features/planning/presentation/sprints_tab.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/projects/presentation/work_saved_views.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery::planning {

using namespace vantery::work;

// Guests and archived projects get none of the rights, whatever the role: admin true, guest false,
// archived true still gives false three times. Being an admin adds only the first right; a plain
// member of a live project has the other two.
ReleaseAccess ReleaseAccess::of(bool admin, bool guest, bool archivedProject) {
    const bool member = !guest && !archivedProject;
    return {admin && member, member, member};
}

// The status decides the whole menu. Unreleased leaves the switch and shares the final return, so
// a release there can only be archived from the menu; shipping it has its own button on the page.
QList<ReleaseStatusAction> releaseMenuActions(ReleaseStatus status) {
    switch (status) {
        case ReleaseStatus::released:
            return {ReleaseStatusAction::reopen, ReleaseStatusAction::archive};
        case ReleaseStatus::archived:
            return {ReleaseStatusAction::restore};
        case ReleaseStatus::unreleased:
            break;
    }
    return {ReleaseStatusAction::archive};
}

// Text for both the list rows and the page, empty when there is nothing to say, so callers test
// for that before joining it to other parts.
QString releaseDates(const QWidget *context, const Release &r) {
    // releasedAt is in microseconds and Qt wants milliseconds: 1700000000000000 becomes
    // 1700000000000. The day shown is the one in the local time zone. A released version without
    // that time falls through to its planned dates.
    if (r.status == ReleaseStatus::released && r.releasedAt)
        return AppLocalizations::of(context).planningReleasedOn(
            AppFormats::of(context).date(QDateTime::fromMSecsSinceEpoch(*r.releasedAt / 1000).toLocalTime()));
    // A target alone reads "Target {date}"; a start date (or no target) gives the span.
    if (r.targetDate && !r.startDate)
        return AppLocalizations::of(context).initiativeTarget(planningDate(context, *r.targetDate));
    // No dates at all comes back as an empty optional and turns into the empty string here.
    return planningDates(context, r.startDate, r.targetDate).value_or(QString());
}

namespace {

QString statusName(const QWidget *context, ReleaseStatus status) {
    const AppLocalizations l = AppLocalizations::of(context);
    switch (status) {
        case ReleaseStatus::released:
            return l.planningReleaseStatusReleased();
        case ReleaseStatus::archived:
            return l.planningReleaseStatusArchived();
        case ReleaseStatus::unreleased:
            break;
    }
    return l.planningReleaseStatusUnreleased();
}

// A question with a cancel and a filled answer, opened with open(); true for the answer.
QCoro::Task<bool> ask(QWidget *context, QString key, QString title, QString body, QString no, QString yes,
                      QString yesKey) {
    // Parented to the window, not to the context, so the question doesn't go away with the context
    // alone. It can still be destroyed with the window during the wait, hence the QPointer. The
    // strings come by value because a coroutine's reference parameters may dangle once it has
    // suspended.
    QPointer<QDialog> dialog(new QDialog(context->window()));
    dialog->setObjectName(key);
    auto *column = new QVBoxLayout(dialog.data());
    QLabel *heading = planningLabel(title, dialog.data());
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    column->addWidget(heading);
    column->addWidget(planningLabel(body, dialog.data()));
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(no, dialog.data());
    auto *accept = new QPushButton(yes, dialog.data());
    accept->setObjectName(yesKey);
    // Enter gives the filled answer; Escape rejects, as the cancel button does.
    accept->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(accept);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    // open() is modal to the window and returns at once, so no nested event loop runs; the answer
    // is picked up after the wait below.
    dialog->open();
    projects::traceKeyedLater(dialog.data(), QStringLiteral("planning-dialog"));
    co_await dialogClosed(dialog.data());
    // A dialog destroyed while waiting counts as a no, as does any way of closing it other than
    // the accepting button.
    const bool yesAnswered = dialog && dialog->result() == QDialog::Accepted;
    // Deleted later rather than now, since the coroutine may be resumed from inside one of the
    // dialog's own signals.
    if (dialog) dialog->deleteLater();
    co_return yesAnswered;
}

}  // namespace

// Builds the fixed panes first, because the subscriptions below write into them as soon as they
// report. Each subscription is kept in a member, so the callbacks that capture the tab end with
// it.
ReleasesTab::ReleasesTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("planning-releases-tab"));
    const AppLocalizations l = AppLocalizations::of(parent);
    _hold = std::make_unique<PlanningFeedHold>(container, _projectId);
    _panes = buildPlanningPanes(this, QStringLiteral("release"), l.planningReleaseCreate(), l.planningReleasesEmpty());
    _panes.list->setAccessibleName(l.projectTabsReleases());

    connect(_panes.create, &QPushButton::clicked, this, [this] { create(); });
    // Scrolling the page moves its controls: the trace follows.
    connect(_panes.page->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { projects::traceKeyedLater(this, QStringLiteral("planning-releases")); });
    connect(_panes.list, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Status headings are rows of the same model with another kind; a click on one changes
        // nothing.
        if (index.data(kKind).toInt() != kRow) return;
        _selected = index.data(kId).toString();
        rebuild();
    });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            // The create button belongs to the panes and outlives page rebuilds, so its guard is
            // updated here. The guards on the page are made anew from _offline with each page.
            _panes.createGuard->setConnectivity(s);
            // A built signature always contains separators, so the empty string never equals one
            // and the next rebuildPage() must build a new page.
            _pageSignature.clear();
            rebuild();
        },
        true));
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider,
        [this](const std::optional<OrgMembership> &m) {
            // Without a membership the user doesn't count as a guest.
            _guest = m && m->role == OrgRole::guest;
            _pageSignature.clear();
            rebuild();
        },
        true));
    _subs.push_back(followController<ChannelProjectController>(container, channelProjectProvider(_channelId), this,
                                                               [this](const ChannelProjectController &c) {
                                                                   // False until the controller has a state, so the
                                                                   // managing controls stay hidden while the role is
                                                                   // unknown.
                                                                   _admin = c.state() && c.state()->isAdmin;
                                                                   _pageSignature.clear();
                                                                   rebuild();
                                                               }));
    _subs.push_back(followController<WorkProjectController>(container, workProjectProvider(_projectId), this,
                                                            [this](const WorkProjectController &c) {
                                                                _project = c.state();
                                                                // Needed here: the page shows the project's key and
                                                                // depends on its points and sprint settings, none of
                                                                // which are in the signature.
                                                                _pageSignature.clear();
                                                                rebuild();
                                                            }));
    _subs.push_back(followController<WorkProjectConfigController>(container, workProjectConfigProvider(_projectId), this,
                                                                  [this](const WorkProjectConfigController &c) {
                                                                      _config = c.state();
                                                                      // The configuration shapes how items are grouped,
                                                                      // which the signature doesn't record, so the page
                                                                      // has to be forced.
                                                                      _pageSignature.clear();
                                                                      rebuild();
                                                                  }));
    _subs.push_back(followController<WorkListController<Sprint>>(container, workSprintsProvider(_projectId), this,
                                                                 [this](const WorkListController<Sprint> &c) {
                                                                     _sprints = c.state();
                                                                 }));
    _subs.push_back(followController<WorkListController<Release>>(
        container, workReleasesProvider(_projectId), this, [this](const WorkListController<Release> &c) {
            // Tells a project without releases from one whose releases haven't arrived; the empty
            // text in the list waits for it.
            _loaded = c.loaded();
            _releases = c.state();
            // Matches the per-release item subscriptions to the new list. If releases A and B
            // become B and C, A's subscription and items are dropped, B's stay untouched and C's
            // is started.
            QSet<QString> ids;
            for (const Release &r : _releases) ids.insert(r.id);
            for (auto it = _itemSubs.begin(); it != _itemSubs.end();) {
                if (!ids.contains(it->first)) {
                    // Before the erase, since it->first lives in the map entry that the erase
                    // destroys.
                    _items.remove(it->first);
                    // erase() hands back the next entry; advancing the old iterator after it would
                    // be invalid.
                    it = _itemSubs.erase(it);
                } else {
                    ++it;
                }
            }
            for (const Release &r : _releases) {
                // A release already followed keeps its subscription, so a rename or status change
                // doesn't start its item list again.
                if (_itemSubs.count(r.id)) continue;
                // Copied because the callback outlives the loop variable.
                const QString id = r.id;
                _itemSubs.emplace(id, followController<WorkViewItemsController>(
                                          _container, workViewItemsProvider(releaseItemsQuery(_projectId, id)), this,
                                          [this, id](const WorkViewItemsController &items) {
                                              _items.insert(id, items.state());
                                              // The signature is left alone: it already lists the
                                              // shown release's items, so news about another
                                              // release updates the progress in the list without
                                              // replacing the page.
                                              rebuildSoon();
                                          }));
            }
            rebuild();
        }));
}

// Defined here, where PlanningFeedHold is a complete type, as a unique_ptr needs when it deletes
// what it owns.
ReleasesTab::~ReleasesTab() = default;

// Many item lists arrive one after another when the tab opens: one rebuild for all of them.
void ReleasesTab::rebuildSoon() {
    planningOnceSoon(this, _rebuildQueued, [this] { rebuild(); });
}

// The selection wins as long as its release still exists; a stale id is passed over, not cleared.
// Otherwise two panes fall back to the first of _releases, so the page isn't blank, while a single
// pane gets none, which makes rebuild() show the list.
std::optional<QString> ReleasesTab::shownReleaseId() const {
    for (const Release &r : _releases)
        if (_selected && r.id == *_selected) return r.id;
    if (!SprintsLayout::of(width()).twoPanes || _releases.isEmpty()) return std::nullopt;
    return _releases.front().id;
}

void ReleasesTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Width also decides whether parts of the page are compact, and the signature records only
    // whether there is a back button. Without this a narrower tab could keep a page laid out for
    // the wide one.
    _pageSignature.clear();
    relayoutForWidth(this, [&] { rebuild(); });
}

void ReleasesTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The signature isn't cleared, so coming back to the tab with nothing changed keeps the page
    // that is there.
    rebuild();
}

// Brings the whole tab in line with the members. The list is refilled from scratch on each call,
// while the page is left to rebuildPage(), which may decide to keep it. It can therefore be called
// freely after any change.
void ReleasesTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const SprintsLayout layout = SprintsLayout::of(width());
    const bool points = planningPoints(_project);
    // A project that hasn't loaded counts as not archived.
    const ReleaseAccess access = ReleaseAccess::of(_admin, _guest, _project && _project->archivedAt);
    _panes.heading->setText(l.planningReleasesHeading(_releases.size()));
    _panes.createGuard->setVisible(access.mayManage);
    // Hidden until the releases have loaded, or the tab would claim there are none while they are
    // on their way.
    _panes.listEmpty->setVisible(_loaded && _releases.isEmpty());
    // Worked out once, so the marked row, the visible pane and the page all refer to the same
    // release.
    const std::optional<QString> shown = shownReleaseId();
    _panes.listModel->clear();
    // One pass per status fixes the order of the groups, while releases inside a group keep the
    // order of _releases. The heading is added at the first match, so a status without releases
    // gets no heading.
    for (ReleaseStatus status : {ReleaseStatus::unreleased, ReleaseStatus::released, ReleaseStatus::archived}) {
        bool first = true;
        for (const Release &r : _releases) {
            if (r.status != status) continue;
            if (first) {
                _panes.listModel->appendRow(planningHeadingItem(statusName(this, status), QString()));
                first = false;
            }
            // Items that haven't arrived read as an empty list, which gives a count of zero and so
            // a row without a progress value.
            const PlanningProgress p = PlanningProgress::of(_items.value(r.id));
            QStringList parts;
            if (const QString dates = releaseDates(this, r); !dates.isEmpty()) parts.append(dates);
            parts.append(l.planningDoneSummary(
                points ? l.planningOfPoints(planningRound(p.donePoints), planningRound(p.totalPoints))
                       : l.planningOfItems(p.doneCount, p.count)));
            auto *item = new QStandardItem(shownLine(r.name, kLongestShownColumns));
            item->setData(kRow, kKind);
            item->setData(r.id, kId);
            item->setData(planningJoin(this, parts), kSubtitle);
            item->setData(shown && *shown == r.id, kSelected);
            // Guards the division and leaves the role unset for a release without items. With 5 of
            // 20 points and 3 of 4 items done, a project using points gets 0.25 and any other
            // 0.75. If no item has an estimate, the points total is 0 and the item count is used
            // instead.
            if (p.count > 0)
                item->setData(
                    points && p.totalPoints > 0 ? p.donePoints / p.totalPoints : double(p.doneCount) / p.count,
                    kProgress);
            // Enabled so that clicks arrive, but not selectable: the marked row comes from
            // kSelected, set above from shownReleaseId(), and the view's own selection can't point
            // at a different one.
            item->setFlags(Qt::ItemIsEnabled);
            _panes.listModel->appendRow(item);
        }
    }
    if (layout.twoPanes) {
        // A fixed width sets both the minimum and the maximum, which is why the single-pane branch
        // has to reset both.
        _panes.listPane->setFixedWidth(layout.listWidth);
        _panes.listPane->show();
        _panes.divider->show();
        _panes.page->show();
    } else {
        _panes.listPane->setMinimumWidth(0);
        _panes.listPane->setMaximumWidth(QWIDGETSIZE_MAX);
        // With one pane either the list or the page is visible, never both. Clearing the selection
        // is enough to return to the list.
        _panes.listPane->setVisible(!shown);
        _panes.divider->hide();
        _panes.page->setVisible(shown.has_value());
    }
    std::optional<Release> release;
    for (const Release &r : _releases)
        if (shown && r.id == *shown) release = r;
    // The back button is for the single pane, where the list is hidden behind the page.
    rebuildPage(release, !layout.twoPanes);
    projects::traceKeyedLater(this, QStringLiteral("planning-releases"));
    planningTraceRowsSoon(_panes.list, QStringLiteral("planning-release-rows"), QStringLiteral("planning-release-"));
}

// Builds a complete new page and swaps it in at the end, or returns early when nothing it depends
// on has changed. The view bar is the one part carried over from the old page.
void ReleasesTab::rebuildPage(const std::optional<Release> &release, bool withBack) {
    const AppLocalizations l = AppLocalizations::of(this);
    const ReleaseAccess access = ReleaseAccess::of(_admin, _guest, _project && _project->archivedAt);
    // What the page shows must either be part of this or have its callback clear _pageSignature,
    // or the page goes stale. Dates have no entry of their own; a change to them is noticed
    // through updatedAt. Rights, connection and _running are here because they decide which
    // buttons exist or are enabled.
    QStringList signature{
        release ? release->id + release->name + wireName(release->status) + release->description.value_or(QString()) +
                      release->notesPageId.value_or(QString()) + QString::number(release->updatedAt.value_or(0))
                : QStringLiteral("-"),
        QString::number(withBack),
        QString::number(access.mayManage),
        QString::number(access.mayWriteNotes),
        QString::number(_offline),
        QString::number(_running)};
    if (release) {
        // Must come before _view and shownItems() are read: on a change of release it drops the
        // previous one's view, filter results and bar, so none of them get into this page.
        followView(release->id);
        if (_view) signature << QString::fromStdString(_view->filter.toJson().dump()) +
                                    QString::fromStdString(_view->layout.toJson().dump());
        // Covers the item fields whose change should redraw the page. A missing estimate is
        // written as -1, so it differs from an estimate of 0.
        for (const WorkItemSummary &i : _items.value(release->id))
            signature << i.id + i.title.written() + QString::number(int(i.statusCategory)) +
                             QString::number(i.estimate.value_or(-1)) + i.assigneeId.value_or(QString());
        // Marks where the full item list ends and the shown one begins.
        signature << QStringLiteral("shown");
        // The ids are listed in display order, so a new sort order or filter result changes the
        // signature even when the items themselves are the same.
        for (const WorkItemSummary &i : shownItems(release->id)) signature << i.id;
    }
    // The separator keeps neighbouring entries apart: without it \"1\" then \"11\" would read the
    // same as \"11\" then \"1\".
    const QString joined = signature.join(QChar(0x1f));
    if (joined == _pageSignature) return;
    _pageSignature = joined;
    // The bar moves from the old page to the new one, and a widget loses the focus when it changes
    // parent. Whether the user was typing is noted now and put right at the end. After a change of
    // release there is no bar and nothing to restore.
    QPointer<QLineEdit> search = _bar ? _bar->findChild<QLineEdit *>() : nullptr;
    const bool typing = search && search->hasFocus();

    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("planning-release-page"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    if (!release) {
        column->addStretch();
        QLabel *empty = planningLabel(l.planningReleasesEmpty(), page, QStringLiteral("planning-release-page-empty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
        column->addStretch();
    } else {
        // A copy, because the handlers below outlive the argument. They capture it by value and so
        // act on the release as it was when this page was built.
        const Release r = *release;
        const ReleaseStatus status = r.status;
        const bool online = !_offline;
        if (withBack) {
            auto *back = new QPushButton(l.planningAllReleases(), page);
            back->setObjectName(QStringLiteral("planning-release-back"));
            makeBack(back);
            back->setFlat(true);
            connect(back, &QPushButton::clicked, this, [this] {
                _selected.reset();
                // Queued, because the rebuild replaces the page that owns this button while its
                // clicked signal is still being delivered.
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            column->addWidget(back, 0, Qt::AlignLeft);
        }
        auto *header = new QHBoxLayout;
        auto *text = new QVBoxLayout;
        QLabel *name =
            planningLabel(shownLine(r.name, kLongestShownColumns), page, QStringLiteral("planning-release-name-text"));
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = name->font();
        f.setPointSizeF(f.pointSizeF() * 1.5);
        f.setWeight(QFont::DemiBold);
        name->setFont(f);
        text->addWidget(name);
        QStringList line{statusName(this, status)};
        if (const QString dates = releaseDates(this, r); !dates.isEmpty()) line.append(dates);
        QLabel *state = planningLabel(planningJoin(this, line), page, QStringLiteral("planning-release-state"));
        QPalette muted = state->palette();
        muted.setColor(QPalette::WindowText, AppTheme::of(this)->color(ColorRole::onSurfaceVariant));
        state->setPalette(muted);
        text->addWidget(state);
        // A description of nothing but white space takes no room on the page; any other is shown
        // as written, untrimmed.
        if (r.description && !r.description->trimmed().isEmpty()) {
            QLabel *description =
                planningLabel(*r.description, page, QStringLiteral("planning-release-description-text"));
            description->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->addWidget(description);
        }
        header->addLayout(text, 1);
        if (access.mayManage) {
            auto *menuButton = new QToolButton(page);
            menuButton->setObjectName(QStringLiteral("planning-release-menu"));
            menuButton->setText(QStringLiteral("⋮"));
            menuButton->setToolTip(l.planningReleaseMore());
            auto *guard = new NeedsConnection(menuButton, NeedsConnectionHint::tooltip, page);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            // After the guard, which enables its control whenever online: locked while a call runs.
            menuButton->setEnabled(online && !_running);
            connect(menuButton, &QToolButton::clicked, this, [this, menuButton, r] {
                if (_running) return;
                const AppLocalizations texts = AppLocalizations::of(this);
                // Owned by the tab rather than the page, so a rebuild while the menu is open
                // doesn't take it away; it deletes itself on closing.
                auto *menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                for (ReleaseStatusAction action : releaseMenuActions(r.status)) {
                    const QString label = action == ReleaseStatusAction::reopen    ? texts.planningReleaseReopen()
                                          : action == ReleaseStatusAction::archive ? texts.initiativeArchive()
                                                                                   : texts.initiativeRestore();
                    QAction *a = menu->addAction(label);
                    // The names are fixed words, apart from the translated labels, so they stay
                    // the same in each language.
                    a->setObjectName(QStringLiteral("planning-release-") +
                                     (action == ReleaseStatusAction::reopen    ? QStringLiteral("reopen")
                                      : action == ReleaseStatusAction::archive ? QStringLiteral("archive")
                                                                               : QStringLiteral("restore")));
                    connect(a, &QAction::triggered, this, [this, action, r] { runStatusAction(action, r); });
                }
                popupUnder(menu, menuButton);
                projects::traceMenuLater(menu, QStringLiteral("planning-menu"));
            });
            header->addWidget(guard, 0, Qt::AlignTop);
        }
        column->addLayout(header);

        auto *actions = new QHBoxLayout;
        ProviderContainer *container = &_container;
        QPointer<ReleasesTab> self(this);
        if (access.mayManage) {
            auto *edit = new QPushButton(l.schedulePanelRowEdit(), page);
            edit->setObjectName(QStringLiteral("planning-release-edit"));
            edit->setEnabled(online);
            auto *guard = new NeedsConnection(edit, NeedsConnectionHint::tooltip, page);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            connect(edit, &QPushButton::clicked, this, [container, self, r] {
                if (!self) return;
                // A QCoro task starts when called and runs on after its handle is gone, so the
                // dialog stays open when this handler returns.
                auto showing = showEditReleaseDialog(container, self, r);
                Q_UNUSED(showing);
            });
            actions->addWidget(guard);
            // Shipping is offered only before a release has shipped or been archived.
            if (status == ReleaseStatus::unreleased) {
                auto *ship = new QPushButton(l.planningReleaseSubmit(), page);
                ship->setObjectName(QStringLiteral("planning-release-release"));
                ship->setEnabled(online);
                auto *shipGuard = new NeedsConnection(ship, NeedsConnectionHint::tooltip, page);
                shipGuard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
                connect(ship, &QPushButton::clicked, this, [container, self, r] {
                    if (!self) return;
                    // The lambda captures nothing and takes parameters instead: these are copied
                    // into the coroutine's frame, while captures would live in the lambda object,
                    // which is gone when this handler returns. The other run lambdas in this class
                    // follow the same rule.
                    auto run = [](QPointer<ProviderContainer> container, QPointer<ReleasesTab> self,
                                  Release r) -> QCoro::Task<void> {
                        auto showing = showReleaseVersionDialog(container, self, r);
                        const bool released = co_await std::move(showing);
                        // The burn-up depends on the release being open or shipped, so its
                        // provider is made to start over. Both pointers are tested again, as
                        // either may have gone while the dialog was open; a cancelled dialog
                        // changes nothing.
                        if (released && self && container) container->invalidate(releaseBurnUpProvider(r.id));
                    };
                    auto running = run(container, self, r);
                    Q_UNUSED(running);
                });
                actions->addWidget(shipGuard);
            }
        }
        // An archived release gets no new notes, though notes it already has can still be opened
        // below.
        if (access.mayWriteNotes && status != ReleaseStatus::archived) {
            auto *notes =
                new QPushButton(r.notesPageId ? l.planningNotesRegenerate() : l.planningNotesGenerate(), page);
            notes->setObjectName(QStringLiteral("planning-release-notes"));
            auto *guard = new NeedsConnection(notes, NeedsConnectionHint::tooltip, page);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            // After the guard, which enables its control whenever online: locked while a call runs.
            notes->setEnabled(online && !_running);
            connect(notes, &QPushButton::clicked, this, [this, r] { generateNotes(r); });
            actions->addWidget(guard);
        }
        // Reading the notes needs no connection: the page is on the device.
        if (r.notesPageId) {
            auto *open = new QPushButton(l.planningNotesOpen(), page);
            open->setObjectName(QStringLiteral("planning-release-notes-open"));
            open->setFlat(true);
            const QString pageId = *r.notesPageId;
            connect(open, &QPushButton::clicked, this,
                    [container, channelId = _channelId, pageId] { openReleaseNotes(container, channelId, pageId); });
            actions->addWidget(open);
        }
        actions->addStretch();
        column->addLayout(actions);

        // Progress counts all items of the release, whatever filter the list further down has.
        const QList<WorkItemSummary> items = _items.value(r.id);
        const PlanningProgress p = PlanningProgress::of(items);
        const bool points = planningPoints(_project);
        auto *progress = new QWidget(page);
        auto *progressColumn = new QVBoxLayout(progress);
        progressColumn->setContentsMargins(0, 0, 0, 0);
        QList<QWidget *> facts{planningFact(l.workChatPickerItems(), l.planningOfItems(p.doneCount, p.count),
                                            QStringLiteral("planning-release-progress-count"), progress)};
        if (points)
            facts.append(planningFact(l.planningPoints(),
                                      l.planningOfPoints(planningRound(p.donePoints), planningRound(p.totalPoints)),
                                      QStringLiteral("planning-release-progress-points"), progress));
        progressColumn->addWidget(planningFacts(facts, progress));
        auto *bar = new QProgressBar(progress);
        bar->setTextVisible(false);
        // A thousand steps instead of a hundred, so that a large release still shows small
        // advances.
        bar->setRange(0, 1000);
        // The same choice as in the list rows, points first and item count otherwise, so the row
        // and the page show the same share. An empty release gives 0.
        const double share = points && p.totalPoints > 0 ? p.donePoints / p.totalPoints
                             : p.count > 0               ? double(p.doneCount) / p.count
                                                         : 0;
        // Cuts off rather than rounds: 2 of 3 items give 666, and 1999 of 2000 give 999, so the
        // bar isn't full until everything is done.
        bar->setValue(int(share * 1000));
        bar->setFixedHeight(6);
        progressColumn->addWidget(bar);
        column->addWidget(new PlanningSection(l.planningProgress(), progress, nullptr,
                                              QStringLiteral("planning-release-progress"), page));
        column->addWidget(releaseBurnUpSection(_container, r, _project, planningCompact(this), page));
        auto *itemsBox = new QWidget(page);
        auto *itemsColumn = new QVBoxLayout(itemsBox);
        itemsColumn->setContentsMargins(0, 0, 0, 0);
        // Adding the kept bar to this layout moves it out of the old page. It has to happen before
        // the pages are swapped, or the bar would be destroyed with its old parent.
        itemsColumn->addWidget(viewBar(r));
        const QList<WorkItemSummary> shownList = shownItems(r.id);
        QWidget *body;
        if (shownList.isEmpty()) {
            // Separates a filter that hides everything from a release that has no items, so the
            // text doesn't call a full release empty.
            const bool filtered = _view && !_view->filter.isEmpty() && !items.isEmpty();
            body = planningLabel(filtered ? l.workViewNoMatch() : l.planningReleaseNoItems(), page,
                                 QStringLiteral("planning-release-no-items"));
        } else {
            auto *list = new PlanningItemList(_container, _channelId, page);
            list->setAccessibleName(l.planningReleaseItems());
            PlanningItemGrouping grouping;
            // Groups by status until the view's state has arrived. Once it has, an empty groupBy
            // is a real choice and means no groups.
            grouping.groupBy = _view ? _view->layout.groupBy : std::optional<QString>(QStringLiteral("status"));
            grouping.config = _config;
            grouping.userId = _container.read(currentUserIdProvider).value_or(QString());
            grouping.members = planningMembers(_container);
            grouping.sprints = _sprints;
            grouping.releases = _releases;
            list->setItems(shownList, _project ? _project->key : QString(), points, grouping, planningCompact(this));
            // Without a handler set here, rows of shipped or archived releases offer no removal.
            if (access.mayRemoveItems && status == ReleaseStatus::unreleased) {
                list->rowMenu = [this](const QString &itemId, const QPoint &at) {
                    auto *menu = new QMenu(this);
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    QAction *remove = menu->addAction(AppLocalizations::of(this).planningReleaseRemoveItem());
                    remove->setObjectName(QStringLiteral("planning-release-remove-item"));
                    connect(remove, &QAction::triggered, this, [this, itemId] { removeItem(itemId); });
                    menu->popup(at);
                    projects::traceMenuLater(menu, QStringLiteral("planning-menu"));
                };
            }
            body = list;
        }
        itemsColumn->addWidget(body);
        column->addWidget(new PlanningSection(l.planningReleaseItems(), itemsBox, nullptr,
                                              QStringLiteral("planning-release-items"), page));
        column->addStretch();
    }
    const QString shownFor = release ? release->id : QString();
    // Tells the helper whether the new page is for the same release as the last one. A page
    // without a release never counts as the same, even twice in a row.
    planningReplacePage(_panes.page, page, !shownFor.isEmpty() && shownFor == _pageFor);
    _pageFor = shownFor;
    // Only when the user was in the search field and it still exists, so a rebuild never pulls the
    // focus there from elsewhere.
    if (typing && search) search->setFocus();
}

// Opens the form and selects the release it made.
void ReleasesTab::create() {
    auto run = [](ProviderContainer *container, QPointer<ReleasesTab> self, QString projectId) -> QCoro::Task<void> {
        auto showing = showCreateReleaseDialog(container, self, projectId);
        const std::optional<QString> id = co_await std::move(showing);
        // Nothing to select when the form was cancelled, and nobody to select it when the tab
        // closed meanwhile.
        if (!id || !self) co_return;
        // The id may be set before the release is in _releases. shownReleaseId() passes over it
        // until then, and the release's arrival triggers the rebuild that shows it.
        self->_selected = *id;
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), _projectId);
    Q_UNUSED(running);
}

// The project's sort fields without the release, which is the same for each item on this page, and
// with the sprint where sprints are in use.
QStringList releaseViewSortFields(const std::optional<Project> &project) {
    QStringList out;
    for (const QString &field : projects::workListSortFieldsFor(project))
        if (field != QLatin1String("fix_release")) out.append(field);
    // A project that hasn't loaded is treated as using sprints. The contains test keeps the field
    // from being listed twice.
    if ((!project || project->sprintsEnabled) && !out.contains(QStringLiteral("sprint"))) {
        // The sprint goes just before the update time: priority, updated_at becomes priority,
        // sprint, updated_at. Without updated_at the index is -1 and the sprint goes to the end.
        const qsizetype at = out.indexOf(QStringLiteral("updated_at"));
        out.insert(at < 0 ? out.size() : at, QStringLiteral("sprint"));
    }
    return out;
}

// The groupings in menu order. viewBar() still drops those the project's configuration can't group
// by.
QStringList releaseViewGroupings(const std::optional<Project> &project) {
    QStringList out{QStringLiteral("status"), QStringLiteral("assignee"), QStringLiteral("priority"),
                    QStringLiteral("type")};
    if (!project || project->sprintsEnabled) out.append(QStringLiteral("sprint"));
    return out;
}

// Called on each page build and does nothing while the release stays the same. On a change,
// everything that belonged to the previous release is cleared before the new view is followed.
void ReleasesTab::followView(const QString &releaseId) {
    if (_viewFor == releaseId) return;
    _viewFor = releaseId;
    _view.reset();
    _filtered.reset();
    _filteredFor.reset();
    // Letting go of the old subscription keeps late results for the previous release out of
    // _filtered.
    _filteredSub = {};
    // Another release's bar: gone now, not at the next turn, or the new page would take it.
    if (_bar) _bar->deleteLater();
    // The null is what makes viewBar() build a bar for the new release instead of updating the old
    // one.
    _bar = nullptr;
    WorkViewKey key;
    // Project, kind and scope must match the key viewBar() gives the bar, or changes made in the
    // bar wouldn't arrive here.
    key.projectId = _projectId;
    key.kind = WorkViewKind::release;
    key.scope = releaseId;
    _viewSub = followController<WorkViewController>(_container, workViewStateProvider(key), this,
                                                    [this](const WorkViewController &c) {
                                                        _view = c.state();
                                                        const WorkFilter filter = c.state().filter;
                                                        // Without a filter the list can use _items, which is
                                                        // followed anyway, so the separate query is dropped.
                                                        if (filter.isEmpty()) {
                                                            _filteredFor.reset();
                                                            _filtered.reset();
                                                            _filteredSub = {};
                                                        } else if (!_filteredFor || !(*_filteredFor == filter)) {
                                                            _filteredFor = filter;
                                                            // Emptied so the list doesn't show the previous
                                                            // filter's matches under the new one while results
                                                            // are on their way.
                                                            _filtered.reset();
                                                            WorkItemsQuery query;
                                                            query.scopeId = _projectId;
                                                            query.filter = filter;
                                                            // The page's release overrides any in the filter. It
                                                            // is set on the query alone: _filteredFor keeps the
                                                            // view's own filter, so the comparison above stays
                                                            // like with like.
                                                            query.filter.release = _viewFor;
                                                            _filteredSub = followController<WorkViewItemsController>(
                                                                _container, workViewItemsProvider(query), this,
                                                                [this](const WorkViewItemsController &items) {
                                                                    _filtered = items.state();
                                                                    // Queued for the same reason as the rebuild at the
                                                                    // end of the outer callback.
                                                                    QMetaObject::invokeMethod(
                                                                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                                                                });
                                                        }
                                                        // Queued, so that a callback firing while
                                                        // rebuildPage() is still inside followView(), or
                                                        // from a control in the bar, doesn't replace the
                                                        // page under the code that is running.
                                                        QMetaObject::invokeMethod(
                                                            this, [this] { rebuild(); }, Qt::QueuedConnection);
                                                    });
}

// Used both for the signature and for the list itself, so the two agree on which items are shown
// and in what order.
QList<WorkItemSummary> ReleasesTab::shownItems(const QString &releaseId) const {
    // With a filter set and its results still out, this is an empty list rather than the
    // unfiltered items.
    QList<WorkItemSummary> items =
        _view && !_view->filter.isEmpty() ? _filtered.value_or(QList<WorkItemSummary>()) : _items.value(releaseId);
    // Rank order is the order the items arrive in, so only other sorts need work here.
    if (_view && !isRankSort(_view->layout.sort))
        items = sortWorkItems(std::move(items), _view->layout.sort,
                              WorkSortContext::project(_config, planningMembers(_container), _releases, _sprints));
    return items;
}

// Kept across rebuilds of the page, so typing in its search field keeps the focus.
QWidget *ReleasesTab::viewBar(const Release &release) {
    QStringList groupings;
    // Status is always offered; the other fields only where the configuration allows grouping by
    // them.
    for (const QString &field : releaseViewGroupings(_project))
        if (field == QLatin1String("status") || canGroupBy(field, _config)) groupings << field;
    // An existing bar only gets new choices. Its key and name prefix stay as built, which is why
    // followView() discards it when the release changes. With no bar the cast gives null and a new
    // one is made.
    if (auto *shown = qobject_cast<projects::WorkViewBar *>(_bar.data())) {
        shown->setGroupings(groupings);
        shown->setSortFields(releaseViewSortFields(_project));
        return shown;
    }
    projects::WorkViewBarOptions options;
    options.viewKey.projectId = _projectId;
    options.viewKey.kind = WorkViewKind::release;
    options.viewKey.scope = release.id;
    options.keyPrefix = QStringLiteral("planning-release-view-") + release.id;
    options.menuTrace = QStringLiteral("planning-menu");
    // Lets the user pick no grouping, the case in which groupBy is empty when the page builds its
    // list.
    options.allowUngrouped = true;
    options.groupings = groupings;
    options.sortFields = releaseViewSortFields(_project);
    // The project view's filter editor; the page fixes the release, so it offers no fix version.
    options.editFilter = [this](QWidget *, const WorkFilter &current, std::function<void(WorkFilter)> done) {
        // Filled when the editor opens, so it works with the members, sprints and configuration of
        // that moment and not those of the bar's creation.
        projects::WorkFilterEditorInputs in;
        in.filter = current;
        in.config = _config;
        in.members = planningMembers(_container);
        in.currentUserId = _container.read(currentUserIdProvider);
        in.project = _project;
        // Changes the editor's own copy of the project; _project keeps its setting.
        if (in.project) in.project->releasesEnabled = false;
        in.sprints = _sprints;
        projects::WorkFilterEditor *editor = projects::showWorkFilterEditor(this, std::move(in), std::move(done));
        projects::traceKeyedLater(editor, QStringLiteral("work-filter"));
    };
    // The tab is only the first parent: the layout of the page being built takes the bar over.
    auto *bar = new projects::WorkViewBar(_container, std::move(options), this);
    bar->setContentsMargins(0, 0, 0, 4);
    _bar = bar;
    return bar;
}

void openReleaseNotes(ProviderContainer *container, const QString &channelId, const QString &pageId) {
    // Does nothing when no navigation function is available.
    if (const auto go = container->read(channels::channelGoProvider)) go(Routes::conversationDocsPage(channelId, pageId));
}

namespace {
// A notes message offers to open the page when there is one and the app can navigate.
ToastOptions notesToast(ProviderContainer *container, const AppLocalizations &l, const QString &channelId,
                        const QString &pageId) {
    ToastOptions options;
    // Without a page or a way to go there, the message appears without a button.
    if (pageId.isEmpty() || !container->read(channels::channelGoProvider)) return options;
    options.action = ToastAction{l.planningNotesOpen(),
                                 [container, channelId, pageId] { openReleaseNotes(container, channelId, pageId); },
                                 QStringLiteral("planning-notes-toast-open")};
    return options;
}
}  // namespace

// Locked while it runs: a second press would archive or generate twice.
void ReleasesTab::runStatusAction(ReleaseStatusAction action, Release release) {
    if (_running) return;
    _running = true;
    _pageSignature.clear();
    // Redraws at once, so the menu and notes buttons are locked before the first wait. For
    // archiving, the time spent on the question counts as part of the run.
    rebuild();
    // The container is looked at after each wait: the calls may end as the quit lets it go.
    auto run = [](QPointer<ProviderContainer> container, QPointer<ReleasesTab> self, ReleaseStatusAction action,
                  Release release) -> QCoro::Task<void> {
        // Texts and toaster are fetched before the first wait, while the tab is certainly there;
        // afterwards it may be gone.
        const AppLocalizations l = AppLocalizations::of(self);
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        bool carriedOut = false;
        try {
            bool go = true;
            // Only archiving asks first; reopening and restoring go ahead directly.
            if (action == ReleaseStatusAction::archive) {
                auto asking =
                    ask(self, QStringLiteral("planning-release-archive-confirm"),
                        l.planningReleaseArchiveTitle(isolatedName(release.name)), l.planningReleaseArchiveBody(), l.commonCancel(),
                        l.initiativeArchive(), QStringLiteral("planning-release-archive-submit"));
                go = co_await std::move(asking);
            }
            if (go && container) {
                // Holding the shared pointer keeps the repository alive through the call, even if
                // the container goes in the meantime.
                std::shared_ptr<LocalPlanningRepository> repo = container->read(planningRepositoryProvider);
                QString done;
                if (action == ReleaseStatusAction::reopen) {
                    auto call = repo->reopenRelease(release.id);
                    co_await std::move(call);
                    // Set only after the wait: a failed call throws past it and no success message
                    // appears.
                    done = l.planningReleaseReopened(isolatedName(release.name));
                } else if (action == ReleaseStatusAction::archive) {
                    auto call = repo->archiveRelease(release.id);
                    co_await std::move(call);
                    done = l.planningReleaseArchived(isolatedName(release.name));
                } else {
                    auto call = repo->restoreRelease(release.id);
                    co_await std::move(call);
                    done = l.planningReleaseRestored(isolatedName(release.name));
                }
                carriedOut = true;
                // Shown even if the tab has closed, since the change did happen; an error is
                // reported only while the tab is still there.
                if (toaster) toaster->show(done);
                if (container) container->invalidate(releaseBurnUpProvider(release.id));
            }
        } catch (...) {
            if (self && toaster) toaster->showError(std::current_exception());
        }
        Q_UNUSED(carriedOut);
        if (!self) co_return;
        // Reached after success, failure and a declined question alike. If a path skipped it, the
        // menu and notes buttons would stay locked.
        self->_running = false;
        self->_pageSignature.clear();
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), action, release);
    Q_UNUSED(running);
}

// Works in up to two calls. The first goes without a page version; if the answer asks for
// confirmation, the user decides, and only a yes leads to a second call that names the version. It
// shares _running with the status actions, so neither can start during the other.
void ReleasesTab::generateNotes(Release release) {
    if (_running) return;
    _running = true;
    _pageSignature.clear();
    rebuild();
    auto run = [](QPointer<ProviderContainer> container, QPointer<ReleasesTab> self, Release release,
                  QString channelId) -> QCoro::Task<void> {
        const AppLocalizations l = AppLocalizations::of(self);
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        const QString locale = l.localeName();
        std::shared_ptr<LocalPlanningRepository> repo = container->read(planningRepositoryProvider);
        try {
            auto generating = repo->generateNotes(release.id, locale, std::nullopt);
            ReleaseNotesResult result = co_await std::move(generating);
            QString message = l.planningNotesGenerated(isolatedName(release.name));
            if (result.needsConfirmation) {
                // The question needs the tab as its context. Leaving early skips the unlocking,
                // which doesn't matter as the lock went with the tab.
                if (!self) co_return;
                auto asking = ask(self, QStringLiteral("planning-notes-confirm"), l.planningNotesEditedTitle(),
                                  l.planningNotesEditedBody(isolatedName(release.name)), l.planningNotesKeep(),
                                  l.planningNotesReplace(), QStringLiteral("planning-notes-replace"));
                const bool replace = co_await std::move(asking);
                if (replace) {
                    // Passes on the page version reported by the first answer, which is what sets
                    // this call apart from the first.
                    auto again = repo->generateNotes(release.id, locale, result.pageVersion);
                    result = co_await std::move(again);
                } else {
                    // The first result is still in place, so its page id can serve the button in
                    // the message.
                    message = l.planningNotesKept();
                }
            }
            // The container is needed as well as the toaster, because the message's button reads
            // navigation from it.
            if (toaster && container) toaster->show(message, notesToast(container, l, channelId, result.pageId));
        } catch (...) {
            if (self && toaster) toaster->showError(std::current_exception());
        }
        if (!self) co_return;
        self->_running = false;
        self->_pageSignature.clear();
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), release, _channelId);
    Q_UNUSED(running);
}

// Through the item repository: written here first and queued, so it works offline too.
void ReleasesTab::removeItem(const QString &itemId) {
    // No lock and no rebuild: when the item leaves the release, the item subscriptions bring the
    // change to the page.
    auto run = [](std::shared_ptr<WorkItemRepository> repo, QPointer<ReleasesTab> self,
                  QString id) -> QCoro::Task<void> {
        try {
            WorkRow fields = Json::object();
            // An explicit null clears the release on the item; a key left out would not ask for
            // any change.
            fields["fix_release_id"] = nullptr;
            auto patching = repo->patch(id, fields);
            co_await std::move(patching);
        } catch (...) {
            // Success is silent, and a failure is reported only while the tab exists to show it.
            if (self) showErrorToast(self, std::current_exception());
        }
    };
    auto running = run(_container.read(workItemRepositoryProvider), QPointer<ReleasesTab>(this), itemId);
    Q_UNUSED(running);
}

}  // namespace vantery::planning
