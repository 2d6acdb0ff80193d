// Row records and companions: the insert check, equality and hash, debug text, JSON form,
// reading result rows.
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/file_cache_tables.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/local_db/schema/search_tables.h"
#include "vantery/core/local_db/schema/sync_state_tables.h"
#include "vantery/core/local_db/schema/user_database_tables.h"

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

// The fields the insert check reports, in order; empty when the value passes.
template <class Table>
QStringList reported(const typename Table::Companion &value, bool isInserting) {
    // The check gathers its failures into one exception, so a test can compare the whole list and
    // its order instead of just the first missing field.
    try {
        Table().validateIntegrity(value, isInserting);
        return {};
    } catch (const InvalidDataException &error) {
        QStringList fields;
        for (const auto &f : error.failures) {
            fields << f.field;
            // The message must also give each field a line of its own, such as "\nseq: " followed
            // by the reason.
            EXPECT_TRUE(error.message.contains(QLatin1Char('\n') + f.field + QStringLiteral(": ")));
        }
        return fields;
    }
}

// Each companion lacks something different, so the expected lists show both which fields an insert
// requires and which may be absent because the table can fill them or accept null.
TEST(InsertCheck, ReportsMissingRequiredFieldsByFieldNameAndPassesConvertedOnes) {
    PagesCompanion pageWithoutChannel;
    pageWithoutChannel.id = QStringLiteral("p1");

    ExportedOutboxCompanion exported = ExportedOutboxCompanion::insert(
        QStringLiteral("o"), 1, 2, QStringLiteral("op"), QStringLiteral("messages"), QStringLiteral("m"),
        JsonMap::object(), OutboxState::queued, 3);
    // insert() filled these three slots and the assignments empty them again. Only createdAt is
    // expected in the report; payload and state pass although they are absent.
    exported.createdAt = {};
    exported.payload = {};
    exported.state = {};

    // Everything but the weekdays is set here, and the empty report expected below shows that they
    // may be left out.
    SchedulesCompanion withoutWeekdays;
    withoutWeekdays.id = QStringLiteral("s");
    withoutWeekdays.orgId = QStringLiteral("o");
    withoutWeekdays.userId = QStringLiteral("u");
    withoutWeekdays.startTime = QStringLiteral("09:00");
    withoutWeekdays.endTime = QStringLiteral("17:00");
    withoutWeekdays.effectiveFrom = QStringLiteral("2026-01-01");

    FeedbackItemsCompanion item;
    item.id = QStringLiteral("f");

    EXPECT_EQ(reported<$PagesTable>(pageWithoutChannel, true), QStringList{"conversationId"});
    // The same value that fails as an insert passes as an update, since an update may leave
    // columns untouched. Even a wholly empty companion passes that way.
    EXPECT_EQ(reported<$PagesTable>(pageWithoutChannel, false), QStringList{});
    EXPECT_EQ(reported<$PagesTable>(PagesCompanion{}, false), QStringList{});
    EXPECT_EQ(reported<$OutboxBlobsTable>(OutboxBlobsCompanion{}, true), (QStringList{"seq", "chunk", "bytes"}));
    // FileChunkRow also has a variant, but its absence is not reported, so an insert may omit it.
    EXPECT_EQ(reported<$FileChunksTable>(FileChunksCompanion{}, true), (QStringList{"fileId", "chunk", "bytes"}));
    EXPECT_EQ(reported<$FileEntriesTable>(FileEntriesCompanion{}, true),
              (QStringList{"fileId", "size", "lastUsedAt", "createdAt"}));
    EXPECT_EQ(reported<$ExportedOutboxTable>(exported, true), QStringList{"createdAt"});
    EXPECT_EQ(reported<$SchedulesTable>(withoutWeekdays, true), QStringList{});
    EXPECT_EQ(reported<$OutboxEntriesTable>(OutboxEntriesCompanion{}, true),
              (QStringList{"op", "entityTable", "entityId", "createdAt"}));
    // Nothing is required here because the companion supplies the row's id by itself, as the
    // single-row test further down shows.
    EXPECT_EQ(reported<$DeviceSettingsTable>(DeviceSettingsCompanion{}, true), QStringList{});
    EXPECT_EQ(reported<$MembershipsTable>(MembershipsCompanion::insert(QStringLiteral("o")), true), QStringList{});
    // The id was set above, so the list starts with the next required field. The empty companion
    // of the following expectation reports its id too.
    EXPECT_EQ(reported<$FeedbackItemsTable>(item, true),
              (QStringList{"workItemId", "orgName", "orgLabel", "kind", "severity"}));
    EXPECT_EQ(reported<$AppChannelMembersTable>(AppChannelMembersCompanion{}, true),
              (QStringList{"id", "conversationId", "appId"}));
}

// Here the check gets a row instead of a companion. Fields such as body are null in it and must be
// treated as absent, not as values that break a rule.
TEST(InsertCheck, ChecksRowRecordsWithTheirNullFieldsLeftOut) {
    PageRow row;
    row.id = QStringLiteral("p");
    row.conversationId = QStringLiteral("c");
    EXPECT_NO_THROW($PagesTable().validateIntegrity(row, true));
}

TEST(Records, CompareAndHashBytesByContent) {
    const QByteArray a("\x01\x02\x03", 3);
    QByteArray b;
    // Building the bytes by appending gives b a buffer of its own. A copy of a would share the
    // buffer, and a comparison of pointers would then pass as well; the assertion below guards
    // that premise.
    b.append('\x01').append('\x02').append('\x03');
    ASSERT_NE(a.constData(), b.constData());
    const OutboxBlobRow one{7, 0, a};
    const OutboxBlobRow two{7, 0, b};
    EXPECT_EQ(one, two);
    EXPECT_EQ(qHash(one), qHash(two));
    const FileChunkRow chunkA{QStringLiteral("f"), FileVariant::full, 0, a};
    FileChunkRow chunkB{QStringLiteral("f"), FileVariant::full, 0, b};
    EXPECT_EQ(chunkA, chunkB);
    EXPECT_EQ(qHash(chunkA), qHash(chunkB));
    // Writing through the index detaches the array, so only chunkB changes while b and the row
    // made from it keep the old bytes.
    chunkB.bytes[2] = '\x04';
    EXPECT_NE(chunkA, chunkB);
    // Unequal rows may share a hash in general. These two must not, which shows that the bytes
    // take part in it.
    EXPECT_NE(qHash(chunkA), qHash(chunkB));
    // The bytes and the chunk number are the same, so only the variant can make these rows differ.
    EXPECT_NE(chunkA, (FileChunkRow{QStringLiteral("f"), FileVariant::thumbnail, 0, a}));
}

TEST(Records, ListAndMapFieldsCompareByValue) {
    AppInstallationRow a;
    a.scopes = QStringList{"x", "y"};
    AppInstallationRow b = a;
    // The list is assembled separately, so equality has to come from its items and not from
    // storage shared with a.
    b.scopes = QStringList{"x"} << QStringLiteral("y");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Order counts: the same two scopes swapped make a different row.
    b.scopes = QStringList{"y", "x"};
    EXPECT_NE(a, b);
}

TEST(Records, DebugTextListsFieldsInOrderAndCompanionsEndWithRowid) {
    EXPECT_EQ((RecentSearchRow{QStringLiteral("abc"), QStringLiteral("ABC"), 5}).toString(),
              QStringLiteral("RecentSearchRow(queryKey: abc, query: ABC, searchedAt: 5)"));
    // A default row shows how empty values print: a missing time as null, an empty id as nothing
    // between "id: " and the comma.
    FeedbackOrgRow org;
    EXPECT_TRUE(org.toString().startsWith(QStringLiteral("FeedbackOrgRow(serverUpdatedAt: null, localState: "
                                                         "LocalState.synced, fetchedAt: null, id: , ")));
    PagesCompanion page;
    page.title = QStringLiteral("T");
    // Assigning nullopt makes the slot present with a null in it, which prints as Value(null). The
    // id was never assigned and prints as Value.absent(), so the text keeps the two cases apart.
    page.body = std::nullopt;
    const QString pageText = page.toString();
    EXPECT_TRUE(pageText.contains(QStringLiteral("title: Value(T)")));
    EXPECT_TRUE(pageText.contains(QStringLiteral("body: Value(null)")));
    EXPECT_TRUE(pageText.contains(QStringLiteral("id: Value.absent()")));
    EXPECT_TRUE(pageText.endsWith(QStringLiteral(", rowid: Value.absent())")));
    EXPECT_TRUE(FileChunksCompanion{}.toString().endsWith(QStringLiteral("rowid: Value.absent())")));
    EXPECT_TRUE(MembershipsCompanion{}.toString().endsWith(QStringLiteral("rowid: Value.absent())")));
    // These three companions print no rowid at all, and the one for outbox entries ends with
    // createdAt instead.
    EXPECT_FALSE(DeviceSettingsCompanion{}.toString().contains(QStringLiteral("rowid")));
    EXPECT_FALSE(ExportedOutboxCompanion{}.toString().contains(QStringLiteral("rowid")));
    EXPECT_FALSE(SyncStateCompanion{}.toString().contains(QStringLiteral("rowid")));
    EXPECT_TRUE(OutboxEntriesCompanion{}.toString().endsWith(QStringLiteral("createdAt: Value.absent())")));
}

TEST(Records, JsonFormUsesFieldNamesForDeclaredTablesAndSqlNamesForSqlTables) {
    PageRow page;
    page.id = QStringLiteral("p");
    page.conversationId = QStringLiteral("c");
    page.isHome = true;
    const auto json = page.toJson();
    // With sorted keys, body would come before serverUpdatedAt, so this also pins that the JSON
    // keeps the order of the fields.
    EXPECT_EQ(json.begin().key(), "serverUpdatedAt");
    EXPECT_EQ(json.at("conversationId"), "c");
    EXPECT_EQ(json.at("localState"), "synced");
    EXPECT_TRUE(json.at("body").is_null());
    EXPECT_EQ(json.at("isHome"), true);
    EXPECT_FALSE(json.contains("conversation_id"));

    const PageSearchRow search{1, QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("b")};
    EXPECT_EQ(search.toJson().dump(), R"({"id":1,"page_id":"p","conversation_id":"c","title":"t","body":"b"})");
    // The explicit length matters, as the first byte is zero and would otherwise end the literal.
    // Bytes are written as unsigned numbers, so 0xff becomes 255 and not -1.
    EXPECT_EQ((OutboxBlobRow{1, 2, QByteArray("\x00\xff", 2)}).toJson().dump(), R"({"seq":1,"chunk":2,"bytes":[0,255]})");
}

TEST(Records, DeviceSettingsCompanionAlwaysWritesTheSingleRowId) {
    DeviceSettingsCompanion empty;
    // Even with no slot set, one column comes out: index 0 with the value 1, the fixed id.
    const ColumnValues columns = empty.toColumns();
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].first, 0);
    EXPECT_EQ(std::get<qint64>(columns[0].second), 1);
    DeviceSettingsCompanion choices;
    // keepOnDevice is assigned first, yet the null of historyDays comes out ahead of it, because
    // the columns follow the table's order. The false is stored as the integer 0.
    choices.keepOnDevice = false;
    choices.historyDays = std::nullopt;
    const ColumnValues written = choices.toColumns();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1].first, 1);
    EXPECT_TRUE(isNull(written[1].second));
    EXPECT_EQ(std::get<qint64>(written[2].second), 0);
}

TEST(Records, CompanionWritesOnlyPresentSlotsInStoredForm) {
    // The explicit nullopt for the conversation is a present null, so conversation_id is written
    // as NULL. Leaving the argument out would not show that case.
    OutboxEntriesCompanion entry = OutboxEntriesCompanion::insert(QStringLiteral("send"), QStringLiteral("messages"),
                                                                  QStringLiteral("m1"), JsonMap{{"b", 1}, {"a", 2}}, 9,
                                                                  /*conversationId=*/std::nullopt);
    entry.state = OutboxState::blocked;
    const ColumnValues columns = entry.toColumns();
    QStringList names;
    for (const auto &[index, value] : columns) {
        // A column value carries only its index in the table's schema, so the names are looked up
        // there before comparing.
        names << QString::fromUtf8($OutboxEntriesTable::tableSchema().columns[index].name);
    }
    // The state was set after insert() returned but still stands before created_at, in schema
    // order. Columns whose slots stayed absent do not appear.
    EXPECT_EQ(names, (QStringList{"op", "entity_table", "entity_id", "conversation_id", "payload", "state",
                                  "created_at"}));
    EXPECT_TRUE(isNull(columns[3].second));
    // The payload keeps its keys as they were given, b before a, so the stored text is not sorted.
    EXPECT_EQ(std::get<QString>(columns[4].second), QStringLiteral(R"({"b":1,"a":2})"));
    EXPECT_EQ(std::get<QString>(columns[5].second), QStringLiteral("blocked"));
}

// The SQL names of the columns a companion writes.
template <class Table>
QStringList writtenColumns(const typename Table::Companion &value) {
    QStringList names;
    for (const auto &[index, v] : value.toColumns()) {
        names << QString::fromUtf8(Table::tableSchema().columns[index].name);
    }
    return names;
}

// Fills localState and rowid along with an id and expects the id alone to be written. It compiles
// only for tables whose companion has all three members.
template <class Table>
void expectNoLocalStateOrRowid() {
    typename Table::Companion value;
    value.localState = LocalState::pending;
    value.rowid = qint64(5);
    value.id = QStringLiteral("x");
    const QStringList written = writtenColumns<Table>(value);
    // The table's name is added to the failure text because one test runs this for several tables.
    EXPECT_EQ(written, QStringList{"id"}) << Table::tableSchema().name;
}

TEST(Records, CompanionsOfServerOnlyTablesNeverWriteLocalStateOrRowid) {
    expectNoLocalStateOrRowid<$AppsTable>();
    expectNoLocalStateOrRowid<$AppInstallationsTable>();
    expectNoLocalStateOrRowid<$AppChannelMembersTable>();
    expectNoLocalStateOrRowid<$AppReactionsTable>();
    expectNoLocalStateOrRowid<$FeedbackOrgsTable>();
    expectNoLocalStateOrRowid<$FeedbackItemsTable>();
}

TEST(Records, RowCopyWithReplacesOnlyTheGivenFields) {
    PageRow page;
    page.id = QStringLiteral("p");
    page.title = QStringLiteral("Old");
    page.body = QStringLiteral("text");
    // The arguments are positional: title comes first and body second, so this call leaves the
    // body as it was.
    const PageRow renamed = page.copyWith(QStringLiteral("New"));
    EXPECT_EQ(renamed.title, QStringLiteral("New"));
    EXPECT_EQ(renamed.body, QStringLiteral("text"));
    // An empty first argument keeps the title, while a given but null optional clears the body.
    // Passing {} for the second as well would keep the text.
    const PageRow cleared = page.copyWith({}, std::optional<QString>());
    EXPECT_EQ(cleared.title, QStringLiteral("Old"));
    EXPECT_EQ(cleared.body, std::nullopt);
}

TEST(Records, CompanionCopyWithMarksALocalEditPending) {
    HolidaysCompanion server;
    server.serverUpdatedAt = 10;
    server.fetchedAt = 11;
    server.id = QStringLiteral("h");
    server.name = QStringLiteral("Founders day");
    // Unlike a row's copyWith, an absent Value passed here replaces what was there: the times 10
    // and 11 are dropped, so the edit no longer carries the server's stamps. The name and id are
    // not passed and stay.
    const HolidaysCompanion pending =
        server.copyWith(Value<std::optional<qint64>>(), LocalState::pending, Value<std::optional<qint64>>());
    EXPECT_FALSE(pending.serverUpdatedAt.present());
    EXPECT_FALSE(pending.fetchedAt.present());
    EXPECT_EQ(pending.localState, Value<LocalState>(LocalState::pending));
    EXPECT_EQ(pending.name, server.name);
    EXPECT_EQ(pending.id, server.id);
    SyncStateCompanion state;
    state.cursor = QStringLiteral("c");
    // The cursor is not mentioned in the call and is kept, in contrast to the absent values passed
    // explicitly above.
    const SyncStateCompanion keyed = state.copyWith(qint64(1));
    EXPECT_EQ(keyed.id, Value<qint64>(1));
    EXPECT_EQ(keyed.cursor, state.cursor);
}

TEST(Mapping, ReadsPrefixedColumnsAndRefusesBadStoredValues) {
    const $PagesTable pages;
    // The bare title comes first on purpose: a lookup that ignored the prefix would find "wrong"
    // before "right". The body has no column at all and must read as null.
    QStringList columns = {"title", "pages.title", "pages.id", "pages.conversation_id", "pages.local_state",
                           "pages.position", "pages.version", "pages.is_home"};
    // Values pair with columns by position. The last one, 7, stands for is_home and reads as true,
    // so any nonzero number would not need to be exactly 1 to count.
    std::vector<SqlValue> values = {QStringLiteral("wrong"), QStringLiteral("right"), QStringLiteral("p"),
                                    QStringLiteral("c"), QStringLiteral("pending"), qint64(2), qint64(1), qint64(7)};
    const PageRow row = pages.map(SqlRowView{columns, values}, QStringLiteral("pages"));
    EXPECT_EQ(row.title, QStringLiteral("right"));
    EXPECT_EQ(row.localState, LocalState::pending);
    EXPECT_TRUE(row.isHome);
    EXPECT_EQ(row.body, std::nullopt);

    values[4] = QStringLiteral("bogus");
    EXPECT_THROW(pages.map(SqlRowView{columns, values}, QStringLiteral("pages")), DataReadException);
    // The good state is put back first, so the next refusal can only come from the null title.
    values[4] = QStringLiteral("synced");
    values[1] = nullptr;
    EXPECT_THROW(pages.map(SqlRowView{columns, values}, QStringLiteral("pages")), DataReadException);

    const $AppInstallationsTable installs;
    const QStringList installColumns = {"id", "org_id", "app_id", "status", "channel_policy", "scopes", "local_state"};
    // The scopes are valid JSON, but the list holds a number where strings are expected, and the
    // read must fail instead of converting it.
    std::vector<SqlValue> install = {QStringLiteral("i"),      QStringLiteral("o"),       QStringLiteral("a"),
                                     QStringLiteral("active"), QStringLiteral("members"), QStringLiteral("[1]"),
                                     QStringLiteral("synced")};
    EXPECT_THROW(installs.map(SqlRowView{installColumns, install}), DataReadException);
}

TEST(Tables, AliasesNameTheTableAndCompareByClassAliasAndDatabase) {
    const $PagesTable pages;
    // In SQLite's upsert, excluded names the row that could not be inserted, so columns of this
    // alias can refer to its values.
    const $PagesTable excluded = pages.createAlias(QStringLiteral("excluded"));
    EXPECT_EQ(pages.aliasedName(), QStringLiteral("pages"));
    EXPECT_EQ(excluded.aliasedName(), QStringLiteral("excluded"));
    EXPECT_EQ(excluded.title().qualifiedName(), QStringLiteral("\"excluded\".\"title\""));
    EXPECT_FALSE(pages == excluded);
    // A separately built table with the same name and no alias counts as equal, so identity of the
    // objects plays no part.
    EXPECT_TRUE(pages == $PagesTable());
}

}  // namespace
}  // namespace vantery::local_db
