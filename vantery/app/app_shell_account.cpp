/*
 * Gives the shell what it shows about the account and carries out its account actions. Small
 * providers work out the name, picture, badges and sign-out question; AppShellAccount listens to
 * its sources and answers each change with the same `changed` signal, after which its getters read
 * the container afresh. The listeners on the user's own presence are tied to one organisation and
 * user, and are replaced when either changes. Switching, navigating and signing out are passed on
 * to OrgSwitch, the router and the auth controller. The container has to outlive the object, which
 * keeps a reference to it.
 */
#include "vantery/app/app_shell_account.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include "vantery/app/app_router.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/features/status_settings/presentation/account_status_section.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work_hub/application/work_inbox_actions.h"
#include "vantery/l10n/app_l10n_provider.h"

namespace vantery {

const ProviderFamily<OrgBadge, QString> shellOrgBadgeProvider(QStringLiteral("shellOrgBadgeProvider"),
                                                              [](Ref &, const QString &) { return OrgBadge{}; });

const Provider<std::optional<QString>> shellDisplayNameProvider(
    QStringLiteral("shellDisplayNameProvider"), [](Ref &ref) -> std::optional<QString> {
        // The user's own member profile in the current organisation; without one (or while
        // it cannot be read) the e-mail stands in.
        try {
            // Watched and not just read, so the name is worked out again when the profile changes.
            const std::optional<MemberProfile> me = ref.watch(myMemberProfileProvider);
            // Trimming serves only the test: a name made of spaces counts as none, while " Ann" is
            // returned with its space.
            if (me && !me->displayName.trimmed().isEmpty()) return me->displayName;
        } catch (...) {
            logSafe(QStringLiteral("shell: the own profile could not be read"), std::current_exception());
        }
        return std::nullopt;
    });

const Provider<std::optional<QString>> shellOwnAvatarKeyProvider(
    QStringLiteral("shellOwnAvatarKeyProvider"), [](Ref &ref) -> std::optional<QString> {
        try {
            // A missing profile and a failed read both give none, the second with a log entry, so
            // trouble with the profile does not spread to whatever shows the picture.
            const std::optional<MemberProfile> me = ref.watch(myMemberProfileProvider);
            if (me) return me->avatarKey;
        } catch (...) {
            logSafe(QStringLiteral("shell: the own picture could not be read"), std::current_exception());
        }
        return std::nullopt;
    });

// The settings area's question: asked only when changes are still waiting to be sent.
const Provider<ConfirmSignOut> shellConfirmSignOutProvider(
    QStringLiteral("shellConfirmSignOutProvider"), [](Ref &ref) -> ConfirmSignOut {
        // The function returned here runs later, when the Ref may be gone, so it holds on to the
        // container instead. The active window is likewise looked up when the question is asked
        // and not when the provider is built.
        ProviderContainer *container = &ref.container();
        return [container] { return confirmSignOut(QApplication::activeWindow(), *container); };
    });

const Provider<std::function<void()>> shellRefreshOrgsProvider(QStringLiteral("shellRefreshOrgsProvider"),
                                                               [](Ref &ref) {
                                                                   // Held weakly, so that keeping the function does not
                                                                   // keep the controller alive; once the controller is
                                                                   // gone a refresh does nothing. It is read and not
                                                                   // watched, so a change in the list does not rebuild
                                                                   // the function.
                                                                   std::weak_ptr<MyOrgsController> orgs =
                                                                       ref.read(myOrgsProvider);
                                                                   return std::function<void()>([orgs] {
                                                                       if (auto controller = orgs.lock())
                                                                           controller->refresh();
                                                                   });
                                                               });

// The counts are filled in by position: channels, direct messages, then Work. A change in the
// order of the BadgeCounts fields would swap them without an error.
const Provider<BadgeCounts> shellBadgesProvider(QStringLiteral("shellBadgesProvider"), [](Ref &ref) {
    const conversations::UnreadTotals unread = ref.watch(conversations::conversationUnreadTotalsProvider);
    // Work counts the unread entries of the work inbox.
    return BadgeCounts{unread.channels, unread.dms, ref.watch(work_hub::workInboxUnreadCountProvider)->state()};
});
// Work is in the rail while the organisation has the projects feature.
const Provider<bool> shellWorkVisibleProvider(QStringLiteral("shellWorkVisibleProvider"),
                                              [](Ref &ref) { return ref.watch(work::projectsFeatureOnProvider); });
const Provider<std::optional<MeetingPillCall>> shellMeetingCallProvider(QStringLiteral("shellMeetingCallProvider"),
                                                                        [](Ref &) -> std::optional<MeetingPillCall> {
                                                                            return std::nullopt;
                                                                        });
// Returns a function that does nothing instead of an empty one, since calling an empty
// std::function throws.
const Provider<std::function<void(QString)>> shellReturnToCallProvider(
    QStringLiteral("shellReturnToCallProvider"), [](Ref &) { return std::function<void(QString)>([](QString) {}); });

AppShellAccount::AppShellAccount(ProviderContainer &container, QObject *parent)
    : ShellAccount(parent), _container(container) {
    // Takes any value type and ignores it, so one lambda serves all these listeners. The signal is
    // written with its class because the plain name would mean this local variable.
    auto changed = [this](const auto &) { Q_EMIT ShellAccount::changed(); };
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider, changed)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(currentOrgIdProvider, changed)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<QSet<QString>>(twoFactorBlockedOrgIdsProvider, changed)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(shellDisplayNameProvider, changed)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(shellOwnAvatarKeyProvider, changed)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<AuthController>>(authControllerProvider, changed)));
    // Without the realtime connection nobody sees this user present: the own dot goes.
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<ConnectivityState>(connectivityProvider, changed)));
    // The organisation has a second listener because it also decides whose presence to follow.
    // This one emits nothing itself; the redraw comes from the listeners above.
    auto follow = [this](const auto &) { followOwnPresence(); };
    _subs.push_back(
        std::make_unique<ProviderSubscription>(container.listen<std::optional<QString>>(currentOrgIdProvider, follow)));
    _subs.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(currentUserIdProvider, follow)));
    // Starts with the organisation and user of this moment; the two listeners above take care of
    // later changes.
    followOwnPresence();
}

namespace {
// The pair is organisation first, user second, and ownDot() relies on that order. Without either
// of them there is no member to ask about.
std::optional<MemberKey> ownKey(ProviderContainer &container) {
    const std::optional<QString> org = container.read(currentOrgIdProvider);
    const std::optional<QString> user = container.read(currentUserIdProvider);
    if (!org || !user) return std::nullopt;
    return MemberKey{*org, *user};
}
}  // namespace

void AppShellAccount::followOwnPresence() {
    const std::optional<MemberKey> key = ownKey(_container);
    // Both listeners can report a change that leaves the pair as it was; the present subscriptions
    // are then kept.
    if (key == _presenceKey) return;
    // Stored before subscribing, so a failure below is not tried again until the organisation or
    // user changes.
    _presenceKey = key;
    // Drops the listeners of the former member first. On signing out the method ends here with
    // none left.
    _presenceSubs.clear();
    if (!key) return;
    auto changed = [this](const auto &) { Q_EMIT ShellAccount::changed(); };
    // A failure is logged and goes no further, since this also runs from the constructor.
    // Listeners added before the failing one stay in place.
    try {
        _presenceSubs.push_back(std::make_unique<ProviderSubscription>(
            _container.listen<PresenceStatus>(memberPresenceProvider(*key), changed)));
        _presenceSubs.push_back(
            std::make_unique<ProviderSubscription>(_container.listen<bool>(memberInCallProvider(*key), changed)));
        _presenceSubs.push_back(std::make_unique<ProviderSubscription>(
            _container.listen<std::optional<UserStatus>>(memberStatusProvider(*key), changed)));
    } catch (...) {
        logSafe(QStringLiteral("shell: the own presence could not be followed"), std::current_exception());
    }
}

namespace {
// The dot and its text both come from here, so they agree on when there is nothing to show: no
// organisation or user, no connection, or a failed read.
std::optional<MemberDot> ownDot(ProviderContainer &container) {
    const std::optional<MemberKey> key = ownKey(container);
    if (!key) return std::nullopt;
    if (container.read(connectivityProvider) != ConnectivityState::online) return std::nullopt;
    try {
        return memberDot(container, container.read(appL10nProvider), key->first, key->second);
    } catch (...) {
        logSafe(QStringLiteral("shell: the own presence could not be read"), std::current_exception());
        return std::nullopt;
    }
}
}  // namespace

QWidget *AppShellAccount::ownPresenceDot(int size, const QColor &ring, QWidget *parent) const {
    const std::optional<MemberDot> dot = ownDot(_container);
    // The caller gets null and not an empty widget, and so has to check before placing it in a
    // layout.
    if (!dot) return nullptr;
    return new PresenceDot(dot->state, dot->label, size, ring, false, parent);
}

QString AppShellAccount::ownPresenceText() const {
    const std::optional<MemberDot> dot = ownDot(_container);
    return dot ? dot->label : QString();
}

QWidget *AppShellAccount::statusSection(QWidget *parent) const {
    auto *section = new AccountStatusSection(_container, parent);
    // The pickers open over the main window: the menu closes as they open.
    QPointer<QWidget> menu(parent ? parent->window() : nullptr);
    // `this->` is needed because the parameter hides the method of the same name. Both pointers
    // are guarded, as the function below runs later, when either widget may have been destroyed.
    QPointer<QWidget> main(qobject_cast<QWidget *>(this->parent()));
    section->dialogHost = [menu, main]() -> QWidget * {
        // The section may also sit in the main window itself. `menu` is then that very window, and
        // without the comparison opening a picker would close the whole app window.
        if (menu && menu != (main ? main->window() : nullptr)) menu->close();
        return main ? main.data() : nullptr;
    };
    return section;
}

AppShellAccount::~AppShellAccount() = default;

QString AppShellAccount::displayName() const {
    // An empty name is treated like a missing one. The e-mail comes next, and with nobody signed
    // in the result is an empty string.
    if (const auto name = _container.read(shellDisplayNameProvider); name && !name->isEmpty()) return *name;
    const AuthSnapshot auth = _container.read(authControllerProvider)->state();
    return auth.user ? auth.user->email : QString();
}

QWidget *AppShellAccount::ownAvatar(double radius, QWidget *parent) const {
    const std::optional<QString> orgId = currentOrgId();
    const QString id = userId();
    // A member's picture belongs to one organisation, so both ids are needed; otherwise the caller
    // gets null.
    if (!orgId || id.isEmpty()) return nullptr;
    return makeMemberAvatar(*orgId, id, displayName(), _container.read(shellOwnAvatarKeyProvider), radius,
                            avatarServicesOf(_container), parent);
}

// An empty string means that nobody is signed in, and ownAvatar() depends on this.
QString AppShellAccount::userId() const {
    const AuthSnapshot auth = _container.read(authControllerProvider)->state();
    return auth.user ? auth.user->id : QString();
}

// The list is empty both while it is still loading and when the user belongs to no organisation;
// orgsLoaded() tells the two apart.
QList<OrgMembership> AppShellAccount::orgs() const {
    return _container.read(myOrgsProvider)->state().value.value_or(QList<OrgMembership>());
}

bool AppShellAccount::orgsLoaded() const { return _container.read(myOrgsProvider)->state().value.has_value(); }

std::optional<QString> AppShellAccount::currentOrgId() const { return _container.read(currentOrgIdProvider); }

QSet<QString> AppShellAccount::twoFactorBlockedOrgIds() const {
    return _container.read(twoFactorBlockedOrgIdsProvider);
}

OrgBadge AppShellAccount::badge(const QString &orgId) const {
    // Heard from the first time a row asks, so the rows follow its changes.
    if (!_badgesHeard.contains(orgId)) {
        // Marked before listening, so an organisation gets one subscription however often its row
        // is drawn. The subscription is kept even if the row goes away.
        _badgesHeard.insert(orgId);
        // The getter is const, but the signal it has to emit later is not.
        auto *self = const_cast<AppShellAccount *>(this);
        _badgeSubs.push_back(std::make_unique<ProviderSubscription>(_container.listen<OrgBadge>(
            shellOrgBadgeProvider(orgId), [self](const OrgBadge &) { Q_EMIT self->changed(); })));
    }
    return _container.read(shellOrgBadgeProvider(orgId));
}

// The arguments are taken by value because the coroutine can outlive the caller's strings.
// OrgSwitch is a local and stays alive in the coroutine until the switch is done.
QCoro::Task<void> AppShellAccount::switchTo(QString orgId, std::optional<QString> location) {
    OrgSwitch orgSwitch(_container);
    auto to = orgSwitch.to(std::move(orgId), std::move(location));
    co_await std::move(to);
}

void AppShellAccount::go(const QString &location) { _container.read(routerProvider)->router().go(location); }

QCoro::Task<void> AppShellAccount::signOut() {
    // Fetched before the question is asked and held across the wait. After the first co_await only
    // locals are used, so the answer may arrive after this object is gone.
    std::shared_ptr<AuthController> auth = _container.read(authControllerProvider);
    auto confirm = _container.read(shellConfirmSignOutProvider)();
    const bool yes = co_await std::move(confirm);
    // A refusal ends here with the session untouched.
    if (!yes) co_return;
    auto out = auth->signOut();
    co_await std::move(out);
}

}  // namespace vantery
