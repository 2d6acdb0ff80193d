#include "vantery/core/supabase/answer_texts.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <functional>

#include "tests/support/stand_in_backend/world_backend.h"
#include "vantery/core/supabase/procedure_call.h"
#include "vantery/core/supabase/supabase_test_support.h"

namespace vantery {
namespace {

// 10485760 characters, 40 times kAnswerLongTextLimit, so an uncut text cannot pass for one kept at
// the longest limit.
constexpr qsizetype kTenMb = 10 * 1024 * 1024;

// The longest text anywhere in a value (keys included), with where it sits.
struct Longest {
    // Counted in UTF-16 units; it stays 0 when the value holds no text, or only empty ones.
    qsizetype size = 0;
    // A path such as "[0].profiles[0].display_name", used in failure messages.
    QString at;
};

// Goes through the value depth first and carries the path along. Only a strictly longer text
// replaces the one found, so of several equally long texts the first one met is reported.
void walk(const QJsonValue &v, const QString &at, Longest &out) {
    if (v.isString()) {
        if (v.toString().size() > out.size) out = {v.toString().size(), at};
    } else if (v.isArray()) {
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) walk(a.at(i), at + QLatin1Char('[') + QString::number(i) + u']', out);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Keys are measured too, because cutObject drops a member whose key is past
            // kAnswerTextLimit. The path reported is that of the object holding the key, not the
            // key itself, which may be megabytes long.
            if (it.key().size() > out.size) out = {it.key().size(), at + QStringLiteral(" key")};
            walk(it.value(), at + QLatin1Char('.') + it.key(), out);
        }
    }
}

Longest longestIn(const QJsonValue &v) {
    Longest out;
    walk(v, {}, out);
    return out;
}

// A row whose every text is `text` long: fields named and named nowhere, a key as long, an
// embed of another table's rows, a field's JSON, JSON held as text, and a list of texts.
QJsonObject hostileRow(const QString &text) {
    // Used twice below, as a JSON object and written out as a string, so that the same texts meet
    // both the nested cut and the cut of JSON held as text.
    const QJsonObject inner{
        {QStringLiteral("text"), text}, {QStringLiteral("body"), text}, {QStringLiteral("list"), QJsonArray{text}}};
    return QJsonObject{
        {QStringLiteral("id"), text},
        {QStringLiteral("name"), text},
        {QStringLiteral("display_name"), text},
        {QStringLiteral("title"), text},
        {QStringLiteral("description"), text},
        {QStringLiteral("body"), text},
        {QStringLiteral("notes"), text},
        {QStringLiteral("a_field_named_nowhere"), text},
        {text, QStringLiteral("a key as long")},
        {QStringLiteral("profiles"), QJsonArray{QJsonObject{{QStringLiteral("display_name"), text}}}},
        {QStringLiteral("details"), inner},
        {QStringLiteral("as_text"), QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))},
        {QStringLiteral("texts"), QJsonArray{text, text}},
    };
}

// The fields kept whole for their readers, which cut them with a note of what is not shown.
bool keptWhole(const QString &table, const QString &at) {
    // The entries are exact paths from the answer's root: ".body" for a single row and "[0].body"
    // for the first row of a list. A deeper field such as ".details.body" is not among them and
    // must still be cut.
    static const QStringList whole{QStringLiteral("messages:.body"),
                                   QStringLiteral("messages:[0].body"),
                                   QStringLiteral("work_items:.description"),
                                   QStringLiteral("work_items:[0].description"),
                                   QStringLiteral("pages:.body"),
                                   QStringLiteral("pages:[0].body")};
    return whole.contains(table + u':' + at);
}

class AnswerTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.make();
        const QString big(kTenMb, u'x');
        const QJsonObject inner{{QStringLiteral("text"), big}};
        // One row holds four cases: a short text that must arrive unchanged, a key without a limit
        // of its own, an embedded list of rows, and JSON held as text.
        const QJsonArray rows{QJsonObject{
            {QStringLiteral("display_name"), QStringLiteral("Ben")},
            {QStringLiteral("a_field_named_nowhere"), big},
            {QStringLiteral("profiles"), QJsonArray{QJsonObject{{QStringLiteral("display_name"), big}}}},
            {QStringLiteral("as_text"), QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))},
        }};
        // Written once: the stand-in's own writing would be most of the test's time.
        const QByteArray answer = QJsonDocument(rows).toJson(QJsonDocument::Compact);
        // Quoted by hand to make a JSON answer that is one bare string; the letter b needs no
        // escaping.
        const QByteArray bare = '"' + QByteArray(kTenMb, 'b') + '"';
        // The lambda holds its own copies of both answers, since it runs after SetUp() has
        // returned and its locals are gone. The end of the path picks the reply, and any other
        // path gets the row.
        f.server.setFallback([answer, bare](const test::StandInRequest &r) {
            if (r.path.endsWith(QLatin1String("/bare"))) return test::StandInReply::text(200, bare, "application/json");
            if (r.path.endsWith(QLatin1String("/plain"))) return test::StandInReply::text(200, QByteArray(kTenMb, 'p'));
            return test::StandInReply::text(200, answer, "application/json");
        });
    }
    test::BackendFixture f;
};

// Every way the app reads an answer (a table's rows, one row, a write's rows, a procedure by
// each of its three calls, an edge function by both, a bare or a plain-text answer), each for a
// name no declaration lists: nothing 10 MB long reaches the reader.
TEST_F(AnswerTextsTest, EveryWayAnAnswerIsReadCutsEveryTextOfIt) {
    const QString nowhere = QStringLiteral("named_nowhere");
    // Each entry sends its request only when called in the loop below. The lambdas refer to the
    // local name and the fixture, so they must not outlive this test.
    const std::vector<std::pair<const char *, std::function<QJsonValue()>>> reads{
        {"rows", [&] { return test::await(f.client->from(nowhere).select().execute()); }},
        {"single", [&] { return test::await(f.client->from(nowhere).select().single().execute()); }},
        {"maybe single", [&] { return test::await(f.client->from(nowhere).select().maybeSingle().execute()); }},
        {"written rows", [&] { return test::await(f.client->from(nowhere).insert(QJsonObject{}).select().execute()); }},
        {"rpc", [&] { return test::await(f.client->rpc(nowhere)); }},
        {"rpc json", [&] { return test::await(f.client->rpcJson(nowhere, "{}")); }},
        {"procedure", [&] { return test::await(callProcedure([&] { return f.client.get(); }, nowhere, {}, {})); }},
        {"function", [&] { return test::await(f.client->invokeFunction(nowhere)); }},
        {"function json", [&] { return test::await(f.client->invokeFunctionJson(nowhere, "{}")); }},
        {"bare", [&] { return test::await(f.client->rpc(QStringLiteral("bare"))); }},
        {"plain", [&] { return test::await(f.client->invokeFunction(QStringLiteral("plain"))); }},
    };
    for (const auto &[what, read] : reads) {
        const QJsonValue got = read();
        const Longest longest = longestIn(got);
        // Without this, an empty or failed answer would pass the upper bound below simply by
        // holding no text.
        EXPECT_GT(longest.size, 0) << what;
        EXPECT_LE(longest.size, kAnswerLongTextLimit) << what << " at " << longest.at.toStdString();
        // Some calls give a list and others a single row, so both shapes are brought to one row.
        // The bare and plain answers are strings, give an empty object here and skip the field
        // checks.
        const QJsonObject row = got.isArray() ? got.toArray().first().toObject() : got.toObject();
        if (row.isEmpty()) continue;
        // A text under its limit must come through untouched.
        EXPECT_EQ(row.value(QStringLiteral("display_name")).toString(), QStringLiteral("Ben")) << what;
        // The key is named nowhere, so the text takes the default of exactly 2000 characters.
        EXPECT_EQ(row.value(QStringLiteral("a_field_named_nowhere")).toString().size(), kAnswerTextLimit) << what;
        // display_name is listed at 100, which must hold inside an embedded row as well, not the
        // default of 2000.
        EXPECT_EQ(
            row.value(QStringLiteral("profiles")).toArray().first()[QStringLiteral("display_name")].toString().size(),
            100)
            << what;
        // Parsing the text again shows that it was cut inside and is still JSON. A plain cut at
        // 2000 would lose the closing quote and brace, and the size read below would be 0. The
        // written text itself is 2011 characters, 2000 plus the 11 around them, which cutValue
        // accepts because it is under kAnswerLongTextLimit.
        const QJsonObject asText =
            QJsonDocument::fromJson(row.value(QStringLiteral("as_text")).toString().toUtf8()).object();
        EXPECT_EQ(asText.value(QStringLiteral("text")).toString().size(), kAnswerTextLimit) << what;
    }
}

// Every procedure, edge function and table the service answers the app with (as the stand-in
// serves them, so a new one is walked without anyone listing it): each text past every limit
// comes out cut, but for the few fields of a table kept whole for their readers.
TEST(AnswerTexts, EveryProcedureFunctionAndTableOfTheServiceFallsUnderTheCut) {
    test::WorldBackend service;
    // 263144 characters: past every limit an answer's text can be cut to, yet far smaller than 10
    // MB, as the row is decoded or cut again for each name.
    const QString past = QString(kAnswerLongTextLimit + 1000, u'y');
    const QJsonValue rows = QJsonArray{hostileRow(past)};
    const QByteArray body = QJsonDocument(rows.toArray()).toJson(QJsonDocument::Compact);
    const QStringList procedures = service.rpcs().names();
    const QStringList functions = service.functions().names();
    const QStringList tables = service.world().tableNames();
    // These floors keep the test from passing on empty lists, where the loops below would check
    // nothing.
    ASSERT_GT(procedures.size(), 100);
    ASSERT_GT(functions.size(), 5);
    ASSERT_GT(tables.size(), 40);
    for (const QString &name : procedures) {
        // Procedures go through decodeProcedureAnswer, from bytes, so the decoding step is covered
        // along with the cut.
        QJsonObject row = decodeProcedureAnswer(name, body).toArray().first().toObject();
        // Null for a procedure not declared to answer a table's rows; none of its fields may then
        // be left whole.
        const char *table = answerRowsOf(AnswerOf::procedure, name);
        // keys() returns a list of its own, so members can be removed from the row inside the
        // loop.
        for (const QString &key : row.keys()) {
            if (table && keptWhole(QString::fromLatin1(table), u'.' + key)) {
                EXPECT_EQ(row.value(key).toString(), past) << name.toStdString() << "." << key.toStdString();
                // Once checked to be whole, the field is taken out, so that longestIn measures
                // only the fields that had to be cut.
                row.remove(key);
            }
        }
        const Longest longest = longestIn(row);
        EXPECT_LE(longest.size, kAnswerLongTextLimit) << name.toStdString() << " at " << longest.at.toStdString();
    }
    for (const QString &name : functions) {
        // A fresh copy for each name, since cutAnswerTexts changes the value in place.
        QJsonValue answer = rows;
        // answerRowsOf gives no table for an edge function, so no field is exempt here, unlike in
        // the other two loops.
        cutAnswerTexts(answer, AnswerOf::function, name);
        const Longest longest = longestIn(answer);
        EXPECT_LE(longest.size, kAnswerLongTextLimit) << name.toStdString() << " at " << longest.at.toStdString();
    }
    for (const QString &name : tables) {
        // A table answers with a list of rows or with one row, and the cut must reach the texts in
        // both shapes.
        for (const QJsonValue &shape : {rows, rows.toArray().first()}) {
            QJsonValue answer = shape;
            cutAnswerTexts(answer, AnswerOf::table, name);
            const char *table = answerRowsOf(AnswerOf::table, name);
            QJsonObject row = answer.isArray() ? answer.toArray().first().toObject() : answer.toObject();
            // Matches the two forms in keptWhole: "messages:[0].body" for the list and
            // "messages:.body" for the single row.
            const QString prefix = answer.isArray() ? QStringLiteral("[0]") : QString();
            for (const QString &key : row.keys()) {
                if (table && keptWhole(QString::fromLatin1(table), prefix + u'.' + key)) {
                    EXPECT_EQ(row.value(key).toString(), past) << name.toStdString() << "." << key.toStdString();
                    row.remove(key);
                }
            }
            const Longest longest = longestIn(row);
            EXPECT_LE(longest.size, kAnswerLongTextLimit) << name.toStdString() << " at " << longest.at.toStdString();
        }
    }
}

// Where a text is read decides its limit: a table's own field, the same key in a procedure's
// answer, an embed, a field's JSON, JSON held as text; long texts are kept up to theirs.
TEST(AnswerTexts, EachTextIsKeptToTheLimitOfWhereItIsRead) {
    const QString big = QString(kTenMb, u'z');
    // Each of these 300 characters takes two UTF-16 units, 600 in all, so a cut that counted units
    // would keep only 50 characters where 100 are expected.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(300);
    struct Case {
        AnswerOf of;
        const char *name;
        QJsonObject row;
        // Steps from the row to the text under test; a step that reads as a number is an index
        // into a list.
        QStringList path;
        qsizetype kept;  // characters; -1: the text whole
    };
    // The row's draft field holds JSON, whose text takes that field's nested limit of 20000 rather
    // than the default of 2000.
    const QJsonObject draft{{QStringLiteral("draft"), QJsonObject{{QStringLiteral("text"), big}}}};
    // The same key shows how the limit is chosen. A description in join_channel's answer is a
    // conversations row's and keeps 1000, in update_app's an apps row's and keeps 300.
    // work_item_history is not declared to answer a table's rows, so its description takes the
    // key's own limit, 262144. org_apps_admin is not declared either, but its member "apps" is
    // named like a table, so the rows inside keep 300.
    const Case cases[] = {
        {AnswerOf::table, "messages", {{"body", big}}, {"body"}, -1},
        {AnswerOf::table, "messages", {{"card", QJsonObject{{"text", big}}}}, {"card", "text"}, 2000},
        {AnswerOf::table, "work_items", {{"description", big}, {"title", big}}, {"title"}, 255},
        {AnswerOf::table, "work_items", {{"description", big}}, {"description"}, -1},
        {AnswerOf::table, "conversations", {{"description", big}}, {"description"}, 1000},
        {AnswerOf::table, "org_member_profiles", {{"display_name", big}}, {"display_name"}, 100},
        {AnswerOf::table, "apps", {{"description", big}}, {"description"}, 300},
        {AnswerOf::table, "conversation_user_state", draft, {"draft", "text"}, 20000},
        {AnswerOf::procedure, "join_channel", {{"description", big}}, {"description"}, 1000},
        {AnswerOf::procedure, "update_app", {{"description", big}}, {"description"}, 300},
        {AnswerOf::procedure,
         "org_apps_admin",
         {{"apps", QJsonArray{QJsonObject{{"description", big}}}}},
         {"apps", "0", "description"},
         300},
        {AnswerOf::procedure, "work_item_history", {{"description", big}}, {"description"}, kAnswerLongTextLimit},
        {AnswerOf::procedure, "project_directory", {{"channel_name", big}}, {"channel_name"}, 100},
        {AnswerOf::procedure,
         "velocity",
         {{"sprints", QJsonArray{QJsonObject{{"name", big}}}}},
         {"sprints", "0", "name"},
         80},
        {AnswerOf::procedure,
         "list_apps",
         {{"apps", QJsonArray{QJsonObject{{"name", big}}}}},
         {"apps", "0", "name"},
         40},
        {AnswerOf::procedure, "call_token", {{"token", big}}, {"token"}, kAnswerTokenLimit},
        {AnswerOf::procedure, "reactions_of", {{"emoji", emoji}}, {"emoji"}, 100},
        {AnswerOf::function, "link-preview", {{"title", QStringLiteral("short")}}, {"title"}, -1},
    };
    for (const Case &c : cases) {
        QJsonValue answer = c.row;
        cutAnswerTexts(answer, c.of, QString::fromLatin1(c.name));
        QJsonValue at = answer;
        // The uncut row is walked along the same path, to compare the result with the text it came
        // from.
        QJsonValue whole = c.row;
        for (const QString &step : c.path) {
            bool index = false;
            // toInt() sets the flag only for a number: "0" indexes the list, "apps" looks up a
            // member. A step that leads nowhere ends in an empty text, which fails the checks
            // below.
            const int i = step.toInt(&index);
            at = index ? at.toArray().at(i) : at.toObject().value(step);
            whole = index ? whole.toArray().at(i) : whole.toObject().value(step);
        }
        const QString text = at.toString();
        const std::string label = std::string(c.name) + " " + c.path.join(u'.').toStdString();
        if (c.kept < 0) {
            EXPECT_EQ(text, whole.toString()) << label;
        } else {
            // Counted in code points, because the limits are in characters: the 100 emoji kept are
            // 200 UTF-16 units, which size() on the string would report.
            EXPECT_EQ(text.toUcs4().size(), c.kept) << label;
            // The right length is not enough: what is kept must be the beginning of the original,
            // with nothing added to mark the cut.
            EXPECT_TRUE(whole.toString().startsWith(text)) << label;
        }
    }
}

}  // namespace
}  // namespace vantery
