/*
 * Fills the saved views menu and carries out its choices against the view state and the server. A
 * save or rename runs from the name dialog through write() to runSave(), and a delete through
 * remove() to runDelete(); both report back by callback and then pull the "work" data. The link to
 * a saved view is only an id in the view state, so its name is looked up in the local list first
 * and in `_savedHere` second. `_savedHere` covers the gap between the server's answer and the
 * pull, when the list doesn't know the view yet.
 */
#include "vantery/features/projects/presentation/work_saved_views.h"

#include <qcoro/qcorotask.h>

#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

namespace {

// Swallows its own errors because it is awaited inside the callers' try blocks: a failed pull
// would otherwise be reported as a failed save or delete, although the server has already accepted
// it.
QCoro::Task<void> pullWork(std::shared_ptr<sync::SyncEngine> engine) {
    if (!engine) co_return;
    try {
        auto pulling = engine->pullNow(QStringLiteral("work"));
        co_await std::move(pulling);
    } catch (...) {
    }
}

// Parameters are taken by value so that the coroutine frame owns them; references could dangle
// once it suspends. `alive` is shared for the same reason, as it must still be readable after the
// WorkSavedViews is gone.
QCoro::Task<void> runSave(std::shared_ptr<bool> alive, std::shared_ptr<WorkRemote> remote,
                          std::shared_ptr<sync::SyncEngine> engine, SavedFilter filter,
                          std::function<void(const SavedFilter &)> linked, std::function<void()> failed) {
    try {
        auto saving = remote->saveFilter(std::move(filter));
        const SavedFilter stored = co_await std::move(saving);
        // Reported before the pull, so the new link and name appear without waiting for the sync.
        if (*alive) linked(stored);
        auto pulling = pullWork(engine);
        co_await std::move(pulling);
    } catch (const std::exception &) {
        if (*alive) failed();
    }
}

QCoro::Task<void> runDelete(std::shared_ptr<bool> alive, std::shared_ptr<WorkRemote> remote,
                            std::shared_ptr<sync::SyncEngine> engine, QString id, std::function<void()> deleted,
                            std::function<void()> failed) {
    try {
        auto deleting = remote->deleteFilter(id);
        co_await std::move(deleting);
        // The owner may have been destroyed during the await, so the flag is checked after
        // resuming, not before.
        if (*alive) deleted();
        auto pulling = pullWork(engine);
        co_await std::move(pulling);
    } catch (const std::exception &) {
        if (*alive) failed();
    }
}

// QMenu reads a single ampersand as a mnemonic marker. "R&D" becomes "R&&D", which the menu shows
// as "R&D".
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

WorkSavedViews::WorkSavedViews(ProviderContainer &container, QString projectId,
                               std::shared_ptr<WorkViewController> viewState, QString keyPrefix, QWidget *owner)
    : QObject(owner),
      _container(container),
      _orgId(container.read(currentOrgIdProvider).value_or(QString())),
      _projectId(projectId.isEmpty() ? std::nullopt : std::optional<QString>(std::move(projectId))),
      _viewState(std::move(viewState)),
      _prefix(std::move(keyPrefix)),
      _owner(owner) {
    // With no organisation there is nothing to listen to: `_saved` stays null and write() returns
    // early.
    if (_orgId.isEmpty()) return;
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<SavedFilter>>>(
        workSavedViewsProvider(WorkSavedViewsKey{_orgId, _projectId}),
        [this](const std::shared_ptr<WorkListController<SavedFilter>> &c) {
            _saved = c;
            // The linked view went away (deleted here or elsewhere): unlink it.
            disconnect(_savedChanged);
            // The old connection is dropped first, so a replaced controller can no longer trigger
            // the unlink check. A null controller leaves nothing connected.
            if (c) _savedChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                const std::optional<QString> linked = linkedId();
                // A list that hasn't loaded lacks the linked view too; judging it now would drop a
                // valid link.
                if (!linked || !_saved || !_saved->loaded()) return;
                for (const SavedFilter &f : _saved->state())
                    if (f.id == *linked) {
                        // From here on the list vouches for the view. A view just saved survives
                        // list changes that lack it, loses its entry once the list holds it, and
                        // is unlinked if it later disappears.
                        _savedHere.remove(f.id);
                        Q_EMIT changed();
                        return;
                    }
                if (!_savedHere.contains(*linked)) _viewState->unlinkSavedView();
            });
        },
        true));
}

// Tells saves and deletes still in flight not to call back into this object.
WorkSavedViews::~WorkSavedViews() { *_alive = false; }

QString WorkSavedViews::linkedName() const {
    const std::optional<QString> linked = linkedId();
    if (!linked) return {};
    if (_saved)
        for (const SavedFilter &f : _saved->state())
            if (f.id == *linked) return f.name;
    return _savedHere.value(*linked);
}

bool WorkSavedViews::isGuest() const {
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    return membership && membership->role == OrgRole::guest;
}

// The signal follows the state change, so a listener that reads the state sees the new filter.
void WorkSavedViews::apply(const SavedFilter &view) {
    _viewState->apply(view.asView());
    Q_EMIT applied();
}

void WorkSavedViews::reset() {
    _viewState->reset();
    Q_EMIT applied();
}

// Appends to the menu without clearing it. The actions use this object as context, so they do
// nothing once it is destroyed.
void WorkSavedViews::fillMenu(QMenu *menu) {
    const AppLocalizations l = AppLocalizations::of(_owner);
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    const QList<SavedFilter> views = _saved ? _saved->state() : QList<SavedFilter>{};
    if (views.isEmpty()) menu->addAction(l.workViewBarViewsNone())->setEnabled(false);
    for (const SavedFilter &view : views) {
        // The lambda holds its own copy of the view, because the local list may change while the
        // menu is open.
        QAction *a = menu->addAction(menuText(isolatedName(view.name)), this, [this, view] { apply(view); });
        a->setObjectName(_prefix + QStringLiteral("-view-") + view.id);
        a->setCheckable(true);
        a->setChecked(linkedId() == view.id);
        if (view.shared) a->setToolTip(l.workViewBarShared());
    }
    menu->addSeparator();
    QAction *save = menu->addAction(online ? l.workViewBarSaveView() : l.localDataNeedsConnection(), this,
                                    [this] { askSave(); });
    save->setObjectName(_prefix + QStringLiteral("-save-view"));
    save->setEnabled(online);
    // Update, rename and delete only for the linked view's owner; all need a connection.
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    if (const std::optional<QString> linked = linkedId())
        for (const SavedFilter &f : views) {
            // Someone else's shared view can be linked and applied, but gets none of the three
            // entries below. An unknown user gets none either.
            if (f.id != *linked || !me || f.ownerId != *me) continue;
            const QString name = menuText(f.name);
            const SavedFilter view = f;
            QAction *update = menu->addAction(l.workViewBarUpdateView(name), this, [this, view] { this->update(view); });
            update->setObjectName(_prefix + QStringLiteral("-update-view"));
            update->setEnabled(online);
            QAction *rename = menu->addAction(l.workViewBarRenameView(name), this, [this, view] { askRename(view); });
            rename->setObjectName(_prefix + QStringLiteral("-rename-view"));
            rename->setEnabled(online);
            const QString id = f.id;
            QAction *del = menu->addAction(l.workViewBarDeleteView(name), this, [this, id] { remove(id); });
            del->setObjectName(_prefix + QStringLiteral("-delete-view"));
            del->setEnabled(online);
        }
    // Stays enabled offline, since reset() works on the view state and doesn't go through write().
    menu->addAction(l.workViewBarResetView(), this, [this] { reset(); })
        ->setObjectName(_prefix + QStringLiteral("-reset-view"));
}

void WorkSavedViews::askSave() {
    // The dialog answers later, possibly after this object is gone, hence the guarded pointer.
    askName(false, QString(), false, [self = QPointer<WorkSavedViews>(this)](const QString &name, bool shared) {
        if (self) self->save(name, shared);
    });
}

void WorkSavedViews::askRename(const SavedFilter &view) {
    askName(true, view.name, view.shared, [self = QPointer<WorkSavedViews>(this), view](const QString &name, bool shared) {
        // Confirming the dialog without a change sends nothing.
        if (!self || (name == view.name && shared == view.shared)) return;
        // The stored filter and layout stay; only the name and the shared flag change.
        SavedFilter renamed = view;
        renamed.name = name;
        renamed.shared = shared;
        renamed.updatedAt.reset();
        self->write(std::move(renamed), false);
    });
}

void WorkSavedViews::askName(bool rename, const QString &initialName, bool initialShared,
                             std::function<void(const QString &, bool)> done) {
    if (!_owner) return;
    // Guests keep their views to themselves.
    showSaveViewDialog(_owner, !isGuest(), !_projectId, initialName, initialShared, rename, std::move(done));
}

// With `existing`, its id and owner are kept and the server copy is overwritten; without it a new
// view is owned by the current user. Either way the filter and layout come from what the view
// shows now.
void WorkSavedViews::save(const QString &name, bool shared, const std::optional<SavedFilter> &existing) {
    SavedFilter filter;
    if (existing) filter = *existing;
    else filter.ownerId = _container.read(currentUserIdProvider).value_or(QString());
    filter.orgId = _orgId;
    // Trimmed before cutting, so leading spaces don't use up the 80 characters.
    filter.name = name.trimmed().left(80);
    filter.projectId = _projectId;
    filter.filter = _viewState->state().filter;
    filter.view = _viewState->state().layout;
    filter.shared = shared;
    filter.updatedAt.reset();
    write(std::move(filter), true);
}

void WorkSavedViews::update(const SavedFilter &view) { save(view.name, view.shared, view); }

void WorkSavedViews::write(SavedFilter filter, bool link) {
    // Saved views are written online only: offline nothing is sent.
    if (_orgId.isEmpty() || !_owner) return;
    // Checked again here because the connection may have dropped since the menu was filled or the
    // dialog opened.
    if (_container.read(connectivityProvider) == ConnectivityState::offline) {
        showToast(_owner, AppLocalizations::of(_owner).localDataNeedsConnection());
        return;
    }
    QPointer<WorkSavedViews> self(this);
    auto linked = [self, link](const SavedFilter &stored) {
        if (!self) return;
        // Recorded before linking: without the entry, a list change arriving ahead of the pull
        // would find the id missing and unlink the view.
        self->_savedHere.insert(stored.id, stored.name);
        if (link) self->_viewState->savedAs(stored.id);
        Q_EMIT self->changed();
        if (self->_owner) showToast(self->_owner, AppLocalizations::of(self->_owner).workViewBarSaved());
    };
    auto failed = [self] {
        if (self && self->_owner) showToast(self->_owner, AppLocalizations::of(self->_owner).workOutboxReasonRefused());
    };
    runSave(_alive, _container.read(workRemoteProvider), _container.read(sync::currentOrgSyncProvider),
            std::move(filter), linked, failed);
}

void WorkSavedViews::remove(const QString &id) {
    if (!_owner) return;
    if (_container.read(connectivityProvider) == ConnectivityState::offline) {
        showToast(_owner, AppLocalizations::of(_owner).localDataNeedsConnection());
        return;
    }
    QPointer<WorkSavedViews> self(this);
    // Unlinked and announced only once the server has deleted it; a refusal changes nothing.
    auto deleted = [self, id] {
        if (!self) return;
        self->_savedHere.remove(id);
        // Compared when the answer arrives, not when the delete was asked for: if another view was
        // applied meanwhile, that link stays.
        if (self->linkedId() == id) self->_viewState->unlinkSavedView();
        if (self->_owner) showToast(self->_owner, AppLocalizations::of(self->_owner).workViewBarDeleted());
    };
    auto failed = [self] {
        if (self && self->_owner) showToast(self->_owner, AppLocalizations::of(self->_owner).workOutboxReasonRefused());
    };
    runDelete(_alive, _container.read(workRemoteProvider), _container.read(sync::currentOrgSyncProvider), id, deleted,
              failed);
}

}  // namespace vantery::projects
