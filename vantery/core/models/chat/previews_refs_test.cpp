/*
 * Checks how stored link previews, work references and mention searches turn into what a message
 * shows. JSON literals go through the readers, and the results are compared as values or, for
 * previews, as the exact text written back. Malformed entries sit beside good ones, which pins
 * down that a bad entry is dropped without losing the rest of its list. The mention and work
 * reference tests also fix the order of their results, so a change in ranking or in the removal of
 * duplicates shows up here.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/chat/chat_test_support.h"
#include "vantery/core/models/chat/link_preview.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/work_refs.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {
namespace {

using test::jsonObject;
using test::jsonValue;

// A list may arrive as a text that holds JSON. An empty array gives an empty list, while text that
// is not JSON, or JSON that is not an array, gives no list at all.
TEST(LinkPreviewTest, StoredListsReadLeniently) {
    EXPECT_EQ(LinkPreview::listFrom(QJsonValue(QStringLiteral("[]"))), QList<LinkPreview>{});
    EXPECT_FALSE(LinkPreview::listFrom(QJsonValue(QStringLiteral("not json"))));
    EXPECT_FALSE(LinkPreview::listFrom(jsonValue(R"({"url":"a"})")));
    // The first two entries lack a text "url" and are dropped, so two of four remain. "removed" as
    // the text "true" does not count as true. A missing kind reads as link, but an unfamiliar one
    // reads as unknown and is no card even with a domain.
    const auto list = LinkPreview::listFrom(jsonValue(R"([{"title":"x"},{"url":3},{"url":"https://a.b","removed":"true"},
        {"url":"https://c.d","kind":"hologram","domain":"c.d"}])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2);
    EXPECT_FALSE(list->at(0).removed);
    EXPECT_EQ(list->at(0).kind, LinkPreviewKind::link);
    EXPECT_EQ(list->at(1).kind, LinkPreviewKind::unknown);
    EXPECT_FALSE(list->at(1).isCard());
}

// A removed preview is written without its kind, so "video" does not survive the round trip and
// link comes back.
TEST(LinkPreviewTest, WritesKeysInOrderAndRoundTrips) {
    const LinkPreview removed = LinkPreview::fromJson(jsonObject(R"({"url":"u","domain":"d","removed":true,"kind":"video"})"));
    EXPECT_EQ(removed.toJson().dump(), R"({"url":"u","removed":true,"domain":"d"})");
    const LinkPreview back = LinkPreview::fromJson(jsonObject(removed.toJson().dump().c_str()));
    EXPECT_TRUE(back.removed);
    EXPECT_EQ(back.kind, LinkPreviewKind::link);

    // The input keys are out of order on purpose of the comparison below, which expects a fixed
    // order. Numbers lose their fraction (640.7 to 640, 12.9 to 12), the label 3 is dropped as it
    // is not a text, and 12:00 at +02:00 is written as 10:00 UTC with milliseconds.
    const LinkPreview full = LinkPreview::fromJson(jsonObject(R"({"embed":{"aspect":"16:9","start":12.9,"id":"v"},
        "labels":["bug",3],"updated":"2024-05-01T12:00:00+02:00","w":640.7,"kind":"github","url":"u","domain":"d",
        "repo":"r","gh":"pull","ref":"7","state":"merged"})"));
    EXPECT_EQ(full.w, 640);
    EXPECT_EQ(full.toJson().dump(),
              R"({"url":"u","domain":"d","kind":"github","w":640,"repo":"r","gh":"pull","ref":"7","state":"merged",)"
              R"("updated":"2024-05-01T10:00:00.000Z","labels":["bug"],"embed":{"id":"v","start":12,"aspect":"16:9"}})");
    EXPECT_EQ(LinkPreview::fromJson(jsonObject(full.toJson().dump().c_str())), full);
    // An unknown kind is written as a text that reads back as unknown.
    LinkPreview odd = full;
    odd.kind = LinkPreviewKind::unknown;
    EXPECT_EQ(LinkPreview::fromJson(jsonObject(odd.toJson().dump().c_str())).kind, LinkPreviewKind::unknown);
}

// Without an id or url there is no embed. A start of 0 or a start given as text leaves the embed
// valid but without a start. params() carries the number 5 as the text "5".
TEST(LinkPreviewTest, EmbedNeedsIdOrUrlAndAPositiveStart) {
    EXPECT_FALSE(LinkPreviewEmbed::fromJson(jsonValue(R"({"start":3,"aspect":"1:1"})")));
    EXPECT_FALSE(LinkPreviewEmbed::fromJson(jsonValue(R"({"id":"v","start":0})"))->start);
    EXPECT_FALSE(LinkPreviewEmbed::fromJson(jsonValue(R"({"id":"v","start":"5"})"))->start);
    EXPECT_EQ(LinkPreviewEmbed::fromJson(jsonValue(R"({"url":"p","start":5})"))->params().value(QStringLiteral("start")),
              QStringLiteral("5"));
}

// A card needs a domain and must not be pending. Some kinds ask for more: internal needs a target
// and post a provider, and a github issue with just a repo is not enough. An image needs nothing
// beyond url and domain.
TEST(LinkPreviewTest, WhichPreviewsShowAsCards) {
    struct Row {
        const char *json;
        bool card;
    };
    const Row rows[] = {
        {R"({"url":"u","domain":"d"})", true},
        {R"({"url":"u"})", false},
        {R"({"url":"u","domain":"d","pending":true})", false},
        {R"({"url":"u","domain":"d","kind":"internal"})", false},
        {R"({"url":"u","domain":"d","kind":"internal","target":"page"})", true},
        {R"({"url":"u","domain":"d","kind":"github","repo":"r","gh":"issue"})", false},
        {R"({"url":"u","domain":"d","kind":"post"})", false},
        {R"({"url":"u","domain":"d","kind":"post","provider":"p"})", true},
        {R"({"url":"u","domain":"d","kind":"image"})", true},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(LinkPreview::fromJson(jsonObject(row.json)).isCard(), row.card) << row.json;
    }
}

TEST(MessageExtrasTest, RowCarriesTypedReferencesAndPreviews) {
    // "work_refs" comes as an array and "link_previews" as a text with JSON inside, and the row
    // reader takes both. The reference whose key is a number is dropped.
    const Message m = Message::fromRow(jsonObject(R"({"id":"m","conversation_id":"c","created_at":"2024-01-01T00:00:00Z",
        "work_refs":[{"k":"ABC","n":1,"id":"i1"},{"k":7}],
        "link_previews":"[{\"url\":\"a\",\"domain\":\"d\"},{\"url\":\"b\",\"pending\":true}]"})"));
    ASSERT_TRUE(m.workRefs);
    ASSERT_EQ(m.workRefs->size(), 1);
    EXPECT_EQ(m.workRefs->first().text(), QStringLiteral("ABC-1"));
    ASSERT_TRUE(m.linkPreviews);
    // Both previews stay on the message, but the pending one without a domain gives no card.
    EXPECT_EQ(m.linkPreviews->size(), 2);
    ASSERT_EQ(m.linkPreviewCards().size(), 1);
    EXPECT_EQ(m.linkPreviewCards().first().url, QStringLiteral("a"));
    EXPECT_FALSE(m.cardDisplay());

    // An empty preview list and no list are different states, and message equality must keep them
    // apart.
    Message empty = m;
    empty.linkPreviews = QList<LinkPreview>{};
    Message none = m;
    none.linkPreviews = std::nullopt;
    EXPECT_FALSE(empty == none);
}

// Short form for a reference of kind item; without `id` it is known by key and number alone.
work::WorkRef item(const char *key, qint64 n, std::optional<QString> id = std::nullopt) {
    return work::WorkRef{QString::fromLatin1(key), n, std::move(id), work::WorkRefKind::item};
}

TEST(WorkRefsTest, SegmentsOnlyTheKeysTheMessageRefersTo) {
    const QList<work::WorkRef> refs{item("ABC", 1, QStringLiteral("i1"))};
    // XYZ-9 looks like a reference but is not among the message's refs, so it stays inside the
    // plain text between the two ABC-1 segments. The closing full stop becomes a segment of its
    // own, and joining the four texts gives the input back.
    const QList<work::WorkRefSegment> segments = segmentWorkRefs(QStringLiteral("ABC-1 and XYZ-9, ABC-1."), refs);
    ASSERT_EQ(segments.size(), 4);
    EXPECT_EQ(segments[0], (work::WorkRefSegment{QStringLiteral("ABC-1"), refs[0]}));
    EXPECT_EQ(segments[1], (work::WorkRefSegment{QStringLiteral(" and XYZ-9, "), std::nullopt}));
    EXPECT_EQ(segments[2].ref, refs[0]);
    EXPECT_EQ(segments[3].text, QStringLiteral("."));
    // Empty text still yields one empty segment, and a message without refs yields its text in one
    // piece.
    EXPECT_EQ(segmentWorkRefs(QString(), refs), (QList<work::WorkRefSegment>{{QString(), std::nullopt}}));
    EXPECT_EQ(segmentWorkRefs(QStringLiteral("ABC-1"), std::nullopt).size(), 1);
}

// The repeated ABC-1 with the same id counts once. The initiative shares that key and number but
// is a target of its own, which makes three cards in the order of the refs. A fourth target
// removes all cards instead of cutting the list to three.
TEST(WorkRefsTest, CardsForAtMostThreeDistinctTargets) {
    work::WorkRef initiative = item("ABC", 1);
    initiative.kind = work::WorkRefKind::initiative;
    const QList<work::WorkRef> three{item("ABC", 1, QStringLiteral("i1")), item("ABC", 1, QStringLiteral("i1")),
                                     item("DEF", 2), initiative};
    EXPECT_EQ(workRefCards(three), (QList<work::WorkRef>{three[0], three[2], three[3]}));
    QList<work::WorkRef> four = three;
    four.append(item("GHI", 3));
    EXPECT_TRUE(workRefCards(four).isEmpty());
    EXPECT_TRUE(workRefCards(std::nullopt).isEmpty());
}

TEST(MentionCandidatesTest, RanksMembersAndApps) {
    auto member = [](const char *id, const char *name, bool active = true) {
        MemberProfile p;
        p.userId = QString::fromLatin1(id);
        p.displayName = QString::fromLatin1(name);
        p.active = active;
        return p;
    };
    // Ambo comes first in the input but last in the result: a name that starts with "bo" leads,
    // then one with a later word that does, then one that has it inside a word. The inactive
    // member and the searching user, "me", are left out although both names start with "Bo".
    const QList<MemberProfile> members{member("1", "Ambo"), member("2", "Stan Bo"), member("3", "Bob Stone"),
                                       member("4", "Bo Gone", false), member("me", "Bo Self")};
    QStringList names;
    for (const MemberProfile &p : mentionCandidates(members, QStringLiteral("bo"), QStringLiteral("me"))) {
        names.append(p.displayName);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bob Stone"), QStringLiteral("Stan Bo"), QStringLiteral("Ambo")}));

    const QList<MentionApp> apps{{QStringLiteral("a1"), QStringLiteral("Deploy bot")},
                                 {QStringLiteral("a2"), std::nullopt},
                                 {QStringLiteral("a3"), QStringLiteral("Builder")}};
    // Both "Deploy bot" and "Builder" have a word starting with "b". The limit of 1 leaves the one
    // whose name starts with it, though it stands last in the input.
    const QList<MentionApp> picked = appMentionCandidates(apps, QStringLiteral("b"), 1);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first().id, QStringLiteral("a3"));
    const AppCandidate candidate(apps[0], false);
    EXPECT_EQ(candidate.name(), QStringLiteral("Deploy bot"));
    EXPECT_FALSE(candidate.inChannel());
}

}  // namespace
}  // namespace vantery
