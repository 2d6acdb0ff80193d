/*
 * Tests the user's own preview switch, the organisation's switches, the removal of a stored
 * preview and the cards for links into the app. The first fixture adds just a shortcut to the
 * controller, so its tests prepare the remembered value, backend answers and organisation row
 * themselves. The second opens the organisation's database and stores one message with one
 * preview, which the removal and card tests build on. Where a task exists the tests await it;
 * results that arrive through providers or card lookups are polled with processUntil.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtWidgets/QWidget>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/application/internal_link_cards.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/link_previews/domain/link_preview_settings.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

struct LinkPreviewStateTest : OrgsFixture {
    std::shared_ptr<ShowLinkPreviewsController> show() { return container->read(showLinkPreviewsProvider); }
};

TEST_F(LinkPreviewStateTest, TheRememberedSwitchShowsAtOnceThenTheBackendDecides) {
    // Written before the controller is first read, and set to the opposite of what the backend
    // will say, so the check before the refresh and the one after it cannot pass from the same
    // source.
    await(prefs->setString(link_previews::showLinkPreviewsPrefsKey(kAnnId), QStringLiteral("false")));
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    EXPECT_FALSE(controller->state());  // before the backend answers
    await(controller->refreshed());
    EXPECT_TRUE(controller->state());  // no settings row reads as on
    // The refresh also overwrites the remembered value, so the next start begins from the
    // backend's answer instead of the old "false".
    EXPECT_EQ(prefs->getString(link_previews::showLinkPreviewsPrefsKey(kAnnId)), QStringLiteral("true"));
}

TEST_F(LinkPreviewStateTest, SwitchingOffWithoutASettingsRowIsKeptByTheBackend) {
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    await(controller->refreshed());
    await(controller->set(false));
    EXPECT_FALSE(controller->state());
    // A later refresh reads the stored row, so the switch does not flip back.
    container->invalidate(showLinkPreviewsProvider);
    auto again = show();
    // The wait matters: until the refresh is done the state may come from the remembered value,
    // which would prove nothing about what the backend kept.
    await(again->refreshed());
    EXPECT_FALSE(again->state());
}

TEST_F(LinkPreviewStateTest, AFailedSetUndoesTheSwitchAndRaises) {
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    await(controller->refreshed());
    // Put in place after the first refresh, so the controller starts from a good state (on) and it
    // is the write that meets the 500.
    backend.transport().on(QByteArray("POST"), QStringLiteral("/rest/v1/user_settings"),
                           StandInReply::json(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("down")}}));
    EXPECT_ANY_THROW(await(controller->set(false)));
    EXPECT_TRUE(controller->state());
    // The remembered value must match the undone switch; a leftover "false" would show the wrong
    // state at the next start.
    EXPECT_EQ(prefs->getString(link_previews::showLinkPreviewsPrefsKey(kAnnId)), QStringLiteral("true"));
}

TEST_F(LinkPreviewStateTest, OrganisationSwitchesFollowTheLocalRowAndReadOnWithoutOne) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    signIn(kAnnEmail, kAnnPassword);
    await(container->read(myOrgsProvider)->refresh());
    // The two switch providers take no organisation id here, so the checks below mean something
    // only while kOrgA is the current one.
    ASSERT_EQ(container->read(currentOrgIdProvider), kOrgA);
    // Held to the end of the test so that the provider has a listener while the row changes
    // beneath it; the callback itself has nothing to do.
    const ProviderSubscription keep = container->listen<bool>(orgEmbedsEnabledProvider, [](bool) {});
    EXPECT_TRUE(container->read(orgEmbedsEnabledProvider));  // no org row yet
    auto db = container->read(local_db::orgDbProvider(kOrgA));
    await(db->customStatement(QStringLiteral("INSERT INTO org (id, name) VALUES (?1, 'A')"), {kOrgA}));
    await(writeOrgEmbedsEnabled(db, kOrgA, false));
    // The write reaches the provider through the event loop, not at once. A timeout here is not
    // checked, but the expectation on the next line would then fail.
    processUntil([&] { return !container->read(orgEmbedsEnabledProvider); });
    EXPECT_FALSE(container->read(orgEmbedsEnabledProvider));
    // The two organisation switches are separate: turning embeds off leaves link previews on.
    EXPECT_TRUE(container->read(orgLinkPreviewsEnabledProvider));
}

}  // namespace
}  // namespace vantery::test

namespace vantery::test {
namespace {

const QString kMsg = QStringLiteral("d0000000-0000-4000-8000-00000000000a");
const QString kConv = QStringLiteral("c0000000-0000-4000-8000-00000000000a");

// Starts each test with kOrgA joined, its database open and message kMsg holding one preview, so
// that both a cleared column and an untouched one can be recognised.
struct LinkPreviewLocalTest : OrgsFixture {
    std::shared_ptr<local_db::OrgDatabase> db;
    void SetUp() override {
        OrgsFixture::SetUp();
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        signIn(kAnnEmail, kAnnPassword);
        await(container->read(myOrgsProvider)->refresh());
        db = container->read(local_db::orgDbProvider(kOrgA));
        await(db->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, link_previews) "
                           "VALUES (?1, ?2, ?3, 'x', 1, '[{\"url\":\"https://a.org\",\"domain\":\"a.org\"}]')"),
            {kMsg, kConv, kAnnId}));
    }
    // Returns the raw SQL value, so a test can tell NULL from text. It takes the first row without
    // checking, so the message must still exist when it is called.
    local_db::SqlValue column() {
        return await(db->customSelect(QStringLiteral("SELECT link_previews FROM messages WHERE id = ?1"), {kMsg}))
            .rows.front()
            .at(0);
    }
};

TEST_F(LinkPreviewLocalTest, ARemovalAnsweredWithNullClearsTheLocalPreviews) {
    // A null answer means that no previews are left. The local column must then become SQL NULL,
    // not the text "null" or an empty list.
    backend.rpcs().add(QStringLiteral("remove_link_preview"), {QStringLiteral("p_message_id"), QStringLiteral("p_url")},
                       [](RpcCall &) { return QJsonValue(QJsonValue::Null); });
    QWidget screen;
    L10nScope::installForApplication(&screen, ResolvedLocale{});
    await(removeLinkPreview(&screen, container.get(), kMsg, QStringLiteral("https://a.org")));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(column()));
}

TEST_F(LinkPreviewLocalTest, AFailedRemovalLeavesTheRowAsItWas) {
    backend.faults().add(QByteArray("POST"), QStringLiteral("/rest/v1/rpc/remove_link_preview"), Fault::failWith(503));
    // The await would raise an error that came out of the removal, so this line also checks that a
    // refused call ends quietly, even with no screen to show it on.
    await(removeLinkPreview(nullptr, container.get(), kMsg, QStringLiteral("https://a.org")));
    // Compares the exact stored text, so even writing back the same previews in another layout
    // would fail the test. std::get throws if the column has become NULL.
    EXPECT_EQ(std::get<QString>(column()), QStringLiteral(R"([{"url":"https://a.org","domain":"a.org"}])"));
}

TEST_F(LinkPreviewLocalTest, InAppCardsTellNoAccessFromOffline) {
    const QString page = QStringLiteral("11111111-1111-4111-8111-111111111111");
    // Stands for three outcomes of the access check: true, false, or empty for a check that
    // throws. The lambdas hold it by reference, so changing it later changes their next answer.
    std::optional<bool> answer = false;
    auto access = std::make_shared<InternalLinkAccessCache>(std::make_shared<InternalLinkAccess>(
        [&answer](QString, QString) -> QCoro::Task<bool> {
            if (!answer) throw std::runtime_error("offline");
            co_return *answer;
        }));
    InternalLinkCards cards(db, access, [](const QString &) { return std::optional<QString>(QStringLiteral("Ann")); });
    LinkPreview link;
    link.url = QStringLiteral("https://app.vantery.app/pages/") + page;
    link.domain = QStringLiteral("app.vantery.app");
    link.kind = LinkPreviewKind::internal;
    link.target = InternalTarget::page;
    link.targetId = page;
    // The lookup is asynchronous: the first view has no subtitle yet, and later calls show the
    // answer once it has arrived.
    ASSERT_TRUE(processUntil([&] { return cards.view(link).subtitle.has_value(); }));
    EXPECT_EQ(cards.view(link).title, QStringLiteral("Page"));
    EXPECT_EQ(cards.view(link).subtitle, QStringLiteral("No access"));
    EXPECT_TRUE(cards.view(link).locked);

    answer.reset();
    // A second set of cards with its own cache, because the first has already looked up this same
    // page and been told "no access". With the answer now empty the check throws, which must read
    // as offline and not as locked.
    InternalLinkCards offline(db, std::make_shared<InternalLinkAccessCache>(std::make_shared<InternalLinkAccess>(
                                      [&answer](QString, QString) -> QCoro::Task<bool> {
                                          if (!answer) throw std::runtime_error("offline");
                                          co_return *answer;
                                      })),
                              {});
    ASSERT_TRUE(processUntil([&] { return offline.view(link).subtitle.has_value(); }));
    EXPECT_EQ(offline.view(link).subtitle, QStringLiteral("Shows when you're online"));
    EXPECT_FALSE(offline.view(link).locked);

    // A message on the device shows its sender and plain text; a link by key needs no lookup.
    await(db->customStatement(QStringLiteral("UPDATE messages SET body = '**hello**   there' WHERE id = ?1"), {kMsg}));
    // The answer is still empty, so an access check would throw; the sender and text have to come
    // from the local row.
    LinkPreview message = link;
    message.target = InternalTarget::message;
    message.targetId = kMsg;
    ASSERT_TRUE(processUntil([&] { return cards.view(message).title == QStringLiteral("Message from Ann"); }));
    // The bold markers are dropped and the three spaces become one.
    EXPECT_EQ(cards.view(message).subtitle, QStringLiteral("hello there"));
    LinkPreview byKey = link;
    byKey.target = InternalTarget::item;
    byKey.targetId.reset();
    byKey.k = QStringLiteral("ENG");
    byKey.n = 42;
    // No processUntil is needed: the title is put together from the link itself at the first call,
    // "ENG" and 42 giving "ENG-42". Without a target id the card cannot be tapped.
    EXPECT_EQ(cards.view(byKey).title, QStringLiteral("ENG-42"));
    EXPECT_FALSE(cards.view(byKey).tappable);
}

}  // namespace
}  // namespace vantery::test
