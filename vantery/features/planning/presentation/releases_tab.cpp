#include "vantery/features/planning/presentation/releases_tab.h"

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
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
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
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

using namespace vantery::work;

ReleaseAccess ReleaseAccess::of(bool admin, bool guest, bool archivedProject) {
    const bool member = !guest && !archivedProject;
    return {admin && member, member, member};
}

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

namespace {

QString releaseDates(const QWidget *context, const Release &r) {
    if (r.releaseStatus() == ReleaseStatus::released && r.releasedAt)
        return AppLocalizations::of(context).planningReleasedOn(
            AppFormats::of(context).date(QDateTime::fromMSecsSinceEpoch(*r.releasedAt / 1000).toLocalTime()));
    return planningDates(context, r.startDate, r.targetDate).value_or(QString());
}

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
    accept->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(accept);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    dialog->open();
    projects::traceKeyedLater(dialog.data(), QStringLiteral("planning-dialog"));
    co_await nextSignal(dialog.data(), &QDialog::finished);
    const bool yesAnswered = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return yesAnswered;
}

}  // namespace

ReleasesTab::ReleasesTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("planning-releases-tab"));
    const AppLocalizations l = AppLocalizations::of(parent);
    _hold = std::make_unique<PlanningFeedHold>(container, _projectId);
    _panes = buildPlanningPanes(this, QStringLiteral("release"), l.planningReleaseCreate(), l.planningReleasesEmpty());

    connect(_panes.create, &QPushButton::clicked, this, [this] { create(); });
    connect(_panes.list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.data(kKind).toInt() != kRow) return;
        _selected = index.data(kId).toString();
        rebuild();
    });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _panes.createGuard->setConnectivity(s);
            _pageSignature.clear();
            rebuild();
        },
        true));
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider,
        [this](const std::optional<OrgMembership> &m) {
            _guest = m && m->role == OrgRole::guest;
            _pageSignature.clear();
            rebuild();
        },
        true));
    _subs.push_back(followController<ChannelProjectController>(container, channelProjectProvider(_channelId), this,
                                                               [this](const ChannelProjectController &c) {
                                                                   _admin = c.state() && c.state()->isAdmin;
                                                                   _pageSignature.clear();
                                                                   rebuild();
                                                               }));
    _subs.push_back(followController<WorkProjectController>(container, workProjectProvider(_projectId), this,
                                                            [this](const WorkProjectController &c) {
                                                                _project = c.state();
                                                                _pageSignature.clear();
                                                                rebuild();
                                                            }));
    _subs.push_back(followController<WorkListController<Release>>(
        container, workReleasesProvider(_projectId), this, [this](const WorkListController<Release> &c) {
            _loaded = c.loaded();
            _releases = c.state();
            QSet<QString> ids;
            for (const Release &r : _releases) ids.insert(r.id);
            for (auto it = _itemSubs.begin(); it != _itemSubs.end();) {
                if (!ids.contains(it->first)) {
                    _items.remove(it->first);
                    it = _itemSubs.erase(it);
                } else {
                    ++it;
                }
            }
            for (const Release &r : _releases) {
                if (_itemSubs.count(r.id)) continue;
                const QString id = r.id;
                _itemSubs.emplace(id, followController<WorkViewItemsController>(
                                          _container, workViewItemsProvider(releaseItemsQuery(_projectId, id)), this,
                                          [this, id](const WorkViewItemsController &items) {
                                              _items.insert(id, items.state());
                                              rebuild();
                                          }));
            }
            rebuild();
        }));
}

ReleasesTab::~ReleasesTab() = default;

std::optional<QString> ReleasesTab::shownReleaseId() const {
    for (const Release &r : _releases)
        if (_selected && r.id == *_selected) return r.id;
    if (!SprintsLayout::of(width()).twoPanes || _releases.isEmpty()) return std::nullopt;
    return _releases.front().id;
}

void ReleasesTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _pageSignature.clear();
    rebuild();
}

void ReleasesTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
}

void ReleasesTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const SprintsLayout layout = SprintsLayout::of(width());
    const bool points = planningPoints(_project);
    const ReleaseAccess access = ReleaseAccess::of(_admin, _guest, _project && _project->archivedAt);
    _panes.heading->setText(l.planningReleasesHeading(_releases.size()));
    _panes.createGuard->setVisible(access.mayManage);
    _panes.listEmpty->setVisible(_loaded && _releases.isEmpty());
    const std::optional<QString> shown = shownReleaseId();
    _panes.listModel->clear();
    for (ReleaseStatus status : {ReleaseStatus::unreleased, ReleaseStatus::released, ReleaseStatus::archived}) {
        bool first = true;
        for (const Release &r : _releases) {
            if (r.releaseStatus() != status) continue;
            if (first) {
                _panes.listModel->appendRow(planningHeadingItem(statusName(this, status), QString()));
                first = false;
            }
            const PlanningProgress p = PlanningProgress::of(_items.value(r.id));
            QStringList parts;
            if (const QString dates = releaseDates(this, r); !dates.isEmpty()) parts.append(dates);
            parts.append(l.planningDoneSummary(
                points ? l.planningOfPoints(planningRound(p.donePoints), planningRound(p.totalPoints))
                       : l.planningOfItems(p.doneCount, p.count)));
            auto *item = new QStandardItem(r.name);
            item->setData(kRow, kKind);
            item->setData(r.id, kId);
            item->setData(planningJoin(this, parts), kSubtitle);
            item->setData(shown && *shown == r.id, kSelected);
            if (p.count > 0)
                item->setData(
                    points && p.totalPoints > 0 ? p.donePoints / p.totalPoints : double(p.doneCount) / p.count,
                    kProgress);
            item->setFlags(Qt::ItemIsEnabled);
            _panes.listModel->appendRow(item);
        }
    }
    if (layout.twoPanes) {
        _panes.listPane->setFixedWidth(layout.listWidth);
        _panes.listPane->show();
        _panes.divider->show();
        _panes.page->show();
    } else {
        _panes.listPane->setMinimumWidth(0);
        _panes.listPane->setMaximumWidth(QWIDGETSIZE_MAX);
        _panes.listPane->setVisible(!shown);
        _panes.divider->hide();
        _panes.page->setVisible(shown.has_value());
    }
    std::optional<Release> release;
    for (const Release &r : _releases)
        if (shown && r.id == *shown) release = r;
    rebuildPage(release, !layout.twoPanes);
    projects::traceKeyedLater(this, QStringLiteral("planning-releases"));
}

void ReleasesTab::rebuildPage(const std::optional<Release> &release, bool withBack) {
    const AppLocalizations l = AppLocalizations::of(this);
    const ReleaseAccess access = ReleaseAccess::of(_admin, _guest, _project && _project->archivedAt);
    QStringList signature{
        release ? release->id + release->name + release->status + release->description.value_or(QString()) +
                      release->notesPageId.value_or(QString()) + QString::number(release->updatedAt.value_or(0))
                : QStringLiteral("-"),
        QString::number(withBack),
        QString::number(access.mayManage),
        QString::number(access.mayWriteNotes),
        QString::number(_offline),
        QString::number(_running)};
    if (release)
        for (const WorkItemSummary &i : _items.value(release->id))
            signature << i.id + i.title + QString::number(int(i.statusCategory)) +
                             QString::number(i.estimate.value_or(-1));
    const QString joined = signature.join(QChar(0x1f));
    if (joined == _pageSignature) return;
    _pageSignature = joined;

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
        const Release r = *release;
        const ReleaseStatus status = r.releaseStatus();
        const bool online = !_offline;
        if (withBack) {
            auto *back = new QPushButton(l.planningAllReleases(), page);
            back->setObjectName(QStringLiteral("planning-release-back"));
            back->setFlat(true);
            connect(back, &QPushButton::clicked, this, [this] {
                _selected.reset();
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            column->addWidget(back, 0, Qt::AlignLeft);
        }
        auto *header = new QHBoxLayout;
        auto *text = new QVBoxLayout;
        QLabel *name = planningLabel(r.name, page, QStringLiteral("planning-release-name-text"));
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
            menuButton->setEnabled(online && !_running);
            auto *guard = new NeedsConnection(menuButton, NeedsConnectionHint::tooltip, page);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            connect(menuButton, &QToolButton::clicked, this, [this, menuButton, r] {
                if (_running) return;
                const AppLocalizations texts = AppLocalizations::of(this);
                auto *menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                for (ReleaseStatusAction action : releaseMenuActions(r.releaseStatus())) {
                    const QString label = action == ReleaseStatusAction::reopen    ? texts.planningReleaseReopen()
                                          : action == ReleaseStatusAction::archive ? texts.initiativeArchive()
                                                                                   : texts.initiativeRestore();
                    QAction *a = menu->addAction(label);
                    a->setObjectName(QStringLiteral("planning-release-") +
                                     (action == ReleaseStatusAction::reopen    ? QStringLiteral("reopen")
                                      : action == ReleaseStatusAction::archive ? QStringLiteral("archive")
                                                                               : QStringLiteral("restore")));
                    connect(a, &QAction::triggered, this, [this, action, r] { runStatusAction(action, r); });
                }
                menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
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
                auto showing = showEditReleaseDialog(container, self, r);
                Q_UNUSED(showing);
            });
            actions->addWidget(guard);
            if (status == ReleaseStatus::unreleased) {
                auto *ship = new QPushButton(l.planningReleaseSubmit(), page);
                ship->setObjectName(QStringLiteral("planning-release-release"));
                ship->setEnabled(online);
                auto *shipGuard = new NeedsConnection(ship, NeedsConnectionHint::tooltip, page);
                shipGuard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
                connect(ship, &QPushButton::clicked, this, [container, self, r] {
                    if (!self) return;
                    auto run = [](ProviderContainer *container, QPointer<ReleasesTab> self,
                                  Release r) -> QCoro::Task<void> {
                        auto showing = showReleaseVersionDialog(container, self, r);
                        const bool released = co_await std::move(showing);
                        if (released && self) container->invalidate(releaseBurnUpProvider(r.id));
                    };
                    auto running = run(container, self, r);
                    Q_UNUSED(running);
                });
                actions->addWidget(shipGuard);
            }
        }
        if (access.mayWriteNotes && status != ReleaseStatus::archived) {
            auto *notes =
                new QPushButton(r.notesPageId ? l.planningNotesRegenerate() : l.planningNotesGenerate(), page);
            notes->setObjectName(QStringLiteral("planning-release-notes"));
            notes->setEnabled(online && !_running);
            auto *guard = new NeedsConnection(notes, NeedsConnectionHint::tooltip, page);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            connect(notes, &QPushButton::clicked, this, [this, r] { generateNotes(r); });
            actions->addWidget(guard);
        }
        actions->addStretch();
        column->addLayout(actions);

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
        bar->setRange(0, 1000);
        const double share = points && p.totalPoints > 0 ? p.donePoints / p.totalPoints
                             : p.count > 0               ? double(p.doneCount) / p.count
                                                         : 0;
        bar->setValue(int(share * 1000));
        bar->setFixedHeight(6);
        progressColumn->addWidget(bar);
        column->addWidget(new PlanningSection(l.planningProgress(), progress, nullptr,
                                              QStringLiteral("planning-release-progress"), page));
        column->addWidget(releaseBurnUpSection(_container, r, _project, planningCompact(this), page));
        QWidget *body;
        if (items.isEmpty()) {
            body = planningLabel(l.planningReleaseNoItems(), page, QStringLiteral("planning-release-no-items"));
        } else {
            auto *list = new PlanningItemList(_container, _channelId, page);
            list->setItems(items, _project ? _project->key : QString(), points);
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
        column->addWidget(new PlanningSection(l.planningReleaseItems(), body, nullptr,
                                              QStringLiteral("planning-release-items"), page));
        column->addStretch();
    }
    QWidget *old = _panes.page->takeWidget();
    _panes.page->setWidget(page);
    if (old) old->deleteLater();
}

void ReleasesTab::create() {
    auto run = [](ProviderContainer *container, QPointer<ReleasesTab> self, QString projectId) -> QCoro::Task<void> {
        auto showing = showCreateReleaseDialog(container, self, projectId);
        const std::optional<QString> id = co_await std::move(showing);
        if (!id || !self) co_return;
        self->_selected = *id;
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), _projectId);
    Q_UNUSED(running);
}

// Locked while it runs: a second press would archive or generate twice.
void ReleasesTab::runStatusAction(ReleaseStatusAction action, Release release) {
    if (_running) return;
    _running = true;
    _pageSignature.clear();
    rebuild();
    auto run = [](ProviderContainer *container, QPointer<ReleasesTab> self, ReleaseStatusAction action,
                  Release release) -> QCoro::Task<void> {
        const AppLocalizations l = AppLocalizations::of(self);
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        bool carriedOut = false;
        try {
            bool go = true;
            if (action == ReleaseStatusAction::archive) {
                auto asking =
                    ask(self, QStringLiteral("planning-release-archive-confirm"),
                        l.planningReleaseArchiveTitle(release.name), l.planningReleaseArchiveBody(), l.commonCancel(),
                        l.initiativeArchive(), QStringLiteral("planning-release-archive-submit"));
                go = co_await std::move(asking);
            }
            if (go) {
                std::shared_ptr<LocalPlanningRepository> repo = container->read(planningRepositoryProvider);
                QString done;
                if (action == ReleaseStatusAction::reopen) {
                    auto call = repo->reopenRelease(release.id);
                    co_await std::move(call);
                    done = l.planningReleaseReopened(release.name);
                } else if (action == ReleaseStatusAction::archive) {
                    auto call = repo->archiveRelease(release.id);
                    co_await std::move(call);
                    done = l.planningReleaseArchived(release.name);
                } else {
                    auto call = repo->restoreRelease(release.id);
                    co_await std::move(call);
                    done = l.planningReleaseRestored(release.name);
                }
                carriedOut = true;
                if (toaster) toaster->show(done);
                container->invalidate(releaseBurnUpProvider(release.id));
            }
        } catch (...) {
            if (self && toaster) toaster->showError(std::current_exception());
        }
        Q_UNUSED(carriedOut);
        if (!self) co_return;
        self->_running = false;
        self->_pageSignature.clear();
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), action, release);
    Q_UNUSED(running);
}

void ReleasesTab::generateNotes(Release release) {
    if (_running) return;
    _running = true;
    _pageSignature.clear();
    rebuild();
    auto run = [](ProviderContainer *container, QPointer<ReleasesTab> self, Release release) -> QCoro::Task<void> {
        const AppLocalizations l = AppLocalizations::of(self);
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        const QString locale = l.localeName();
        std::shared_ptr<LocalPlanningRepository> repo = container->read(planningRepositoryProvider);
        try {
            auto generating = repo->generateNotes(release.id, locale, std::nullopt);
            ReleaseNotesResult result = co_await std::move(generating);
            QString message = l.planningNotesGenerated(release.name);
            if (result.needsConfirmation) {
                if (!self) co_return;
                auto asking = ask(self, QStringLiteral("planning-notes-confirm"), l.planningNotesEditedTitle(),
                                  l.planningNotesEditedBody(release.name), l.planningNotesKeep(),
                                  l.planningNotesReplace(), QStringLiteral("planning-notes-replace"));
                const bool replace = co_await std::move(asking);
                if (replace) {
                    auto again = repo->generateNotes(release.id, locale, result.pageVersion);
                    result = co_await std::move(again);
                } else {
                    message = l.planningNotesKept();
                }
            }
            if (toaster) toaster->show(message);
        } catch (...) {
            if (self && toaster) toaster->showError(std::current_exception());
        }
        if (!self) co_return;
        self->_running = false;
        self->_pageSignature.clear();
        self->rebuild();
    };
    auto running = run(&_container, QPointer<ReleasesTab>(this), release);
    Q_UNUSED(running);
}

// Through the item repository: written here first and queued, so it works offline too.
void ReleasesTab::removeItem(const QString &itemId) {
    auto run = [](std::shared_ptr<WorkItemRepository> repo, QPointer<ReleasesTab> self,
                  QString id) -> QCoro::Task<void> {
        try {
            WorkRow fields = Json::object();
            fields["fix_release_id"] = nullptr;
            auto patching = repo->patch(id, fields);
            co_await std::move(patching);
        } catch (...) {
            if (self) showErrorToast(self, std::current_exception());
        }
    };
    auto running = run(_container.read(workItemRepositoryProvider), QPointer<ReleasesTab>(this), itemId);
    Q_UNUSED(running);
}

}  // namespace vantery::planning
