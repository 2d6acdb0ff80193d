/*
 * Builds the home panel of one agent: name, badge and picture, and, for the signed-in user's own
 * personal agent, the rename and picture actions, two switches and the session list.
 * AgentHomeSection rebuilds its content only when a string made of its inputs changes, while the
 * sessions repaint separately from their controller. Changes run as detached coroutines that take
 * copies of what they need and check a QPointer after a wait before they touch a widget. The
 * switches paint the value they were given or loaded, not the click, so a change shows only once
 * the new value arrives.
 */
#include "vantery/features/agents/presentation/agent_home_section.h"

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/presentation/step_up.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// Any state other than `offline` counts as online, so a connection that is still being set up does
// not block the actions.
bool homeOnline(ProviderContainer &c) { return c.read(connectivityProvider) != ConnectivityState::offline; }

// Empties a layout but keeps the layout itself, going into nested layouts first. A nested layout
// is its own item, so `delete item` frees it once its children are out.
void wipeLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once: a look-up by name must not find the old row.
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop because a row can be wiped from the click of its
            // own checkbox: the approvals and reporter switches call `refresh()` inside that slot.
            w->deleteLater();
        }
        if (item->layout()) wipeLayout(item->layout());
        delete item;
    }
}

QLabel *homeHeading(const QString &text, QWidget *parent) {
    auto *label = titleText(text, parent, 15);
    setColorRole(label, RolePart::text, ColorRole::primary);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

// The codes that blame the typed name itself. The rename dialog shows these under the field, and
// every other failure in its banner.
bool isNameCode(AgentsErrorCode code) {
    using C = AgentsErrorCode;
    return code == C::invalidName || code == C::nameReserved || code == C::nameLikeMember || code == C::nameTaken;
}

// Picture step: the action, its toast, then a pull so the app row comes back with its picture.
QCoro::Task<void> pictureStep(QPointer<QWidget> self, ProviderContainer *c, bool *busy, std::function<void()> repaint,
                              std::function<QCoro::Task<void>()> action, QString success) {
    // Looked up before the first wait, while `self` can still be used. The toasts below therefore
    // need no check of `self`, and the outcome is still reported when the section has been closed
    // meanwhile.
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    *busy = true;
    // With the busy flag set, this rebuild disables the picture and rename buttons until the
    // matching `repaint()` at the end.
    repaint();
    try {
        auto acting = action();
        co_await std::move(acting);
        if (toaster) toaster->show(success);
        auto pulling = actions::pullForAgents(c, QStringLiteral("agent_picture"));
        co_await std::move(pulling);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-picture-error"));
    }
    if (!self) co_return;
    *busy = false;
    repaint();
}

// await-safe: `busy` is the section's, written only once `self` says it lives; `c` is the app's one container
QCoro::Task<void> changePicture(QPointer<QWidget> self, ProviderContainer *c, QString appId, bool *busy,
                                std::function<void()> repaint) {
    // The order is pick, step up, upload: a user who cancels the picker is never asked to step up.
    // A cancel at either point ends the flow without a toast and before the busy flag is set.
    const AppLocalizations l = AppLocalizations::of(self);
    auto picking = apps::pickAppPicture(self, *c);
    const std::optional<apps::AppPicture> picture = co_await std::move(picking);
    if (!picture || !self) co_return;
    auto raising = apps::ensureAppsAal2(self, *c);
    const bool raised = co_await std::move(raising);
    if (!raised || !self) co_return;
    // Holds its own copies of the id and the picture, so nothing in it depends on the section.
    // Reading through `picture` is valid because the empty case has returned above.
    std::function<QCoro::Task<void>()> upload = [c, appId, picture]() {
        return apps::setAppPicture(*c, appId, picture->bytes, picture->contentType);
    };
    auto step = pictureStep(self, c, busy, repaint, upload, l.appsPictureUpdated());
    co_await std::move(step);
}

// await-safe: `busy` is the section's, written only once `self` says it lives; `c` is the app's one container
QCoro::Task<void> removePicture(QPointer<QWidget> self, ProviderContainer *c, QString appId, bool *busy,
                                std::function<void()> repaint) {
    // The same path as `changePicture` without the picker. The texts are fetched first because
    // `self` may be gone after the wait.
    const AppLocalizations l = AppLocalizations::of(self);
    auto raising = apps::ensureAppsAal2(self, *c);
    const bool raised = co_await std::move(raising);
    if (!raised || !self) co_return;
    std::function<QCoro::Task<void>()> remove = [c, appId]() { return apps::removeAppPicture(*c, appId); };
    auto step = pictureStep(self, c, busy, repaint, remove, l.appsPictureRemoved());
    co_await std::move(step);
}

// A switch row: the box with its title and text; the hint shows under it while offline.
QCheckBox *switchRow(QVBoxLayout *column, QWidget *parent, const QString &key, const QString &title, const QString &body,
                     NeedsConnection **wrapOut) {
    auto *row = new QWidget(parent);
    auto *inner = new QVBoxLayout(row);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(2);
    auto *box = new QCheckBox(title, row);
    box->setObjectName(key);
    inner->addWidget(box);
    auto *text = bodyText(body, row, false, true);
    setColorRole(text, RolePart::text, ColorRole::onSurfaceVariant);
    // The left margin moves the explanation in, so that it sits under the title of the checkbox
    // and not under its box.
    text->setContentsMargins(24, 0, 0, 0);
    inner->addWidget(text);
    // The caller has to pass the connectivity on to this wrapper and to enable the box itself;
    // neither is done here. That is why the wrapper is handed back through `wrapOut`, which may be
    // null.
    auto *wrap = new NeedsConnection(row, NeedsConnectionHint::caption, parent);
    column->addWidget(wrap);
    if (wrapOut) *wrapOut = wrap;
    return box;
}

}  // namespace

// --- the section ------------------------------------------------------------------------------

AgentHomeSection::AgentHomeSection(ProviderContainer &container, QString appId, QWidget *parent)
    : QWidget(parent), _container(container), _appId(std::move(appId)) {
    setObjectName(QStringLiteral("agent-home"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    // The stretch stays the last item for the life of the section. `rebuild()` inserts its content
    // at index 0, above it, so short content stays at the top.
    column->addStretch(1);
    QPointer<AgentHomeSection> self(this);
    // Queued, so that the rebuild runs from the event loop and not inside the provider's
    // notification. `self` is checked twice because the section can be destroyed between the
    // notification and the queued call.
    auto again = [self](const auto &) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
    };
    _subs.push_back(container.listen<AppDirectory>(appsProvider, again));
    _subs.push_back(container.listen<std::optional<QString>>(currentUserIdProvider, again));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    rebuild();
}

// Paints from a fresh read of the providers. With an unknown app it still shows a placeholder name
// and the badge, and stops before the actions.
void AgentHomeSection::rebuild() {
    const AppDirectory directory = _container.read(appsProvider);
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const auto found = directory.apps.constFind(_appId);
    const std::optional<OrgApp> app = found == directory.apps.constEnd() ? std::nullopt : std::optional<OrgApp>(*found);
    // Needs a known app and a signed-in user as well as the ownership test. Everything below the
    // profile depends on it.
    const bool mine = app && me && app->isPersonalAgentOf(me);
    const bool online = homeOnline(_container);
    const QString shape = QStringLiteral("%1|%2|%3|%4|%5|%6")
                              .arg(app ? app->name : QString(), app ? app->description.value_or(QString()) : QString(),
                                   app ? app->avatarKey.value_or(QString()) : QString())
                              .arg(mine)
                              .arg(online)
                              .arg(_busy);
    // An own agent "Nova" without description or picture, online and idle, gives `Nova|||1|1|0`; a
    // running picture change makes it `Nova|||1|1|1`. An equal string leaves the widgets alone, so
    // unrelated directory changes do not collapse an opened list of ended sessions. A new input
    // that affects the painting has to be added to this string, or its changes will not show.
    if (shape == _shape) return;
    _shape = shape;
    // The old content is hidden at once, since it would otherwise stay visible beside the new one
    // until the event loop deletes it. It cannot be deleted directly: this may run inside the
    // click of one of its own buttons.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, _content);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const AppLocalizations l = AppLocalizations::of(this);
    column->addWidget(homeHeading(l.agentsHomeAgentTitle(), _content));
    const QString name = app ? app->name : l.agentsDmUnknownAgent();
    auto *profile = new QHBoxLayout;
    profile->setSpacing(10);
    std::optional<AvatarRef> ref;
    // Without a picture key `ref` stays empty, and the avatar has only the name and the id to go
    // by.
    if (app && app->avatarKey) ref = AvatarRef{QStringLiteral("app"), _appId, QString(), app->avatarKey};
    auto *avatar = new RemoteAvatar(name, ref, _appId, 14, true, avatarServicesOf(_container), _content);
    avatar->setObjectName(QStringLiteral("app-avatar-") + _appId);
    profile->addWidget(avatar, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    auto *title = titleText(appLabel(name), _content, 16);
    title->setObjectName(QStringLiteral("agent-home-name"));
    title->setWordWrap(true);
    nameRow->addWidget(title);
    auto *badge = new QLabel(l.agentsBadge(), _content);
    badge->setObjectName(QStringLiteral("agent-badge"));
    badge->setAccessibleName(l.agentsBadgeSemantics());
    setKitLook(badge, "badge");
    nameRow->addWidget(badge, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    if (app && app->description && !app->description->isEmpty())
        names->addWidget(bodyText(isolateAppText(*app->description), _content));
    profile->addLayout(names, 1);
    column->addLayout(profile);
    // Past this point `app` is known to be set, because `mine` requires it. The code below
    // dereferences it without a further check.
    if (!mine) return;

    auto *actionsBox = new QWidget(_content);
    auto *actionRow = new QHBoxLayout(actionsBox);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    auto *rename = new QPushButton(l.agentsRename(), actionsBox);
    rename->setObjectName(QStringLiteral("agent-rename"));
    rename->setProperty("variant", QStringLiteral("outlined"));
    auto *picture = new QPushButton(l.appsPictureChange(), actionsBox);
    picture->setObjectName(QStringLiteral("agent-picture-change"));
    picture->setProperty("variant", QStringLiteral("outlined"));
    actionRow->addWidget(rename);
    actionRow->addWidget(picture);
    QPushButton *removeButton = nullptr;
    if (app->avatarKey) {
        removeButton = textButton(l.appsPictureRemove(), actionsBox, QStringLiteral("agent-picture-remove"));
        actionRow->addWidget(removeButton);
    }
    actionRow->addStretch(1);
    // `removeButton` is null when the agent has no picture, hence the check inside the loop.
    for (QPushButton *b : {rename, picture, removeButton})
        if (b) b->setEnabled(online && !_busy);
    auto *wrap = new NeedsConnection(actionsBox, NeedsConnectionHint::tooltip, _content);
    wrap->setConnectivity(_container.read(connectivityProvider));
    column->addWidget(wrap);
    QPointer<AgentHomeSection> self(this);
    ProviderContainer *c = &_container;
    const QString appId = _appId;
    // Clearing the stored string makes the next rebuild unconditional: a computed one has at least
    // its five bars, so it never equals an empty one.
    std::function<void()> repaint = [self] {
        if (self) {
            self->_shape.clear();
            self->rebuild();
        }
    };
    connect(rename, &QPushButton::clicked, this, [self, c, appId, name] {
        if (self) showRenameAgentDialog(self, c, appId, name);
    });
    connect(picture, &QPushButton::clicked, this, [self, c, appId, repaint] {
        if (!self) return;
        // A QCoro task starts at once and goes on after its Task object is destroyed, so dropping
        // `t` does not cancel it. The coroutine has copies of the id and of `repaint`, which lets
        // it outlive the button that started it and that the first repaint replaces.
        auto t = changePicture(QPointer<QWidget>(self.data()), c, appId, &self->_busy, repaint);
        Q_UNUSED(t);
    });
    if (removeButton)
        connect(removeButton, &QPushButton::clicked, this, [self, c, appId, repaint] {
            if (!self) return;
            auto t = removePicture(QPointer<QWidget>(self.data()), c, appId, &self->_busy, repaint);
            Q_UNUSED(t);
        });

    column->addWidget(new AgentApprovalsSwitch(_container, _appId, name, _content));
    column->addWidget(new AgentReporterSwitch(_container, _appId, _content));
    column->addWidget(homeHeading(l.agentsHomeSessionsTitle(), _content));
    // The sessions: tiles once loaded (a reload keeps them), a retry after a first failure.
    auto *sessions = new QWidget(_content);
    auto *sessionColumn = new QVBoxLayout(sessions);
    sessionColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sessions);
    // The callback is empty on purpose: painting is driven by the controller's `changed` signal,
    // connected below.
    _subs.push_back(_container.listen<std::shared_ptr<AgentSessionsController>>(agentSessionsProvider(_appId), [](const auto &) {}));
    const std::shared_ptr<AgentSessionsController> controller = _container.read(agentSessionsProvider(_appId));
    // Captures the controller as a shared pointer, so it lives at least as long as the connection.
    // The connection ends with `sessions`, its context object, so the raw pointers to the widget
    // and its column are not used after a rebuild has deleted them.
    auto paint = [c, sessions, sessionColumn, appId, controller] {
        wipeLayout(sessionColumn);
        const AgentSessionsState &state = controller->state();
        const AppLocalizations t = AppLocalizations::of(sessions);
        // Loaded sessions are tested before the error, so a reload that fails leaves the list on
        // screen in place of the error row.
        if (state.sessions) {
            sessionColumn->addWidget(new AgentSessionsList(*c, appId, *state.sessions, sessions));
        } else if (state.error) {
            auto *row = new QHBoxLayout;
            row->addWidget(bodyText(AppException::from(state.error)->messageIn(t), sessions, false, true), 1);
            auto *retry = textButton(t.commonTryAgain(), sessions, QStringLiteral("agent-sessions-retry-") + appId);
            QObject::connect(retry, &QPushButton::clicked, sessions, [controller] { controller->reload(); });
            row->addWidget(retry);
            sessionColumn->addLayout(row);
        } else {
            // Neither sessions nor an error means that the first load is still running.
            sessionColumn->addWidget(new ProgressRing(20, 2, sessions), 0, Qt::AlignLeft);
        }
        traceAgentKeys(sessions->window(), QStringLiteral("home"));
    };
    // The signal reports later changes only, so the current state is painted once by hand right
    // after connecting.
    connect(controller.get(), &ControllerBase::changed, sessions, paint);
    paint();
}

AgentSessionsList::AgentSessionsList(ProviderContainer &container, QString appId, QList<AgentSession> sessions,
                                     QWidget *parent)
    : QWidget(parent) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QList<AgentSession> live, ended;
    // Revoked and expired sessions go to `ended`, every other status to `live`, each in the order
    // given. Five sessions of which one is revoked and one expired give three tiles and a toggle
    // that counts 2.
    for (const AgentSession &s : sessions)
        (s.status == AgentSessionStatus::revoked || s.status == AgentSessionStatus::expired ? ended : live) << s;
    // Read once for all tiles. The list does not listen for later changes of these keys; a new
    // list picks them up.
    const QHash<QString, QString> keys = container.read(agentProjectKeysProvider)->state();
    // Looks at the live sessions alone, so the empty text can stand above a toggle for ended ones.
    if (live.isEmpty()) {
        auto *empty = bodyText(l.agentsSessionsEmpty(), this, false, true);
        empty->setObjectName(QStringLiteral("agent-sessions-empty-") + appId);
        column->addWidget(empty);
    }
    for (const AgentSession &s : live) column->addWidget(new AgentSessionTile(container, s, keys, this));
    if (!ended.isEmpty()) {
        auto *toggle = textButton(l.agentsSessionsEnded(int(ended.size())), this, QStringLiteral("agent-sessions-ended-") + appId);
        toggle->setCheckable(true);
        // The ended tiles are built up front and only hidden, so the toggle needs to do no more
        // than change their visibility. A newly built list starts collapsed again.
        auto *box = new QWidget(this);
        auto *endedColumn = new QVBoxLayout(box);
        endedColumn->setContentsMargins(0, 0, 0, 0);
        for (const AgentSession &s : ended) endedColumn->addWidget(new AgentSessionTile(container, s, keys, box));
        box->hide();
        connect(toggle, &QPushButton::toggled, box, &QWidget::setVisible);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        column->addWidget(box);
    }
}

// --- rename -----------------------------------------------------------------------------------

void showRenameAgentDialog(QWidget *context, ProviderContainer *container, const QString &appId, const QString &name) {
    const AppLocalizations l = AppLocalizations::of(context);
    // The dialog deletes itself on close, which sets this pointer to null. The submit handler and
    // its coroutine rely on that to tell whether the field, buttons and banner still exist.
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("rename-agent-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitleText(l.agentsRenameTitle(appLabel(name))));
    dialog->setModal(true);
    dialog->setMaximumWidth(440);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(10);
    column->addWidget(titleText(l.agentsRenameTitle(appLabel(name)), dialog, 18));
    auto *bannerSlot = new QWidget(dialog);
    // The slot needs a layout from the start: the error path below goes through
    // `bannerSlot->layout()` without a null check.
    formColumn(bannerSlot);
    bannerSlot->hide();
    column->addWidget(bannerSlot);
    auto *field = textField(l.agentsNameLabel(), QStringLiteral("rename-agent-name"), dialog);
    field->edit()->setMaxLength(40);
    field->edit()->setText(name);
    field->setHelperText(l.agentsNameHelper());
    column->addWidget(field);
    // The key contains the agent's id, so the text kept for one agent is not mixed up with that of
    // another.
    keepTypedFields(dialog, *container, QStringLiteral("rename-agent.") + appId);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("rename-agent-cancel"));
    auto *save = filledButton(l.agentsRenameSave(), dialog, QStringLiteral("rename-agent-submit"));
    auto *wrap = new NeedsConnection(save, NeedsConnectionHint::tooltip, dialog);
    wrap->setConnectivity(container->read(connectivityProvider));
    save->setEnabled(homeOnline(*container));
    row->addWidget(cancel);
    row->addWidget(wrap);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // `textEdited` fires for the user's typing and not for `setText`, so an error goes away as
    // soon as the name is corrected.
    QObject::connect(field->edit(), &QLineEdit::textEdited, dialog, [field] { field->setErrorText(QString()); });
    // Shared by the handler's copies and the running coroutine. As a plain local it would be gone
    // when this function returns, which is right after the dialog opens.
    auto busy = std::make_shared<bool>(false);
    QPointer<QWidget> ctx(context);
    auto submit = [dialog, container, appId, name, field, bannerSlot, save, cancel, busy, ctx] {
        // The Save button is disabled during a run, but Return in the field still gets here. The
        // flag is what stops a second request.
        if (!dialog || *busy) return;
        const AppLocalizations t = AppLocalizations::of(dialog);
        const QString typed = field->edit()->text().trimmed();
        // Checked after trimming: "  A " counts as 1 and is refused, "  Nova " counts as 4 and is
        // sent as "Nova". The length is in UTF-16 units, so an emoji can count as 2 or more.
        if (typed.size() < 2 || typed.size() > 40) {
            field->setErrorText(t.appsErrorInvalidName(2, 40));
            return;
        }
        // An unchanged name closes the dialog without a request, a step-up or a toast.
        if (typed == name) {
            dialog->accept();
            return;
        }
        // await-safe: the widgets are the dialog's children, used after the wait once `dialog` says it lives
        auto run = [](QPointer<QDialog> dialog, ProviderContainer *container, QString appId, QString typed,
                      OutlinedTextField *field,  // await-safe: as above; the container outlives the window
                      QWidget *bannerSlot, QPushButton *save, QPushButton *cancel, std::shared_ptr<bool> busy,
                      QPointer<QWidget> ctx) -> QCoro::Task<void> {
            const AppLocalizations t = AppLocalizations::of(dialog);
            // Prefers the page that opened the dialog, because the dialog closes on success while
            // its toast should stay visible. The dialog is the fallback when that page is gone.
            const std::optional<Toaster> toaster = Toaster::maybeOf(ctx ? ctx.data() : dialog.data());
            *busy = true;
            save->setEnabled(false);
            cancel->setEnabled(false);
            field->setErrorText(QString());
            bannerSlot->hide();
            // The step-up helper takes a call without a result, so the name that comes back from
            // the rename is passed out through this shared string.
            auto kept = std::make_shared<QString>();
            std::exception_ptr failure;
            bool ran = false;
            try {
                // This lambda is a coroutine with captures, and it reads them from its closure
                // object. Keeping it in the local `call` holds that closure in the frame during
                // the wait; a temporary would be destroyed too early.
                std::function<QCoro::Task<void>()> call = [container, appId, typed, kept]() -> QCoro::Task<void> {
                    auto renaming = actions::renameAgent(container, appId, typed);
                    *kept = co_await std::move(renaming);
                };
                auto stepped = withAgentsStepUp(QPointer<QWidget>(dialog.data()), container, call);
                ran = co_await std::move(stepped);
            } catch (...) {
                // The failure is only stored here. That lets success, cancel and error share the
                // check for a closed dialog and the unlocking of the buttons below.
                failure = std::current_exception();
            }
            if (!dialog) co_return;
            *busy = false;
            // The connection is read again because it may have been lost during the wait. Cancel
            // needs none and is always given back.
            save->setEnabled(homeOnline(*container));
            cancel->setEnabled(true);
            if (!failure) {
                // No failure but not run either: the dialog stays open with the typed name and
                // without a message, ready for another try.
                if (!ran) co_return;
                if (toaster) {
                    ToastOptions o;
                    o.key = QStringLiteral("agent-renamed");
                    // Shows the name returned by the rename, not the typed one, so the toast is
                    // right even if the two differ.
                    toaster->show(t.agentsRenamed(appLabel(*kept)), o);
                }
                dialog->accept();
                co_return;
            }
            // Rethrown only to sort it by type. A name error goes under the field and ends here;
            // any other agent error, or another type caught by the empty handler, falls through to
            // the banner.
            try {
                std::rethrow_exception(failure);
            } catch (const AgentsException &e) {
                if (isNameCode(e.agentsCode())) {
                    field->setErrorText(e.messageIn(t));
                    co_return;
                }
            } catch (...) {
            }
            // Clears the banner of an earlier try, so that errors do not pile up.
            wipeLayout(bannerSlot->layout());
            bannerSlot->layout()->addWidget(new ErrorBanner(AppException::from(failure)->messageIn(t), bannerSlot));
            bannerSlot->show();
        };
        auto renaming = run(dialog, container, appId, typed, field, bannerSlot, save, cancel, busy, ctx);
        Q_UNUSED(renaming);
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    // `open()` returns at once, so this function ends while the dialog is still on screen. For
    // that reason the handlers above capture by value and hold no references to its locals.
    dialog->open();
    field->edit()->setFocus();
    // With the whole name selected, the first key typed replaces it.
    field->edit()->selectAll();
    traceAgentKeys(dialog, QStringLiteral("rename"));
}

// --- switches ---------------------------------------------------------------------------------

AgentSessionsSwitch::AgentSessionsSwitch(ProviderContainer &container, QString orgId, bool sessionsEnabled,
                                         std::function<void()> reload, QWidget *parent)
    : QWidget(parent), _container(container), _orgId(std::move(orgId)), _enabled(sessionsEnabled), _reload(std::move(reload)) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _box = switchRow(column, this, QStringLiteral("agent-sessions-switch"), l.agentsSwitchLabel(), l.agentsSwitchBody(), &_wrap);
    QPointer<AgentSessionsSwitch> self(this);
    // `clicked` and not `toggled`: `refresh()` calls `setChecked`, which emits `toggled` but not
    // `clicked`. With `toggled`, putting the old value back would start another change.
    connect(_box, &QCheckBox::clicked, this, [self](bool on) {
        if (!self) return;
        // The value shown is the status's: the box flips only once it reloads.
        self->refresh();
        // The coroutine lambda captures nothing and gets everything as parameters, which are
        // copied into its frame. Captures would be lost when the click handler returns and the
        // closure is destroyed.
        auto flow = [](QPointer<AgentSessionsSwitch> self, bool on) -> QCoro::Task<void> {
            const AppLocalizations l = AppLocalizations::of(self);
            // Only switching off asks first; switching on goes straight to the step-up.
            if (!on) {
                ConfirmRequest ask{QStringLiteral("agent-sessions-off-dialog"), l.agentsSwitchOffTitle(), l.agentsSwitchOffBody(),
                                   l.agentsSwitchOffConfirm(), QStringLiteral("confirm-agent-sessions-off"), {}, true};
                auto asking = askConfirm(self, ask);
                // The task has already started here, so the dialog can be looked up by name before
                // the wait for its answer. If it is not found, only the trace is skipped.
                if (auto *dialog = self->window()->findChild<QDialog *>(QStringLiteral("agent-sessions-off-dialog")))
                    QTimer::singleShot(0, dialog, [dialog] { traceAgentKeys(dialog, QStringLiteral("sessions-off")); });
                const bool yes = co_await std::move(asking);
                if (!yes || !self) co_return;
            }
            const std::optional<Toaster> toaster = Toaster::maybeOf(self);
            // These copies are taken before the wait so that the request, its toast and the reload
            // can finish even when the switch is destroyed meanwhile.
            ProviderContainer *c = &self->_container;
            const QString orgId = self->_orgId;
            const std::function<void()> reload = self->_reload;
            self->_busy = true;
            self->refresh();
            try {
                std::function<QCoro::Task<void>()> call = [c, orgId, on]() { return actions::setSessionsEnabled(c, orgId, on); };
                auto stepped = withAgentsStepUp(QPointer<QWidget>(self.data()), c, call);
                const bool ran = co_await std::move(stepped);
                // False means that the call did not go through although nothing failed, so there
                // is neither a toast nor a reload, and the box keeps its value.
                if (ran) {
                    if (toaster) toaster->show(on ? l.agentsSwitchedOn() : l.agentsSwitchedOff());
                    if (reload) reload();
                }
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
            if (!self) co_return;
            self->_busy = false;
            self->refresh();
        };
        auto t = flow(self, on);
        Q_UNUSED(t);
    });
    _link = container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &) {
        if (self) self->refresh();
    });
    refresh();
}

// Sets the box from `_enabled`, which undoes the flip Qt makes on a click. With `_enabled` true, a
// click unchecks the box and passes `on` as false; this checks it again, while the flow goes on
// with false.
void AgentSessionsSwitch::refresh() {
    _box->setChecked(_enabled);
    _wrap->setConnectivity(_container.read(connectivityProvider));
    // A running change locks the box as well as a lost connection, so two changes cannot overlap.
    _box->setEnabled(homeOnline(_container) && !_busy);
    traceAgentKeys(window(), QStringLiteral("sessions-switch"));
}

AgentApprovalsSwitch::AgentApprovalsSwitch(ProviderContainer &container, QString appId, QString name, QWidget *parent)
    : QWidget(parent), _container(container), _appId(std::move(appId)), _name(std::move(name)) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(32, 0, 0, 0);
    QPointer<AgentApprovalsSwitch> self(this);
    auto again = [self](const auto &) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    };
    // There are two ways to a repaint: the provider and connectivity listeners go through the
    // event loop, while the `changed` signal of the loader, connected below, repaints directly.
    _subs.push_back(container.listen<std::shared_ptr<AgentApprovalsLoader>>(agentApprovalsEnabledProvider(_appId), again));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    connect(container.read(agentApprovalsEnabledProvider(_appId)).get(), &ControllerBase::changed, this, [this] { refresh(); });
    refresh();
}

// Builds the row anew each time. It ends as an error row with a retry, a locked box while loading,
// or a box with the loaded value.
void AgentApprovalsSwitch::refresh() {
    wipeLayout(_column);
    const AppLocalizations l = AppLocalizations::of(this);
    const std::shared_ptr<AgentApprovalsLoader> loader = _container.read(agentApprovalsEnabledProvider(_appId));
    const AgentLoaded<bool> &state = loader->state();
    // A value wins over an error: once something has loaded, a failed reload keeps the switch and
    // does not bring up the error row.
    if (!state.value && state.error) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("agent-approvals-switch-error-") + _appId);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->addWidget(bodyText(l.agentsApprovalSwitchTitle(), row));
        texts->addWidget(bodyText(AppException::from(state.error)->messageIn(l), row, false, true));
        line->addLayout(texts, 1);
        auto *retry = textButton(l.commonTryAgain(), row);
        // The handler holds the loader itself, so the retry works for as long as the row exists.
        connect(retry, &QPushButton::clicked, row, [loader] { loader->reload(); });
        line->addWidget(retry);
        _column->addWidget(row);
        return;
    }
    NeedsConnection *wrap = nullptr;
    QCheckBox *box = switchRow(_column, this, QStringLiteral("agent-approvals-switch-") + _appId, l.agentsApprovalSwitchTitle(),
                               l.agentsApprovalSwitchBody(appLabel(_name)), &wrap);
    wrap->setConnectivity(_container.read(connectivityProvider));
    // Until the first value arrives the box shows as checked, but it is locked by the
    // `has_value()` test below, so the assumed value cannot be acted on.
    box->setChecked(state.value.value_or(true));
    box->setEnabled(homeOnline(_container) && !_busy && state.value.has_value());
    QPointer<AgentApprovalsSwitch> self(this);
    // `state` is a reference into the loader, but the capture copies it. The handler therefore
    // knows the value this row was painted with, even if the loader has moved on since.
    connect(box, &QCheckBox::clicked, this, [self, box, state](bool on) {
        if (!self) return;
        // Undoes the click before the flow starts, because the flow's first `refresh()` already
        // replaces this row and its box.
        box->setChecked(state.value.value_or(true));
        auto flow = [](QPointer<AgentApprovalsSwitch> self, bool on) -> QCoro::Task<void> {
            ProviderContainer *c = &self->_container;
            const QString appId = self->_appId;
            self->_busy = true;
            self->refresh();
            try {
                std::function<QCoro::Task<void>()> call = [c, appId, on]() { return actions::setApprovalsEnabled(c, appId, on); };
                auto stepped = withAgentsStepUp(QPointer<QWidget>(self.data()), c, call);
                // The result is not looked at. Whether the call ran or not, the `refresh()` at the
                // end paints what the loader holds.
                co_await std::move(stepped);
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
            // The members can be touched only if the switch still exists; a rebuild of the home
            // section deletes it together with the old content.
            if (!self) co_return;
            self->_busy = false;
            self->refresh();
        };
        auto t = flow(self, on);
        Q_UNUSED(t);
    });
}

AgentReporterSwitch::AgentReporterSwitch(ProviderContainer &container, QString appId, QWidget *parent)
    : QWidget(parent), _container(container), _appId(std::move(appId)) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(32, 0, 0, 0);
    QPointer<AgentReporterSwitch> self(this);
    auto again = [self](const auto &) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    };
    _subs.push_back(container.listen<std::shared_ptr<AgentReporterLoader>>(agentReporterQuestionsProvider(_appId), again));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    // Repaints directly when the loader changes, which is also how the widget first appears once
    // its setting has loaded.
    connect(container.read(agentReporterQuestionsProvider(_appId)).get(), &ControllerBase::changed, this, [this] { refresh(); });
    refresh();
}

// Unlike the approvals switch, this one shows neither a loading state nor an error. The whole
// widget stays hidden until a setting has loaded that applies to this agent.
void AgentReporterSwitch::refresh() {
    wipeLayout(_column);
    const AppLocalizations l = AppLocalizations::of(this);
    const AgentLoaded<AgentReporterQuestionsSetting> &state = _container.read(agentReporterQuestionsProvider(_appId))->state();
    // Set before the early return, so that a setting that stops applying also hides a switch
    // already on screen. Its old row has been wiped above.
    setVisible(state.value && state.value->applies);
    if (!state.value || !state.value->applies) return;
    NeedsConnection *wrap = nullptr;
    QCheckBox *box = switchRow(_column, this, QStringLiteral("agent-reporter-switch-") + _appId, l.agentsReporterQuestionsTitle(),
                               l.agentsReporterQuestionsBody(2), &wrap);
    wrap->setConnectivity(_container.read(connectivityProvider));
    // Copied out of the loader's state, so the click handler puts back the value that was painted
    // and not a later one.
    const bool enabled = state.value->enabled;
    box->setChecked(enabled);
    box->setEnabled(homeOnline(_container) && !_busy);
    QPointer<AgentReporterSwitch> self(this);
    // The same flow as for approvals: undo the click, lock the row, step up and send, then unlock
    // and repaint from the loader. Success brings no toast, a failure does.
    connect(box, &QCheckBox::clicked, this, [self, box, enabled](bool on) {
        if (!self) return;
        box->setChecked(enabled);
        auto flow = [](QPointer<AgentReporterSwitch> self, bool on) -> QCoro::Task<void> {
            ProviderContainer *c = &self->_container;
            const QString appId = self->_appId;
            self->_busy = true;
            // Replaces the row with a locked one. The clicked box is still inside its own signal
            // here and survives because `wipeLayout` defers its deletion.
            self->refresh();
            try {
                std::function<QCoro::Task<void>()> call = [c, appId, on]() { return actions::setReporterQuestions(c, appId, on); };
                auto stepped = withAgentsStepUp(QPointer<QWidget>(self.data()), c, call);
                co_await std::move(stepped);
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
            if (!self) co_return;
            self->_busy = false;
            self->refresh();
        };
        auto t = flow(self, on);
        Q_UNUSED(t);
    });
}

}  // namespace vantery::agents
