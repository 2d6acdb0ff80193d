/*
 * Checks how records of the organisation database are written, validated and read back through
 * their companions, the partial rows used for inserts and updates. The tests look at a companion
 * in two ways: by the columns it would write, and by what the database holds after an insert or
 * upsert. Raw SQL sets up or inspects rows where a companion would hide the very thing under test.
 * Most of the care goes to the local state column and to the difference between a value that is
 * null and one that is absent.
 */
#include "vantery/core/local_db/org_schema/org_test_db.h"
#include "vantery/core/local_db/schema/local_pin_id.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_core_tables.h"
#include "vantery/core/local_db/schema/work_tables.h"

namespace vantery::local_db {
namespace {

using test_support::OrgDbTest;
using vantery::test::await;

// The SQL names of a column map, in order.
template <class Table>
QStringList columnNames(const Table &table, const ColumnValues &values) {
    // The keys of the map are positions in the table's schema, so the table has to be the one the
    // companion belongs to; another table would give wrong names or an index out of range.
    QStringList names;
    for (const auto &[index, value] : values) names << QString::fromUtf8(table.schema().columns[index].name);
    return names;
}

using OrgRecordsTest = OrgDbTest;

// Rows of these tables come from the server; their companions must never overwrite the
// stored local state, whatever they carry.
TEST_F(OrgRecordsTest, ServerOnlyCompanionsNeverWriteLocalState) {
    // Each companion is given a failed state on purpose. The column lists below then show that the
    // value is dropped on the way to SQL, not merely that it was never set.
    MessagePinsCompanion pin = MessagePinsCompanion::insert(QStringLiteral("p1"), QStringLiteral("m1"),
                                                            QStringLiteral("c1"), 5);
    pin.localState = LocalState::failed;
    ConversationsCompanion conversation = ConversationsCompanion::insert(QStringLiteral("c1"), QStringLiteral("o1"));
    conversation.localState = LocalState::failed;
    ConversationMembersCompanion member =
        ConversationMembersCompanion::insert(QStringLiteral("x1"), QStringLiteral("c1"), QStringLiteral("u1"));
    member.localState = LocalState::failed;
    MembersCompanion orgMember = MembersCompanion::insert(QStringLiteral("u1"), QStringLiteral("o1"));
    orgMember.localState = LocalState::failed;
    CustomEmojisCompanion emoji =
        CustomEmojisCompanion::insert(QStringLiteral("e1"), QStringLiteral("o1"), QStringLiteral("party"));
    emoji.localState = LocalState::failed;

    EXPECT_FALSE(columnNames(db->messagePins(), pin.toColumns()).contains(QLatin1String("local_state")));
    EXPECT_FALSE(columnNames(db->conversations(), conversation.toColumns()).contains(QLatin1String("local_state")));
    EXPECT_FALSE(columnNames(db->conversationMembers(), member.toColumns()).contains(QLatin1String("local_state")));
    EXPECT_FALSE(columnNames(db->members(), orgMember.toColumns()).contains(QLatin1String("local_state")));
    EXPECT_FALSE(columnNames(db->customEmojis(), emoji.toColumns()).contains(QLatin1String("local_state")));
    // The debug text still shows the slot.
    EXPECT_TRUE(pin.toString().contains(QLatin1String("localState: ")));

    // A new row takes "synced"; a row marked otherwise keeps its mark through an upsert.
    await(db->insert(db->messagePins(), pin));
    // The mark differs from both other candidates: after the upsert, 'failed' would mean that the
    // companion's state was written, 'synced' that the column went back to its starting value, and
    // only 'pending' that it was left alone.
    exec(QStringLiteral("UPDATE message_pins SET local_state = 'pending'"));
    // A changed value proves that the upsert did reach the row: pinned_at goes from 5 to 9 while
    // the state stays as it was.
    pin.pinnedAt = qint64(9);
    await(db->upsert(db->messagePins(), pin));
    const SqlResultSet stored = select(QStringLiteral("SELECT local_state, pinned_at FROM message_pins"));
    EXPECT_EQ(std::get<QString>(stored.rows[0][0]), QStringLiteral("pending"));
    EXPECT_EQ(std::get<qint64>(stored.rows[0][1]), 9);
}

TEST_F(OrgRecordsTest, FirstCardAnswerIsPendingAndNeedsItsAnswer) {
    const CardResponsesCompanion answer = CardResponsesCompanion::insert(
        QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("u1"),
        JsonMap::parse(R"({"choice":"b","note":"é"})"));
    // The local state is listed although the test never set it, so insert() supplies it for this
    // table. Status and revision are not listed, so the values read back below come from the
    // table.
    EXPECT_EQ(columnNames(db->cardResponses(), answer.toColumns()),
              (QStringList{QStringLiteral("local_state"), QStringLiteral("id"), QStringLiteral("conversation_id"),
                           QStringLiteral("message_id"), QStringLiteral("user_id"), QStringLiteral("answer")}));
    await(db->insert(db->cardResponses(), answer));
    const SqlResultSet stored =
        select(QStringLiteral("SELECT local_state, answer, status, revision, note FROM card_responses"));
    EXPECT_EQ(std::get<QString>(stored.rows[0][0]), QStringLiteral("pending"));
    // The answer has to come back with the same key order, spacing and unescaped é as in the text
    // it was parsed from.
    EXPECT_EQ(std::get<QString>(stored.rows[0][1]), QStringLiteral(R"({"choice":"b","note":"é"})"));
    EXPECT_EQ(std::get<QString>(stored.rows[0][2]), QStringLiteral("recorded"));
    EXPECT_EQ(std::get<qint64>(stored.rows[0][3]), 1);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(stored.rows[0][4]));

    // Without an answer the insert check lets the row through and the table refuses it.
    CardResponsesCompanion bare;
    // Filled in field by field, because insert() asks for an answer and could not leave it out.
    bare.id = QStringLiteral("a2");
    bare.conversationId = QStringLiteral("c1");
    bare.messageId = QStringLiteral("m2");
    bare.userId = QStringLiteral("u1");
    // The check passes, so the exception expected on the next line has to come from the database
    // refusing the row.
    EXPECT_NO_THROW(db->cardResponses().validateIntegrity(bare, true));
    EXPECT_THROW(await(db->insert(db->cardResponses(), bare)), SqliteException);
}

// Each case validates a companion with gaps as an insert and lists the fields that must be
// reported. The names are those of the C++ fields, such as conversationId, not the SQL column
// names. Comparing whole lists checks the order too, and that no failure is left out or added.
TEST_F(OrgRecordsTest, InsertCheckNamesMissingFieldsInColumnOrder) {
    struct Case {
        std::function<void()> check;
        QStringList missing;
    };
    const std::vector<Case> cases = {
        {[this] { db->conversationMembers().validateIntegrity(ConversationMembersCompanion{}, true); },
         {QStringLiteral("id"), QStringLiteral("conversationId"), QStringLiteral("userId")}},
        {[this] {
             // With the user given, the organisation is the one field left to report; the partly
             // filled cases below work the same way and show that fields which are set are not
             // reported.
             MembersCompanion m;
             m.userId = QStringLiteral("u1");
             db->members().validateIntegrity(m, true);
         },
         {QStringLiteral("orgId")}},
        {[this] {
             MessagesCompanion m;
             m.id = QStringLiteral("m1");
             m.createdAt = qint64(1);
             db->messages().validateIntegrity(m, true);
         },
         {QStringLiteral("conversationId")}},
        {[this] {
             WorkflowStatusesCompanion s;
             s.id = QStringLiteral("s1");
             s.workflowId = QStringLiteral("w1");
             db->workflowStatuses().validateIntegrity(s, true);
         },
         {QStringLiteral("projectId")}},
        {[this] { db->workDrafts().validateIntegrity(WorkDraftsCompanion{}, true); },
         {QStringLiteral("itemId"), QStringLiteral("baseVersion"), QStringLiteral("description"),
          QStringLiteral("updatedAt")}},
        {[this] {
             WorkItemAliasesCompanion a;
             a.id = QStringLiteral("a1");
             a.projectId = QStringLiteral("p1");
             a.workItemId = QStringLiteral("w1");
             db->workItemAliases().validateIntegrity(a, true);
         },
         {QStringLiteral("number")}},
        {[this] { db->workInbox().validateIntegrity(WorkInboxCompanion{}, true); },
         {QStringLiteral("id"), QStringLiteral("userId"), QStringLiteral("event")}},
    };
    for (const Case &c : cases) {
        try {
            c.check();
            // Reached only when the check did not throw. Without this line a companion that is
            // wrongly accepted would pass the test unnoticed.
            ADD_FAILURE() << "accepted, expected " << c.missing.join(QLatin1Char(' ')).toStdString();
        } catch (const InvalidDataException &e) {
            QStringList fields;
            for (const auto &f : e.failures) fields << f.field;
            EXPECT_EQ(fields, c.missing);
        }
    }
    // The same values pass as an update, and a transition needs no project.
    EXPECT_NO_THROW(db->conversationMembers().validateIntegrity(ConversationMembersCompanion{}, false));
    EXPECT_NO_THROW(db->workflowTransitions().validateIntegrity(
        WorkflowTransitionsCompanion::insert(QStringLiteral("t1"), QStringLiteral("w1"), QStringLiteral("s1")), true));
}

// The second argument of copyWith has two layers: the outer one says whether to change the local
// state, the inner one whether the copy then has a value for it. A present value sets the column,
// and an absent one takes it out of the write, so that the stored state is not touched. The pin
// rank is kept in both copies.
TEST_F(OrgRecordsTest, ConversationStateCopyWithSetsOrClearsTheLocalState) {
    ConversationStateCompanion pinned = ConversationStateCompanion::insert(QStringLiteral("c1"));
    pinned.pinRank = std::optional<QString>(QStringLiteral("a0"));
    pinned.localState = LocalState::pending;

    const ConversationStateCompanion settled = pinned.copyWith(std::nullopt, Value<LocalState>(LocalState::synced));
    const ColumnValues settledColumns = settled.toColumns();
    EXPECT_EQ(columnNames(db->conversationState(), settledColumns),
              (QStringList{QStringLiteral("local_state"), QStringLiteral("conversation_id"), QStringLiteral("pin_rank")}));
    const ConversationStateCompanion stillQueued = pinned.copyWith(std::nullopt, Value<LocalState>::absent());
    EXPECT_EQ(columnNames(db->conversationState(), stillQueued.toColumns()),
              (QStringList{QStringLiteral("conversation_id"), QStringLiteral("pin_rank")}));
    // Only the id is written here. Unlike a card answer, a new conversation state brings no local
    // state of its own.
    EXPECT_EQ(ConversationStateCompanion::insert(QStringLiteral("c1")).toColumns().size(), 1u);
}

// The first load stores 5 in closed_since and the second one has none. If a null were taken for an
// absent value, the upsert would leave the old 5 beside the new loaded_at of 20, and the row would
// mix two loads.
TEST_F(OrgRecordsTest, ScopeLoadWritesClosedSinceEvenWhenNull) {
    await(db->upsert(db->workScopeState(),
                     WorkScopeStateCompanion::insert(QStringLiteral("project:p1"), 10, std::optional<qint64>(5))));
    await(db->upsert(db->workScopeState(), WorkScopeStateCompanion::insert(QStringLiteral("project:p1"), 20, std::nullopt)));
    const SqlResultSet stored = select(QStringLiteral("SELECT loaded_at, closed_since FROM work_scope_state"));
    ASSERT_EQ(stored.rows.size(), 1u);
    EXPECT_EQ(std::get<qint64>(stored.rows[0][0]), 20);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(stored.rows[0][1]));
}

TEST_F(OrgRecordsTest, RowsReadTwiceAreEqualListsAndMapsIncluded) {
    // Written as raw SQL, so that the JSON text in the list and map columns passes through the
    // reading code alone.
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at, mention_ids, gif) "
                        "VALUES ('m1', 'c1', 1, '[\"u1\",\"u2\"]', '{\"id\":\"g\",\"w\":2}')"));
    exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, draft) VALUES ('c1', '{\"body\":\"hi\"}')"));
    exec(QStringLiteral("INSERT INTO conversation_state (conversation_id) VALUES ('c2')"));
    const auto first = await(db->select(db->messages()));
    const auto second = await(db->select(db->messages()));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    // Equal rows need equal hashes to work as keys in a QHash or QSet, so the hash has to cover
    // the list and the map in a way that agrees with the comparison.
    EXPECT_EQ(qHash(first[0]), qHash(second[0]));
    EXPECT_EQ(first[0].mentionIds, (QStringList{QStringLiteral("u1"), QStringLiteral("u2")}));

    // Ordered by id, so that states[0] is c1 with the draft and states[1] is c2, whose draft is
    // null and has to be read as no value.
    const auto states = await(db->select(db->conversationState(), {}, {}, QStringLiteral("conversation_id")));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states, await(db->select(db->conversationState(), {}, {}, QStringLiteral("conversation_id"))));
    ASSERT_TRUE(states[0].draft.has_value());
    EXPECT_EQ((*states[0].draft)["body"], "hi");
    EXPECT_FALSE(states[1].draft.has_value());

    // A draft that is not a JSON object cannot be read.
    exec(QStringLiteral("UPDATE conversation_state SET draft = '[1]' WHERE conversation_id = 'c2'"));
    // The text '[1]' is valid JSON but an array. The select reads both rows, and the one bad draft
    // makes the whole read throw, although c1 is still readable.
    EXPECT_THROW(await(db->select(db->conversationState())), DataReadException);
}

// The id is the prefix followed by the message id as it stands, non-ASCII letters included. A null
// string counts as empty and leaves the prefix alone.
TEST(LocalPinIdTest, PrefixesTheMessageIdUnchanged) {
    EXPECT_EQ(localPinId(QStringLiteral("0b1c-Ä")), QStringLiteral("local-pin:0b1c-Ä"));
    EXPECT_EQ(localPinId(QString()), QStringLiteral("local-pin:"));
}

}  // namespace
}  // namespace vantery::local_db
