/*
 * Shows owners and admins the open invitations of their current organisation and lets them send,
 * resend and revoke them. The buttons, the list and its rows act through the organisation's
 * OrgInvitesController, and the list redraws when that controller or the member list reports a
 * change. adminMembership() is the common gate: without a managing role the header buttons hide
 * and the list gives way to a notice. Dialogs and calls are awaited in coroutines that hold their
 * widget in a QPointer, because a redraw or a closing window can delete it during the wait. Code
 * after a wait therefore checks that pointer before it touches the widget again.
 */
#include "vantery/features/orgs_admin/presentation/invites_view.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"
#include "vantery/features/orgs_admin/presentation/admin_kit.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {

bool manages(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }

QLabel *centred(const QString &text, QWidget *parent) {
    QLabel *label = bodyText(text, parent, true);
    label->setWordWrap(true);
    return label;
}

// The button carries no text, so the tooltip also serves as its accessible name; `key` becomes the
// object name by which the button can be found.
QPushButton *iconButton(KitGlyph icon, const QString &tooltip, const QString &key, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(key);
    setThemedKitIcon(b, icon, ColorRole::onSurfaceVariant, 20);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setFlat(true);
    b->setFixedSize(40, 40);
    return b;
}

}  // namespace

// The interface language passed through serverLanguage(), so that a new invitation starts from a
// language meant for the server and not from the raw locale.
AppLanguage defaultInviteLanguage(ProviderContainer &container) {
    return appLanguage::serverLanguage(container.read(appLocaleProvider).language);
}

// Empty both when there is no current organisation and when the user is only a member or guest
// there. Callers can treat a value as leave to show and run the invitation actions.
std::optional<OrgMembership> adminMembership(ProviderContainer &container) {
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    if (!org || !manages(org->role)) {
        return std::nullopt;
    }
    return org;
}

// ---- Invite people -------------------------------------------------------------------

InvitePeopleButton::InvitePeopleButton(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    installLocaleScope(this, container);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("invite-people"));
    _button->setProperty("variant", QStringLiteral("tonal"));
    setThemedKitIcon(_button, KitGlyph::add, ColorRole::primary, 20);
    row->addWidget(_button);
    // The membership is read again at the click, so the dialog opens for the organisation that is
    // current now, and nothing happens if the role was lost in the meantime.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (const auto org = adminMembership(_container)) {
            inviteFlow(this, _container, org->orgId);
        }
    });
    // Covers a switch of organisation as well as a changed role, as both arrive as a new
    // membership.
    _watch = _container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { refresh(); }, true);
}

// The window width from which the button shows its text. A window that counts as wide needs 1100,
// another one 600: at 1000 pixels the text shows in a window not counted as wide, but not in one
// that is.
int InvitePeopleButton::labelWidth(double windowWidth) { return Breakpoints::isWide(windowWidth) ? 1100 : 600; }

// The top-level window is settled only once the button sits in its final place, so the resize
// filter is installed here and not in the constructor. If the button later moves to another
// window, the filter moves along with it.
void InvitePeopleButton::showEvent(QShowEvent *event) {
    if (window() != _window) {
        if (_window) {
            _window->removeEventFilter(this);
        }
        _window = window();
        _window->installEventFilter(this);
    }
    refresh();
    QWidget::showEvent(event);
}

// Only listens: the event goes on to the base class, so the window still handles its own resize.
bool InvitePeopleButton::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        refresh();
    }
    return QWidget::eventFilter(watched, event);
}

// Sets visibility and label together from the current membership and window width. It runs on
// show, on window resize and on membership changes, so it must give the same result however often
// it is called.
void InvitePeopleButton::refresh() {
    const bool shown = adminMembership(_container).has_value();
    setVisible(shown);
    const QString label = AppLocalizations::of(this).adminInvitePeople();
    const double width = window() ? window()->width() : 0;
    const bool withLabel = width >= labelWidth(width);
    _button->setText(withLabel ? label : QString());
    // The tooltip stands in for the text only while the button is a bare icon; the accessible name
    // stays the same in both forms.
    _button->setToolTip(withLabel ? QString() : label);
    _button->setAccessibleName(label);
}

// Runs the dialog and then confirms with a toast. `orgId` is taken by value so that the coroutine
// owns it across the wait.
QCoro::Task<void> inviteFlow(QWidget *context, ProviderContainer &container, QString orgId) {
    QPointer<QWidget> guard(context);
    auto asking = InviteDialog::ask(context, container, orgId);
    const std::optional<IssuedInvite> issued = co_await std::move(asking);
    // No reply means the dialog was closed without sending. A dead `guard` means the page went
    // away meanwhile, leaving no widget to find a toaster from.
    if (!issued || !guard) {
        co_return;
    }
    if (auto toaster = Toaster::maybeOf(guard)) {
        toaster->show(AppLocalizations::of(guard).adminInviteSent(issued->email));
    }
}

InvitesRefreshButton::InvitesRefreshButton(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    installLocaleScope(this, container);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = iconButton(KitGlyph::refresh, AppLocalizations::of(this).adminInvitesRefresh(),
                         QStringLiteral("invites-refresh"), this);
    row->addWidget(_button);
    // Asks the controller to reload and touches no list itself: InvitesBody follows the same
    // controller and redraws from its change signal.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (const auto org = adminMembership(_container)) {
            _container.read(orgInvitesProvider(org->orgId))->refresh();
        }
    });
    _watch = _container.listen<std::optional<OrgMembership>>(
        currentOrgProvider,
        [this](const std::optional<OrgMembership> &) { setVisible(adminMembership(_container).has_value()); }, true);
}

// ---- Language field -------------------------------------------------------------------

InviteLanguageField::InviteLanguageField(AppLanguage language, QWidget *parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("invite-language"));
    // Texts are looked up from the parent where there is one, since this field installs no locale
    // scope of its own.
    setAccessibleName(AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this).adminInviteLanguageLabel());
    for (AppLanguage l : appLanguage::available(false)) {
        // Each entry carries two values: the language number under the default role, read by
        // language(), and a text key under kKeyRole, read by indexOfKey().
        addItem(appLanguage::label(l), int(l));
        setItemData(count() - 1, QStringLiteral("invite-language-") + appLanguage::tag(l), kKeyRole);
    }
    setLanguage(language);
    // `activated` fires for a choice by the user and not for setCurrentIndex(), so setLanguage()
    // does not emit languageChanged.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            Q_EMIT languageChanged(AppLanguage(itemData(index).toInt()));
        }
    });
}

AppLanguage InviteLanguageField::language() const { return AppLanguage(currentData().toInt()); }

// A language that is not in the list selects the first entry, so the field doesn't end up without
// a selection.
void InviteLanguageField::setLanguage(AppLanguage language) {
    const int index = findData(int(language));
    setCurrentIndex(index >= 0 ? index : 0);
}

int InviteLanguageField::indexOfKey(const QString &key) const { return findData(key, kKeyRole); }

namespace {

// Puts a caption above `field`. The layout makes the new box the parent of the field, whatever
// parent it was created with.
QWidget *labelled(const QString &label, QWidget *field, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(bodyText(label, box, false, true));
    column->addWidget(field);
    return box;
}

}  // namespace

// ---- Invite dialog --------------------------------------------------------------------

InviteDialog::InviteDialog(ProviderContainer &container, QString orgId, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)) {
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("invite-dialog"));
    const AppLocalizations t = AppLocalizations::of(this);
    setWindowTitle(t.adminInviteDialogTitle());
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(16);
    outer->addWidget(titleText(t.adminInviteDialogTitle(), this, 20));

    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _banner = new BannerSlot(content);
    column->addWidget(_banner);
    _email = new OutlinedTextField(t.adminInviteEmailLabel(), content);
    _email->setObjectName(QStringLiteral("invite-email"));
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(_email->edit(), &QLineEdit::returnPressed, this, &InviteDialog::send);
    // `textEdited` reports typing only, so the error text set by send() stays until the user
    // changes the address.
    connect(_email->edit(), &QLineEdit::textEdited, this, [this] { _email->setErrorText({}); });
    column->addWidget(_email);

    _role = new QComboBox(content);
    _role->setObjectName(QStringLiteral("invite-role"));
    // Owner is left out on purpose of the choices, so this dialog cannot create an owner
    // invitation. Member comes first and is therefore the preselected role.
    for (OrgRole role : {OrgRole::member, OrgRole::guest, OrgRole::admin}) {
        _role->addItem(orgRoleLabel(t, role), int(role));
        _role->setItemData(_role->count() - 1, QStringLiteral("invite-role-") + orgRoleName(role),
                           InviteLanguageField::kKeyRole);
    }
    column->addWidget(labelled(t.adminInviteRoleLabel(), _role, content));
    _roleHelp = bodyText(QString(), content, false, true);
    _roleHelp->setWordWrap(true);
    column->addWidget(_roleHelp);
    // Connected after the entries are added, so filling the box does not trigger it; the first
    // help text comes from the explicit updateRoleHelp() call further down.
    connect(_role, &QComboBox::currentIndexChanged, this, &InviteDialog::updateRoleHelp);

    _expiry = new QComboBox(content);
    _expiry->setObjectName(QStringLiteral("invite-expiry"));
    const AppFormats formats = AppFormats::of(this);
    for (int hours : kHours) {
        _expiry->addItem(formats.duration(std::chrono::hours(hours)), hours);
    }
    // Preselects 168 hours, which is 7 x 24, or one week, the same span as kResendHours in the
    // repository. kHours must keep this value: findData() would otherwise give -1, nothing would
    // be selected and sending() would read 0 hours.
    _expiry->setCurrentIndex(_expiry->findData(168));
    column->addWidget(labelled(t.adminInviteExpiryLabel(), _expiry, content));

    _language = new InviteLanguageField(defaultInviteLanguage(container), content);
    column->addWidget(labelled(t.adminInviteLanguageLabel(), _language, content));
    column->addStretch();

    // Only the fields scroll. The buttons are added to the outer layout below, so they stay in
    // view when a banner or long help text makes the content taller.
    outer->addWidget(plainScrollArea(content, this), 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    _cancel = textButton(t.commonCancel(), this, QStringLiteral("invite-cancel"));
    _send = new BusyButton(t.adminInviteSend(), QStringLiteral("filled"), this);
    _send->setObjectName(QStringLiteral("invite-send"));
    buttons->addWidget(_cancel);
    buttons->addWidget(_send);
    outer->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_send, &QPushButton::clicked, this, &InviteDialog::send);
    updateRoleHelp();
    // 420 for the content plus 48 for the left and right margins of 24 each.
    setFixedWidth(420 + 48);
    resize(420 + 48, 520);
    _email->edit()->setFocus();
    // Called last, when the fields exist and have their object names.
    keepTypedFields(this, container, QStringLiteral("invite"));
}

bool InviteDialog::validEmail(const QString &text) {
    static const QRegularExpression shape(QStringLiteral("^[^@\\s<>\",;]+@[^@\\s<>\",;]+\\.[^@\\s<>\",;]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return shape.match(text.trimmed()).hasMatch();
}

void InviteDialog::updateRoleHelp() {
    const AppLocalizations t = AppLocalizations::of(this);
    switch (OrgRole(_role->currentData().toInt())) {
        case OrgRole::admin:
            _roleHelp->setText(t.adminInviteRoleHelpAdmin());
            break;
        case OrgRole::guest:
            _roleHelp->setText(t.adminInviteRoleHelpGuest());
            break;
        default:
            _roleHelp->setText(t.adminInviteRoleHelpMember());
            break;
    }
}

// Reached from the Send button and from Return in the address field. `_sending` keeps a second
// press from creating a second invitation while the first call is still running.
void InviteDialog::send() {
    if (_sending) {
        return;
    }
    if (!validEmail(_email->edit()->text())) {
        _email->setErrorText(AppLocalizations::of(this).adminInviteEmailInvalid());
        return;
    }
    // The returned task is not awaited: a QCoro task starts at once and runs on by itself, which
    // is why sending() handles its own errors.
    sending(QPointer<InviteDialog>(this));
}

// Takes a QPointer instead of using `this`, because the dialog can be destroyed while the call
// runs. Up to the first co_await the dialog is known to be alive, so `self` is used there without
// a check.
QCoro::Task<void> InviteDialog::sending(QPointer<InviteDialog> self) {
    self->_sending = true;
    self->_banner->clear();
    self->_send->setBusy(true);
    self->_cancel->setEnabled(false);
    // The shared pointer keeps this controller alive through the call, even if the provider
    // replaces it meanwhile.
    std::shared_ptr<OrgInvitesController> invites = self->_container.read(orgInvitesProvider(self->_orgId));
    // All inputs are copied out before the wait, so the call does not depend on the widgets
    // afterwards. The address is trimmed here again, as validEmail() trims only its own copy.
    const QString email = self->_email->edit()->text().trimmed();
    const int hours = self->_expiry->currentData().toInt();
    const AppLanguage language = self->_language->language();
    const OrgRole role = OrgRole(self->_role->currentData().toInt());
    try {
        const IssuedInvite issued = co_await invites->create(email, hours, language, role);
        if (self) {
            // Must be stored before accept(): closing the dialog lets ask() continue, and ask()
            // reads the reply from issued().
            self->_issued = issued;
            self->accept();
        }
    } catch (...) {
        if (self) {
            const AppLocalizations t = AppLocalizations::of(self);
            // The dialog stays open with its entries on a failure, so the user can correct them or
            // try again.
            self->_banner->showError(L10nContext(t, &self->_container).errorText(std::current_exception()));
        }
    }
    // Reached after success and failure alike. The check is repeated because accept() may have led
    // to the dialog's end.
    if (self) {
        self->_sending = false;
        self->_send->setBusy(false);
        self->_cancel->setEnabled(true);
    }
}

// Opens the dialog and waits for it to close. The result is empty if the user cancels or if the
// dialog is destroyed while open, for example together with its parent window.
QCoro::Task<std::optional<IssuedInvite>> InviteDialog::ask(QWidget *context, ProviderContainer &container,
                                                           QString orgId) {
    QPointer<InviteDialog> dialog = new InviteDialog(container, orgId, context ? context->window() : nullptr);
    dialog->open();
    co_await dialogClosed(dialog.data());
    std::optional<IssuedInvite> issued;
    if (dialog) {
        issued = dialog->issued();
        // Deletion is deferred, since this can still run beneath the dialog's own accept() call,
        // with sending() yet to finish.
        dialog->deleteLater();
    }
    co_return issued;
}

// ---- The list -------------------------------------------------------------------------

namespace {

// What the list shows: rebuilding only when it changes keeps rows (and their dialogs and
// running actions) alive through unrelated reloads.
QString signatureOf(ProviderContainer &container, const std::optional<OrgMembership> &org) {
    if (!org) {
        return QStringLiteral("none");
    }
    const AsyncValue<QList<OrgInvite>> state = container.read(orgInvitesProvider(org->orgId))->state();
    // The role is part of the text because the rows offer different buttons to an owner and an
    // admin. The state kind and the presence of a value tell loading, failure and data apart.
    QString out = org->orgId + QLatin1Char('|') + orgRoleName(org->role) + QLatin1Char('|') +
                  QString::number(int(state.kind)) + QLatin1Char('|') + QString::number(state.value.has_value());
    if (!state.value) {
        return out;
    }
    // With the clock included, an invitation that has passed its expiry since the last drawing
    // changes the text, and the next rebuild() moves it to the expired group.
    const QDateTime now = container.read(adminClockProvider)();
    const MemberMap members = container.read(orgMembersProvider(org->orgId))->state().value.value_or(MemberMap{});
    for (const OrgInvite &i : *state.value) {
        // Covers what a row displays, plus the ids. If the member list arrives after the
        // invitations, an inviter's name changes the text and the rows are drawn again with it.
        out += QLatin1Char('|') + i.id + i.email + orgRoleName(i.role) + i.expiresAt.toString(Qt::ISODateWithMs) +
               QString::number(int(i.stateAt(now))) + (i.locale ? appLanguage::tag(*i.locale) : QString()) +
               (i.invitedBy ? members.value(*i.invitedBy).displayName + *i.invitedBy : QString());
    }
    return out;
}

}  // namespace

InvitesBody::InvitesBody(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("invites-body"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _org = _container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }, false);
    // The first drawing is done by hand; the listener above handles later changes of membership.
    rebuild();
}

// Works in three steps: follow the right controllers if the organisation changed, stop if nothing
// visible changed, and otherwise replace the whole content. It is the target of every change
// signal here, so it must be cheap and harmless to call repeatedly.
void InvitesBody::rebuild() {
    const std::optional<OrgMembership> org = adminMembership(_container);
    const QString orgId = org ? org->orgId : QString();
    // An empty id stands for no managed organisation. Losing the admin role therefore also ends up
    // here and drops the old subscriptions without opening new ones.
    if (orgId != _orgId) {
        _orgId = orgId;
        disconnect(_changed);
        disconnect(_membersChanged);
        _invites.close();
        _members.close();
        if (org) {
            // "Try again" and a profile change rebuild these providers with new controllers:
            // follow each new one, not only the first.
            _invites = _container.listen<std::shared_ptr<OrgInvitesController>>(
                orgInvitesProvider(orgId), [this](const std::shared_ptr<OrgInvitesController> &invites) {
                    // The connection to the previous controller goes first, so that only the
                    // current one triggers a redraw.
                    disconnect(_changed);
                    _changed = connect(invites.get(), &ControllerBase::changed, this, &InvitesBody::rebuild);
                    rebuild();
                });
            _members = _container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(orgId), [this](const std::shared_ptr<OrgMembersController> &members) {
                    disconnect(_membersChanged);
                    _membersChanged = connect(members.get(), &ControllerBase::changed, this, &InvitesBody::rebuild);
                    rebuild();
                });
            // The listeners above deal with replaced controllers; the ones that exist now are
            // connected here.
            _changed = connect(_container.read(orgInvitesProvider(orgId)).get(), &ControllerBase::changed, this,
                               &InvitesBody::rebuild);
            _membersChanged = connect(_container.read(orgMembersProvider(orgId)).get(), &ControllerBase::changed, this,
                                      &InvitesBody::rebuild);
        }
    }
    const QString shown = signatureOf(_container, org);
    // On the first run there is no content yet, so the signature alone is not enough to skip the
    // build.
    if (_content && shown == _shown) {
        return;
    }
    _shown = shown;
    if (_content) {
        // The old content can hold the very button whose click led here, such as the retry button
        // of an ErrorView, so it is not deleted on the spot.
        discardLater(_content);
    }
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_content);
    const AppLocalizations t = AppLocalizations::of(this);
    if (!org) {
        column->addWidget(centred(t.adminInvitesAdminsOnly(), _content), 1, Qt::AlignCenter);
        return;
    }
    const AsyncValue<QList<OrgInvite>> state = _container.read(orgInvitesProvider(orgId))->state();
    // The value is tested before the error: a reload that fails while earlier data is still held
    // keeps showing the list, and the error view appears only when there is nothing to show.
    if (!state.value) {
        if (state.hasError()) {
            ProviderContainer *c = &_container;
            // The retry captures the container and the id but not this widget. Invalidating the
            // provider yields a new controller, which the listener in rebuild() picks up.
            column->addWidget(new ErrorView(
                state.error, [c, orgId] { c->invalidate(orgInvitesProvider(orgId)); }, _content));
        } else {
            column->addWidget(new ProgressRing(32, 3, _content), 1, Qt::AlignCenter);
        }
        return;
    }
    if (state.value->isEmpty()) {
        column->addWidget(centred(t.adminInvitesEmpty(), _content), 1, Qt::AlignCenter);
        return;
    }
    // One reading of the clock serves the grouping and all rows, so a row cannot call itself
    // expired under the pending heading.
    const QDateTime now = _container.read(adminClockProvider)();
    QList<OrgInvite> pending;
    QList<OrgInvite> expired;
    for (const OrgInvite &invite : *state.value) {
        (invite.stateAt(now) == InviteState::pending ? pending : expired).append(invite);
    }
    const MemberMap members = _container.read(orgMembersProvider(orgId))->state().value.value_or(MemberMap{});
    auto *list = new QWidget(_content);
    list->setObjectName(QStringLiteral("invite-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 24);
    rows->setSpacing(0);
    const auto addRows = [&](const QList<OrgInvite> &invites) {
        for (const OrgInvite &invite : invites) {
            // Three cases: no inviter id gives the fixed name, a known member gives the display
            // name, and an id missing from the member list stays empty, so the row leaves the
            // inviter out.
            std::optional<QString> inviter;
            if (!invite.invitedBy) {
                inviter = QStringLiteral("Vantery");
            } else if (members.contains(*invite.invitedBy)) {
                inviter = members.value(*invite.invitedBy).displayName;
            }
            rows->addWidget(new InviteRow(_container, invite, *org, inviter, now, list));
        }
    };
    // A group without entries gets no heading either.
    if (!pending.isEmpty()) {
        rows->addWidget(sectionHeading(t.adminInvitesPendingHeader(pending.size()), list));
        addRows(pending);
    }
    if (!expired.isEmpty()) {
        rows->addWidget(sectionHeading(t.adminInvitesExpiredHeader(expired.size()), list));
        addRows(expired);
    }
    rows->addStretch();
    column->addWidget(plainScrollArea(list, _content));
}

// ---- One row --------------------------------------------------------------------------

InviteRow::InviteRow(ProviderContainer &container, OrgInvite invite, OrgMembership org, std::optional<QString> inviter,
                     QDateTime now, QWidget *parent)
    : QWidget(parent), _container(container), _invite(std::move(invite)), _org(std::move(org)) {
    // Uses `_invite`, not the parameter `invite`, which has been moved from by now.
    setObjectName(QStringLiteral("invite-") + _invite.id);
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    const bool expired = _invite.stateAt(now) == InviteState::expired;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(16);
    auto *badge = new QLabel(this);
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    setThemedKitIcon(badge, expired ? KitGlyph::warning : KitGlyph::mail, ColorRole::onSecondaryContainer, 18);
    setKitLook(badge, "avatar-disc");
    row->addWidget(badge);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *email = new QLabel(this);
    // Cut to 360 pixels with an ellipsis so that a long address cannot stretch the row; the
    // tooltip holds it in full.
    email->setText(email->fontMetrics().elidedText(_invite.email, Qt::ElideRight, 360));
    email->setToolTip(_invite.email);
    texts->addWidget(email);
    const QString role = orgRoleLabel(t, _invite.role);
    const QString expiry = describeExpiry(t, _invite.expiresAt, now);
    auto *details = new QLabel(
        inviter ? t.adminInviteDetailsWithInviter(role, expiry, *inviter) : t.adminInviteDetails(role, expiry), this);
    details->setObjectName(QStringLiteral("invite-details-") + _invite.id);
    setKitLook(details, "caption");
    if (expired) setColorRole(details, RolePart::text, ColorRole::error);
    texts->addWidget(details);
    if (_invite.locale) {
        auto *language = bodyText(t.adminInviteEmailLanguage(appLanguage::label(*_invite.locale)), this, false, true);
        language->setObjectName(QStringLiteral("invite-language-") + _invite.id);
        texts->addWidget(language);
    }
    row->addLayout(texts, 1);

    _ring = new ProgressRing(20, 2, this);
    _ring->hide();
    row->addWidget(_ring);
    // The buttons share one container so that setBusy() can swap them all for the ring in one
    // step.
    _buttons = new QWidget(this);
    auto *buttons = new QHBoxLayout(_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    // An owner invitation gets no resend button, whoever is looking at it.
    if (_invite.role != OrgRole::owner) {
        auto *resendButton = iconButton(KitGlyph::send,
                                        expired ? t.adminInviteResendExpiredTooltip() : t.adminInviteResendTooltip(),
                                        QStringLiteral("resend-") + _invite.id, _buttons);
        connect(resendButton, &QPushButton::clicked, this, [this] { resend(QPointer<InviteRow>(this)); });
        buttons->addWidget(resendButton);
    }
    // Only an owner may revoke an owner invitation. An admin looking at one therefore sees neither
    // button, while an owner sees just the revoke button.
    if (_invite.role != OrgRole::owner || _org.role == OrgRole::owner) {
        auto *revokeButton = iconButton(KitGlyph::close, t.adminInviteRevoke(),
                                        QStringLiteral("revoke-") + _invite.id, _buttons);
        connect(revokeButton, &QPushButton::clicked, this, [this] { revoke(QPointer<InviteRow>(this)); });
        buttons->addWidget(revokeButton);
    }
    row->addWidget(_buttons);
}

// Hiding the buttons also keeps a second action from being started on this row while one is
// running.
void InviteRow::setBusy(bool busy) {
    _busy = busy;
    _ring->setVisible(busy);
    _buttons->setVisible(!busy);
}

// Common course of resend and revoke: show the ring, run `call`, report the outcome. `call` is a
// by-value parameter, so the function and what it captured live in the coroutine until the call
// has finished.
QCoro::Task<void> InviteRow::rowAction(QPointer<InviteRow> self, std::function<QCoro::Task<void>()> call,
                                       QString success) {
    self->setBusy(true);
    // The list is rebuilt when the call's re-read lands, so the toast host is taken first.
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    try {
        auto running = call();
        co_await std::move(running);
        // Shown even if the row has gone by now, which is normal after a revoke. The failure toast
        // below is found through the row and needs it alive.
        if (toaster) {
            toaster->show(success);
        }
    } catch (...) {
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

QCoro::Task<void> InviteRow::revoke(QPointer<InviteRow> self) {
    const AppLocalizations t = AppLocalizations::of(self);
    ConfirmRequest request;
    request.key = QStringLiteral("revoke-dialog");
    request.title = t.adminInviteRevokeTitle();
    request.body = t.adminInviteRevokeBody(self->_invite.email);
    request.confirm = t.adminInviteRevoke();
    request.confirmKey = QStringLiteral("confirm-revoke");
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    // The list may have been redrawn while the question was open; the row is then gone and nothing
    // is revoked.
    if (!yes || !self) {
        co_return;
    }
    // Read only after the answer, so it is the controller in use now and not one replaced while
    // the dialog was open.
    std::shared_ptr<OrgInvitesController> invites = self->_container.read(orgInvitesProvider(self->_org.orgId));
    const QString id = self->_invite.id;
    // The call captures the controller and the id instead of the row, as the row can be deleted
    // before the call returns.
    auto action = rowAction(
        self, [invites, id] { return invites->revoke(id); }, t.adminInviteRevoked(self->_invite.email));
    co_await std::move(action);
}

namespace {

// The language a resend asks for: the chosen one, or none when the invitation never had one.
QCoro::Task<std::optional<AppLanguage>> askResend(QWidget *context, QString email, AppLanguage start) {
    const AppLocalizations t = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("resend-dialog"));
    dialog->setWindowTitle(t.adminInviteResendTitle());
    dialog->setModal(true);
    dialog->setFixedWidth(420 + 48);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(titleText(t.adminInviteResendTitle(), dialog, 20));
    QLabel *body = bodyText(t.adminInviteResendBody(email), dialog);
    body->setWordWrap(true);
    column->addWidget(body);
    // await-safe: a child of `dialog`, read after the wait only once the dialog's QPointer says it lives
    auto *language = new InviteLanguageField(start, dialog);
    column->addWidget(labelled(t.adminInviteLanguageLabel(), language, dialog));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(t.commonCancel(), dialog, QStringLiteral("cancel-resend"));
    auto *confirm = filledButton(t.adminInviteResendConfirm(), dialog, QStringLiteral("confirm-resend"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    co_await dialogClosed(dialog.data());
    // Stays empty when the dialog is cancelled or destroyed, and resend() then sends nothing.
    // Accepting always yields a language, even an unchanged one.
    std::optional<AppLanguage> chosen;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted) {
            chosen = language->language();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace

namespace {

// Waits for the resend and drops its result, which gives rowAction() the Task<void> it expects.
// Being a function with by-value parameters, it keeps its own copies for the length of the call.
QCoro::Task<void> resendOne(std::shared_ptr<OrgInvitesController> invites, QString id,
                            std::optional<AppLanguage> language) {
    co_await invites->resend(id, language);
}

}  // namespace

QCoro::Task<void> InviteRow::resend(QPointer<InviteRow> self) {
    // The dialog starts from the invitation's own language, or from the default for new
    // invitations if it has none.
    const AppLanguage start = self->_invite.locale.value_or(defaultInviteLanguage(self->_container));
    const bool hadLanguage = self->_invite.locale.has_value();
    auto asking = askResend(self, self->_invite.email, start);
    const std::optional<AppLanguage> chosen = co_await std::move(asking);
    if (!chosen || !self) {
        co_return;
    }
    // No language is passed on if the invitation had none and the user left the suggestion alone.
    // With German suggested, keeping it passes nothing and picking French passes French; an
    // invitation already stored as German passes German even when unchanged.
    const std::optional<AppLanguage> language =
        !hadLanguage && *chosen == start ? std::nullopt : std::optional<AppLanguage>(*chosen);
    std::shared_ptr<OrgInvitesController> invites = self->_container.read(orgInvitesProvider(self->_org.orgId));
    const QString id = self->_invite.id;
    // Built now, while the row is known to be alive, because the toast may appear after it has
    // gone.
    const QString text = AppLocalizations::of(self).adminInviteResent(self->_invite.email);
    auto action = rowAction(
        self, [invites, id, language] { return resendOne(invites, id, language); }, text);
    co_await std::move(action);
}

}  // namespace vantery
