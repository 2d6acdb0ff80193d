#include "vantery/features/orgs/application/org_state.h"

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

OrgRole orgRoleFromText(const QString &text) {
    if (text == QLatin1String("owner")) {
        return OrgRole::owner;
    }
    if (text == QLatin1String("admin")) {
        return OrgRole::admin;
    }
    if (text == QLatin1String("member")) {
        return OrgRole::member;
    }
    return OrgRole::guest;
}

QCoro::Task<void> SelectedOrgController::select(QString orgId) {
    setState(orgId);
    if (_store) {
        auto stored = _store(orgId);
        co_await std::move(stored);
    }
}

const Provider<std::shared_ptr<MyOrgsController>> myOrgsProvider(
    QStringLiteral("myOrgsProvider"), [](Ref &) { return std::make_shared<MyOrgsController>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SelectedOrgController>> selectedOrgIdProvider(
    QStringLiteral("selectedOrgIdProvider"),
    [](Ref &ref) {
        auto prefs = ref.read(prefsStoreProvider);
        const auto userId = ref.watch(currentUserIdProvider);
        const QString key = QStringLiteral("selected_org.") + userId.value_or(QString());
        auto controller = std::make_shared<SelectedOrgController>(
            [prefs, key](QString orgId) { return prefs->setString(key, orgId); });
        if (userId) {
            if (auto stored = prefs->getString(key)) {
                auto ignored = controller->select(*stored);
            }
        }
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::optional<QString>> currentOrgIdProvider(
    QStringLiteral("currentOrgIdProvider"), [](Ref &ref) -> std::optional<QString> {
        const auto orgs = ref.watch(myOrgsProvider)->state();
        const auto selected = ref.watch(selectedOrgIdProvider)->state();
        if (!orgs.value || orgs.value->isEmpty()) {
            return std::nullopt;
        }
        for (const auto &m : *orgs.value) {
            if (selected && m.orgId == *selected) {
                return m.orgId;
            }
        }
        return orgs.value->first().orgId;
    });

const Provider<std::optional<OrgMembership>> currentOrgProvider(
    QStringLiteral("currentOrgProvider"), [](Ref &ref) -> std::optional<OrgMembership> {
        const auto id = ref.watch(currentOrgIdProvider);
        const auto orgs = ref.watch(myOrgsProvider)->state();
        if (!id || !orgs.value) {
            return std::nullopt;
        }
        for (const auto &m : *orgs.value) {
            if (m.orgId == *id) {
                return m;
            }
        }
        return std::nullopt;
    });

}  // namespace vantery
