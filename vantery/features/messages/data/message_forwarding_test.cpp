// Forwarding against the stand-in backend, and forward origins asked in batches.
#include <gtest/gtest.h>

#include "vantery/features/messages/data/message_forwarding.h"
#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using vantery::test::kAliceId;
using vantery::test::kBoardId;
using vantery::test::kGeneralId;

// Two users act here: alice sends through her own client, while the forwarding under test goes
// through the device's client. The device comes first among the members because the initialisers
// of the two below read it.
class MessageForwardingTest : public ::testing::Test {
protected:
    // Gives the body of the newest forward request, or an empty object when none was sent. A key
    // missing from that object reads as undefined, not null, so the isNull checks below also prove
    // that the request was made and named the key.
    QJsonObject lastForward() {
        const auto calls = d.org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/forward_message"));
        return calls.isEmpty() ? QJsonObject() : calls.last().json();
    }
    StoreDevice d;
    std::unique_ptr<SupabaseClient> alice =
        d.org.signIn(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
    SupabaseMessageForwarding forwarding{[this] { return d.org.client.get(); }, RequestLimits(nullptr, d.org.time)};
};

TEST_F(MessageForwardingTest, NotesGetTheirOwnIdAndBlankNotesAreNone) {
    const QString source = newUuid();
    await(alice->rpc(QStringLiteral("send_message"), QJsonObject{{QStringLiteral("p_conversation_id"), kGeneralId},
                                                                  {QStringLiteral("p_body"), QStringLiteral("hello")},
                                                                  {QStringLiteral("p_id"), source}}));
    // The copy goes to the board when the world lists Bob there, otherwise back into the
    // conversation the source came from.
    const QString target = d.org.backend.world().inConversation(vantery::test::kBobId, kBoardId) ? kBoardId : kGeneralId;

    const QString plain = newUuid();
    // The note holds only spaces and a tab, so it must count as none. The returned id is the copy
    // id the caller made, not one picked by the backend.
    EXPECT_EQ(await(forwarding.forward(target, plain, source, QStringLiteral("  \t "))), plain);
    QJsonObject sent = lastForward();
    EXPECT_TRUE(sent.value(QLatin1String("p_note")).isNull());
    EXPECT_TRUE(sent.value(QLatin1String("p_note_id")).isNull());
    EXPECT_TRUE(sent.value(QLatin1String("p_parent_id")).isNull());
    EXPECT_EQ(d.org.backend.world().row(QStringLiteral("messages"), plain)->value(QLatin1String("forwarded_from_id")),
              source);

    QStringList noteIds;
    // Two rounds with the same source and note, so that the note ids can be compared: each forward
    // needs a fresh one, or the second note would clash with the first.
    for (int i = 0; i < 2; ++i) {
        const QString copy = newUuid();
        await(forwarding.forward(target, copy, source, QStringLiteral("  look  ")));
        sent = lastForward();
        // The spaces around the note are trimmed before it is sent: "  look  " arrives as "look".
        EXPECT_EQ(sent.value(QLatin1String("p_note")), QStringLiteral("look"));
        const QString noteId = sent.value(QLatin1String("p_note_id")).toString();
        EXPECT_FALSE(noteId.isEmpty());
        EXPECT_NE(noteId, copy);
        // The note is a message row of its own beside the copy.
        EXPECT_TRUE(d.org.backend.world().row(QStringLiteral("messages"), noteId).has_value());
        noteIds.append(noteId);
    }
    EXPECT_NE(noteIds[0], noteIds[1]);

    // The origin of a copy; an id that is not a forward has none.
    ForwardOriginLoader loader(std::make_shared<SupabaseMessageForwarding>(
        [this] { return d.org.client.get(); }, RequestLimits(nullptr, d.org.time)));
    const auto origin = await(loader.load(plain));
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->originId, source);
    EXPECT_EQ(origin->senderId, kAliceId);
    EXPECT_EQ(origin->conversationId, kGeneralId);
    // The source was sent, not forwarded, so the backend gives no entry for it and the loader
    // turns that absence into an empty optional.
    EXPECT_FALSE(await(loader.load(source)).has_value());

    // Offline: refused at once, nothing sent.
    const auto requestsBefore = d.org.backend.transport().requests().size();
    SupabaseMessageForwarding offline([this] { return d.org.client.get(); }, RequestLimits(nullptr, d.org.time), {},
                                      [] { return true; });
    // The first round tries forward and the second origins, as both must refuse. Reaching the line
    // after the calls means nothing was thrown.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) {
                await(offline.forward(target, newUuid(), source, std::nullopt));
            } else {
                await(offline.origins({plain}));
            }
            ADD_FAILURE() << "ran offline";
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("needs_connection"));
        }
    }
    // An equal count proves that the refusal came before any request left the device.
    EXPECT_EQ(d.org.backend.transport().requests().size(), requestsBefore);

    // Refusals become the app's error.
    EXPECT_THROW(await(forwarding.forward(target, newUuid(), newUuid(), std::nullopt)), AppException);
}

// Counts calls; answers an origin for every id except those ending in "-none".
class CountingForwarding final : public MessageForwarding {
public:
    QCoro::Task<QString> forward(QString, QString copyId, QString, std::optional<QString>) override { co_return copyId; }
    QCoro::Task<QHash<QString, ForwardOrigin>> origins(QStringList ids) override {
        // The size is noted before the failure check, so failed calls count too; the total of five
        // at the end relies on this.
        calls.append(int(ids.size()));
        if (fail) {
            // The function is a coroutine, so this exception is kept in its task and surfaces
            // where the task is awaited.
            throw AppException(std::nullopt, {}, false, QStringLiteral("boom"));
        }
        QHash<QString, ForwardOrigin> out;
        for (const QString &id : ids) {
            if (!id.endsWith(QLatin1String("-none"))) {
                out.insert(id, ForwardOrigin{QStringLiteral("o-") + id, kAliceId, std::nullopt, kGeneralId});
            }
        }
        co_return out;
    }
    QList<int> calls;
    bool fail = false;
};

// The id and both shared pointers are taken by value, so the coroutine frame owns them while it is
// suspended. The loader is a plain pointer and has to outlive the task.
QCoro::Task<void> loadInto(ForwardOriginLoader *loader, QString id,
                           std::shared_ptr<QHash<QString, std::optional<ForwardOrigin>>> out, std::shared_ptr<int> errors) {
    try {
        const std::optional<ForwardOrigin> o = co_await loader->load(id);
        out->insert(id, o);
    } catch (...) {
        ++*errors;
    }
}

TEST(ForwardOriginLoader, BatchesOneTurnAtMostAHundredPerCallAndKeepsOnlySuccesses) {
    auto fake = std::make_shared<CountingForwarding>();
    ForwardOriginLoader loader(fake);
    auto results = std::make_shared<QHash<QString, std::optional<ForwardOrigin>>>();
    auto errors = std::make_shared<int>(0);
    std::vector<QCoro::Task<void>> tasks;
    // A QCoro task starts running as soon as it is called, so all 250 ids are asked before the
    // event loop turns once, which puts them in one batch.
    for (int i = 0; i < 250; ++i) {
        tasks.push_back(loadInto(&loader, QStringLiteral("m%1").arg(i) + (i == 7 ? QStringLiteral("-none") : QString()),
                                 results, errors));
    }
    ASSERT_TRUE(vantery::test::processUntil([&] { return results->size() == 250; }));
    // 250 ids split into calls of 100, 100 and 50, in that order.
    EXPECT_EQ(fake->calls, (QList<int>{100, 100, 50}));
    EXPECT_FALSE(results->value(QStringLiteral("m7-none")).has_value());
    EXPECT_EQ(results->value(QStringLiteral("m8"))->originId, QStringLiteral("o-m8"));

    // Loaded once: asking again makes no call.
    EXPECT_EQ(await(loader.load(QStringLiteral("m8")))->originId, QStringLiteral("o-m8"));
    // A known absence is kept like a found origin, so this id makes no call either.
    EXPECT_FALSE(await(loader.load(QStringLiteral("m7-none"))).has_value());
    EXPECT_EQ(fake->calls.size(), 3);

    // A failed call fails its ids and is asked again later.
    fake->fail = true;
    EXPECT_THROW(await(loader.load(QStringLiteral("x"))), AppException);
    fake->fail = false;
    EXPECT_EQ(await(loader.load(QStringLiteral("x")))->originId, QStringLiteral("o-x"));
    // Three calls for the batch, one that failed for x and one that worked.
    EXPECT_EQ(fake->calls.size(), 5);
    EXPECT_EQ(*errors, 0);
}

}  // namespace
}  // namespace vantery::messages
