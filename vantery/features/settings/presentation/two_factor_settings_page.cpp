/*
 * Builds the settings views for two-factor sign-in: a tile that links to the user's own page, that
 * page itself, and an organisation's page for requiring a second factor of its members. The views
 * read shared status from twoFactorStatusProvider and draw themselves anew from it, replacing the
 * whole page body instead of patching widgets. Changes run as coroutines that ask first, mark the
 * page busy, call the repository, and then read the status again before clearing busy. A page can
 * be closed during any of these waits, so the coroutines hold it through a QPointer and test that
 * after waiting.
 */
#include "vantery/features/settings/presentation/two_factor_settings_page.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/two_factor_screens.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Turns a missing repository into an exception, so callers need no null branch. Each caller runs
// inside a try block, its own or that of runConfirmed, and the failure reaches the user as any
// other error does.
std::shared_ptr<TwoFactorRepository> repositoryOf(ProviderContainer *c) {
    auto repository = c->read(twoFactorRepositoryProvider);
    if (!repository) throw AppException(ErrorTextKey::Generic, std::nullopt);
    return repository;
}

// The new recovery codes are the only copy: Escape and the window's close do not close them.
class CodesDialog : public QDialog {
public:
    using QDialog::QDialog;
    // QDialog routes accept() and reject(), and with them Escape, through done(). Swallowing the
    // call until the flag is set therefore keeps the dialog open.
    void done(int result) override {
        if (_doneClicked) QDialog::done(result);
    }
    // The one way out of the dialog. The flag has to be set before accept(), because accept()
    // calls done(), which drops the request while the flag is still false.
    void finishFromDone() {
        _doneClicked = true;
        accept();
    }

protected:
    // Closing the window arrives as an event of its own, so it needs its own refusal beside
    // done().
    void closeEvent(QCloseEvent *event) override {
        if (!_doneClicked) event->ignore();
    }

private:
    bool _doneClicked = false;
};

// Reads the status from the server side of the controller again and ends when that is finished.
// The container is used only before the wait, so callers need to know it alive just at the moment
// of the call.
QCoro::Task<void> refreshStatus(ProviderContainer *c) {
    auto refreshing = c->read(twoFactorStatusProvider)->refresh();
    co_await std::move(refreshing);
}

// Says why a second factor is demanded, or gives nullopt when nothing demands it. The account's
// own requirement wins: with accountRequired set and two organisations in requiredBy, only the
// account text is returned and no organisation is named.
std::optional<QString> requirementText(const AppLocalizations &t, const AppFormats &formats,
                                       const TwoFactorStatus &status) {
    if (status.accountRequired) return t.mfaSettingsAccountRequired();
    if (!status.requiredBy.isEmpty()) {
        QStringList names;
        for (const TwoFactorOrg &o : status.requiredBy) names << isolatedName(o.name);
        return t.mfaSettingsRequiredBy(QVariant(formats.list(names)));
    }
    return std::nullopt;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A plain HLine frame is painted in the widget's foreground colour, which is why the role goes
    // to the text part.
    setColorRole(line, RolePart::text, ColorRole::outlineVariant);
    return line;
}
}  // namespace

// ---- Tile -----------------------------------------------------------------------------

TwoFactorSettingsTile::TwoFactorSettingsTile(AccountEnvPtr env, QWidget *parent)
    : SettingsRow(QStringLiteral("settings-two-factor"), AppLocalizations::of(parent).mfaSettingsTitle(), parent),
      _env(std::move(env)) {
    setChevron(true);
    // The action captures its own copy of the environment pointer, so it does not depend on the
    // tile's members.
    AccountEnvPtr e = _env;
    setAction([e] {
        if (e->go) e->go(QStringLiteral("/settings/account/two-factor"));
    });
    _subs.push_back(_env->container->listen<std::shared_ptr<TwoFactorStatusController>>(
        twoFactorStatusProvider, [this](const auto &) { refresh(); }));
    // Draws the state as it stands now, without waiting for the first change.
    refresh();
}

// Shows on or off only when a status value is there. Until then the subtitle is empty, so an
// unknown state is not presented as "off".
void TwoFactorSettingsTile::refresh() {
    const AsyncValue<TwoFactorStatus> status = _env->container->read(twoFactorStatusProvider)->state();
    if (!status.value) {
        setSubtitle(QString());
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    setSubtitle(status.value->hasFactor ? t.mfaSettingsOn() : t.mfaSettingsOff());
}

// ---- Two-factor page ------------------------------------------------------------------

TwoFactorSettingsPage::TwoFactorSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-two-factor-page"),
          [](const AppLocalizations &t) { return t.mfaSettingsTitle(); }, parent) {
    _subs.push_back(
        container().listen<std::shared_ptr<TwoFactorStatusController>>(twoFactorStatusProvider, [this](const auto &) {
            // The set-up flow keeps its own steps while it runs.
            if (!_enrolling) rebuild();
        }));
    // The first drawing; later ones come from the listener above, the set-up callbacks, the set-up
    // button and runConfirmed.
    rebuild();
}

// Replaces the body with one built from the present status, _enrolling and _busy. There are three
// outcomes: a progress ring without a status, the set-up view without a factor, and otherwise the
// rows for managing the factor. A call while _enrolling is true and no factor is on creates a new
// TwoFactorSetupFlow, so the steps taken in the running one are lost.
void TwoFactorSettingsPage::rebuild() {
    if (_body) {
        // The old body may hold the very button whose click led here, as with the set-up button
        // below, so it is handed to discardLater and not deleted on the spot.
        discardLater(_body);
        _body = nullptr;
    }
    auto *body = new QWidget(this);
    _body = body;
    auto *column = formColumn(body, 12);
    list()->addRow(body);
    const AppLocalizations t = l10n();
    const AsyncValue<TwoFactorStatus> state = container().read(twoFactorStatusProvider)->state();
    if (!state.value) {
        column->addWidget(new ProgressRing(36, 4, body), 0, Qt::AlignHCenter);
        return;
    }
    const TwoFactorStatus status = *state.value;
    const std::optional<QString> requirement = requirementText(t, AppFormats::of(this), status);
    if (!status.hasFactor) {
        auto *off = new QWidget(body);
        off->setObjectName(QStringLiteral("mfa-settings-off"));
        auto *o = formColumn(off, 12);
        o->addWidget(bodyText(t.mfaSettingsOffBody(), off));
        if (requirement) {
            auto *banner = new BannerSlot(off);
            banner->showInfo(*requirement);
            o->addWidget(banner);
        }
        if (_enrolling) {
            // The flow calls back at a time of its own choosing, so both callbacks hold the page
            // weakly and do nothing once it is gone.
            QPointer<TwoFactorSettingsPage> self(this);
            _flow = new TwoFactorSetupFlow(
                _env,
                [self] {
                    if (!self) return;
                    // Cleared before rebuild(), which would otherwise start another set-up flow if
                    // the status still reports no factor. It also lets the status listener redraw
                    // the page again.
                    self->_enrolling = false;
                    showToast(self, AppLocalizations::of(self).mfaSettingsTurnedOn());
                    self->rebuild();
                },
                [self] {
                    if (!self) return;
                    // Leaving the set-up goes back to the introduction and its button; as above,
                    // the flag must fall before the rebuild.
                    self->_enrolling = false;
                    self->rebuild();
                },
                off);
            o->addWidget(_flow);
        } else {
            o->addWidget(bodyText(t.mfaSetupIntro(), off));
            auto *start = filledButton(t.mfaSetupStart(), off, QStringLiteral("mfa-settings-set-up"));
            o->addWidget(start, 0, Qt::AlignLeft);
            connect(start, &QPushButton::clicked, this, [this] {
                // The flag alone selects the flow, so it is set first and rebuild() then takes the
                // other branch.
                _enrolling = true;
                rebuild();
            });
        }
        // The anchor has the same id as the codes row further down, so a focus on "recovery-codes"
        // finds a target whether a factor is on or off.
        column->addWidget(new SettingsAnchor(QStringLiteral("recovery-codes"), off));
        return;
    }

    auto *on = new SettingsRow(QStringLiteral("mfa-settings-on"), t.mfaSettingsOn(), body);
    if (status.factorSince) {
        on->setSubtitle(t.mfaSettingsOnSince(AppFormats::of(this).date(status.factorSince->toLocalTime())));
    }
    column->addWidget(on);
    if (requirement) {
        auto *banner = new BannerSlot(body);
        banner->showInfo(*requirement);
        column->addWidget(banner);
    }
    column->addWidget(divider(body));
    auto *codes = new SettingsRow(QStringLiteral("mfa-settings-codes"), t.mfaSettingsCodesTitle(), body);
    codes->setSubtitle(t.mfaSettingsCodesLeft(status.recoveryCodesLeft));
    auto *newCodes = textButton(t.mfaSettingsCodesNew(), codes, QStringLiteral("mfa-codes-new"));
    // While busy the button is disabled, and the rebuild that clears _busy brings an enabled one.
    newCodes->setEnabled(!_busy);
    codes->setTrailing(newCodes);
    connect(newCodes, &QPushButton::clicked, this, [this] { this->newCodes(); });
    column->addWidget(new SettingsAnchor(QStringLiteral("recovery-codes"), codes));
    column->addWidget(divider(body));
    auto *off = new SettingsRow(QStringLiteral("mfa-turn-off"), t.mfaSettingsTurnOff(), body);
    // A required factor cannot be turned off here: the row is disabled, gives the reason as its
    // subtitle and drops the danger colour. SettingsRow runs no action while disabled, so
    // turnOff() is not reached from it.
    off->setDanger(!status.required());
    if (status.required()) off->setSubtitle(t.mfaSettingsTurnOffRequired());
    off->setEnabled(!_busy && !status.required());
    off->setAction([this] { turnOff(); });
    column->addWidget(off);
}

// Asks, and on a yes lets showNewCodes replace the recovery codes. Everything around that step,
// such as busy state, error toast and status refresh, belongs to runConfirmed.
void TwoFactorSettingsPage::newCodes() {
    if (_busy) return;
    const AppLocalizations t = l10n();
    ConfirmRequest request{QStringLiteral("mfa-codes-new-dialog"),
                           t.mfaSettingsCodesNewTitle(),
                           t.mfaSettingsCodesNewBody(),
                           t.mfaSettingsCodesNewConfirm(),
                           QStringLiteral("mfa-codes-new-confirm"),
                           QStringLiteral("mfa-codes-new-cancel"),
                           false};
    // The request is passed by value because this method returns at the coroutine's first wait,
    // when the local one here ends.
    runConfirmed(QPointer<TwoFactorSettingsPage>(this), &container(), request,
                 [](QPointer<TwoFactorSettingsPage> self, ProviderContainer *c) { return showNewCodes(self, c); });
}

// The same path as newCodes(), with removeFactor as the confirmed step.
void TwoFactorSettingsPage::turnOff() {
    if (_busy) return;
    const AppLocalizations t = l10n();
    ConfirmRequest request{QStringLiteral("mfa-turn-off-dialog"),
                           t.mfaSettingsTurnOffTitle(),
                           t.mfaSettingsTurnOffBody(),
                           t.mfaSettingsTurnOffConfirm(),
                           QStringLiteral("mfa-turn-off-confirm"),
                           QStringLiteral("mfa-turn-off-cancel"),
                           true};
    runConfirmed(QPointer<TwoFactorSettingsPage>(this), &container(), request,
                 [](QPointer<TwoFactorSettingsPage> self, ProviderContainer *c) { return removeFactor(self, c); });
}

// await-safe: `c` is read after a wait only once `held` says it lives
QCoro::Task<void> TwoFactorSettingsPage::runConfirmed(QPointer<TwoFactorSettingsPage> self, ProviderContainer *c,
                                                      ConfirmRequest request, Action action) {
    // The raw pointer cannot tell whether the container was destroyed during a wait, so this weak
    // one is tested in its place.
    QPointer<ProviderContainer> held(c);
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    // A no, a closed page or a container that has gone ends it here, before _busy was touched, so
    // there is nothing to undo.
    if (!yes || !self || !held) co_return;
    // The window is remembered apart from the page, so a failure can still be shown when the user
    // has left the page but the window remains.
    QPointer<QWidget> toaster(self->window());
    self->_busy = true;
    // Draws the controls disabled before the action starts.
    self->rebuild();
    try {
        // An exception thrown inside the action's coroutine comes out at the co_await, so the wait
        // must stay inside this try block.
        auto acting = action(self, c);
        co_await std::move(acting);
    } catch (...) {
        if (toaster) showErrorToast(toaster, std::current_exception());
    }
    // The page never stays busy: the status is read again and busy cleared in every case.
    if (!held) co_return;
    // C++ does not allow co_await inside a catch handler, so the refresh stands after the block,
    // where success and failure both pass through it.
    auto refreshing = refreshStatus(c);
    co_await std::move(refreshing);
    if (self) {
        self->_busy = false;
        self->rebuild();
    }
}

// Creates the codes and waits until the user has closed the dialog showing them. As runConfirmed
// waits for this task, the page stays busy for that whole time, and only then is the number of
// codes left read again.
QCoro::Task<void> TwoFactorSettingsPage::showNewCodes(QPointer<TwoFactorSettingsPage> self, ProviderContainer *c) {
    auto repository = repositoryOf(c);
    auto creating = repository->createRecoveryCodes();
    const QStringList codes = co_await std::move(creating);
    if (!self) co_return;
    // The codes are shown once, in a dialog that only "Done" closes. The old codes are gone
    // by now, so a failure to show the new ones is logged as well as shown.
    QPointer<CodesDialog> dialog;
    try {
        // The window is the parent, not the page body, so a rebuild of the page does not take the
        // dialog with it. If the window is destroyed the dialog goes too, which is why it is held
        // by a QPointer.
        dialog = new CodesDialog(self->window());
        dialog->setObjectName(QStringLiteral("mfa-codes-dialog"));
        dialog->setModal(true);
        dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(24, 24, 24, 24);
        auto *scroll = new QScrollArea(dialog);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        QPointer<CodesDialog> closing = dialog;
        auto *view = new RecoveryCodesView(
            codes,
            [closing] {
                if (closing) closing->finishFromDone();
            },
            scroll);
        scroll->setWidget(view);
        layout->addWidget(scroll);
        dialog->resize(460, 480);
        // open() returns at once and starts no nested event loop; the waiting is done by
        // dialogClosed below.
        dialog->open();
    } catch (...) {
        logSafe(QStringLiteral("two-factor: the new recovery codes could not be shown"), std::current_exception());
        // A half-built dialog would otherwise stay a child of the window. The rethrow below then
        // carries the error to runConfirmed, which shows the toast.
        if (dialog) dialog->deleteLater();
        throw;
    }
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
}

// await-safe: `c` is read after a wait only once `held` says it lives
QCoro::Task<void> TwoFactorSettingsPage::removeFactor(QPointer<TwoFactorSettingsPage> self, ProviderContainer *c) {
    QPointer<ProviderContainer> held(c);
    // The text and the window are taken before the wait, while the page is still there to give
    // them, so the success toast does not need the page afterwards.
    const QString done = self ? self->l10n().mfaSettingsTurnedOff() : QString();
    QPointer<QWidget> toaster(self ? self->window() : nullptr);
    auto repository = repositoryOf(c);
    auto removing = repository->turnOff();
    co_await std::move(removing);
    if (!held) co_return;
    // Tells the auth controller once the repository call has succeeded; a failed call throws at
    // the wait above and never gets here.
    c->read(authControllerProvider)->twoFactorChanged();
    if (toaster) showToast(toaster, done);
}

// ---- Organisation security page --------------------------------------------------------

OrgSecuritySettingsPage::OrgSecuritySettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-org-security-page"),
          [](const AppLocalizations &t) { return t.mfaOrgSecurityTitle(); }, parent) {
    auto again = [this](const auto &) { rebuild(); };
    // Another organisation needs its own overview, so this change loads. A change of the user's
    // own status only redraws, since it affects just the switch and the hint about setting up
    // one's own factor.
    _subs.push_back(
        container().listen<std::optional<OrgMembership>>(currentOrgProvider, [this](const auto &) { load(); }));
    _subs.push_back(container().listen<std::shared_ptr<TwoFactorStatusController>>(twoFactorStatusProvider, again));
    load();
}

// Starts reading the current organisation's overview and redraws at once. When the organisation
// changed, the old overview and error are dropped first, so one organisation's members are not
// shown under another. For the same organisation the overview stays on screen while the new one is
// on its way.
void OrgSecuritySettingsPage::load() {
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    const std::optional<QString> id = org ? std::optional<QString>(org->orgId) : std::nullopt;
    if (id != _orgId) {
        _orgId = id;
        _overview.reset();
        _error = nullptr;
    }
    if (_orgId) {
        // Each load takes the next number. If load 4 is still waiting when load 5 starts, the
        // answer to 4 finds _generation at 5 and is dropped, whichever arrives first.
        runLoad(QPointer<OrgSecuritySettingsPage>(this), &container(), *_orgId, ++_generation);
    }
    rebuild();
}

QCoro::Task<void> OrgSecuritySettingsPage::runLoad(QPointer<OrgSecuritySettingsPage> self, ProviderContainer *c,
                                                   QString orgId, int generation) {
    std::optional<OrgTwoFactorOverview> overview;
    std::exception_ptr failure;
    try {
        auto repository = repositoryOf(c);
        auto reading = repository->orgOverview(orgId);
        overview = co_await std::move(reading);
    } catch (...) {
        // The failure is kept, not handled here, so that it passes the same check for a closed
        // page or a newer load as a result does.
        failure = std::current_exception();
    }
    if (!self || self->_generation != generation) co_return;
    if (overview) {
        self->_overview = overview;
        self->_error = nullptr;
    } else {
        // An overview from an earlier load is left in place, and rebuild() prefers it; the error
        // banner appears only when there is no overview at all.
        self->_error = failure;
    }
    self->rebuild();
}

// Draws the page from the current organisation, _overview, _error and _busy. Without an
// organisation the body stays empty; without an overview it holds either the error or a progress
// ring.
void OrgSecuritySettingsPage::rebuild() {
    if (_body) {
        discardLater(_body);
        _body = nullptr;
    }
    auto *body = new QWidget(this);
    _body = body;
    auto *column = formColumn(body, 12);
    list()->addRow(body);
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    if (!org) return;
    const AppLocalizations t = l10n();
    if (!_overview) {
        if (_error) {
            auto *banner = new BannerSlot(body);
            banner->showError(errorText(_error));
            column->addWidget(banner);
        } else {
            column->addWidget(new ProgressRing(36, 4, body), 0, Qt::AlignHCenter);
        }
        return;
    }
    const OrgTwoFactorOverview overview = *_overview;
    const AsyncValue<TwoFactorStatus> status = container().read(twoFactorStatusProvider)->state();
    // The user's own factor has to be ready before they may demand one of others; a status not yet
    // loaded counts as not ready.
    const bool ownReady = status.value && status.value->hasFactor && status.value->aal2;

    auto *row = new SettingsRow(QStringLiteral("mfa-org-require"), t.mfaOrgRequireTitle(), body);
    row->setSubtitle(t.mfaOrgRequireSubtitle(isolatedName(org->name)));
    auto *toggle = new QCheckBox(row);
    toggle->setObjectName(QStringLiteral("mfa-org-require-switch"));
    toggle->setChecked(overview.required);
    // Turning the rule on needs ownReady, turning it off does not. With required false and
    // ownReady false the switch is disabled and the hint below appears; with required true it
    // stays usable whatever the user's own state.
    toggle->setEnabled(!_busy && (overview.required || ownReady));
    toggle->setAccessibleName(t.mfaOrgRequireTitle());
    row->setTrailing(toggle);
    // The switch shows the stored value; a click asks first.
    connect(toggle, &QCheckBox::clicked, this, [this, toggle](bool wanted) {
        // Qt has already flipped the box when clicked arrives. With a stored "off", a click gives
        // wanted = true, the box goes back to unchecked, and set(true) asks. setChecked() does not
        // emit clicked, so this does not call itself again.
        toggle->setChecked(!wanted);
        set(wanted);
    });
    column->addWidget(new SettingsAnchor(QStringLiteral("require-two-factor"), row));
    if (!overview.required && !ownReady) {
        auto *own = new QWidget(body);
        auto *line = new QHBoxLayout(own);
        line->setContentsMargins(16, 0, 0, 0);
        line->addWidget(bodyText(t.mfaOrgOwnFirst(), own), 1);
        auto *setUp = textButton(t.mfaSetupStart(), own, QStringLiteral("mfa-org-set-up-own"));
        line->addWidget(setUp);
        connect(setUp, &QPushButton::clicked, this, [this] { go(QStringLiteral("/settings/account/two-factor")); });
        column->addWidget(own);
    }
    if (overview.membersWithout.isEmpty()) return;
    column->addWidget(divider(body));
    // The heading counts the ids in the overview, while the rows below need a profile from the
    // member directory.
    column->addWidget(titleText(t.mfaOrgMembersWithout(overview.membersWithout.size()), body, 15));
    auto *members = new QWidget(body);
    members->setObjectName(QStringLiteral("mfa-org-members-without"));
    auto *m = new QVBoxLayout(members);
    m->setContentsMargins(16, 0, 0, 0);
    const AsyncValue<MemberMap> directory = container().read(orgMembersProvider(org->orgId))->state();
    const MemberMap map = directory.value.value_or(MemberMap());
    QList<MemberProfile> profiles;
    for (const QString &id : overview.membersWithout) {
        // Ids without a profile in the directory are passed over, as there would be no name or
        // role to show.
        if (map.contains(id)) profiles << map.value(id);
    }
    // Compares in lower case, so "anna" comes before "Ben"; a plain comparison would put every
    // capital letter first.
    std::sort(profiles.begin(), profiles.end(), [](const MemberProfile &a, const MemberProfile &b) {
        return a.displayName.toLower() < b.displayName.toLower();
    });
    for (const MemberProfile &p : profiles) {
        auto *line = new QWidget(members);
        line->setObjectName(QStringLiteral("mfa-org-without-") + p.userId);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 4, 0, 4);
        auto *avatar = new InitialsAvatar(p.displayName, 9, line);
        avatar->setColorKey(p.userId);
        h->addWidget(avatar);
        h->addWidget(new QLabel(p.displayName, line), 1);
        // Any role other than the three tested is shown as "member".
        const QString role = p.role == OrgRole::owner   ? QStringLiteral("owner")
                             : p.role == OrgRole::admin ? QStringLiteral("admin")
                             : p.role == OrgRole::guest ? QStringLiteral("guest")
                                                        : QStringLiteral("member");
        h->addWidget(bodyText(t.orgsRole(role), line, false, true));
        m->addWidget(line);
    }
    column->addWidget(members);
}

// Entry point of the switch. It does nothing while a change is running or before the overview is
// there, because the confirmation needs the number of members without a factor.
void OrgSecuritySettingsPage::set(bool required) {
    const std::optional<OrgMembership> org = container().read(currentOrgProvider);
    if (_busy || !org || !_overview) return;
    runSet(QPointer<OrgSecuritySettingsPage>(this), &container(), org->orgId, org->name, required,
           static_cast<int>(_overview->membersWithout.size()));
}

// await-safe: `c` is read after a wait only once `held` says it lives
QCoro::Task<void> OrgSecuritySettingsPage::runSet(QPointer<OrgSecuritySettingsPage> self, ProviderContainer *c,
                                                  QString orgId, QString name, bool required, int without) {
    QPointer<ProviderContainer> held(c);
    // The page is used unchecked here because nothing has been waited for yet. The texts are kept
    // as a local value, so the toasts further down can be worded after the page is gone.
    const AppLocalizations t = self->l10n();
    // Both directions ask under the same dialog and button keys; only the words differ, and only
    // turning the rule on names how many members have no factor.
    ConfirmRequest request = required ? ConfirmRequest{QStringLiteral("mfa-org-confirm-dialog"),
                                                       t.mfaOrgConfirmOnTitle(),
                                                       t.mfaOrgConfirmOnBody(without, name),
                                                       t.mfaOrgConfirmOn(),
                                                       QStringLiteral("mfa-org-confirm"),
                                                       QStringLiteral("mfa-org-cancel"),
                                                       false}
                                      : ConfirmRequest{QStringLiteral("mfa-org-confirm-dialog"),
                                                       t.mfaOrgConfirmOffTitle(),
                                                       t.mfaOrgConfirmOffBody(name),
                                                       t.mfaOrgConfirmOff(),
                                                       QStringLiteral("mfa-org-confirm"),
                                                       QStringLiteral("mfa-org-cancel"),
                                                       false};
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    if (!yes || !self || !held) co_return;
    QPointer<QWidget> toaster(self->window());
    self->_busy = true;
    self->rebuild();
    try {
        auto repository = repositoryOf(c);
        auto setting = repository->setOrgRequired(orgId, required);
        co_await std::move(setting);
        // Worded from the local copies and shown on the window, so it appears even if the page was
        // closed during the call.
        if (toaster) showToast(toaster, required ? t.mfaOrgRequiredOn(name) : t.mfaOrgRequiredOff(name));
    } catch (...) {
        if (toaster) showErrorToast(toaster, std::current_exception());
    }
    // Reads the overview again after success and failure alike, so the switch follows the stored
    // value. _busy is still true, which keeps the switch disabled until the status refresh below
    // has ended.
    if (self) self->load();
    if (!held) co_return;
    auto refreshing = refreshStatus(c);
    co_await std::move(refreshing);
    if (self) {
        self->_busy = false;
        self->rebuild();
    }
}

}  // namespace vantery
