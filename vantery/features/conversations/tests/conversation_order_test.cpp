/*
 * Checks how a section of conversations is sorted, how the sort choices survive a round through
 * JSON, and which rank strings are written when a pin moves. Each test builds its summaries by
 * hand and compares the resulting ids, so no database is needed and no test depends on another.
 * Pin ranks are plain strings compared by order, so a move can often be stored by giving one pin a
 * new string between its neighbours.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "vantery/core/models/work/work_rank.h"
#include "vantery/features/conversations/domain/list_order.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"

namespace vantery::conversations {
namespace {

using test::ids;
using test::summary;

// Ranks a and b put pm before p2 even though pm is muted. The rest go by name, Apple then zeta,
// and m comes last although "alpha" would sort before both.
TEST(ConversationOrder, PinsFirstByRankThenOthersThenMuted) {
    const std::vector<ConversationSummary> list{
        summary("m", "alpha", std::nullopt, NotifyLevel::none), summary("z", "zeta"),
        summary("p2", "beta", QStringLiteral("b")),
        summary("pm", "omega", QStringLiteral("a"), NotifyLevel::none),  // a muted pin stays among pins
        summary("a", "Apple"),
    };
    EXPECT_EQ(ids(orderSection(list, "en", ConversationSort::alphabetical)),
              (QStringList{"pm", "p2", "a", "z", "m"}));
}

// The times are d 20, a 10, and 0 for b and c. Those two also share a name, so the id decides. The
// input lists c before b, so merely keeping the input order would fail.
TEST(ConversationOrder, RecentNewestFirstWithNameThenIdTies) {
    auto a = summary("a", "beta");
    a.conversation.lastMessageAt = 10;
    auto b = summary("b", "alpha");  // no times at all: time 0
    auto c = summary("c", "alpha");
    auto d = summary("d", "zed");
    d.lastReadAt = 20;  // read time stands in for a missing message time
    EXPECT_EQ(ids(orderSection({a, c, b, d}, "en", ConversationSort::recent)), (QStringList{"d", "a", "b", "c"}));
}

// The lower-case name comes first in the input, so a sort that called the two equal and left them
// in place would fail.
TEST(ConversationOrder, NamesThatDifferOnlyInCaseUseTheTiesRule) {
    EXPECT_EQ(ids(orderSection({summary("1", "anna"), summary("2", "Anna"), summary("3", "Zoe")}, "en",
                               ConversationSort::alphabetical)),
              (QStringList{"2", "1", "3"}));
    EXPECT_LT(compareCollatedTies("Anna", "anna"), 0);
}

// Both lists would come out differently if accents were ignored: ñandú would lead as "nandu", and
// čaj would come before cena as "caj". Spanish places ñ after n, and Serbian orders c, č, ć.
TEST(ConversationOrder, NamesSortByTheLanguagesLetters) {
    const auto byName = [](const char *language, std::vector<ConversationSummary> list) {
        return ids(orderSection(std::move(list), QString::fromLatin1(language), ConversationSort::alphabetical));
    };
    EXPECT_EQ(byName("es", {summary("1", "ñandú"), summary("2", "nube"), summary("3", "oso")}),
              (QStringList{"2", "1", "3"}));
    EXPECT_EQ(byName("sr", {summary("1", "ćevap"), summary("2", "čaj"), summary("3", "cena")}),
              (QStringList{"3", "2", "1"}));
}

TEST(ConversationOrder, ListOrderJsonDefaultsAndUnknownValues) {
    // QJsonObject keeps its keys sorted, so comparing the exact bytes is stable.
    EXPECT_EQ(QJsonDocument(ConversationListOrder().toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"channels_sort":"az","dms_sort":"recent"})"));
    // Reading never fails. A value that is no object gives both defaults, and a missing, unknown
    // or wrongly typed field falls back alone: "newest" becomes alphabetical while the "az" beside
    // it is kept.
    const struct {
        QJsonValue json;
        ConversationListOrder expected;
    } cases[] = {
        {QJsonValue(3), {}},
        {QJsonObject(), {}},
        {QJsonObject{{"channels_sort", "newest"}, {"dms_sort", "az"}},
         {ConversationSort::alphabetical, ConversationSort::alphabetical}},
        {QJsonObject{{"channels_sort", "recent"}, {"dms_sort", 1}}, {ConversationSort::recent, ConversationSort::recent}},
    };
    for (const auto &c : cases) EXPECT_EQ(ConversationListOrder::fromJson(c.json), c.expected);
}

TEST(PinRanks, MovingTheFirstOfThreeWritesOneRankBetweenTheOthers) {
    const std::vector<ConversationSummary> pins{summary("a", {}, QStringLiteral("a")),
                                                summary("b", {}, QStringLiteral("b")),
                                                summary("c", {}, QStringLiteral("c"))};
    // The index is the place after the move, so 1 gives b, a, c.
    const PinWrites writes = pinMoveWrites(pins, "a", 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "a");
    EXPECT_GT(writes[0].second, "b");
    EXPECT_LT(writes[0].second, "c");
    // A move to the pin's present place, or of an id that is not in the list, writes nothing.
    EXPECT_TRUE(pinMoveWrites(pins, "a", 0).empty());
    EXPECT_TRUE(pinMoveWrites(pins, "x", 1).empty());
    // Past the end: to the last place.
    const PinWrites last = pinMoveWrites(pins, "a", 9);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_GT(last[0].second, "c");
}

TEST(PinRanks, SharedRanksRenumberOnlyWhatChanges) {
    const QStringList fresh = work::ranksBetween(std::nullopt, std::nullopt, 3);
    // b and c share a rank: a move between them has no room and renumbers.
    const std::vector<ConversationSummary> pins{summary("a", {}, fresh[0]), summary("b", {}, QStringLiteral("x")),
                                                summary("c", {}, QStringLiteral("x"))};
    const PinWrites writes = pinMoveWrites(pins, "a", 1);
    ASSERT_FALSE(writes.empty());
    // The result is a strict order b < a < c.
    QHash<QString, QString> ranks{{"a", fresh[0]}, {"b", "x"}, {"c", "x"}};
    // Lay the writes over the old ranks, as storing them would, so that ranks left unwritten must
    // still fit the new order.
    for (const auto &w : writes) ranks[w.first] = w.second;
    EXPECT_LT(ranks["b"], ranks["a"]);
    EXPECT_LT(ranks["a"], ranks["c"]);
}

// The highest rank, "m", is on the first entry and the last entry has "f", so taking the last
// entry's rank would fail. With no pins at all there must still be a usable rank for the first
// one.
TEST(PinRanks, AtEndComesAfterEveryPin) {
    EXPECT_GT(pinRankAtEnd({summary("a", {}, QStringLiteral("m")), summary("b"), summary("c", {}, QStringLiteral("f"))}),
              QStringLiteral("m"));
    EXPECT_FALSE(pinRankAtEnd({summary("a")}).isEmpty());
}

}  // namespace
}  // namespace vantery::conversations
