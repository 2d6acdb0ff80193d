#pragma once

#include <QtCore/QSet>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/features/home/presentation/top_bar.h"

namespace vantery {

class ProviderContainer;
class ProviderSubscription;

// What other features bind for the shell (by overriding these providers when the container
// is made): an organisation's unread state and the sign-out confirmation of the settings
// area. Defaults: no unread state, a plain question dialog. The display name is the user's
// own member profile in the current organisation (none: the e-mail is shown).
extern const ProviderFamily<OrgBadge, QString> shellOrgBadgeProvider;
extern const Provider<std::optional<QString>> shellDisplayNameProvider;
// The picture key of the user's own member profile in the current organisation.
extern const Provider<std::optional<QString>> shellOwnAvatarKeyProvider;
using ConfirmSignOut = std::function<QCoro::Task<bool>()>;
extern const Provider<ConfirmSignOut> shellConfirmSignOutProvider;
// Loads the user's organisations again ("Check again" of the no-organisation screen).
extern const Provider<std::function<void()>> shellRefreshOrgsProvider;
// What the sections' own data binds: the sections' unread badges, whether the work section
// shows (the organisation's projects feature), the call the user is in for the meeting pill
// and how to return to it. Defaults: no badges, no work section, no call.
extern const Provider<BadgeCounts> shellBadgesProvider;
extern const Provider<bool> shellWorkVisibleProvider;
extern const Provider<std::optional<MeetingPillCall>> shellMeetingCallProvider;
extern const Provider<std::function<void(QString callId)>> shellReturnToCallProvider;

// The shell's view of the signed-in user and their organisations, over the app's providers.
class AppShellAccount final : public ShellAccount {
    Q_OBJECT
public:
    explicit AppShellAccount(ProviderContainer &container, QObject *parent = nullptr);
    ~AppShellAccount() override;

    QString displayName() const override;
    QString userId() const override;
    QList<OrgMembership> orgs() const override;
    bool orgsLoaded() const override;
    std::optional<QString> currentOrgId() const override;
    QSet<QString> twoFactorBlockedOrgIds() const override;
    OrgBadge badge(const QString &orgId) const override;
    QCoro::Task<void> switchTo(QString orgId, std::optional<QString> location) override;
    void go(const QString &location) override;
    QCoro::Task<void> signOut() override;
    QWidget *ownPresenceDot(int size, const QColor &ring, QWidget *parent) const override;
    QString ownPresenceText() const override;
    QWidget *ownAvatar(double radius, QWidget *parent) const override;
    QWidget *statusSection(QWidget *parent) const override;

private:
    // Listens to the presence of the user in the current organisation, following both.
    void followOwnPresence();

    ProviderContainer &_container;
    std::vector<std::unique_ptr<ProviderSubscription>> _subs;
    mutable QSet<QString> _badgesHeard;
    mutable std::vector<std::unique_ptr<ProviderSubscription>> _badgeSubs;
    std::vector<std::unique_ptr<ProviderSubscription>> _presenceSubs;
    std::optional<std::pair<QString, QString>> _presenceKey;
};

}  // namespace vantery
