/*
 * Pins down how the chat timeline orders messages and how its reactions are indexed, grouped,
 * looked up and written as text. The helpers at and reaction build values from short literals, and
 * the two idsOf overloads reduce a result to its ids, so that content and order are compared in
 * one step. The index tests go on using an index after deriving others from it, which works only
 * while a change leaves its source as it was. For random batches, the plain list model in walked
 * gives the expected order.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/chat/chat_test_support.h"
#include "vantery/core/models/chat/message_timeline.h"
#include "vantery/core/models/chat/reactions.h"
#include "tests/support/load_allowance.h"

#include <QtCore/QElapsedTimer>
#include <random>

namespace vantery {
namespace {

// All messages share conversation "c"; a parent makes the message a reply, and without one it
// counts as top level.
Message at(const char *id, qint64 micros, std::optional<QString> parent = std::nullopt) {
    Message m;
    m.id = QString::fromLatin1(id);
    m.conversationId = QStringLiteral("c");
    m.createdAtMicros = micros;
    m.parentId = parent;
    return m;
}

QStringList idsOf(const MessageTimeline &t) {
    QStringList ids;
    for (const Message &m : t.messages()) {
        ids.append(m.id);
    }
    return ids;
}

TEST(MessageCursor, OrdersByTimeThenLowerCasedId) {
    const MessageCursor a{5, QStringLiteral("a1")};
    const MessageCursor b{5, QStringLiteral("B2")};
    // Equal times, so the ids decide: "a1" comes before "b2" once lower-cased, while a raw
    // comparison would put "B2" first because capitals have smaller code units.
    EXPECT_TRUE(a.isBefore(b));
    EXPECT_FALSE(b.isBefore(a));
    // Time outranks the id: "z" at 4 comes before "a1" at 5.
    EXPECT_TRUE((MessageCursor{4, QStringLiteral("z")}).isBefore(a));
    const MessageCursor upper{5, QStringLiteral("A1")};
    // Ordering and equality differ on purpose here: ids that differ only in case tie in compareTo,
    // yet the cursors are not equal.
    EXPECT_EQ(a.compareTo(upper), 0);
    EXPECT_NE(a, upper);
    EXPECT_EQ(a.toString(), QStringLiteral("MessageCursor(1970-01-01T00:00:00.000005Z, a1)"));
}

TEST(MessageTimeline, MergeSortsFiltersAndKeepsKnownCounts) {
    Message held = at("m", 3);
    held.replyCount = 4;
    Message later = at("m", 3);
    later.body = QStringLiteral("edited");
    // Five messages go in and three stay. "r" is a reply, so the top level leaves it out, and the
    // two "m" merge: the body comes from the later one, while the count of 4 survives from the
    // earlier one, as the later one has none set.
    const MessageTimeline top = MessageTimeline::of({at("B2", 5), held, at("a1", 5), at("r", 1, QStringLiteral("m")), later},
                                                    true, std::nullopt);
    EXPECT_EQ(idsOf(top), (QStringList{"m", "a1", "B2"}));
    EXPECT_EQ(top.byId(QStringLiteral("m"))->replyCount, 4);
    EXPECT_EQ(top.byId(QStringLiteral("m"))->body, QStringLiteral("edited"));
    EXPECT_EQ(top.indexOf(QStringLiteral("B2")), 2);
    EXPECT_EQ(top.byId(QStringLiteral("nope")), std::nullopt);
    EXPECT_EQ(top.newest()->id, QStringLiteral("B2"));
    // The cursor for loading older messages stands at the oldest message held, here "m" at 3.
    EXPECT_EQ(top.olderCursor(), (MessageCursor{3, QStringLiteral("m")}));
    EXPECT_TRUE(top.hasMore());

    // A thread timeline holds only direct replies to its root: the root "r" itself and "y1", whose
    // parent is "x", are both dropped.
    const MessageTimeline thread =
        MessageTimeline::of({at("r", 1), at("x1", 2, QStringLiteral("r")), at("y1", 3, QStringLiteral("x"))}, false,
                            QStringLiteral("r"));
    EXPECT_EQ(idsOf(thread), QStringList{"x1"});

    const MessageTimeline empty = MessageTimeline::of({}, false, std::nullopt);
    EXPECT_EQ(empty.newest(), std::nullopt);
    EXPECT_EQ(empty.olderCursor(), std::nullopt);
}

TEST(MessageReveal, TextForm) {
    EXPECT_EQ(MessageReveal::inThread(QStringLiteral("r")).toString(), QStringLiteral("MessageReveal(inThread, thread: r)"));
    EXPECT_EQ(MessageReveal::shown(), (MessageReveal{MessageRevealOutcome::shown, std::nullopt}));
}

// User and emoji are read as UTF-8 because emoji literals take several bytes; Latin-1 would turn
// each byte into a character of its own. Without ms, createdAt keeps its default, which the
// grouping test relies on.
Reaction reaction(const char *id, const char *message, const char *user, const char *emoji,
                  std::optional<QString> custom = std::nullopt, std::optional<qint64> ms = std::nullopt) {
    Reaction r;
    r.id = QString::fromLatin1(id);
    r.messageId = QString::fromLatin1(message);
    r.userId = QString::fromUtf8(user);
    r.emoji = QString::fromUtf8(emoji);
    r.customEmojiId = custom;
    if (ms) {
        r.createdAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    return r;
}

QStringList idsOf(const QList<Reaction> &list) {
    QStringList ids;
    for (const Reaction &r : list) {
        ids.append(r.id);
    }
    return ids;
}

TEST(ReactionIndex, UpsertCollapsesMovesAndReplaces) {
    const ReactionIndex local = ReactionIndex::empty().upsertAll({reaction("l", "m", "u", "👍"), reaction("o", "m", "v", "👍")});
    // The server's row of the same reactor and emoji replaces the local twin.
    const ReactionIndex server = local.upsertAll({reaction("s", "m", "u", "👍")});
    // "s" does not inherit the slot of its twin "l": "l" is removed and "s" is appended, so "o"
    // now comes first.
    EXPECT_EQ(idsOf(server.forMessage(QStringLiteral("m"))), (QStringList{"o", "s"}));
    EXPECT_EQ(server.reaction(QStringLiteral("l")), std::nullopt);
    EXPECT_EQ(idsOf(local.forMessage(QStringLiteral("m"))), (QStringList{"l", "o"}));  // the old index is untouched

    // Known under another message: moved; the old message loses its entry with its last reaction.
    const ReactionIndex moved = server.upsertAll({reaction("s", "n", "u", "👍")});
    EXPECT_EQ(idsOf(moved.forMessage(QStringLiteral("m"))), QStringList{"o"});
    EXPECT_EQ(idsOf(moved.forMessage(QStringLiteral("n"))), QStringList{"s"});
    // "o" was the last reaction on "m", so moving it to "n" must drop the key "m" itself, not
    // leave an empty list behind.
    const ReactionIndex gone = moved.upsertAll({reaction("o", "n", "v", "🎉")});
    EXPECT_FALSE(gone.byMessage().contains(QStringLiteral("m")));

    // The same reaction again is replaced in place.
    Reaction again = reaction("l", "m", "u", "👍");
    // Only the time differs from the stored "l", which lets the test tell a replaced value from
    // one that was ignored.
    again.createdAt = QDateTime::fromMSecsSinceEpoch(9, Qt::UTC);
    const ReactionIndex replaced = local.upsertAll({again});
    EXPECT_EQ(idsOf(replaced.forMessage(QStringLiteral("m"))), (QStringList{"l", "o"}));
    EXPECT_EQ(replaced.reaction(QStringLiteral("l"))->createdAt, again.createdAt);

    // Nothing to do gives the very same index; untouched message lists are shared.
    EXPECT_TRUE(local.upsertAll({}).isSameAs(local));
    EXPECT_TRUE(local.remove(QStringLiteral("zzz")).isSameAs(local));
    EXPECT_TRUE(local.clearMessage(QStringLiteral("zzz")).isSameAs(local));
    const ReactionIndex other = local.upsertAll({reaction("x", "k", "u", "🎉")});
    // isSharedWith compares the lists' storage, not their contents, so an equal copy would fail
    // here.
    EXPECT_TRUE(other.forMessage(QStringLiteral("m")).isSharedWith(local.forMessage(QStringLiteral("m"))));
}

// The index as a list walk keeps it: each reaction replaces its id in place or is appended, and
// takes the place of the same reactor's same pick under another id; a known id moves.
QHash<QString, QStringList> walked(const QList<QList<Reaction>> &batches) {
    QHash<QString, QList<Reaction>> byMessage;
    for (const QList<Reaction> &batch : batches) {
        for (const Reaction &r : batch) {
            // A known id leaves every other message first. This can leave empty lists in the hash,
            // which the final loop filters out.
            for (auto it = byMessage.begin(); it != byMessage.end(); ++it)
                if (it.key() != r.messageId) it->removeIf([&](const Reaction &x) { return x.id == r.id; });
            QList<Reaction> &list = byMessage[r.messageId];
            // Twins under another id go before the search below, since removing elements shifts
            // the list and would invalidate an iterator found earlier. With [l, o] and an incoming
            // "s" equal in pick to "l", the list becomes [o], then [o, s].
            list.removeIf([&](const Reaction &x) { return x.id != r.id && x.sameReaction(r); });
            const auto at = std::find_if(list.begin(), list.end(), [&](const Reaction &x) { return x.id == r.id; });
            if (at != list.end()) *at = r; else list.append(r);
        }
    }
    QHash<QString, QStringList> out;
    for (auto it = byMessage.cbegin(); it != byMessage.cend(); ++it)
        if (!it->isEmpty()) out.insert(it.key(), idsOf(*it));
    return out;
}

TEST(ReactionIndex, BatchesOfTwinsMovesAndRepliesKeepTheWalkedOrder) {
    // The fixed seed yields the same number sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 random(186);
    const char *emojis[] = {"👍", "🎉", "x"};
    for (int round = 0; round < 200; ++round) {
        QList<QList<Reaction>> batches;
        ReactionIndex index;
        for (int b = 0; b < 3; ++b) {
            QList<Reaction> batch;
            // A batch has 0 to 11 reactions with only eight ids, two messages and two users to
            // draw from, so repeated ids, twins and moves come up often, within one batch as well
            // as across batches.
            for (int i = int(random() % 12); i > 0; --i) {
                Reaction r = reaction(QByteArray::number(int(random() % 8)).constData(), random() % 2 ? "m" : "n",
                                      random() % 2 ? "u" : "v", emojis[random() % 3],
                                      random() % 4 ? std::nullopt : std::optional<QString>(QStringLiteral("c")));
                if (random() % 5 == 0) r.appId = QStringLiteral("app");
                batch.append(r);
            }
            batches.append(batch);
            index = index.upsertAll(batch);
        }
        QHash<QString, QStringList> got;
        for (auto it = index.byMessage().cbegin(); it != index.byMessage().cend(); ++it) got.insert(it.key(), idsOf(*it));
        // Compares the order within each message as well. The model omits messages without
        // reactions, so an empty list left in the index would also fail.
        ASSERT_EQ(got, walked(batches)) << "round " << round;
        // The index stores reactions both by id and by message, and the two must agree. Sorting
        // removes the difference in order but keeps duplicates, so an id left under two messages
        // makes this list longer than the known ids.
        QStringList held;
        for (const QStringList &ids : got) held += ids;
        held.sort();
        QStringList known = idsOf(index.byId());
        known.sort();
        ASSERT_EQ(known, held) << "round " << round;
    }
}

// 5,000 reactions on one message, then all of them again: a list walk for each took seconds on
// the UI thread.
TEST(ReactionIndex, ThousandsOnOneMessageAreIndexedAtOnce) {
    QList<Reaction> many;
    // Each reaction gets its own emoji text, "r0" to "r4999"; with a shared one, the same user's
    // reactions would collapse into a single entry.
    for (int i = 0; i < 5000; ++i)
        many.append(reaction(QByteArray::number(i).constData(), "m", "u", QByteArray("r" + QByteArray::number(i)).constData()));
    QElapsedTimer took;
    took.start();
    const double cpuFrom = test::threadCpuMs();
    // The second pass finds every id already present and must replace in place, so the size stays
    // 5000 and "4999" stays last.
    const ReactionIndex index = ReactionIndex::empty().upsertAll(many).upsertAll(many);
    test::reportMs("indexing 5,000 reactions on one message twice", double(took.elapsed()), 500);
    EXPECT_LT(test::threadCpuMs() - cpuFrom, 500);  // about 30 ms of processor time
    EXPECT_EQ(index.forMessage(QStringLiteral("m")).size(), 5000);
    EXPECT_EQ(index.forMessage(QStringLiteral("m")).last().id, QStringLiteral("4999"));
}

TEST(ReactionIndex, RemoveClearReplaceAndFind) {
    // "a" and "c" are the same user's same pick but on different messages, so both are kept.
    const ReactionIndex index = ReactionIndex::empty().upsertAll(
        {reaction("a", "m", "u", "👍"), reaction("b", "m", "v", "👍"), reaction("c", "n", "u", "👍")});
    EXPECT_EQ(idsOf(index.remove(QStringLiteral("a")).forMessage(QStringLiteral("m"))), QStringList{"b"});
    EXPECT_TRUE(index.clearMessage(QStringLiteral("m")).forMessage(QStringLiteral("m")).isEmpty());
    EXPECT_EQ(idsOf(index.clearMessage(QStringLiteral("m")).byId()), QStringList{"c"});
    // replaceFor takes the given reactions as the whole truth, duplicates included.
    const ReactionIndex replaced = index.replaceFor({QStringLiteral("m")}, {reaction("d", "m", "u", "👍"), reaction("e", "m", "u", "👍")});
    EXPECT_EQ(idsOf(replaced.forMessage(QStringLiteral("m"))), (QStringList{"d", "e"}));
    EXPECT_EQ(idsOf(replaced.forMessage(QStringLiteral("n"))), QStringList{"c"});

    Reaction app = reaction("p", "m", "", "👍");
    app.appId = QStringLiteral("app");
    // The app's reaction and the one by "v" come first with the same pick, so find has to pass
    // over both to reach "r".
    const ReactionIndex withApp = ReactionIndex::empty().upsertAll({app, reaction("q", "m", "v", "👍"), reaction("r", "m", "u", "👍")});
    EXPECT_EQ(withApp.find(QStringLiteral("m"), QStringLiteral("u"), QStringLiteral("👍"))->id, QStringLiteral("r"));
    EXPECT_EQ(withApp.find(QStringLiteral("m"), QStringLiteral("w"), QStringLiteral("👍")), std::nullopt);
}

TEST(ReactionGroups, GroupOrderAndMine) {
    const QString id = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    Reaction app = reaction("p", "m", "", ":party:", id, 1);
    app.appId = QStringLiteral("mine-app");
    const QList<ReactionGroup> groups = groupReactions(
        {reaction("z", "m", "u", "👍", std::nullopt, 5), reaction("b", "m", "v", ":party:", id, 1), app,
         reaction("a", "m", "w", ":fiesta:", id, 1), reaction("n", "m", "x", "🎉")},
        QStringLiteral("me"));
    // Five reactions form three groups: "n" without a time, then "a", "b" and "p" at 1 ms joined
    // by their custom emoji id, then "z" at 5 ms. Within the middle group "a" sorts first, so its
    // name ":fiesta:" is the one shown and its user "w" precedes "v".
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].emoji, QStringLiteral("🎉"));  // no time sorts first
    EXPECT_EQ(groups[1].emoji, QStringLiteral(":fiesta:"));  // equal times order by id; renamed emoji join one group
    EXPECT_EQ(groups[1].userIds, (QStringList{"w", "v"}));
    EXPECT_EQ(groups[1].appIds, QStringList{"mine-app"});
    EXPECT_FALSE(groups[1].mine);
    EXPECT_TRUE(groupReactions({reaction("a", "m", "me", "👍")}, QStringLiteral("me"))[0].mine);
}

TEST(ReactionPicks, TokensRoundTrip) {
    const QString id = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(reactionPick(QStringLiteral("👍"), std::nullopt), QStringLiteral("👍"));
    EXPECT_EQ(reactionPick(QStringLiteral(":x:"), id), QStringLiteral("[:x:](emoji:") + id + ")");
    // The outer colons are stripped only when a name remains between them. "::" has none, so it is
    // used whole as the name, which gives four colons.
    EXPECT_EQ(reactionPick(QStringLiteral("::"), id), QStringLiteral("[::::](emoji:") + id + ")");
    for (const char *emoji : {":party_parrot:", ":x:"}) {
        const QString pick = reactionPick(QString::fromLatin1(emoji), id);
        EXPECT_EQ(parseReactionPick(pick), (ReactionPick{id, QString::fromLatin1(emoji)})) << emoji;
    }
    EXPECT_EQ(parseReactionPick(QStringLiteral("👍")), (ReactionPick{std::nullopt, QStringLiteral("👍")}));
    // The lookup is asked with the id and returns a bare name; it wins over the name in the token,
    // and the colons are added back.
    EXPECT_EQ(parseReactionPick(QStringLiteral("[:old:](emoji:") + id + ")",
                                [&](const QString &asked) { return asked == id ? std::optional(QStringLiteral("new")) : std::nullopt; }),
              (ReactionPick{id, QStringLiteral(":new:")}));
    // Text before the token means the pick is not a custom emoji.
    EXPECT_EQ(parseReactionPick(QStringLiteral("x[:a:](emoji:") + id + ")").customEmojiId, std::nullopt);
}

TEST(ReactionRows, ReadBackendRow) {
    const Reaction r = reactionFromRow(test::jsonObject(
        R"({"id":"r","message_id":"M","user_id":"u","emoji":"👍","custom_emoji_id":null,"created_at":"2024-01-01T00:00:00Z"})"));
    // The row's "M" is lower-cased on reading, so ids match whatever case the backend sends.
    EXPECT_EQ(r.messageId, QStringLiteral("m"));
    EXPECT_EQ(r.createdAt, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_THROW(reactionFromRow(test::jsonObject(R"({"id":"r","message_id":"m","emoji":"x"})")), std::invalid_argument);
}

TEST(ReactionText, DescribeReactorsIsolatesNames) {
    using test::iso;
    const AppFormats en = test::englishFormats();
    EXPECT_EQ(describeReactors(en, {"Ann", "Bo", "Cy"}), iso("Ann") + ", " + iso("Bo") + " and " + iso("Cy"));
    // The fourth name is counted instead of shown, in the singular for one.
    EXPECT_EQ(describeReactors(en, {"Ann", "Bo", "Cy", "Di"}), iso("Ann") + ", " + iso("Bo") + ", " + iso("Cy") + " and 1 other");
    // A name cannot carry controls that reorder the text around it.
    EXPECT_EQ(describeReactors(en, {QString::fromUtf8("\u202EevilAnn")}), iso("evilAnn"));
}

}  // namespace
}  // namespace vantery
