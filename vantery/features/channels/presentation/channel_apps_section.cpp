/*
 * Shows the apps of a channel with their add and remove buttons and the access requests those apps
 * have made. refresh throws the whole content away and builds it again whenever the directory, the
 * permissions, the access requests or the members change. Adding runs from pick to add, and add
 * and remove each ask first, then call the repository and request a pull of the app data. These
 * steps are coroutines that can outlive the section, so each holds a QPointer to it and tests that
 * before touching members again. The _answering flag is shared by all access requests and lets one
 * answer run at a time.
 */
#include "vantery/features/channels/presentation/channel_apps_section.h"

#include <algorithm>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/application/app_access_providers.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/apps/application/apps_admin_providers.h"
#include "vantery/features/apps/presentation/app_views.h"
#include "vantery/features/apps/presentation/apps_admin_widgets.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

using namespace apps;

namespace {
// The name is cut to 80 UTF-16 units before it is labelled, so a very long app name cannot flood a
// sentence, a title or a toast.
QString safeName(const OrgApp &app) { return appLabel(app.name.left(80)); }
}  // namespace

ChannelAppsSection::ChannelAppsSection(ProviderContainer &container, conversations::Conversation conversation, QWidget *parent)
    : QWidget(parent), _container(container), _conversation(std::move(conversation)) {
    setObjectName(QStringLiteral("channel-apps-section"));
    // Must exist before followAccess is called below, since that call redraws into it.
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    // Takes any argument, so one callback serves listeners of different value types. The new value
    // is ignored because refresh reads the current state itself.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<AppDirectory>(appsProvider, changed));
    // Fires when the controller object is replaced. Changes within the same controller arrive
    // through the connection that followAccess makes.
    _subs.push_back(container.listen<std::shared_ptr<AppAccessController>>(appAccessRequestsProvider,
                                                                           [this](const auto &) { followAccess(); }));
    followAccess();
    _subs.push_back(container.listen<std::optional<ChannelPermissions>>(
        channelPermissionsProvider(_conversation.id), changed));
    // The added line names whoever added the app once the members are known.
    try {
        // If reading the members fails, _members stays empty and the section still works: the
        // added line then shows the date without a name.
        _members = container.read(orgMembersProvider(_conversation.orgId));
        connect(_members.get(), &ControllerBase::changed, this, [this] { refresh(); });
    } catch (...) {
    }
    refresh();
}

// Gives nothing when the id is missing, the members are not there or the lookup throws, and the
// caller then falls back to the wording with the date alone.
std::optional<QString> ChannelAppsSection::adderName(const std::optional<QString> &userId) const {
    if (!userId) return std::nullopt;
    try {
        if (!_members) return std::nullopt;
        const auto members = _members->state();
        const std::optional<QString> name =
            memberName(AppLocalizations::of(this), members.value ? &*members.value : nullptr, userId);
        if (name) return appLabel(name->left(80));
    } catch (...) {
    }
    return std::nullopt;
}

void ChannelAppsSection::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The details scroll: the trace follows where the section's controls went.
    if (!_followsScroll) {
        // Searched on showing, because only then is the section sure to sit inside its
        // surroundings. The nearest scroll area is taken and the flag prevents a second
        // connection; if none is found, the next showing tries again.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                        [this] { traceApps(window(), QStringLiteral("channel-apps")); });
                _followsScroll = true;
                break;
            }
        }
    }
    traceApps(window(), QStringLiteral("channel-apps"));
}

void ChannelAppsSection::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // Sections above it grow as they load (the members): the trace follows it down.
    if (isVisible()) traceApps(window(), QStringLiteral("channel-apps"));
}

ChannelFacts ChannelAppsSection::facts() const {
    // Filled by position, so the order has to match the fields of ChannelFacts. A channel without
    // a name gives an empty string.
    return ChannelFacts{!_conversation.isDm(), _conversation.isPrivate, _conversation.isOrgWide, _conversation.isArchived,
                        _conversation.name.value_or(QString())};
}

QList<AppChoice> ChannelAppsSection::choices() const {
    const std::optional<ChannelPermissions> permissions =
        _container.read(channelPermissionsProvider(_conversation.id));
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Either channel role counts as membership. While the permissions are not known the user
    // counts as no member.
    const bool member = permissions && permissions->myRole().has_value();
    return channelAppChoices(_container.read(appsProvider), _conversation.id, facts(), member,
                             org ? std::optional(org->role) : std::nullopt);
}

void ChannelAppsSection::refresh() {
    // takeAt hands over the layout item, which has to be deleted here, but deleting it does not
    // remove its widget. The widget goes to retire and is not deleted on the spot, because refresh
    // can run during the click of a button it is replacing, by way of answerAccess.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            retire(w);
        }
        delete item;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const AppDirectory directory = _container.read(appsProvider);
    const QList<ChannelApp> in = directory.inChannel(_conversation.id);
    const QList<AppChoice> options = choices();
    // With no app in the channel and none to offer, the whole section disappears, heading
    // included. It stays subscribed, so a later change can bring it back.
    if (_conversation.isDm() || (in.isEmpty() && options.isEmpty())) {
        hide();
        return;
    }
    show();
    QWidget *addGuard = nullptr;
    bool anyAddable = false;
    // A choice without a block can be added. If all are blocked, the button is still shown but
    // disabled.
    for (const AppChoice &c : options) anyAddable = anyAddable || !c.block;
    if (!options.isEmpty() && !_conversation.isArchived) {
        auto *addButton = new QPushButton(l.appsAddApp(), this);
        addButton->setObjectName(QStringLiteral("channel-apps-add"));
        addButton->setFlat(true);
        addButton->setEnabled(anyAddable);
        connect(addButton, &QPushButton::clicked, this, [this] {
            // Dropping the task does not stop it: a QCoro coroutine runs on without its handle.
            // The same holds for the other click handlers.
            auto running = pick();
            Q_UNUSED(running);
        });
        addGuard = guardOnline(_container, addButton, _subs);
    }
    _column->addWidget(new DetailsHeading(l.appsChannelHeading(in.size()), addGuard, this));
    // Starts as false for an empty list, so the note needs at least one choice. Two choices
    // blocked as orgWideAdminsOnly show it; one with another reason, or with none, removes it.
    bool allOrgWide = !options.isEmpty();
    for (const AppChoice &c : options) allOrgWide = allOrgWide && c.block == AppAddBlock::orgWideAdminsOnly;
    if (allOrgWide) {
        auto *note = new QLabel(l.appsChannelOrgWideNote(), this);
        note->setObjectName(QStringLiteral("channel-apps-org-wide"));
        note->setContentsMargins(16, 0, 16, 4);
        _column->addWidget(note);
    }
    const std::optional<ChannelPermissions> permissions =
        _container.read(channelPermissionsProvider(_conversation.id));
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const AppFormats formats = AppFormats::of(this);
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("channel-apps"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 0, 16, 0);
    for (const ChannelApp &c : in) {
        auto *row = new QWidget(list);
        row->setObjectName(QStringLiteral("channel-app-") + c.app.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(makeAppAvatar(c.app, c.app.id, QStringLiteral("?"), 9, avatarServicesOf(_container), row));
        auto *texts = new QVBoxLayout;
        texts->addWidget(new AppNameWithBadge(c.app.name.left(80), 1, row));
        // An app can be in the list without a membership or without a time, and then it gets no
        // added line.
        if (c.membership && c.membership->addedAt) {
            const QString date = formats.date(c.membership->addedAt->toLocalTime());
            const std::optional<QString> by = adderName(c.membership->addedBy);
            auto *added = new QLabel(by ? l.appsAddedBy(*by, date) : l.appsAddedOn(date), row);
            added->setObjectName(QStringLiteral("channel-app-added-") + c.app.id);
            added->setTextFormat(Qt::PlainText);
            setColorRole(added, RolePart::text, ColorRole::onSurfaceVariant);
            texts->addWidget(added);
        }
        line->addLayout(texts, 1);
        // All the ids must be known before they are compared, otherwise an unknown adder and an
        // unknown user would count as the same person.
        const bool mine = c.membership && c.membership->addedBy && me && *c.membership->addedBy == *me;
        // Whoever added an app may remove it again without managing the channel. In an archived
        // channel nobody gets the button.
        if (!_conversation.isArchived && (mine || (permissions && permissions->canManage()))) {
            auto *removeButton = new QPushButton(l.appsRemove(), row);
            removeButton->setObjectName(QStringLiteral("channel-app-remove-") + c.app.id);
            removeButton->setFlat(true);
            removeButton->setAccessibleName(l.appsRemoveSemantics(safeName(c.app)));
            // A copy, because the loop variable refers to a list that is gone by the time the
            // button is clicked.
            const OrgApp app = c.app;
            connect(removeButton, &QPushButton::clicked, this, [this, app] {
                auto running = remove(app);
                Q_UNUSED(running);
            });
            line->addWidget(guardOnline(_container, removeButton, _subs));
        }
        rows->addWidget(row);
        // Without a controller an empty list is searched, so no request appears. A request is
        // placed directly below the row of its app.
        if (const auto ask = appAccessIn(_access ? _access->state() : QList<AppAccessRequest>{}, _conversation.id, c.app.id))
            rows->addWidget(accessAsk(*ask, c.app, list));
    }
    _column->addWidget(list);
    showRebuilt(this);
    traceApps(window(), QStringLiteral("channel-apps"));
}

// Moves the change connection from the previous controller to the current one.
void ChannelAppsSection::followAccess() {
    // Without this, a replaced controller would keep redrawing the section, and running this twice
    // for the same one would redraw it twice per change.
    if (_accessLink) disconnect(_accessLink);
    _access = _container.read(appAccessRequestsProvider);
    if (_access) _accessLink = connect(_access.get(), &AppAccessController::changed, this, [this] { refresh(); });
    if (_column) refresh();
}

// A pending request shows an explanation and both answers. Any other state is worded as refused
// and offers only allowing, so an earlier refusal can still be reversed.
QWidget *ChannelAppsSection::accessAsk(const AppAccessRequest &request, const OrgApp &app, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool pending = request.state == AppAccessState::pending;
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("channel-app-access-") + app.id);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(26, 0, 0, 6);
    auto *line = new QLabel(pending ? l.appsAccessAsks(safeName(app)) : l.appsAccessRefused(safeName(app)), box);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    column->addWidget(line);
    if (pending) {
        auto *why = new QLabel(l.appsAccessAsksBody(), box);
        why->setTextFormat(Qt::PlainText);
        why->setWordWrap(true);
        setColorRole(why, RolePart::text, ColorRole::onSurfaceVariant);
        column->addWidget(why);
    }
    auto *buttons = new QHBoxLayout;
    // Captures the app by value, since the buttons live longer than the reference passed in.
    const auto answerWith = [this, app](bool allow) {
        auto running = answerAccess(allow, app);
        Q_UNUSED(running);
    };
    auto *allow = new QPushButton(l.appsAccessAllow(), box);
    allow->setObjectName(QStringLiteral("channel-app-access-allow-") + app.id);
    // Disabled for every request while one answer is on its way; answerAccess redraws the section
    // to bring this about and to undo it.
    allow->setEnabled(!_answering);
    connect(allow, &QPushButton::clicked, this, [answerWith] { answerWith(true); });
    buttons->addWidget(guardOnline(_container, allow, _subs));
    if (pending) {
        auto *deny = new QPushButton(l.appsAccessDeny(), box);
        deny->setObjectName(QStringLiteral("channel-app-access-deny-") + app.id);
        deny->setFlat(true);
        deny->setEnabled(!_answering);
        connect(deny, &QPushButton::clicked, this, [answerWith] { answerWith(false); });
        buttons->addWidget(guardOnline(_container, deny, _subs));
    }
    buttons->addStretch();
    column->addLayout(buttons);
    return box;
}

QCoro::Task<void> ChannelAppsSection::answerAccess(bool allow, OrgApp app) {
    QPointer<ChannelAppsSection> self(this);
    // Stops a second answer before any state is changed. Without a controller there is nothing to
    // answer to.
    if (_answering || !_access) co_return;
    // The texts, the toaster and the controller are fetched into locals now, because the section
    // may be gone when the await returns. The shared pointer also keeps the controller alive if
    // followAccess switches to another one meanwhile.
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppAccessController> access = _access;
    // Set before the redraw, so the rebuilt buttons come out disabled.
    _answering = true;
    refresh();
    try {
        auto answering = access->answer(allow, app.id, _conversation.id);
        co_await std::move(answering);
        if (toaster) toaster->show(allow ? l.appsAccessAllowedToast(safeName(app)) : l.appsAccessDeniedToast(safeName(app)));
    } catch (...) {
        // A failure is shown and not passed on, so the flag below is cleared after an error too.
        if (toaster) toaster->showError(std::current_exception());
    }
    // From here on members are used again. If the section still exists, the flag must be cleared,
    // or the buttons would stay disabled.
    if (!self) co_return;
    _answering = false;
    refresh();
}

QPushButton *ChannelAppsSection::addChoiceRow(const OrgApp &app, const QString &second, QWidget *dialog) {
    // A row of the list, not a centred caption: the app's picture, its name with the badge, and
    // what it does (or why it cannot be added) on at most two lines.
    auto *choice = new QPushButton(dialog);
    choice->setObjectName(QStringLiteral("apps-add-choice-") + app.id);
    choice->setProperty("variant", QStringLiteral("text"));
    choice->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, as everything visible sits in child widgets, so assistive
    // technology needs the name and the description set here.
    choice->setAccessibleName(safeName(app));
    choice->setAccessibleDescription(second);
    auto *line = new QHBoxLayout(choice);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(10);
    QWidget *avatar = makeAppAvatar(app, app.id, QStringLiteral("?"), 9, avatarServicesOf(_container), choice);
    line->addWidget(avatar, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new AppNameWithBadge(app.name.left(80), 1, choice);
    texts->addWidget(name, 0, Qt::AlignLeft);
    auto *about = new QLabel(choice);
    about->setObjectName(QStringLiteral("apps-add-choice-text-") + app.id);
    about->setTextFormat(Qt::PlainText);
    about->setWordWrap(true);
    setColorRole(about, RolePart::text, ColorRole::onSurfaceVariant);
    // Measured in the font the style sheet gives it, not the one it was made with.
    about->ensurePolished();
    name->ensurePolished();
    const QFontMetrics metrics(about->font());
    // Two lines of the 420 px list at most, cut with an ellipsis.
    about->setText(metrics.elidedText(second, Qt::ElideRight, 2 * 360));
    // What is left for the text: 420 minus the side margins of 8 each, the picture and the gap of
    // 10. A picture 36 wide leaves 358.
    const int textWidth = 420 - 16 - avatar->sizeHint().width() - 10;
    // At most two lines, plus room for the descenders. With a line spacing of 16 and a descent of
    // 4, a text needing 48 gets min(48, 32) + 4 = 36.
    const int aboutHeight = std::min(about->heightForWidth(textWidth), 2 * metrics.lineSpacing()) + metrics.descent();
    // Minimum and maximum are equal, so the layout can neither squeeze nor stretch the label away
    // from the height the row is computed with.
    about->setMinimumHeight(aboutHeight);
    about->setMaximumHeight(aboutHeight);
    texts->addWidget(about);
    line->addLayout(texts, 1);
    // Without this the children would take the mouse events and a click on the name or the picture
    // would not reach the button.
    for (QWidget *w : {avatar, static_cast<QWidget *>(name), static_cast<QWidget *>(about)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    choice->setMinimumWidth(420);
    // The button's own size knows nothing of the row it holds: the row's height, texts wrapped.
    const int rowHeight = std::max(avatar->sizeHint().height(), name->sizeHint().height() + 2 + aboutHeight);
    // The 12 stands for the upper and lower margins of 6. With a picture of 36, a name of 20 and a
    // text of 36 the row is max(36, 20 + 2 + 36) = 58, so the button gets 70.
    choice->setMinimumHeight(rowHeight + 12);
    return choice;
}

// Lets the user choose an app and passes the choice on to add, which asks for confirmation before
// anything is sent.
QCoro::Task<void> ChannelAppsSection::pick() {
    QPointer<ChannelAppsSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    // Taken once for the life of the dialog; changes to the directory while it is open do not
    // alter its rows.
    const QList<AppChoice> options = choices();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("apps-add-dialog"));
    dialog->setWindowTitle(windowTitleText(l.appsAddTitle(isolatedName(_conversation.name.value_or(QString())))));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(l.appsAddTitle(isolatedName(_conversation.name.value_or(QString()))), dialog);
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    // Shared between the click handlers and this coroutine, so the choice can still be read after
    // the dialog has closed.
    auto chosen = std::make_shared<std::optional<OrgApp>>();
    for (const AppChoice &c : options) {
        const QString description = c.app.description.value_or(QString()).trimmed();
        // A blocked app shows the reason in place of its description. A description that is
        // missing or only spaces gives the general caption, and a long one is cut to 240 units.
        const QString second = c.block ? appAddBlockText(l, *c.block, safeName(c.app))
                                       : (description.isEmpty() ? l.appsCardIsApp() : isolateAppText(description.left(240), true));
        QPushButton *choice = addChoiceRow(c.app, second, dialog);
        choice->setEnabled(!c.block);
        const OrgApp app = c.app;
        connect(choice, &QPushButton::clicked, dialog, [dialog, chosen, app] {
            *chosen = app;
            dialog->accept();
        });
        column->addWidget(choice);
    }
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    traceApps(dialog, QStringLiteral("apps-dialog"));
    // The dialog is a child of the section and can be destroyed with it, so it is handed over as a
    // guarded pointer.
    auto asking = dialogAccepted(QPointer<QDialog>(dialog));
    const bool ok = co_await std::move(asking);
    // The section is tested before add is called, since that runs on this object. An accepted
    // dialog without a choice also ends here.
    if (!ok || !self || !*chosen) co_return;
    auto adding = add(**chosen);
    co_await std::move(adding);
}

// Shows what the app will be able to do in this channel, then adds it once that is confirmed. The
// app is taken by value, so it outlasts the dialogs and the list it was chosen from.
QCoro::Task<void> ChannelAppsSection::add(OrgApp app) {
    QPointer<ChannelAppsSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    // Copied before the first await, so the closing toast can name the channel even if the section
    // no longer exists.
    const QString channel = _conversation.name.value_or(QString());
    // The installation feeds the list of abilities below; it is empty if the directory holds none
    // for this app.
    const std::optional<AppInstallation> installation = _container.read(appsProvider).installationOf(app.id);
    QStringList body;
    for (const QString &line : appChannelAbilities(l, safeName(app), installation, facts()))
        body << QStringLiteral("•  ") + line;
    body << l.appsAddConfirmVisible();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("apps-add-confirm"));
    dialog->setWindowTitle(windowTitleText(l.appsAddConfirmTitle(safeName(app), isolatedName(channel))));
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(makeAppAvatar(app, app.id, QStringLiteral("?"), 12, avatarServicesOf(_container), dialog), 0,
                       Qt::AlignTop);
    auto *title = new QLabel(l.appsAddConfirmTitle(safeName(app), isolatedName(channel)), dialog);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    heading->addWidget(title, 1);
    column->addLayout(heading);
    for (const QString &line : body) {
        auto *label = new QLabel(line, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("apps-add-cancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *ok = filledButton(l.appsAddConfirmOk(), dialog, QStringLiteral("apps-add-ok"));
    // Makes this the button that Enter presses in the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);
    traceApps(dialog, QStringLiteral("apps-dialog"));
    auto asking = dialogAccepted(QPointer<QDialog>(dialog));
    const bool yes = co_await std::move(asking);
    // Everything up to the backend call below still uses members, so the section has to be there
    // at this point.
    if (!yes || !self) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    // The section may go while the backend answers, and the container with a quit.
    QPointer<ProviderContainer> providers(&_container);
    try {
        // The last use of a member: after this await only locals are touched, which is why no
        // further test of the section is needed.
        auto adding = repository->addToChannel(_conversation.id, app.id);
        co_await std::move(adding);
        // Runs only after success, so that the change arrives in the directory and the listener
        // there redraws the list. The row is not added by hand.
        if (providers) pullAppsNow(*providers, QStringLiteral("app_channel"));
        if (toaster) {
            ToastOptions options;
            options.key = QStringLiteral("apps-added-toast");
            toaster->show(l.appsAdded(safeName(app), isolatedName(channel)), options);
        }
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
}

QCoro::Task<void> ChannelAppsSection::remove(OrgApp app) {
    QPointer<ChannelAppsSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    // Already isolated here, so the texts below use it directly; add keeps the plain name and
    // isolates it at each use.
    const QString channel = isolatedName(_conversation.name.value_or(QString()));
    auto asking = confirmAppsAction(this, QStringLiteral("apps-remove-confirm"), l.appsRemoveTitle(safeName(app), channel),
                                    {l.appsRemoveBody(safeName(app))}, l.appsRemove());
    const bool yes = co_await std::move(asking);
    // Both a refusal and a section that vanished during the question end here, before anything is
    // sent.
    if (!yes || !self) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    // The section may go while the backend answers, and the container with a quit.
    QPointer<ProviderContainer> providers(&_container);
    try {
        // As when adding, the members are read before the wait, and what follows relies on locals
        // and the guarded container alone.
        auto removing = repository->removeFromChannel(_conversation.id, app.id);
        co_await std::move(removing);
        if (providers) pullAppsNow(*providers, QStringLiteral("app_channel"));
        if (toaster) toaster->show(l.appsRemoved(safeName(app), channel));
    } catch (...) {
        // The list was not touched beforehand, so after a failure the app simply stays in it and
        // only the message appears.
        if (toaster) toaster->showError(std::current_exception());
    }
}

}  // namespace vantery::channels
