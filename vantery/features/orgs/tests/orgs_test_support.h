#pragma once

// A signed-in app over the stateful stand-in backend with the local store on a temporary
// folder, for the organisation, status and profile tests. Test code only.

#include <QtCore/QTemporaryDir>

#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::test {

inline const QString kOrgA = QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a");
inline const QString kOrgB = QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b");

struct OrgsFixture : AccountsFixture {
    QTemporaryDir dir;
    // Read only by rebuild(), which SetUp has already run once, so a test that fills this must
    // call rebuild() again.
    std::vector<ProviderOverride> extra;

    void SetUp() override {
        AccountsFixture::SetUp();
        time->setNow(QDateTime::currentDateTimeUtc());
        rebuild();
    }
    void TearDown() override {
        if (container) {
            local_db::store_test::closeStore(*container);
        }
    }
    // The container is a member of the base, and would otherwise go after the folder it writes to.
    ~OrgsFixture() override {
        // The body runs before dir is destroyed, so the container and the events drained after it
        // still find the folder.
        container.reset();
        drainEvents();
    }
    void rebuild() {
        std::vector<ProviderOverride> o = local_db::store_test::overrides(dir.path(), keychain, time);
        // The app binds the store to the signed-in user and the current organisation.
        o.erase(o.end() - 2, o.end());
        o.push_back(
            local_db::localDataUserIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentUserIdProvider); }));
        o.push_back(local_db::localDataCurrentOrgIdProvider.overrideWith(
            [](Ref &ref) { return ref.watch(currentOrgIdProvider); }));
        o.push_back(prefsStoreProvider.overrideWithValue(std::static_pointer_cast<PrefsStore>(prefs)));
        for (auto &e : extra) {
            o.push_back(e);
        }
        // The next container works on the same folder, so the old store is closed before build().
        if (container) {
            local_db::store_test::closeStore(*container);
        }
        build(std::move(o));
    }

    void addOrg(const QString &id, const QString &name, const QString &userId, const QString &role,
                QJsonValue themeColor = QJsonValue::Null, const QString &status = QStringLiteral("active")) {
        // A second call with the same id adds a membership but keeps the first name and colour:
        // kOrgA as "One", then as "Two", stays "One" with two members.
        if (!backend.world().row(QStringLiteral("orgs"), id)) {
            backend.world().insert(QStringLiteral("orgs"), QJsonObject{{QStringLiteral("id"), id},
                                                                       {QStringLiteral("name"), name},
                                                                       {QStringLiteral("theme_color"), themeColor}});
        }
        backend.world().insert(QStringLiteral("org_members"), QJsonObject{{QStringLiteral("org_id"), id},
                                                                          {QStringLiteral("user_id"), userId},
                                                                          {QStringLiteral("role"), role},
                                                                          {QStringLiteral("status"), status}});
    }
    void addProfile(const QString &userId, const QString &name) {
        backend.world().insert(QStringLiteral("profiles"),
                               QJsonObject{{QStringLiteral("id"), userId}, {QStringLiteral("display_name"), name}});
    }
    // Counts paths, not occurrences: a path holding needle twice adds one.
    qsizetype countPaths(qsizetype from, const QString &needle) const {
        qsizetype n = 0;
        for (const QString &p : pathsSince(from)) {
            n += p.contains(needle) ? 1 : 0;
        }
        return n;
    }
};

}  // namespace vantery::test
