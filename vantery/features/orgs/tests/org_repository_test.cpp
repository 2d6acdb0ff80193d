/*
 * Covers the organisation data layer in two parts. The OrgModels tests call the parsing, presence
 * and choice functions directly on hand-made values. The OrgRepositoryTest ones sign Ann in, let
 * the repository fetch from a fake backend and then look into the local database, since a fetch
 * both returns a list and stores it. Where the order of answers matters, GatedOrgs takes the
 * backend's place and holds each answer back until the test opens its gate.
 */
#include "vantery/features/orgs/data/org_repository.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/orgs/domain/presence.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

TEST(OrgModels, RolesNamesAndRows) {
    // Roles match exactly: "Owner" with a capital, an empty text, a null and a number all become
    // guest.
    const struct {
        QJsonValue value;
        OrgRole role;
    } roles[] = {{QStringLiteral("Owner"), OrgRole::guest},
                 {QStringLiteral(""), OrgRole::guest},
                 {QJsonValue(), OrgRole::guest},
                 {QJsonValue(3), OrgRole::guest},
                 {QStringLiteral("admin"), OrgRole::admin},
                 {QStringLiteral("member"), OrgRole::member}};
    for (const auto &c : roles) {
        EXPECT_EQ(parseOrgRole(c.value), c.role) << c.value.toVariant().toString().toStdString();
    }
    EXPECT_EQ(orgRoleLabel(englishL10n(), OrgRole::member), QStringLiteral("Member"));

    // Embedded organisation missing: the org id of the row, the name "?".
    const OrgMembership bare = OrgMembership::fromRow(
        QJsonObject{{QStringLiteral("org_id"), kOrgA}, {QStringLiteral("role"), QStringLiteral("admin")}});
    EXPECT_EQ(bare.orgId, kOrgA);
    EXPECT_EQ(bare.name, QStringLiteral("?"));
    // This row has no org_id of its own, so the id comes from the embedded organisation. The name
    // "?" stands in for a missing name, not for an empty one.
    const OrgMembership empty = OrgMembership::fromRow(QJsonObject{
        {QStringLiteral("orgs"), QJsonObject{{QStringLiteral("id"), kOrgB}, {QStringLiteral("name"), QString()}}}});
    EXPECT_EQ(empty.name, QString()) << "an empty name stays empty";
    // A number is not turned into text. With no embedded organisation to take an id from either,
    // the row is refused.
    EXPECT_THROW(OrgMembership::fromRow(QJsonObject{{QStringLiteral("org_id"), 5}}), OrgRowException);

    // A row without a status counts as active, and a display name made only of spaces is treated
    // as no name.
    const MemberProfile noStatus =
        MemberProfile::fromRow(QJsonObject{{QStringLiteral("org_id"), kOrgA},
                                           {QStringLiteral("user_id"), kAnnId},
                                           {QStringLiteral("display_name"), QStringLiteral("   ")}});
    EXPECT_TRUE(noStatus.active);
    EXPECT_EQ(noStatus.displayName, QStringLiteral("?"));
    // "paused" is a word the model does not count as active. Only the active flag is kept, so
    // writing the row out again gives "deactivated" and not the word that came in.
    const MemberProfile away =
        MemberProfile::fromRow(QJsonObject{{QStringLiteral("org_id"), kOrgA},
                                           {QStringLiteral("user_id"), kAnnId},
                                           {QStringLiteral("status"), QStringLiteral("paused")},
                                           {QStringLiteral("joined_at"), QStringLiteral("2025-03-04T09:30:00Z")}});
    EXPECT_FALSE(away.active);
    EXPECT_EQ(memberViewRow(away).value(QLatin1String("status")), QStringLiteral("deactivated"));
    // The time is written out in one form with milliseconds, so 09:30:00Z becomes 09:30:00.000Z.
    EXPECT_EQ(memberViewRow(away).value(QLatin1String("joined_at")), QStringLiteral("2025-03-04T09:30:00.000Z"));
    EXPECT_TRUE(memberViewRow(noStatus).value(QLatin1String("joined_at")).isNull());
    // A missing joined_at gives a null, as checked above, but one that is present and cannot be
    // read as a time makes the whole row fail.
    EXPECT_THROW(MemberProfile::fromRow(QJsonObject{{QStringLiteral("org_id"), kOrgA},
                                                    {QStringLiteral("user_id"), kAnnId},
                                                    {QStringLiteral("joined_at"), QStringLiteral("yesterday")}}),
                 std::exception);
}

TEST(OrgModels, PresenceOfAChannel) {
    // A presence as the service relays it: its sender stamped beside what the meta says.
    auto p = [](const char *user, QJsonValue status, bool inCall = false) {
        // The user goes in twice, so an empty user also gives an empty stamp. The status is taken
        // as a JSON value so that a case can send a null.
        QJsonObject o{{QStringLiteral("user_id"), QString::fromLatin1(user)},
                      {kStampedSenderKey, QString::fromLatin1(user)},
                      {QStringLiteral("status"), status}};
        if (inCall) {
            o.insert(QStringLiteral("in_call"), true);
        }
        return o;
    };
    // Two connections, away and online, in either order: online.
    EXPECT_EQ(presenceByUser({p("u1", QStringLiteral("away")), p("u1", QStringLiteral("online"))})
                  .value(QStringLiteral("u1")),
              PresenceStatus::online);
    EXPECT_EQ(presenceByUser({p("u1", QStringLiteral("online")), p("u1", QStringLiteral("away"))})
                  .value(QStringLiteral("u1")),
              PresenceStatus::online);
    // Four payloads that leave no entry: "offline" said outright, an unknown word, a null status
    // and an empty sender. A reader learns that someone is offline from the missing entry.
    const auto skipped = presenceByUser({p("u2", QStringLiteral("offline")), p("u3", QStringLiteral("busy")),
                                         p("u4", QJsonValue()), p("", QStringLiteral("online"))});
    EXPECT_TRUE(skipped.isEmpty());
    // "b" says it is in a call but has an unknown status, and "c" is online but says nothing of a
    // call, which leaves "a".
    const auto inCall = inCallUsers(
        {p("a", QStringLiteral("away"), true), p("b", QStringLiteral("busy"), true), p("c", QStringLiteral("online"))});
    EXPECT_EQ(inCall, QSet<QString>{QStringLiteral("a")});
    // A meta naming another member counts for its stamped sender; one without a stamp for nobody.
    QJsonObject forged = p("ben", QStringLiteral("online"), true);
    // The insert replaces the user_id that was there, so the meta now names carol while the stamp
    // still says ben.
    forged.insert(QStringLiteral("user_id"), QStringLiteral("carol"));
    QJsonObject unstamped = p("carol", QStringLiteral("online"), true);
    unstamped.remove(kStampedSenderKey);
    EXPECT_EQ(presenceByUser({forged, unstamped}).keys(), QStringList{QStringLiteral("ben")});
    EXPECT_EQ(inCallUsers({forged, unstamped}), QSet<QString>{QStringLiteral("ben")});
}

TEST(OrgModels, CurrentOrganisationChoice) {
    const QList<OrgMembership> orgs{{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}};
    // The third argument says that a second factor is pending and the fourth lists blocked
    // organisations. Either can turn down a choice that would otherwise stand.
    EXPECT_EQ(currentOrgOf(orgs, kOrgB, false, {})->orgId, kOrgB);
    EXPECT_EQ(currentOrgOf(orgs, QStringLiteral("left"), false, {})->orgId, kOrgA) << "a left organisation falls back";
    EXPECT_EQ(currentOrgOf(orgs, kOrgA, false, {kOrgA})->orgId, kOrgB) << "a blocked organisation is skipped";
    // With both organisations blocked there is nothing to fall back to, so the result is empty
    // rather than a blocked organisation.
    EXPECT_FALSE(currentOrgOf(orgs, kOrgA, false, {kOrgA, kOrgB}));
    EXPECT_FALSE(currentOrgOf(orgs, kOrgA, true, {})) << "second factor pending";
    EXPECT_FALSE(currentOrgOf({}, kOrgA, false, {}));
}

TEST(OrgModels, SortsByLowerCasedName) {
    // A plain comparison would put "Gina" first, because capitals come before small letters.
    // Lower-casing both names puts "bob" first.
    QList<OrgMembership> orgs{{kOrgA, QStringLiteral("Gina")}, {kOrgB, QStringLiteral("bob")}};
    sortByName(orgs);
    EXPECT_EQ(orgs.first().name, QStringLiteral("bob"));
}

// The helpers read their providers at each call and keep nothing, so a test that signs out and in
// again works with what the container holds at that moment.
struct OrgRepositoryTest : OrgsFixture {
    std::shared_ptr<LocalOrgRepository> repo() { return container->read(orgRepositoryProvider); }
    std::shared_ptr<local_db::UserDatabase> userDb() { return container->read(local_db::userDbProvider); }
    // Sorted by id in the query, so that a comparison with a fixed list does not depend on the
    // order in which rows were written.
    QStringList storedOrgIds() {
        const auto rs = await(userDb()->customSelect(QStringLiteral("SELECT org_id FROM memberships ORDER BY org_id")));
        QStringList out;
        for (const auto &r : rs.rows) {
            out << std::get<QString>(r.at(0));
        }
        return out;
    }
};

TEST_F(OrgRepositoryTest, StoresTheListAndDropsLeftOrganisations) {
    addOrg(kOrgA, QStringLiteral("Gina"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgB, QStringLiteral("bob"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    const auto orgs = await(repo()->fetchMyOrgs(kAnnId));
    ASSERT_EQ(orgs.size(), 2);
    // The returned list is in name order, while the stored ids checked next come in id order,
    // which is why the two seem to disagree.
    EXPECT_EQ(orgs.first().name, QStringLiteral("bob"));
    EXPECT_EQ(storedOrgIds(), (QStringList{kOrgA, kOrgB}));
    // last_opened_at written elsewhere survives a store.
    await(
        userDb()->customUpdate(QStringLiteral("UPDATE memberships SET last_opened_at = 7 WHERE org_id = ?1"), {kOrgA}));

    // The membership row stays in the backend and only its status changes, so the next fetch has
    // to treat a deactivated membership as one that was left.
    const auto member = backend.world().orgMember(kAnnId, kOrgB);
    backend.world().update(QStringLiteral("org_members"), member->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("status"), QStringLiteral("deactivated")}});
    await(repo()->fetchMyOrgs(kAnnId));
    EXPECT_EQ(storedOrgIds(), QStringList{kOrgA});
    const auto kept =
        await(userDb()->customSelect(QStringLiteral("SELECT last_opened_at, sort_order FROM memberships")));
    // The 7 is a marker no fetch supplies. A store that deleted and rewrote the row would lose it;
    // one that updates the row in place keeps it.
    EXPECT_EQ(std::get<qint64>(kept.rows.at(0).at(0)), 7);
}

// Answers each organisation-list fetch only when its gate is opened.
struct GatedOrgs final : OrgRepository {
    std::vector<std::unique_ptr<QTimer>> gates;
    QList<QList<OrgMembership>> answers;
    QCoro::Task<QList<OrgMembership>> fetchMyOrgs(QString) override {
        gates.push_back(std::make_unique<QTimer>());
        // The vector may grow while this fetch is suspended. The timers are held by pointer, so
        // this address stays good when the vector moves its elements.
        QTimer *gate = gates.back().get();
        gate->setSingleShot(true);
        // Taken before the wait, so answers are handed out in the order of the calls and not in
        // the order in which the gates open.
        const auto answer = answers.takeFirst();
        co_await nextSignal(gate, &QTimer::timeout);
        co_return answer;
    }
    QCoro::Task<QList<MemberProfile>> fetchMembers(QString) override { co_return {}; }
    // Starting the timer with 0 lets the fetch go on in a later pass of the event loop, not inside
    // this call. An index for which no fetch has been made yet throws.
    void open(size_t i) { gates.at(i)->start(0); }
};

// Builds a repository over any backend while databases and user still come from the container.
// They are passed as functions, so each is looked up when it is needed, which lets a sign-out
// during a fetch be noticed. The lambdas hold the bare container pointer, so the container must
// outlive the repository.
std::unique_ptr<LocalOrgRepository> localOver(ProviderContainer *c, std::shared_ptr<OrgRepository> backend, NowFn now) {
    return std::make_unique<LocalOrgRepository>(
        LocalOrgRepository::Deps{backend, [c] { return c->read(local_db::userDbProvider); },
                                 [c](const QString &o) { return c->read(local_db::orgDbProvider(o)); },
                                 [c] { return c->read(currentUserIdProvider); }, now});
}

// Gate 0 belongs to the first call and gate 1 to the second. Opening 1 stores "second"; opening 0
// afterwards gives the first caller its own list but must not write it, or the older answer would
// replace the newer one.
TEST_F(OrgRepositoryTest, OverlappingFetchesStoreOnlyTheNewerList) {
    signIn(kAnnEmail, kAnnPassword);
    auto gated = std::make_shared<GatedOrgs>();
    gated->answers = {{{kOrgA, QStringLiteral("first")}}, {{kOrgB, QStringLiteral("second")}}};
    auto local = localOver(container.get(), gated, time->nowFn());
    auto first = local->fetchMyOrgs(kAnnId);
    auto second = local->fetchMyOrgs(kAnnId);
    gated->open(1);  // the second answers first
    EXPECT_EQ(await(std::move(second)).first().name, QStringLiteral("second"));
    gated->open(0);
    EXPECT_EQ(await(std::move(first)).first().name, QStringLiteral("first")) << "each caller gets its own list";
    EXPECT_EQ(storedOrgIds(), QStringList{kOrgB});
}

TEST_F(OrgRepositoryTest, NothingIsStoredAfterSignOut) {
    signIn(kAnnEmail, kAnnPassword);
    auto gated = std::make_shared<GatedOrgs>();
    gated->answers = {{{kOrgA, QStringLiteral("A")}}};
    auto local = localOver(container.get(), gated, time->nowFn());
    auto fetching = local->fetchMyOrgs(kAnnId);
    // The sign-out falls while the fetch waits at its gate, so the user has to be checked again
    // after the answer has come.
    await(auth()->signOut());
    gated->open(0);
    EXPECT_EQ(await(std::move(fetching)).size(), 1) << "the list is still returned";
    // Ann signs in again before the store is read, so a list written for her by the late answer
    // would show up here.
    signIn(kAnnEmail, kAnnPassword);
    EXPECT_EQ(storedOrgIds(), QStringList{});
}

TEST_F(OrgRepositoryTest, MembersAreMirroredAndPrunedUnlessPending) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgA, QStringLiteral("A"), kBenId, QStringLiteral("member"));
    // Ann's name has spaces round it and is stored trimmed. Ben gets no profile at all, so his
    // name is stored as "?".
    addProfile(kAnnId, QStringLiteral("  Ann  "));
    signIn(kAnnEmail, kAnnPassword);
    const auto members = await(repo()->fetchMembers(kOrgA));
    ASSERT_EQ(members.size(), 2);
    const auto stored = await(repo()->watchMembers(kOrgA).once());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.first().userId, kAnnId) << "user-id order";
    EXPECT_EQ(stored.first().displayName, QStringLiteral("Ann"));
    EXPECT_EQ(stored.last().displayName, QStringLiteral("?"));

    // Ben leaves the backend; a pending local row of another member stays.
    auto db = container->read(local_db::orgDbProvider(kOrgA));
    await(db->customUpdate(
        QStringLiteral("INSERT INTO members (user_id, org_id, local_state) VALUES ('pending-u', ?1, 'pending')"),
        {kOrgA}));
    const auto ben = backend.world().orgMember(kBenId, kOrgA);
    backend.world().remove(QStringLiteral("org_members"), ben->value(QLatin1String("id")).toString());
    // Neither Ben nor "pending-u" is in this answer. Ben's row is removed because the backend no
    // longer lists him; the other survives because its local_state is 'pending'.
    await(repo()->fetchMembers(kOrgA));
    QStringList ids;
    for (const auto &m : await(repo()->watchMembers(kOrgA).once())) {
        ids << m.userId;
    }
    EXPECT_EQ(ids, (QStringList{kAnnId, QStringLiteral("pending-u")}));
}

// The list fetched goes to the screens as well as the store: both hold a name cut to the
// service's limit, however long the name an older service let in.
TEST_F(OrgRepositoryTest, AFetchedMembersTextsAreCutToTheServicesLimits) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    addOrg(kOrgA, QStringLiteral("A"), kBenId, QStringLiteral("member"));
    // Ten mebi characters, 10,485,760 in number, so a cut that was missed in either list would be
    // plain.
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('n'));
    backend.world().insert(QStringLiteral("profiles"),
                           QJsonObject{{QStringLiteral("id"), kBenId}, {QStringLiteral("display_name"), huge},
                                       {QStringLiteral("time_zone"), huge}},
                           true);
    signIn(kAnnEmail, kAnnPassword);
    const auto fetched = await(repo()->fetchMembers(kOrgA));
    const auto stored = await(repo()->watchMembers(kOrgA).once());
    for (const auto &list : {fetched, stored}) {
        ASSERT_EQ(list.size(), 2);
        // Ben is found by his id, so the check does not rely on the order of either list.
        const MemberProfile &ben = list.first().userId == kBenId ? list.first() : list.last();
        EXPECT_EQ(ben.displayName, huge.left(100));
        // Only an upper limit is checked here: a time zone that was dropped altogether reads as an
        // empty text and passes too.
        EXPECT_LE(ben.timeZone.value_or(QString()).size(), 64);
    }
}

TEST_F(OrgRepositoryTest, MembershipChangesOfTheUserChannel) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("member"));
    addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
    signIn(kAnnEmail, kAnnPassword);
    await(repo()->fetchMyOrgs(kAnnId));
    auto change = [](DbEvent e, QJsonObject row) { return DbChange{QStringLiteral("org_members"), e, row, {}}; };
    // Gives an empty text when the membership has no stored row, so a removed membership can be
    // told from a changed role.
    auto role = [&](const QString &org) {
        const auto rs =
            await(userDb()->customSelect(QStringLiteral("SELECT role FROM memberships WHERE org_id = ?1"), {org}));
        return rs.rows.empty() ? QString() : std::get<QString>(rs.rows.at(0).at(0));
    };
    const QJsonObject adminRow{{QStringLiteral("org_id"), kOrgA},
                               {QStringLiteral("user_id"), kAnnId},
                               {QStringLiteral("status"), QStringLiteral("active")},
                               {QStringLiteral("role"), QStringLiteral("admin")}};
    // Differs from adminRow in the user id alone, so nothing but the check of the user can turn
    // this change away.
    QJsonObject other = adminRow;
    other.insert(QStringLiteral("user_id"), kBenId);
    await(repo()->applyMembershipChange(kAnnId, change(DbEvent::Update, other)));
    await(repo()->applyMembershipChange(kAnnId, change(DbEvent::Delete, {})));
    EXPECT_EQ(role(kOrgA), QStringLiteral("member")) << "another user's change and a delete change nothing";
    await(repo()->applyMembershipChange(kAnnId, change(DbEvent::Update, adminRow)));
    EXPECT_EQ(role(kOrgA), QStringLiteral("admin"));
    // A "membership_ended" broadcast arrives as a deactivation.
    const auto ended = membershipEndedChange(
        FeedBroadcast{QStringLiteral("membership_ended"), QJsonObject{{QStringLiteral("org_id"), kOrgB}}}, kAnnId);
    // The broadcast names only the organisation; the user comes from the second argument. The
    // result may be empty, so it is checked before it is used below.
    ASSERT_TRUE(ended);
    await(repo()->applyMembershipChange(kAnnId, std::get<FeedChange>(*ended).change));
    EXPECT_EQ(storedOrgIds(), QStringList{kOrgA});
}

}  // namespace
}  // namespace vantery::test
