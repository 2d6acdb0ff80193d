/*
 * Runs one CardDrafts through a sequence of writes, checking the order of messages, the removal of
 * emptied entries and when the changed signal stays silent. Each step builds on the state the
 * previous one left, so the steps cannot be reordered freely.
 */
#include "vantery/features/cards/application/card_drafts.h"

#include <QtCore/QJsonArray>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(CardDrafts, SetReplaceAndClear) {
    CardDrafts drafts;
    QSignalSpy spy(&drafts, &CardDrafts::changed);
    drafts.set(QStringLiteral("m1"), QStringLiteral("a"), QJsonValue(QStringLiteral("x")));
    drafts.set(QStringLiteral("m2"), QStringLiteral("a"), QJsonValue(QStringLiteral("y")));
    // The changed message moves to the end.
    drafts.set(QStringLiteral("m1"), QStringLiteral("b"), QJsonArray());
    EXPECT_EQ(drafts.messages(), (QList<QString>{"m2", "m1"}));
    // An empty list is a value and counts.
    EXPECT_TRUE(drafts.valueOf(QStringLiteral("m1"), QStringLiteral("b")).isArray());
    // Removing "a" leaves "b", so m1 keeps its entry; removing "b" as well empties it and m1 drops
    // out.
    drafts.set(QStringLiteral("m1"), QStringLiteral("a"), QJsonValue());
    drafts.set(QStringLiteral("m1"), QStringLiteral("b"), QJsonValue());
    EXPECT_EQ(drafts.messages(), (QList<QString>{"m2"}));
    drafts.replace(QStringLiteral("m2"), {});
    EXPECT_TRUE(drafts.messages().isEmpty());
    const int before = int(spy.count());
    // Clearing a message without drafts tells nobody.
    drafts.clear(QStringLiteral("m9"));
    // A null for a message with no values returns early in set, before install could signal.
    drafts.set(QStringLiteral("m9"), QStringLiteral("a"), QJsonValue());
    EXPECT_EQ(spy.count(), before);
    EXPECT_EQ(spy.first().first().toString(), QStringLiteral("m1"));
}

}  // namespace
}  // namespace vantery
