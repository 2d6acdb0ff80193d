// A large organisation on the stand-in: 1,000 conversations (800 channels of 25 members,
// 200 direct conversations) and 500 members. Reads that check membership for every row look
// members up by index; the figures are printed for the record.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <cstdio>
#include <malloc.h>

#include "tests/support/load_allowance.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery {
namespace {

QString scaleId(char kind, int n) {
    return QStringLiteral("%1%2-0000-4000-8000-%3")
        .arg(QLatin1Char(kind))
        .arg(QStringLiteral("0000000"))
        .arg(n, 12, 10, QLatin1Char('0'));
}

QJsonObject scaleSeed() {
    const QString org = test::kOrgId;
    QJsonArray users;
    QJsonArray profiles;
    QJsonArray members;
    for (int u = 0; u < 500; ++u) {
        const QString id = scaleId('1', u);
        users.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("email"), QStringLiteral("user%1@example.test").arg(u)},
                                 {QStringLiteral("password"), QStringLiteral("pass-%1").arg(u)}});
        profiles.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("display_name"), QStringLiteral("U%1").arg(u)}});
        members.append(QJsonObject{{QStringLiteral("org_id"), org},
                                   {QStringLiteral("user_id"), id},
                                   {QStringLiteral("role"), u == 0 ? QStringLiteral("owner") : QStringLiteral("member")},
                                   {QStringLiteral("status"), QStringLiteral("active")}});
    }
    QJsonArray conversations;
    QJsonArray conversationMembers;
    QJsonArray messages;
    for (int c = 0; c < 1000; ++c) {
        const QString id = scaleId('c', c);
        const bool dm = c >= 800;
        conversations.append(QJsonObject{{QStringLiteral("id"), id},
                                         {QStringLiteral("org_id"), org},
                                         {QStringLiteral("kind"), dm ? QStringLiteral("dm") : QStringLiteral("channel")},
                                         {QStringLiteral("name"), dm ? QJsonValue() : QJsonValue(QStringLiteral("ch-%1").arg(c))},
                                         {QStringLiteral("visibility"), c % 2 == 0 && !dm ? QStringLiteral("public")
                                                                                          : QStringLiteral("private")}});
        const int size = dm ? 2 : 25;
        for (int k = 0; k < size; ++k) {
            conversationMembers.append(QJsonObject{{QStringLiteral("conversation_id"), id},
                                                   {QStringLiteral("user_id"), scaleId('1', (c * 7 + k * 13) % 500)},
                                                   {QStringLiteral("role"), QStringLiteral("member")}});
        }
        for (int m = 0; m < 3; ++m) {
            messages.append(QJsonObject{{QStringLiteral("org_id"), org},
                                        {QStringLiteral("conversation_id"), id},
                                        {QStringLiteral("sender_id"), scaleId('1', (c * 7) % 500)},
                                        {QStringLiteral("kind"), QStringLiteral("text")},
                                        {QStringLiteral("body"), QStringLiteral("message %1").arg(m)},
                                        {QStringLiteral("parent_id"), QJsonValue()},
                                        {QStringLiteral("deleted_at"), QJsonValue()},
                                        {QStringLiteral("mention_ids"), QJsonArray{}}});
        }
    }
    return QJsonObject{
        {QStringLiteral("users"), users},
        {QStringLiteral("tables"),
         QJsonObject{{QStringLiteral("orgs"), QJsonArray{QJsonObject{{QStringLiteral("id"), org},
                                                                     {QStringLiteral("name"), QStringLiteral("Large")}}}},
                     {QStringLiteral("profiles"), profiles},
                     {QStringLiteral("org_members"), members},
                     {QStringLiteral("conversations"), conversations},
                     {QStringLiteral("conversation_members"), conversationMembers},
                     {QStringLiteral("messages"), messages}}}};
}

TEST(WorldScaleTest, ListReadsOfALargeOrganisationAnswerQuickly) {
    test::WorldBackend backend(scaleSeed());
    test::WorldClient member(backend, QStringLiteral("user7@example.test"), QStringLiteral("pass-7"));
    const auto timed = [&](const char *what, const QString &table, const QString &filterColumn, int *rows) {
        // The best of three, so that one slow turn of a loaded machine does not count.
        qint64 best = -1;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer clock;
            clock.start();
            PostgrestQuery query = member.client->from(table);
            query.select(QStringLiteral("*")).eq(filterColumn, test::kOrgId);
            const QJsonArray answer = test::await(query.execute()).toArray();
            const qint64 ms = clock.elapsed();
            best = best < 0 ? ms : std::min(best, ms);
            *rows = int(answer.size());
        }
        std::printf("stand-in %s: %d rows in %lld ms\n", what, *rows, static_cast<long long>(best));
        return best;
    };
    int conversations = 0;
    int memberships = 0;
    int messages = 0;
    const qint64 conversationMs = timed("conversation list", QStringLiteral("conversations"), QStringLiteral("org_id"),
                                        &conversations);
    const qint64 memberMs = timed("member rows", QStringLiteral("conversation_members"), QStringLiteral("org_id"),
                                  &memberships);
    const qint64 messageMs = timed("messages", QStringLiteral("messages"), QStringLiteral("org_id"), &messages);
    // What the member may read: public channels and the conversations they are in.
    EXPECT_GT(conversations, 400);
    EXPECT_LT(conversations, 1000);
    EXPECT_GT(memberships, conversations);
    EXPECT_EQ(messages, conversations * 3);
    // The target is well under 50 ms.
    test::reportMs("the stand-in's conversation list", double(conversationMs), 50);
    test::reportMs("the stand-in's member rows", double(memberMs), 50);
    test::reportMs("the stand-in's messages", double(messageMs), 50);
}

// A row written at every message (a conversation's last_message_at) keeps only its current
// values: each version of it stays in the change log, and a row patched in place had carried the
// bytes of every value it ever replaced into each one (quadratic: 2,000 updates, 51 MB).
TEST(WorldScaleTest, ARowUpdatedAtEveryMessageKeepsOnlyItsCurrentValues) {
    test::World world;
    world.seed(test::orgWorldSeed());
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 2000; ++i) {
        world.update(QStringLiteral("conversations"), test::kGeneralId,
                     QJsonObject{{QStringLiteral("last_message_at"), test::World::timestampText(world.stamp())}});
    }
    const double grownMb = double(mallinfo2().uordblks - before) / (1024 * 1024);
    std::printf("2,000 updates of one row: the heap grew %.1f MB\n", grownMb);
    EXPECT_LT(grownMb, 15.0);
}

// Every time written or asked for is a new text, and each call writes and asks for new ones: reading
// them keeps none (a memo of each text seen had reached 31 MB at 200,000 of them).
TEST(WorldScaleTest, TimesReadOneAfterAnotherKeepNothing) {
    const size_t before = mallinfo2().uordblks;
    qint64 last = 0;
    for (qint64 i = 0; i < 200000; ++i) {
        last =
            test::World::parseTimestamp(test::World::timestampText(1'800'000'000'000'000 + i * 1'234'567)).value_or(0);
    }
    EXPECT_EQ(last, 1'800'000'000'000'000 + qint64(199999) * 1'234'567);
    // Signed: what earlier checks left may be freed meanwhile.
    const double grownMb = (double(mallinfo2().uordblks) - double(before)) / (1024 * 1024);
    std::printf("200,000 times read: the heap grew %.1f MB\n", grownMb);
    EXPECT_LT(grownMb, 1.0);
}

}  // namespace
}  // namespace vantery
