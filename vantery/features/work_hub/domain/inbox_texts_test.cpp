/*
 * Checks how inbox entries are parsed, where they open and what they say. The entry() helper
 * builds most entries from JSON text, so the detail readers run on raw input, including values of
 * the wrong type. Two tests walk a table of cases and print the detail of a failing row. Expected
 * texts are English because AppLocalizations is built with "en", and outside names in them go
 * through appLabel to match the isolated form in the result.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/work_hub/domain/inbox_texts.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {
namespace {

using work::InboxEntry;
using work::InboxEvent;
using work::Json;
using Kind = InboxOpenTarget::Kind;

// Shaped like an id, so it gets past work::isUuidText to the branches that build a location. It is
// also the one id the appName lookup further down knows.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// The id is fixed, which is why entry-screen targets in the expectations carry "e1". The detail is
// parsed before the function returns, so callers may pass a pointer into a temporary string.
InboxEntry entry(InboxEvent event, const char *detail = "{}", std::optional<QString> item = std::nullopt) {
    InboxEntry e;
    e.id = QStringLiteral("e1");
    e.event = event;
    e.detail = Json::parse(detail);
    e.workItemId = std::move(item);
    return e;
}

TEST(InboxEntryTest, ReadsRowsAndEventNames) {
    // The detail column is JSON text inside a JSON row and has to be parsed a second time; the
    // check on "count" below proves that it was.
    const Json row = Json::parse(R"({"id": "e1", "org_id": null, "user_id": "u1", "event": "assignee_changed",
        "detail": "{\"count\": 2}", "created_at": 5, "read_at": null, "via_agent": "Bot"})");
    const InboxEntry e = InboxEntry::fromRow(row);
    EXPECT_EQ(e.orgId, "");
    EXPECT_EQ(e.event, InboxEvent::assigneeChanged);
    EXPECT_TRUE(e.unread());
    EXPECT_EQ(e.detail["count"], 2);
    // Event names are matched with their case, and a value that is not a string gives unknown
    // rather than an error.
    EXPECT_EQ(work::parseInboxEvent(QStringLiteral("Assigned")), InboxEvent::unknown);
    EXPECT_EQ(work::parseInboxEvent(Json(3)), InboxEvent::unknown);
    // created_at is required. The row was accepted above, so its removal is the only cause of the
    // exception.
    Json missing = row;
    missing.erase("created_at");
    EXPECT_THROW(InboxEntry::fromRow(missing), work::WorkFormatException);
}

TEST(InboxEntryTest, BulkDetailCountsItemsAndReadsFlagsStrictly) {
    const auto bulk = entry(InboxEvent::bulkChanged,
                            R"({"items": [{"id": "a"}, {"id": 4}, {"id": "b", "key": "ENG-2"}, {"id": "c"}],
                                "changes": ["status", "nope", "status"], "unassigned": "true"})")
                          .bulk();
    ASSERT_TRUE(bulk);
    // The detail has no count, so it comes from the list: four items, less the one whose id is a
    // number, make 3. The dropped item leaves no gap, so "b" is at index 1.
    EXPECT_EQ(bulk->count, 3);
    EXPECT_EQ(bulk->items[1].key, "ENG-2");
    // The unknown word is dropped but the repeated status stays. With two entries in the list,
    // only() below gives nothing although both are the same.
    EXPECT_EQ(bulk->changes, (QList<work::BulkChange>{work::BulkChange::status, work::BulkChange::status}));
    // The text "true" is not the boolean true, so the flag stays off.
    EXPECT_FALSE(bulk->unassigned);
    EXPECT_EQ(bulk->only(), std::nullopt);
}

TEST(InboxOpenTargetTest, EachKindLeadsWhereItShould) {
    // Several rows carry a work item that must lose or win. The token entry ignores i9 and
    // memberLeft ignores i5, while a request_id of spaces is no request, so i4 opens.
    const struct {
        InboxEntry entry;
        InboxOpenTarget target;
    } cases[] = {
        {entry(InboxEvent::bulkChanged, R"({"count": 1, "items": [{"id": "i1"}]})"), {Kind::item, "i1"}},
        {entry(InboxEvent::bulkChanged, R"({"count": 1, "items": [{"id": "i1"}, {"id": "i2"}]})"), {Kind::entryScreen, "e1"}},
        {entry(InboxEvent::bulkChanged, R"({"count": 2, "items": [{"id": "i1"}]})"), {Kind::entryScreen, "e1"}},
        {entry(InboxEvent::tokenExpiring, R"({"token_id": "t"})", QStringLiteral("i9")), {Kind::location, "/settings/tokens"}},
        {entry(InboxEvent::channelAdded, (R"({"conversation_id": ")" + kUuid.toStdString() + R"("})").c_str()),
         {Kind::location, "/conversations/" + kUuid}},
        // Server ids that are not ids never become a location.
        {entry(InboxEvent::channelAdded, R"({"conversation_id": "../settings"})"), {Kind::entryScreen, "e1"}},
        {entry(InboxEvent::channelAdded, "{}", QStringLiteral("i3")), {Kind::item, "i3"}},
        {entry(InboxEvent::appPaused, R"({"app_id": "x/../y"})"), {Kind::entryScreen, "e1"}},
        {entry(InboxEvent::appPaused, (R"({"app_id": ")" + kUuid.toStdString() + R"("})").c_str()),
         {Kind::location, "/settings/org/apps/" + kUuid}},
        {entry(InboxEvent::agentRequestWaiting, R"({"request_id": "   "})", QStringLiteral("i4")), {Kind::item, "i4"}},
        {entry(InboxEvent::agentRequestWaiting, R"({"request_id": "r1"})"), {Kind::agentRequest, "r1"}},
        {entry(InboxEvent::memberLeft, R"({"items": [{"id": "i5"}]})", QStringLiteral("i5")), {Kind::entryScreen, "e1"}},
        {entry(InboxEvent::assigned, "{}", QStringLiteral("i6")), {Kind::item, "i6"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inboxOpenTarget(c.entry), c.target) << c.entry.detail.dump();
    }
}

TEST(InboxLabelsTest, HeadlinesLabelsAndPlurals) {
    const AppLocalizations t(QStringLiteral("en"));
    InboxLookups lookups;
    // Only "ada" has a name; the other ids used in this test stand for people the lookup cannot
    // find.
    lookups.memberName = [](const QString &id) -> std::optional<QString> {
        if (id == QLatin1String("ada")) return QStringLiteral("Ada");
        return std::nullopt;
    };
    InboxEntry assigned = entry(InboxEvent::assigned);
    assigned.actorId = QStringLiteral("ada");
    // The expected name includes "(member)", the form a person's name gets from
    // personInNotification.
    EXPECT_EQ(workInboxHeadline(t, assigned, lookups),
              appLabel(u"Ada (member)") + QStringLiteral(" · Assigned to you"));
    assigned.actorId = QStringLiteral("gone");
    EXPECT_EQ(workInboxHeadline(t, assigned, lookups), QStringLiteral("A former member · Assigned to you"));
    assigned.actorId = std::nullopt;
    EXPECT_EQ(workInboxHeadline(t, assigned, lookups), QStringLiteral("Someone · Assigned to you"));
    // The agent's name is app text: its controls are removed and it is isolated.
    assigned.viaAgent = QStringLiteral("Bo\u202Et");
    // actorId is still unset from the step before, so the agent is attached to "Someone". U+202E
    // is the right-to-left override, which would reverse the text after it if it were kept.
    EXPECT_EQ(workInboxHeadline(t, assigned, lookups),
              QStringLiteral("Someone (via ") + appLabel(u"Bot") + QStringLiteral(") · Assigned to you"));
    // Due soon has no actor, so neither a name nor the separator appears.
    EXPECT_EQ(workInboxHeadline(t, entry(InboxEvent::dueSoon), lookups), QStringLiteral("Due soon"));

    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::bulkChanged, R"({"count": 1})"), lookups),
              QStringLiteral("Updated 1 item"));
    // The last argument turns showStatus off, so "Done" is left out although the detail has it.
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::bulkChanged, R"({"count": 3, "changes": ["status"], "status_name": "Done"})"),
                                  lookups, false),
              QStringLiteral("Changed the status of 3 items"));
    // "zed" is unknown to the lookup, so the label falls back to the count.
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::bulkChanged, R"({"count": 2, "changes": ["assignee"], "to_user_id": "zed"})"),
                                  lookups),
              QStringLiteral("Updated 2 items"));
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::tokenExpiring, R"({"token_id": ""})"), lookups),
              QStringLiteral("An agent token expires soon"));
    // The detail gives no reason, which reads as failing deliveries.
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::appPaused, R"({"app_id": "a", "app_name": "Hook"})"), lookups),
              appLabel(u"Hook") + QStringLiteral(" was paused: deliveries are failing"));
    // A catch-up in a channel, but with neither a channel label nor a session to name, so the
    // generic sentence is expected.
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::agentRequestWaiting,
                                           R"({"request_id": "r", "kind": "catch_up", "context": "channel"})"),
                                  lookups),
              QStringLiteral("Your request to your agent is waiting. Pick another session."));
    // No appName lookup is set in this test, so the agent is shown as "Your agent".
    EXPECT_EQ(workInboxEntryLabel(t, entry(InboxEvent::agentWaiting, R"({"agent_app_id": "a", "card": "approval"})"), lookups),
              QStringLiteral("Your agent needs your approval"));
}

TEST(InboxLabelsTest, AgentNoticesNameTheAgentTheKeyAndWhatIsWaited) {
    const AppLocalizations t(QStringLiteral("en"));
    InboxLookups lookups;
    lookups.appName = [](const QString &id) -> std::optional<QString> {
        if (id == kUuid) return QStringLiteral("Builder");
        return std::nullopt;
    };
    const QString builder = appLabel(u"Builder"), eng = appLabel(u"ENG-4");
    // A JSON member without braces, so that rows can append more members to it; the label helper
    // adds the braces.
    const QString any = QStringLiteral("\"agent_app_id\": \"") + kUuid + QStringLiteral("\"");
    const auto label = [&](InboxEvent event, const QString &detail) {
        // The byte array made by toUtf8 lives until the whole expression ends, so the pointer is
        // valid while entry() parses it.
        return workInboxEntryLabel(t, entry(event, ("{" + detail + "}").toUtf8().constData()), lookups);
    };
    // Empty needs are dropped from both forms, leaving "gpu" and "linux" in each. The last two
    // rows show that a key of spaces counts as none and that a status must match in case.
    const struct {
        InboxEvent event;
        QString detail;
        QString label;
    } cases[] = {
        // Needs as a list or as text split on commas and spaces; without a key the agent waits.
        {InboxEvent::agentNeedsWaiting, any + R"(, "needs": ["gpu", "", "linux"])",
         builder + " is waiting for a session with " + appLabel(u"gpu") + ", " + appLabel(u"linux")},
        {InboxEvent::agentNeedsWaiting, R"("key": "ENG-4", "agent": "Old bot", "needs": "gpu, ,linux")",
         eng + " is waiting for a session with " + appLabel(u"gpu") + ", " + appLabel(u"linux")},
        {InboxEvent::agentNeedsWaiting, R"("key": "ENG-4")", "An item is waiting for a session"},
        // A handoff's state, with the session after the agent; an unknown app reads "Your agent".
        {InboxEvent::agentHandoff, any + R"(, "key": "ENG-4", "status": "queued", "session": "ci-2")",
         eng + " is waiting for " + builder + " · " + appLabel(u"ci-2")},
        {InboxEvent::agentHandoff, R"("key": "ENG-4", "status": "declined", "agent_app_id": "1f8fad5b-d9cb-469f-a165-70867728950e")",
         "Your agent handed " + eng + " back"},
        {InboxEvent::agentHandoff, R"("key": "ENG-4", "status": "expired")", "Nobody picked up " + eng + " in 7 days"},
        {InboxEvent::agentHandoff, R"("key": "  ", "status": "queued")", "News about a handoff"},
        {InboxEvent::agentHandoff, R"("key": "ENG-4", "status": "Queued")", "News about a handoff"},
    };
    for (const auto &c : cases) EXPECT_EQ(label(c.event, c.detail), c.label) << c.detail.toStdString();
}

}  // namespace
}  // namespace vantery::work_hub
