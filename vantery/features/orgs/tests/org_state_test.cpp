/*
 * Runs the organisation, directory, presence and call providers together over a fake backend, a
 * feed the tests emit to and local databases. Tests that need organisations add them to the
 * backend, sign in, and call waitForOrgs, which also holds the subscription that keeps the list
 * alive. Changes then come in from one of three sides: the backend's data, the feed, or SQL run on
 * the local copy. Results that arrive later are waited for with processUntil before they are
 * checked.
 */
#include <gtest/gtest.h>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::test {
namespace {

struct OrgStateTest : OrgsFixture {
    std::shared_ptr<MyOrgsController> orgs() { return container->read(myOrgsProvider); }
    // Keeps the list alive and waits for it to hold `n` organisations.
    QList<OrgMembership> waitForOrgs(qsizetype n) {
        // Subscribed once and kept for later calls, so a second wait goes on with the same list.
        if (!keep) {
            keep = std::make_unique<ProviderSubscription>(
                container->listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider, [](const auto &) {}));
        }
        processUntil([&] {
            const auto s = orgs()->state();
            return s.value && s.value->size() == n;
        });
        // The wait may end without reaching `n`. The list is then returned as it stands, empty if
        // none has loaded, and it is for the caller to check it.
        return orgs()->state().value.value_or(QList<OrgMembership>{});
    }
    // As a member of the derived struct it is destroyed before the fixture's own members. A test
    // that rebuilds the container must reset it first, because waitForOrgs subscribes only while
    // it is empty.
    std::unique_ptr<ProviderSubscription> keep;
};

TEST_F(OrgStateTest, FirstLoadFetchesThenTheStoredListShowsAtOnce) {
    addOrg(kOrgA, QStringLiteral("Alpha"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("beta"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    ASSERT_EQ(waitForOrgs(2).first().name, QStringLiteral("Alpha"));
    // Nothing has been chosen yet, so the first organisation of the sorted list is the current
    // one.
    EXPECT_EQ(container->read(currentOrgIdProvider), kOrgA);

    // A new start on the same device: the stored copy first, then a refresh from the backend.
    keep.reset();
    backend.world().update(QStringLiteral("orgs"), kOrgA,
                           QJsonObject{{QStringLiteral("name"), QStringLiteral("Aleph")}});
    rebuild();
    // Counted after the rebuild, so the requests of the first start are left out of the check at
    // the end.
    const qsizetype before = requestCount();
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(2);
    // The wait for two organisations can already be met by the stored copy, which still says
    // "Alpha". Only this second wait shows that the refresh came through.
    processUntil([&] { return orgs()->state().value->first().name == QStringLiteral("Aleph"); });
    EXPECT_EQ(orgs()->state().value->first().name, QStringLiteral("Aleph"));
    EXPECT_GE(countPaths(before, QStringLiteral("/rest/v1/org_members")), 1);
}

TEST_F(OrgStateTest, ALeftOrganisationFallsBackWithoutRewritingTheChoice) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(2);
    await(container->read(selectedOrgIdProvider)->select(kOrgB));
    EXPECT_EQ(container->read(currentOrgIdProvider), kOrgB);

    // Leaving arrives on the user channel as "membership_ended".
    const auto member = backend.world().orgMember(kAnnId, kOrgB);
    // The backend is changed before the broadcast goes out, so a list read again because of the
    // broadcast no longer holds B.
    backend.world().update(QStringLiteral("org_members"), member->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("status"), QStringLiteral("deactivated")}});
    feed->emit(userTopic(kAnnId),
               FeedBroadcast{QStringLiteral("membership_ended"), QJsonObject{{QStringLiteral("org_id"), kOrgB}}});
    waitForOrgs(1);
    EXPECT_EQ(container->read(currentOrgIdProvider), kOrgA);
    // The saved choice and the current organisation are two things: the choice still says B while
    // the current one has fallen back to A.
    EXPECT_EQ(prefs->getString(SelectedOrgController::keyFor(kAnnId)), kOrgB);
}

// A switch to another organisation, by whichever screen, runs the keeps every exit runs, while
// the one left is still the one shown (its editors still stand); choosing the organisation shown
// again runs none.
TEST_F(OrgStateTest, ASwitchKeepsWhatWasTypedInTheOrganisationLeft) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(2);
    ASSERT_EQ(container->read(currentOrgIdProvider), kOrgA);
    QList<std::pair<UnsavedExit, std::optional<QString>>> kept;
    UnsavedEditRegistration typed(container->read(unsavedEditsProvider), QStringLiteral("typed"),
                                  [&](UnsavedExit exit) -> QCoro::Task<void> {
                                      // The organisation is read while the keep runs. It shows A
                                      // only if the keeps come before the switch takes effect.
                                      kept.append({exit, container->read(currentOrgIdProvider)});
                                      co_return;
                                  });
    // A is already the one shown, so nothing is left and no keep may run.
    await(container->read(selectedOrgIdProvider)->select(kOrgA));
    EXPECT_TRUE(kept.isEmpty());
    await(container->read(selectedOrgIdProvider)->select(kOrgB));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].first, UnsavedExit::orgSwitch);
    EXPECT_EQ(kept[0].second, kOrgA);
    EXPECT_EQ(container->read(currentOrgIdProvider), kOrgB);
    await(container->read(selectedOrgIdProvider)->select(kOrgA));
    ASSERT_EQ(kept.size(), 2);
    // On the way back the organisation left is B, so the second entry names B and not A again.
    EXPECT_EQ(kept[1].second, kOrgB);
}

// An admin removes Ann from B: the service's list, read again on the user channel's word, lets
// go of what a full disk kept of B at once, named once, whether or not the device can store the
// change; what was kept of A stays.
TEST_F(OrgStateTest, ARemovalTheServiceConfirmsLetsGoOfWhatTheFullDiskKeptOfThatOrganisation) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(2);
    const auto kept = container->read(local_db::diskFullWritesProvider);
    // Throws if it is ever run, so no kept write can leave the list by being stored.
    const auto never = []() -> QCoro::Task<void> { throw std::runtime_error("not tried in this test"); };
    // The two entries have the same user and differ in their organisation, so letting go by user
    // alone would lose the one for A as well.
    kept->keep(QStringLiteral("in-b"), local_db::KeptOwner{kAnnId, kOrgB}, QStringLiteral("to B"), never);
    kept->keep(QStringLiteral("in-a"), local_db::KeptOwner{kAnnId, kOrgA}, QStringLiteral("to A"), never);
    // Counts how often lost writes are named. The lambda holds this local by reference while the
    // sender is shared by the whole application, so it has to be disconnected before the test
    // returns.
    int named = 0;
    const QMetaObject::Connection listening = QObject::connect(
        &local_db::appUnstoredWrites(), &local_db::UnstoredWrites::lost, [&named](const QString &, const QList<int> &) {
            ++named;
        });
    const auto member = backend.world().orgMember(kAnnId, kOrgB);
    backend.world().update(QStringLiteral("org_members"), member->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("status"), QStringLiteral("deactivated")}});
    feed->emit(userTopic(kAnnId),
               FeedBroadcast{QStringLiteral("membership_ended"), QJsonObject{{QStringLiteral("org_id"), kOrgB}}});
    waitForOrgs(1);
    // The list may shrink before the kept writes are let go, so this is a wait of its own.
    EXPECT_TRUE(processUntil([&] { return local_db::appUnstoredWrites().idsOf(kAnnId, kOrgB).isEmpty(); }));
    EXPECT_EQ(local_db::appUnstoredWrites().idsOf(kAnnId, kOrgA), QStringList{QStringLiteral("in-a")});
    EXPECT_EQ(named, 1);
    QObject::disconnect(listening);
    // The store of kept writes outlives this test, so the entry that rightly stayed is taken out
    // by hand and does not show up in a later test.
    kept->drop(QStringLiteral("in-a"));
}

// The current organisation's id is announced only when it changes: choosing the
// organisation already on screen again, or a change that leaves the same one current,
// re-reads nothing that depends on it.
TEST_F(OrgStateTest, TheCurrentIdIsAnnouncedOnlyWhenItChanges) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    QList<std::optional<QString>> heard;
    // Listening starts before the organisations have loaded, so the first id is announced as well
    // and must be cleared before the counting begins.
    auto listening = container->listen<std::optional<QString>>(
        currentOrgIdProvider, [&heard](const std::optional<QString> &id) { heard << id; });
    waitForOrgs(2);
    processUntil([&] { return container->read(currentOrgIdProvider).has_value(); });
    const std::optional<QString> first = container->read(currentOrgIdProvider);
    ASSERT_TRUE(first.has_value());
    // From here on `heard` holds only what the calls to select() cause.
    heard.clear();
    await(container->read(selectedOrgIdProvider)->select(*first));
    await(container->read(selectedOrgIdProvider)->select(*first));
    EXPECT_TRUE(heard.isEmpty()) << heard.size();
    // Worked out from the organisation found current, so the test does not depend on which of the
    // two was picked first.
    const QString other = *first == kOrgA ? kOrgB : kOrgA;
    await(container->read(selectedOrgIdProvider)->select(other));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.first(), other);
    EXPECT_EQ(container->read(currentOrgIdProvider), other);
}

TEST_F(OrgStateTest, TwoQuickRefreshesSettleOnTheNewest) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(1);
    // Started before B exists, so its own answer may hold A alone. The second refresh starts after
    // B was added, and awaiting only the first must already show both organisations.
    auto first = orgs()->refresh();
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    auto second = orgs()->refresh();
    await(std::move(first));
    EXPECT_EQ(orgs()->state().value->size(), 2) << "the first caller returns after the newest reload";
    await(std::move(second));
    // A failing refresh keeps the list.
    backend.faults().add("GET", "/rest/v1/org_members", Fault::failWith(500));
    // The request fails with a 500, but the caller still gets a normal return. The state keeps its
    // two organisations and does not take on the error.
    await(orgs()->refresh());
    EXPECT_FALSE(orgs()->state().hasError());
    EXPECT_EQ(orgs()->state().value->size(), 2);
}

TEST_F(OrgStateTest, TheOrganisationRowColourBeatsTheMembership) {
    // The colour of the membership has spaces and small letters; it is trimmed and put in
    // capitals, so it reads as #12AB3C.
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"), QStringLiteral("  #12ab3c "));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(1);
    // The seed is listened to for the whole test, so the colour it is built on is followed as the
    // organisation row changes.
    ProviderSubscription seed = container->listen<QRgb>(orgThemeSeedProvider, [](const QRgb &) {});
    processUntil([&] { return container->read(orgThemeColorProvider).has_value(); });
    EXPECT_EQ(container->read(orgThemeColorProvider), QStringLiteral("#12AB3C"));
    auto db = container->read(local_db::orgDbProvider(kOrgA));
    await(db->customUpdate(QStringLiteral("INSERT INTO org (id, name, theme_color) VALUES (?1, 'A', 'aabbcc')"),
                           {kOrgA}));
    // The row's colour is written without a leading #, which is added, and it now wins over the
    // membership's colour.
    processUntil([&] { return container->read(orgThemeColorProvider) == QStringLiteral("#AABBCC"); });
    // The seed is the same colour with full opacity in front: #AABBCC gives 0xFFAABBCC.
    EXPECT_EQ(container->read(orgThemeSeedProvider), 0xFFAABBCCu);
    await(db->customUpdate(QStringLiteral("UPDATE org SET theme_color = 'purple'")));
    // A row with a colour that cannot be read does not bring back the membership's #12AB3C: there
    // is no colour at all, and the seed takes its default.
    processUntil([&] { return !container->read(orgThemeColorProvider); });
    EXPECT_EQ(container->read(orgThemeSeedProvider), 0xFF7318A7u) << "a colour name gives the default seed";
}

TEST_F(OrgStateTest, DirectoryPresenceAndDots) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgA, QStringLiteral("A"), kBenId, QStringLiteral("member"), QJsonValue::Null,
           QStringLiteral("deactivated"));
    // A third member, so that the directory has someone active besides Ann to compare with Ben.
    const QString carl = QStringLiteral("33333333-3333-4333-8333-333333333333");
    backend.world().addUser(QStringLiteral("carl@example.com"), QStringLiteral("carl-pass-1"), carl);
    addOrg(kOrgA, QStringLiteral("A"), carl, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(1);
    ProviderSubscription members =
        container->listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(kOrgA), [](const auto &) {});
    processUntil([&] { return container->read(orgMembersProvider(kOrgA))->state().value.has_value(); });
    // Deactivated members stay in the directory, so Ben is counted and only his active flag tells
    // him apart.
    EXPECT_EQ(container->read(orgMembersProvider(kOrgA))->state().value->size(), 3);
    EXPECT_FALSE(container->read(orgMembersProvider(kOrgA))->state().value->value(kBenId).active);

    auto payload = [](const QString &user, const char *status, bool inCall) {
        // As the service relays it: the sender stamped.
        QJsonObject o{{QStringLiteral("user_id"), user}, {kStampedSenderKey, user}, {QStringLiteral("status"), QString::fromLatin1(status)}};
        if (inCall) {
            o.insert(QStringLiteral("in_call"), true);
        }
        return o;
    };
    // Both payloads claim a call. By now the directory holds Ben as inactive, so what he sends
    // must not count, while Carl's must. The reads below follow at once, with no wait for events.
    feed->emit(orgTopic(kOrgA), FeedPresence{{payload(kBenId, "online", true), payload(carl, "away", true)}});
    const MemberKey ben{kOrgA, kBenId};
    const MemberKey carlKey{kOrgA, carl};
    EXPECT_EQ(container->read(memberPresenceProvider(ben)), PresenceStatus::offline) << "deactivated reads offline";
    EXPECT_FALSE(container->read(memberInCallProvider(ben)));
    EXPECT_FALSE(container->read(memberStatusProvider(ben)));
    EXPECT_EQ(container->read(memberPresenceProvider(carlKey)), PresenceStatus::away);
    EXPECT_TRUE(container->read(memberInCallProvider(carlKey)));
    const auto dot = memberDot(*container, englishL10n(), kOrgA, carl);
    ASSERT_TRUE(dot);
    // Carl is away and in a call at the same time; the call decides the look of the dot and its
    // label.
    EXPECT_EQ(dot->state, (DotState{DotLook::inCall, false}));
    EXPECT_EQ(dot->label, QStringLiteral("In a call"));
    EXPECT_FALSE(memberDot(*container, englishL10n(), kOrgA, kBenId));

    // The badge shows the dot over Carl's avatar and only the avatar for Ben.
    QWidget row;
    row.setStyleSheet(QStringLiteral("background: white"));
    L10nScope::install(&row, {});
    // The badges are children of `row` and are deleted with it when the test ends, while the
    // container they were given still exists.
    auto *withDot =
        new PresenceBadge(*container, kOrgA, carl, new InitialsAvatar(QStringLiteral("Carl"), 20), 12, &row);
    auto *bare = new PresenceBadge(*container, kOrgA, kBenId, new InitialsAvatar(QStringLiteral("Ben"), 20), 12, &row);
    withDot->resize(withDot->sizeHint());
    bare->resize(bare->sizeHint());
    bare->move(50, 0);
    row.resize(100, 45);
    ASSERT_TRUE(withDot->dot());
    EXPECT_EQ(withDot->dot()->objectName(), QStringLiteral("presence-") + carl);
    // The avatar is made with 20 and is 40 px wide. The 12 px dot starts at 41 - 12 = 29 and so
    // ends at 41, one past the avatar's edge, both across and down.
    EXPECT_EQ(withDot->dot()->geometry(), QRect(41 - 12, 41 - 12, 12, 12)) << "1 px outside the 40 px avatar";
    EXPECT_FALSE(bare->dot());
    // The same badge has to follow the new presence without being built again: with no in_call in
    // the payload the dot turns from in a call to active.
    feed->emit(orgTopic(kOrgA), FeedPresence{{payload(carl, "online", false)}});
    EXPECT_EQ(withDot->dot()->dot(), (DotState{DotLook::active, false}));

    // A change of org_members on the organisation channel reloads the directory once.
    auto directory = container->read(orgMembersProvider(kOrgA));
    // Compared with the count from before, because the directory was already loaded earlier in the
    // test.
    const int reloads = directory->reloadCount();
    // Both rows of the change are empty, so the name of the table is enough to cause the reload.
    feed->emit(orgTopic(kOrgA), FeedChange{DbChange{QStringLiteral("org_members"), DbEvent::Update, {}, {}}});
    EXPECT_EQ(directory->reloadCount(), reloads + 1);
    EXPECT_EQ(container->read(myMemberProfileProvider)->userId, kAnnId);
}

TEST_F(OrgStateTest, ADirectoryFollowsItsCopyOnlyWhileCurrent) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("owner"));
    signIn(kAnnEmail, kAnnPassword);
    waitForOrgs(2);
    ProviderSubscription members =
        container->listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(kOrgA), [](const auto &) {});
    // Reads the state again at each call, so the waits below see a later map and not a copy from
    // the start.
    auto directory = [&] { return container->read(orgMembersProvider(kOrgA))->state(); };
    processUntil([&] { return directory().value.has_value(); });
    auto db = container->read(local_db::orgDbProvider(kOrgA));
    // Writes straight to the local copy and not to the backend, so the directory can learn of the
    // row only by following that copy.
    auto addLocal = [&](const QString &userId) {
        await(
            db->customUpdate(QStringLiteral("INSERT INTO members (user_id, org_id) VALUES (?1, ?2)"), {userId, kOrgA}));
    };
    addLocal(QStringLiteral("while-current"));
    processUntil([&] { return directory().value->contains(QStringLiteral("while-current")); });
    EXPECT_TRUE(directory().value->contains(QStringLiteral("while-current")));

    await(container->read(selectedOrgIdProvider)->select(kOrgB));
    // Lets the switch take effect before the next row is written; otherwise the row could still be
    // picked up from the time when A was current.
    drainEvents();
    addLocal(QStringLiteral("while-away"));
    // Gives a directory that wrongly went on following time to show the new row. Without this the
    // check below could pass too early.
    drainEvents();
    EXPECT_FALSE(directory().value->contains(QStringLiteral("while-away"))) << "not followed while away";
    // Ann and "while-current" make two. The directory neither empties when its organisation is
    // left nor takes in the row added since.
    EXPECT_EQ(directory().value->size(), 2) << "the last map stays";

    await(container->read(selectedOrgIdProvider)->select(kOrgA));
    // No further row is written after the switch back, so following again must also bring in what
    // changed in between.
    processUntil([&] { return directory().value->contains(QStringLiteral("while-away")); });
    EXPECT_TRUE(directory().value->contains(QStringLiteral("while-away"))) << "followed again after switching back";
}

TEST_F(OrgStateTest, OwnCallsAndPresence) {
    auto calls = container->read(myCallsProvider);
    // Holding "c1" twice counts once: with "c2" the size is 2, and a single release lets "c1" go.
    calls->hold(QStringLiteral("c1"));
    calls->hold(QStringLiteral("c1"));
    calls->hold(QStringLiteral("c2"));
    EXPECT_EQ(calls->state().size(), 2);
    // Releasing an id that was never held changes nothing, so "c2" still keeps the user in a call
    // after "c1" is released.
    calls->release(QStringLiteral("nope"));
    calls->release(QStringLiteral("c1"));
    EXPECT_TRUE(container->read(myInCallProvider));
    calls->release(QStringLiteral("c2"));
    EXPECT_FALSE(container->read(myInCallProvider));
    // The published presence follows.
    container->read(ownPresencePublisherProvider);
    // The call is held after the publisher was read, so a true inCall shows that it follows later
    // changes and not only the state at its start.
    calls->hold(QStringLiteral("c3"));
    EXPECT_TRUE(container->read(ownPresenceProvider)->state().inCall);
}

}  // namespace
}  // namespace vantery::test
