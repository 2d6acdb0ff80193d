/*
 * Shows and edits an organisation's settings on two pages that listen to currentOrgProvider and
 * renew their rows when another organisation becomes current. The overview page stacks the
 * sections from orgOverviewSections() and hands a newer membership of the same organisation and
 * role to its identity section instead of rebuilding; the offline page holds an intro and the
 * policy tile. Edits run as coroutines that can outlive their widget: they copy what they need,
 * wait for a dialog, a picker or an action, and test a QPointer before touching the widget again.
 * Outcomes are told in toasts.
 */
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/features/gifs/presentation/org_gifs_section.h"
#include "vantery/features/orgs_admin/presentation/org_overview_page.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/call_notes/presentation/org_notes_switch.h"
#include "vantery/features/link_previews/presentation/link_preview_settings_views.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"
#include "vantery/features/orgs_admin/presentation/members_view.h"
#include "vantery/features/orgs_admin/presentation/theme_color.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/profile_settings/presentation/settings_pieces.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Adapts a plain task to the yes/no form run() expects: a rename or picture removal that ends
// without throwing counts as done, so run() shows the success toast. A throw passes on to the
// catch in run(). The task is taken by value, so this coroutine's frame owns it until it ends.
QCoro::Task<bool> done(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

// The picture for an upload, or the unreadable-picture error.
QCoro::Task<files::PreparedAvatar> preparedOrFail(PickedFile file) {
    auto preparing = files::prepareAvatar(file.bytes, file.contentType);
    std::optional<files::PreparedAvatar> prepared = co_await std::move(preparing);
    // No result means the picked bytes gave no usable picture. Throwing here leaves
    // changePicture() before setOrgAvatar() is reached and ends in the catch of run(), which shows
    // the error.
    if (!prepared) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.adminOrgPictureUnreadable(); }, false, std::nullopt);
    }
    files::PreparedAvatar picture = *prepared;
    co_return picture;
}

}  // namespace

// ---- Identity -------------------------------------------------------------------------

OrgIdentitySection::OrgIdentitySection(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    installLocaleScope(this, container);
    setObjectName(_membership.orgId);
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *pictureRow = new QWidget(this);
    auto *row = new QHBoxLayout(pictureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    _avatar = makeOrgAvatar(_membership.orgId, _membership.name, _membership.avatarKey, 32,
                            adminAvatarServices(container), pictureRow);
    row->addWidget(_avatar);
    // The pointers _change, _remove, _name and _save are set on this branch alone and stay null
    // for other roles. A section must therefore not be moved from a viewing role to an editing one
    // through setMembership(), as refresh() would use buttons that were never made. The page keeps
    // to this by building a new section when the role changes.
    if (editable()) {
        _change = outlinedButton(t.adminOrgPictureChange(), QStringLiteral("org-picture-change"), pictureRow);
        _remove = textButton(t.adminOrgPictureRemove(), pictureRow, QStringLiteral("org-picture-remove"));
        row->addWidget(_change);
        row->addWidget(_remove);
        row->addStretch();
        column->addWidget(new SettingsAnchor(QStringLiteral("picture"), pictureRow, this));

        const NameBox named = nameBox(t.adminOrgNameLabel(), QStringLiteral("org-settings-name"), t.adminOrgNameSave(),
                                      QStringLiteral("org-settings-name-save"), _membership.name, this);
        _name = named.field;
        _save = named.save;
        QWidget *nameBox = named.box;
        column->addWidget(new SettingsAnchor(QStringLiteral("name"), nameBox, this));

        // textEdited comes from typing and not from setText(), so a name put in by setMembership()
        // does not pass here and that method calls refresh() itself. The first keystroke also
        // clears an earlier error.
        connect(_name->edit(), &QLineEdit::textEdited, this, [this] {
            _name->setErrorText({});
            refresh();
        });
        // Enter follows the state of the Save button, so it does nothing while an action runs or
        // the name is unchanged.
        connect(_name->edit(), &QLineEdit::returnPressed, this, [this] {
            if (_save->isEnabled()) {
                save();
            }
        });
        connect(_save, &QPushButton::clicked, this, &OrgIdentitySection::save);
        ProviderContainer *c = &_container;
        connect(_change, &QPushButton::clicked, this, [this, c] {
            const QString orgId = _membership.orgId;
            QPointer<QWidget> context(this);
            // The action captures the container, a guarded context and the id, but not `this`,
            // because the section can be destroyed while the file picker is open. run() holds the
            // action in its own frame until the work ends.
            run(
                QPointer<OrgIdentitySection>(this), [c, context, orgId] { return changePicture(c, context, orgId); },
                AppLocalizations::of(this).adminOrgPictureUpdated());
        });
        connect(_remove, &QPushButton::clicked, this, [this, c] {
            const QString orgId = _membership.orgId;
            // Read at the click and captured as a shared_ptr, so the actions object stays alive
            // for the whole removal even if the section goes.
            std::shared_ptr<OrgAdminActions> actions = c->read(orgAdminActionsProvider);
            run(
                QPointer<OrgIdentitySection>(this), [actions, orgId] { return done(actions->removeOrgAvatar(orgId)); },
                AppLocalizations::of(this).adminOrgPictureRemoved());
        });
    } else {
        auto *texts = new QVBoxLayout;
        QLabel *name = titleText(shownLine(_membership.name, kLongestShownColumns), pictureRow, 16);
        name->setObjectName(QStringLiteral("org-settings-name-text"));
        texts->addWidget(name);
        QLabel *note = bodyText(t.settingsOrgOverviewAdminsEdit(), pictureRow, false, true);
        note->setObjectName(QStringLiteral("org-settings-admins-edit"));
        texts->addWidget(note);
        row->addLayout(texts, 1);
        column->addWidget(new SettingsAnchor(QStringLiteral("name"), pictureRow, this));
    }
    refresh();
    // Comes after the fields are built, and the key ends in the organisation's id, so sections of
    // two organisations do not share one key.
    keepTypedFields(this, container, QStringLiteral("org-identity.") + _membership.orgId);
}

bool OrgIdentitySection::editable() const {
    return _membership.role == OrgRole::owner || _membership.role == OrgRole::admin;
}

void OrgIdentitySection::setMembership(OrgMembership membership) {
    const bool renamed = membership.name != _membership.name;
    _membership = std::move(membership);
    // _name is null for roles that cannot edit. When the name is unchanged, for example after a
    // new picture, the field is left alone and half-typed text survives.
    if (renamed && _name) {
        _name->edit()->setText(_membership.name);
    }
    // Set on each update, whatever changed, so that a removed picture (no avatarKey) reaches the
    // avatar as well as a new one.
    _avatar->setRef(AvatarRef{QStringLiteral("org"), _membership.orgId, QString(), _membership.avatarKey});
    refresh();
}

void OrgIdentitySection::refresh() {
    // Must come first: without an editing role the buttons below are null.
    if (!editable()) {
        return;
    }
    _change->setEnabled(!_busy);
    _remove->setEnabled(!_busy);
    _remove->setVisible(_membership.avatarKey.has_value());
    // Compares the trimmed text with the stored name. With the name "Team", typing " Team " leaves
    // Save disabled, while an emptied field enables it and save() then answers with the empty-name
    // error.
    _save->setEnabled(!_busy && _name->edit()->text().trimmed() != _membership.name);
}

void OrgIdentitySection::save() {
    // Checked again here because save() is public and can be called without going through the
    // button. _busy keeps a second action from starting while one is under way.
    if (!editable() || _busy) {
        return;
    }
    const QString text = _name->edit()->text();
    if (text.trimmed().isEmpty()) {
        _name->setErrorText(AppLocalizations::of(this).adminOrgNameEmpty());
        return;
    }
    std::shared_ptr<OrgAdminActions> actions = _container.read(orgAdminActionsProvider);
    const QString orgId = _membership.orgId;
    // Text, id and actions are captured by value, so later typing does not change the name being
    // sent and the section need not outlive the call.
    run(
        QPointer<OrgIdentitySection>(this), [actions, orgId, text] { return done(actions->rename(orgId, text)); },
        AppLocalizations::of(this).adminOrgRenamed());
}

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<bool> OrgIdentitySection::changePicture(ProviderContainer *container, QPointer<QWidget> context,
                                                    QString orgId) {
    // The container can be torn down during each wait below. The raw pointer cannot show that, so
    // this guard is tested after every wait that comes before another read.
    QPointer<ProviderContainer> held(container);
    std::shared_ptr<FilePickerService> picker = container->read(filePickerServiceProvider);
    const std::optional<PickedFile> file = co_await picker->pickAvatarImage(context);
    // Backing out of the picker, or a container that is gone, answers false: run() then shows
    // neither a success nor an error toast.
    if (!file || !held) {
        co_return false;
    }
    auto preparing = preparedOrFail(*file);
    const files::PreparedAvatar prepared = co_await std::move(preparing);
    if (!held) co_return false;
    // Read only now, after both waits, when `held` has just shown the container to be alive. From
    // here the shared_ptr carries the upload.
    std::shared_ptr<OrgAdminActions> actions = container->read(orgAdminActionsProvider);
    co_await actions->setOrgAvatar(orgId, prepared.bytes, prepared.contentType);
    co_return true;
}

QCoro::Task<void> OrgIdentitySection::run(QPointer<OrgIdentitySection> self, std::function<QCoro::Task<bool>()> action,
                                          QString success) {
    // `self` must be alive on entry; the callers pass the section that handles the click. Setting
    // _busy and refreshing before the first wait disables the buttons, so actions of one section
    // do not overlap.
    self->_busy = true;
    self->refresh();
    // Fetched while the section exists, so the success toast after the wait does not depend on
    // `self`. An error toast does need the section and is dropped when it has gone.
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    try {
        auto running = action();
        const bool done = co_await std::move(running);
        if (done && toaster) {
            toaster->show(success);
        }
    } catch (...) {
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
    // Reached after success, backing out and a caught error alike, so the buttons come back in
    // each case. A membership that arrived meanwhile is already in _membership, and refresh()
    // works from it.
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

// ---- Offline policy -------------------------------------------------------------------

OfflinePolicyTile::OfflinePolicyTile(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    installLocaleScope(this, container);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _row =
        new SettingsRow(QStringLiteral("offline-policy"), AppLocalizations::of(this).adminOfflinePolicyTitle(), this);
    layout->addWidget(_row);
    _watch = _container.listen<std::shared_ptr<OfflinePolicyController>>(
        orgOfflinePolicyProvider(_membership.orgId),
        [this](const std::shared_ptr<OfflinePolicyController> &c) {
            // Another controller can arrive, so the link to the earlier one is cut first;
            // otherwise both would call refresh(). On the first pass _changed is an empty
            // connection, and disconnecting that does nothing.
            disconnect(_changed);
            _changed = connect(c.get(), &ControllerBase::changed, this, &OfflinePolicyTile::refresh);
            refresh();
        },
        true);
}

QString OfflinePolicyTile::label(const AppLocalizations &t, std::optional<int> days) {
    // No value and zero are opposites here: no value means copies may stay without limit, 0 means
    // no copies at all, and 30 is worded as a number of days. The absent case has to be tested
    // before *days is read.
    if (!days) {
        return t.adminOfflinePolicyNoLimit();
    }
    return *days == 0 ? t.adminOfflinePolicyNone() : t.adminOfflinePolicyDays(*days);
}

QList<std::optional<int>> OfflinePolicyTile::choicesFor(std::optional<int> current) {
    // Runs from the loosest limit to the strictest. A current value outside the list is added at
    // the end, so the dialog always has a radio button to check: for 14 the list is no limit, 90,
    // 30, 7, 1, 0, 14.
    QList<std::optional<int>> choices{std::nullopt, 90, 30, 7, 1, 0};
    if (!choices.contains(current)) {
        choices.append(current);
    }
    return choices;
}

void OfflinePolicyTile::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const AsyncValue<std::optional<int>> state = _container.read(orgOfflinePolicyProvider(_membership.orgId))->state();
    QPointer<OfflinePolicyTile> self(this);
    ProviderContainer *c = &_container;
    const QString orgId = _membership.orgId;
    // Two optionals are nested: the outer one says whether a value is loaded, the inner one
    // whether there is a limit. A loaded "no limit" therefore passes this test. Being first, this
    // branch also wins over an error held next to a value.
    if (state.value) {
        _row->setEnabled(true);
        _row->setSubtitle(label(t, *state.value));
        const std::optional<int> current = *state.value;
        // The value shown is captured, so choose() compares the answer with what the user saw when
        // opening the dialog.
        _row->setAction([self, current] { choose(self, current); });
    } else if (state.hasError()) {
        _row->setEnabled(true);
        const AppLocalizations table = AppLocalizations::of(this);
        _row->setSubtitle(L10nContext(table, c).errorText(state.error));
        // After a failed load the same row serves as a retry: pressing it invalidates the provider
        // instead of opening the dialog.
        _row->setAction([c, orgId] { c->invalidate(orgOfflinePolicyProvider(orgId)); });
    } else {
        // Still loading: the row is disabled and its action cleared, so the dialog cannot open
        // without a known current value.
        _row->setSubtitle(QString());
        _row->setEnabled(false);
        _row->setAction({});
    }
}

namespace {

QCoro::Task<std::optional<std::optional<int>>> askOfflinePolicy(QWidget *context, std::optional<int> current) {
    const AppLocalizations t = AppLocalizations::of(context);
    // Guarded because the dialog is a child of the window and is deleted with it, possibly while
    // this coroutine waits.
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("offline-policy-dialog"));
    dialog->setWindowTitle(t.adminOfflinePolicyTitle());
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleText(t.adminOfflinePolicyTitle(), dialog, 20));
    QLabel *note = bodyText(t.adminOfflinePolicyNote(), dialog, false, true);
    note->setWordWrap(true);
    column->addWidget(note);
    // Shared by the radio handlers and this coroutine, so the answer can still be read if the
    // dialog is destroyed. The outer optional stays empty when the user cancels; a filled outer
    // one with an empty inner one means "no limit".
    auto chosen = std::make_shared<std::optional<std::optional<int>>>();
    for (const std::optional<int> &choice : OfflinePolicyTile::choicesFor(current)) {
        auto *radio = new QRadioButton(OfflinePolicyTile::label(t, choice), dialog);
        radio->setObjectName(QStringLiteral("offline-policy-") +
                             (choice ? QString::number(*choice) : QStringLiteral("none")));
        radio->setChecked(choice == current);
        // clicked also fires for the radio that is already checked, so picking the current value
        // closes the dialog too, and choose() drops it as no change. The setChecked() above does
        // not emit clicked. One click both picks and accepts, hence no confirm button.
        QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, chosen, choice] {
            *chosen = choice;
            dialog->accept();
        });
        column->addWidget(radio);
        // An empty optional does not equal 0, so the note goes under the "no copies" choice and
        // not under "no limit". Object names differ in the same way: "offline-policy-none" is the
        // radio without a limit, while "offline-policy-none-note" belongs to 0.
        if (choice == 0) {
            // Members' unsent changes then live only in the running app.
            QLabel *unsent = bodyText(t.localDataMemoryUnsentNote(), dialog, false, true);
            unsent->setObjectName(QStringLiteral("offline-policy-none-note"));
            unsent->setWordWrap(true);
            unsent->setContentsMargins(24, 0, 0, 0);
            column->addWidget(unsent);
        }
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(t.commonCancel(), dialog, QStringLiteral("offline-policy-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    dialog->setFixedWidth(420);
    // open() returns at once; the wait below is what holds this coroutine until the dialog closes.
    dialog->open();
    co_await dialogClosed(dialog.data());
    if (dialog) {
        dialog->deleteLater();
    }
    auto result = *chosen;
    co_return result;
}

}  // namespace

QCoro::Task<void> OfflinePolicyTile::choose(QPointer<OfflinePolicyTile> self, std::optional<int> current) {
    auto asking = askOfflinePolicy(self, current);
    const std::optional<std::optional<int>> choice = co_await std::move(asking);
    // The comparison is between the inner optionals, so going from no limit to 0 counts as a
    // change, while picking 7 when 7 is current sends nothing.
    if (!choice || !self || *choice == current) {
        co_return;
    }
    // The limit is applied even when the tile went meanwhile; the container may go too (a quit).
    QPointer<ProviderContainer> c(&self->_container);
    // Id, toaster and message are taken before the next wait, since the tile may be gone
    // afterwards.
    const QString orgId = self->_membership.orgId;
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    const QString saved = AppLocalizations::of(self).adminOfflinePolicySaved();
    try {
        std::shared_ptr<OrgAdminRepository> repo = c->read(orgAdminRepositoryProvider);
        co_await repo->setOfflineMaxDays(orgId, *choice);
        if (!c) co_return;
        // Follows the successful save, so that what is loaded next is the new limit. If
        // setOfflineMaxDays() throws, neither the provider nor the database on this device is
        // touched.
        c->invalidate(orgOfflinePolicyProvider(orgId));
        // This device follows the new limit now ("None: no copy on devices" drops the copy on
        // disk), not after its next pull.
        if (std::shared_ptr<local_db::UserDatabase> userDb = c->read(local_db::userDbProvider)) {
            // Widens the number for the database call and keeps "no limit" empty: 7 stays 7, 0
            // stays 0, and no value stays no value. Without a user database this step is skipped
            // and the toast still follows.
            const std::optional<qint64> days = *choice ? std::optional<qint64>(**choice) : std::nullopt;
            auto applying = local_db::applyOfflineMaxDays(*userDb, orgId, days);
            co_await std::move(applying);
        }
        if (toaster) {
            toaster->show(saved);
        }
    } catch (...) {
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
}

// ---- The page -------------------------------------------------------------------------

namespace {

// For display only: no action is set, so the viewer's role cannot be changed from here.
SettingsRow *roleTile(const AppLocalizations &t, const OrgMembership &membership, QWidget *parent) {
    auto *row = new SettingsRow(QStringLiteral("org-role"), t.adminOrgYourRole(), parent);
    row->setSubtitle(orgRoleLabel(t, membership.role));
    return row;
}

// await-safe: `container` is read after the wait only once `context`, a widget within it, says it lives
QCoro::Task<void> leave(QPointer<QWidget> context, ProviderContainer *container, OrgMembership membership,
                        std::function<void(QString)> go) {
    const AppLocalizations t = AppLocalizations::of(context);
    ConfirmRequest request;
    request.key = QStringLiteral("leave-dialog");
    request.title = t.adminOrgLeaveTitle(isolatedName(membership.name));
    request.body = membership.role == OrgRole::owner ? t.adminOrgLeaveBodyOwner() : t.adminOrgLeaveBody();
    request.confirm = t.adminOrgLeaveConfirm();
    request.confirmKey = QStringLiteral("confirm-leave");
    request.destructive = true;
    // What a full disk keeps in memory of this organisation can never be sent once the user has
    // left: counted in the disk's words, with their text to copy first.
    if (const std::optional<QString> user = container->read(local_db::localDataUserIdProvider)) {
        // Holds only the ids of unstored writes that belong to this user and this organisation.
        // With three of them the count 3 is added to the question, and the dialog offers their
        // texts, looked up by these ids when asked for.
        const QStringList kept = local_db::appUnstoredWrites().idsOf(*user, membership.orgId);
        if (!kept.isEmpty()) {
            request.body += QStringLiteral(" ") + t.adminOrgLeaveUnstoredBody(int(kept.size()));
            offerUnstoredText(request, t, QStringLiteral("leave-dialog-copy"),
                              [kept] { return local_db::appUnstoredWrites().textsOf(kept); });
        }
    }
    auto asking = askConfirm(context, request);
    const bool yes = co_await std::move(asking);
    // The row stands in for the container's lifetime: once it has gone, the container pointer must
    // not be read, so even a "yes" ends here.
    if (!yes || !context) {
        co_return;
    }
    try {
        std::shared_ptr<OrgAdminActions> actions = container->read(orgAdminActionsProvider);
        co_await actions->leave(membership.orgId);
        // Runs after leave() has succeeded, so a failure keeps the user on the page with an error
        // toast. `go` was copied into this coroutine and may be empty.
        if (go) {
            go(QStringLiteral("/conversations"));
        }
    } catch (...) {
        if (context) {
            showErrorToast(context, std::current_exception());
        }
    }
}

}  // namespace

QList<QWidget *> orgOverviewSections(ProviderContainer &container, const OrgMembership &membership, bool gifsAvailable,
                                     std::function<void(QString)> go, QWidget *parent) {
    const AppLocalizations t = AppLocalizations::of(parent);
    QList<QWidget *> entries;
    auto *identity = new OrgIdentitySection(container, membership, parent);
    // Must stay the first entry: OrgOverviewSettingsPage::rebuild() casts entries.first() to find
    // the identity section.
    entries << identity;
    entries << new SettingsAnchor(QStringLiteral("theme-color"), new OrgThemeColorTile(container, membership), parent);
    entries << new SettingsAnchor(QStringLiteral("role"), roleTile(t, membership, nullptr), parent);
    entries << new SettingsAnchor(QStringLiteral("link-previews"), new OrgLinkPreviewsSection(container, membership, parent), parent);
    if (gifsAvailable) {
        entries << new SettingsAnchor(QStringLiteral("gifs"), new gifs::OrgGifsSection(container, membership), parent);
    }
    if (membership.role == OrgRole::owner || membership.role == OrgRole::admin) {
        entries << new SettingsAnchor(QStringLiteral("meeting-notes"), new calls::OrgNotesSwitch(container, membership, parent), parent);
    }
    auto *leaveRow = new SettingsRow(QStringLiteral("leave-org"), t.adminOrgLeave(), nullptr);
    leaveRow->setDanger(true);
    ProviderContainer *c = &container;
    // The row itself is the guard passed to leave(), so removing the row during the question
    // cancels the leaving.
    QPointer<QWidget> context(leaveRow);
    leaveRow->setAction([context, c, membership, go] { leave(context, c, membership, go); });
    entries << new SettingsAnchor(QStringLiteral("leave"), leaveRow, parent);
    return entries;
}

OrgOverviewSettingsPage::OrgOverviewSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-org-overview"),
          [](const AppLocalizations &t) { return t.settingsOrgOverviewTitle(); }, parent) {
    _org = container().listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }, true);
}

void OrgOverviewSettingsPage::rebuild() {
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    // Same organisation and same role: the rows stay, and with them the focus and any text being
    // typed. A changed role needs a rebuild, since it decides which controls and sections exist.
    if (org && _identity && org->orgId == _shownOrgId && org->role == _shownRole) {
        _identity->setMembership(*org);
        return;
    }
    for (QWidget *row : _rows) {
        discardLater(row);
    }
    _rows.clear();
    // Cleared by hand, as the QPointer would become null only when the discarded section is really
    // destroyed.
    _identity = nullptr;
    _shownOrgId = org ? org->orgId : QString();
    _shownRole = org ? org->role : OrgRole::guest;
    if (!org) {
        return;
    }
    const QList<QWidget *> entries = orgOverviewSections(container(), *org, !container().read(gifs::klipyApiKeyProvider).isEmpty(), _env->go, list());
    // Dividers go between entries, not before the first: five entries give four lines, so nine
    // rows. The lines are recorded in _rows too, or they would stay behind at the next rebuild.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            QFrame *line = settingsDivider(list());
            list()->addRow(line);
            _rows << line;
        }
        list()->addRow(entries[i]);
        _rows << entries[i];
    }
    _identity = qobject_cast<OrgIdentitySection *>(entries.first());
}

OfflineSettingsPage::OfflineSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-org-offline"),
          [](const AppLocalizations &t) { return t.settingsOfflineTitle(); }, parent) {
    _org = container().listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }, true);
}

void OfflineSettingsPage::rebuild() {
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    // A membership update for the organisation already shown keeps the rows. The limit itself
    // reaches the tile through the tile's own subscription. Without an organisation the rows are
    // cleared and the page stays empty.
    if (org && org->orgId == _shownOrgId && !_rows.isEmpty()) return;
    for (QWidget *row : _rows) discardLater(row);
    _rows.clear();
    _shownOrgId = org ? org->orgId : QString();
    if (!org) return;
    auto *intro = bodyText(l10n().settingsOrgOfflineIntro(isolatedName(org->name)), list(), false, true);
    intro->setObjectName(QStringLiteral("offline-intro"));
    intro->setContentsMargins(16, 0, 16, 8);
    list()->addRow(intro);
    // A fresh tile per organisation.
    auto *tile = new SettingsAnchor(QStringLiteral("offline-policy"), new OfflinePolicyTile(container(), *org));
    list()->addRow(tile);
    _rows << intro << tile;
}

}  // namespace vantery

