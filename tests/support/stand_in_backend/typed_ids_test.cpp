// What a call names is typed and checked as the service types it: every procedure's arguments
// (missing, empty, null, mistyped, ids that are no uuid, of nothing or of another organisation),
// every id column of every table, the item keys a message carries, the answers that could tell a
// private row from one that is not there, and the bound of a sync page.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <memory>

#include "tests/support/stand_in_backend/table_rules.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/models/orgs/visible_name.h"

namespace vantery::typed_ids {
namespace {

using test::ArgType;
using test::kAliceId;
using test::kBoardId;
using test::kBobId;
using test::kGeneralId;
using test::kOrgId;

const QString kElsewhereOrg = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const QString kElsewhere = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000003");
const QString kCarolId = QStringLiteral("33333333-3333-4333-8333-333333333333");

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

struct Answer {
    int status = 0;  // 0: no answer (the server went)
    QJsonValue body;
    QString code() const { return body.toObject().value(QLatin1String("code")).toString(); }
    QString text() const {
        return QString::fromUtf8(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact)).left(400);
    }
};

// One organisation's places and rows, and another organisation's, each with a project, an item
// and a message; Ada (owner of Harbour) signed in.
struct Harbour {
    test::WorldBackend backend{test::orgWorldSeed()};
    QNetworkAccessManager net;
    QString ada;
    QHash<QString, QString> ours;    // table -> a row of Harbour that Ada reads
    QHash<QString, QString> theirs;  // table -> a row of the other organisation

    Harbour() {
        test::World &w = backend.world();
        const auto place = [&](const QString &org, const QString &channel, const QString &user,
                               QHash<QString, QString> &rows) {
            rows.insert(QStringLiteral("orgs"), org);
            rows.insert(QStringLiteral("conversations"), channel);
            const QString project =
                w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()},
                                                                 {"org_id", org},
                                                                 {"channel_id", channel},
                                                                 {"name", "Ships"},
                                                                 {"key", org == kOrgId ? "SHP" : "ELS"}})
                    .value(QLatin1String("id"))
                    .toString();
            rows.insert(QStringLiteral("projects"), project);
            rows.insert(QStringLiteral("work_items"),
                        w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()},
                                                                           {"org_id", org},
                                                                           {"project_id", project},
                                                                           {"number", 1},
                                                                           {"title", "Hull"},
                                                                           {"priority", "none"},
                                                                           {"reporter_id", user}})
                            .value(QLatin1String("id"))
                            .toString());
            rows.insert(QStringLiteral("messages"),
                        w.insert(QStringLiteral("messages"), QJsonObject{{"id", newId()},
                                                                         {"org_id", org},
                                                                         {"conversation_id", channel},
                                                                         {"sender_id", user},
                                                                         {"kind", "text"},
                                                                         {"body", "ahoy"},
                                                                         {"parent_id", QJsonValue::Null}})
                            .value(QLatin1String("id"))
                            .toString());
        };
        place(kOrgId, kGeneralId, kAliceId, ours);
        place(kElsewhereOrg, kElsewhere, kCarolId, theirs);
        ada = signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
        EXPECT_FALSE(ada.isEmpty());
    }

    Answer send(const QString &token, const QByteArray &method, const QString &path, const QJsonValue &body = {}) {
        QNetworkRequest r(backend.url().resolved(QUrl(path)));
        r.setRawHeader("apikey", backend.anonKey().toUtf8());
        r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        r.setRawHeader("Prefer", "return=representation");
        const QByteArray json = body.isArray()    ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                : body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                                  : QByteArray();
        std::unique_ptr<QNetworkReply> reply(net.sendCustomRequest(r, method, json));
        test::processUntil([&] { return reply->isFinished(); });
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        a.body = doc.isArray() ? QJsonValue(doc.array()) : doc.isObject() ? QJsonValue(doc.object()) : QJsonValue();
        return a;
    }
    QString signIn(const QString &email, const QString &password) {
        return send(backend.anonKey(), "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                    QJsonObject{{"email", email}, {"password", password}})
            .body.toObject()
            .value(QLatin1String("access_token"))
            .toString();
    }
    Answer rpc(const QString &name, const QJsonObject &params) {
        return send(ada, "POST", QStringLiteral("/rest/v1/rpc/") + name, params);
    }
};

bool newRowId(const QString &param) {
    return param == QLatin1String("p_id") || param == QLatin1String("p_note_id") ||
           param == QLatin1String("p_broadcast_id");
}

// The table an id argument names rows of ("" for a user, none when it names no row of a table).
std::optional<QString> namedTable(const QString &param) {
    static const QHash<QString, QString> bare{{"p_org", "orgs"},         {"p_conversation", "conversations"},
                                              {"p_project", "projects"}, {"p_call", "call_sessions"},
                                              {"p_item", "work_items"},  {"p_message", "messages"},
                                              {"p_note_id", "messages"}};
    // Ids a call gives the rows it makes.
    if (newRowId(param)) return std::nullopt;
    if (bare.contains(param)) return bare.value(param);
    QString table;
    const QString column = param.mid(2);
    if (!column.endsWith(QLatin1String("_id")) || !test::uuidColumn(QStringLiteral("work_items"), column, &table)) {
        return std::nullopt;
    }
    return column == QLatin1String("parent_id") ? QStringLiteral("messages") : table;
}

// Every row a call wrote: none keyed by no uuid, none holding a text that is no uuid in a uuid
// column, and none holding `hostile` anywhere (what the call should have refused).
QStringList badWrites(const test::World &w, qint64 since, const QJsonValue &hostile) {
    QStringList bad;
    for (const test::Change &c : w.changes()) {
        if (c.id <= since || c.type == QLatin1String("DELETE")) continue;
        for (auto it = c.record.begin(); it != c.record.end(); ++it) {
            const bool uuid = test::uuidColumn(c.table, it.key());
            const bool typed = !uuid || !it.value().isString() || test::uuidText(it.value().toString());
            const bool holds = !hostile.isUndefined() && it.value() == hostile;
            // A name that shows nothing, whichever path wrote it.
            const bool named = it.key() == QLatin1String("name") || it.key() == QLatin1String("display_name") ||
                               (it.key() == QLatin1String("title") &&
                                (c.table == QLatin1String("pages") || c.table == QLatin1String("work_items")));
            const bool blank = named && it.value().isString() && !it.value().toString().isEmpty() &&
                               !hasVisibleText(it.value().toString());
            if (!typed || holds || blank)
                bad << c.table + QLatin1Char('.') + it.key() + QLatin1Char('=') + it.value().toString().left(40);
        }
        if (c.record.value(QLatin1String("id")).toString().isEmpty())
            bad << c.table + QStringLiteral(" row without an id");
    }
    return bad;
}

// What a 200 answer must not be: nothing at all ({}), or a row without its id (a message
// answered as {"message_files": []}).
bool rowsHaveIds(const QJsonValue &v) {
    if (v.isArray()) {
        const QJsonArray list = v.toArray();
        return std::all_of(list.begin(), list.end(), rowsHaveIds);
    }
    if (!v.isObject()) return true;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    if (o.contains(QLatin1String("id")) && id.isString() && id.toString().isEmpty()) return false;
    if (o.contains(QLatin1String("message_files")) && !id.isString()) return false;
    return std::all_of(o.begin(), o.end(), [](const QJsonValue &c) { return rowsHaveIds(c); });
}
bool answersWhatItMade(const QJsonValue &v) { return !(v.isObject() && v.toObject().isEmpty()) && rowsHaveIds(v); }

// Every procedure of the registry, each of its arguments missing, empty, null and mistyped (a
// text also as one of invisible characters only), and
// each id argument as a text that is no uuid, a uuid of nothing and another organisation's row,
// the others as a plausible value of their type: none ends or fails the server, none answers 200
// without what it made, none stores what it should have refused, and none stores a row keyed by
// nothing. Each procedure is called on a fresh world.
TEST(ProcedureArguments, EveryArgumentOfEveryProcedureIsRefusedOrAnsweredWithWhatItMade) {
    QStringList names;
    {
        Harbour h;
        names = h.backend.rpcs().names();
    }
    names.sort();
    ASSERT_GT(names.size(), 150);
    int calls = 0;
    QMap<int, int> statuses;
    for (const QString &name : std::as_const(names)) {
        Harbour h;
        test::RpcRegistry &rpcs = h.backend.rpcs();
        const QStringList params = rpcs.params(name);
        const auto plausible = [&](const QString &p) -> QJsonValue {
            switch (rpcs.type(name, p)) {
                case ArgType::Uuid: {
                    if (newRowId(p)) return newId();
                    const std::optional<QString> table = namedTable(p);
                    if (table && table->isEmpty()) return kBobId;
                    return table ? h.ours.value(*table, newId()) : newId();
                }
                case ArgType::UuidList:
                    return QJsonArray{p.contains(QLatin1String("user")) || p == QLatin1String("p_mentions") ? kBobId
                                                                                                            : newId()};
                case ArgType::Text:
                    return QStringLiteral("Hull");
                case ArgType::Integer:
                    return 1;
                case ArgType::Boolean:
                    return true;
                case ArgType::Object:
                    return QJsonObject{};
                case ArgType::List:
                    return QJsonArray{};
                case ArgType::Any:
                    return QJsonValue::Null;
            }
            return QJsonValue::Null;
        };
        QJsonObject base;
        for (const QString &p : params) base.insert(p, plausible(p));
        // Each call makes its rows under ids of its own.
        const auto fresh = [&](QJsonObject asked, const QString &kept) {
            for (const QString &p : params)
                if (newRowId(p) && p != kept && asked.value(p).isString()) asked.insert(p, newId());
            return asked;
        };
        // A base the procedure takes, where one is near: the plausible values, else with one of
        // them null (an optional argument that excludes another), so that the variants reach its work.
        const auto taken = [&](const QJsonObject &asked) {
            const int status = h.rpc(name, fresh(asked, {})).status;
            return status >= 200 && status < 300;
        };
        if (!taken(base)) {
            for (const QString &p : params) {
                QJsonObject nulled = base;
                nulled.insert(p, QJsonValue::Null);
                if (taken(nulled)) {
                    base = nulled;
                    break;
                }
            }
        }
        struct Variant {
            QString what;
            QString param;
            QJsonValue value;  // undefined: the argument left out
            bool refusedAsNoUuid = false;
        };
        QList<Variant> variants{{QStringLiteral("every argument plausible"), {}, {}, false}};
        for (const QString &p : params) {
            const ArgType type = rpcs.type(name, p);
            const bool text = type == ArgType::Text || type == ArgType::Uuid || type == ArgType::Any;
            variants.append({QStringLiteral("missing"), p, QJsonValue::Undefined});
            variants.append({QStringLiteral("empty"), p,
                             type == ArgType::List || type == ArgType::UuidList ? QJsonValue(QJsonArray{})
                             : type == ArgType::Object                          ? QJsonValue(QJsonObject{})
                                                                                : QJsonValue(QString()),
                             type == ArgType::Uuid});
            variants.append({QStringLiteral("null"), p, QJsonValue::Null});
            variants.append({QStringLiteral("mistyped"), p,
                             text ? QJsonValue(12345) : QJsonValue(QStringLiteral("Hull")), type != ArgType::Any});
            if (type == ArgType::Text) variants.append({QStringLiteral("invisible"), p, QStringLiteral("\u200B\u2060")});
            if (type != ArgType::Uuid) continue;
            for (const QString &noUuid : {QStringLiteral("abc"), QStringLiteral(" "), QString(5000, u'7')})
                variants.append({QStringLiteral("no uuid"), p, noUuid, true});
            if (!newRowId(p)) variants.append({QStringLiteral("a uuid of nothing"), p, newId()});
            if (const std::optional<QString> table = namedTable(p); table && h.theirs.contains(*table))
                variants.append({QStringLiteral("another organisation's row"), p, h.theirs.value(*table)});
            else if (table && table->isEmpty())
                variants.append({QStringLiteral("another organisation's member"), p, kCarolId});
        }
        for (const Variant &v : std::as_const(variants)) {
            QJsonObject asked = fresh(base, v.param);
            if (!v.param.isEmpty()) {
                if (v.value.isUndefined())
                    asked.remove(v.param);
                else
                    asked.insert(v.param, v.value);
            }
            const std::string what = (name + QLatin1Char(' ') + v.param + QLatin1Char(' ') + v.what).toStdString();
            const qint64 head = h.backend.world().head();
            // Twice, as a retry sends it: a first call may leave what the second meets.
            h.rpc(name, asked);
            const Answer a = h.rpc(name, asked);
            calls += 2;
            ++statuses[a.status];
            ASSERT_NE(a.status, 0) << what << ": the server went";
            EXPECT_LT(a.status, 500) << what << ": " << a.text().toStdString();
            if (v.refusedAsNoUuid) {
                EXPECT_EQ(a.status, 400) << what << ": " << a.text().toStdString();
                EXPECT_EQ(a.code(), QLatin1String("22P02")) << what;
            }
            if (a.status >= 200 && a.status < 300) {
                EXPECT_TRUE(answersWhatItMade(a.body)) << what << ": " << a.text().toStdString();
            }
            // The other organisation's member may be named (an invitation, a direct conversation
            // refused later), never stored; nor what is no uuid or names nothing.
            const QJsonValue hostile = v.what == QLatin1String("missing") || v.what == QLatin1String("null") ||
                                               v.what == QLatin1String("mistyped") ||
                                               v.what == QLatin1String("empty") ||
                                               v.what == QLatin1String("invisible") || v.param.isEmpty()
                                           ? QJsonValue(QJsonValue::Undefined)
                                           : v.value;
            const QStringList bad = badWrites(h.backend.world(), head, hostile);
            EXPECT_TRUE(bad.isEmpty()) << what << " stored: " << bad.join(QStringLiteral(", ")).toStdString();
        }
    }
    QStringList seen;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        seen << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
    std::printf("%d procedures: %d calls (%s)\n", int(names.size()), calls,
                qPrintable(seen.join(QStringLiteral(", "))));
    // The control: the plausible calls reach the procedures' work.
    EXPECT_GT(statuses.value(200) + statuses.value(204), 250);
}

// Every id column of every table, whoever writes it: a text that is no uuid is refused 22P02, a
// uuid of no row where the column names one 23503, and nothing is stored.
TEST(TypedIds, EveryIdColumnRefusesWhatIsNoIdOfARowThatIsThere) {
    Harbour h;
    test::World &w = h.backend.world();
    int cases = 0;
    for (const QString &table : w.tableNames()) {
        const qsizetype held = w.rows(table).size();
        QStringList columns = test::declaredIdColumns();
        columns.prepend(QStringLiteral("id"));
        for (const QString &column : std::as_const(columns)) {
            QString target;
            const bool uuid = test::uuidColumn(table, column, &target);
            if (!uuid && column != QLatin1String("id")) continue;
            const bool list = column.endsWith(QLatin1String("_ids"));
            QList<std::pair<QJsonValue, QString>> hostile{{QString(), QStringLiteral("22P02")}};
            if (uuid) {
                for (const QString &text : {QStringLiteral("abc"), QStringLiteral(" "), QString(5000, u'7')})
                    hostile.append({text, QStringLiteral("22P02")});
                // A row's or a user's of nothing (an owner may be a picture's organisation or channel).
                const bool user =
                    target.isEmpty() && !list && column != QLatin1String("id") && column != QLatin1String("owner_id");
                if (!target.isEmpty() || user) hostile.append({newId(), QStringLiteral("23503")});
            }
            for (const auto &[value, code] : std::as_const(hostile)) {
                QJsonObject row{{QStringLiteral("id"), newId()}};
                row.insert(column, list ? QJsonValue(QJsonArray{value}) : value);
                const std::string what =
                    (table + QLatin1Char('.') + column + QStringLiteral(" = ") + value.toString().left(20))
                        .toStdString();
                try {
                    w.insert(table, row);
                    ADD_FAILURE() << what << " was stored";
                } catch (const test::PgError &e) {
                    EXPECT_EQ(e.code, code) << what << ": " << e.message.toStdString();
                }
                ++cases;
            }
        }
        EXPECT_EQ(w.rows(table).size(), held) << table.toStdString();
    }
    // An update changes a column into what an insert may hold only.
    const QString item = h.ours.value(QStringLiteral("work_items"));
    for (const auto &[column, value] :
         QList<std::pair<QString, QJsonValue>>{{QStringLiteral("parent_id"), newId()},
                                               {QStringLiteral("parent_id"), QString()},
                                               {QStringLiteral("sprint_id"), QStringLiteral("abc")}}) {
        EXPECT_THROW(w.update(QStringLiteral("work_items"), item, QJsonObject{{column, value}}), test::PgError)
            << column.toStdString();
    }
    EXPECT_TRUE(w.row(QStringLiteral("work_items"), item)->value(QLatin1String("parent_id")).isUndefined());
    EXPECT_GT(cases, 300);
    std::printf("%d id columns' cases\n", cases);
}

// A member's writes over the table path: an empty or malformed id is refused 22P02, a made-up
// reference and one to another organisation's row alike 23503, as the service's keys refuse them.
TEST(TypedIds, AMembersRowsNameOnlyRowsThatAreThereAndTheyMayRead) {
    Harbour h;
    test::World &w = h.backend.world();
    const auto message = [&](const QJsonObject &more) {
        QJsonObject row{
            {"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"kind", "text"}, {"body", "hi"}};
        for (auto it = more.begin(); it != more.end(); ++it) row.insert(it.key(), it.value());
        return h.send(h.ada, "POST", QStringLiteral("/rest/v1/messages"), row);
    };
    const qsizetype held = w.rows(QStringLiteral("messages")).size();
    for (const QString &id : {QString(), QStringLiteral("abc"), QStringLiteral(" "), QString(5000, u'7')}) {
        const Answer a = message({{"id", id}});
        EXPECT_EQ(a.status, 400) << a.text().toStdString();
        EXPECT_EQ(a.code(), QLatin1String("22P02"));
    }
    const Answer madeUp = message({{"reply_to_id", newId()}});
    const Answer elsewhere = message({{"reply_to_id", h.theirs.value(QStringLiteral("messages"))}});
    EXPECT_EQ(madeUp.status, 409) << madeUp.text().toStdString();
    EXPECT_EQ(madeUp.code(), QLatin1String("23503"));
    EXPECT_EQ(elsewhere.status, madeUp.status) << elsewhere.text().toStdString();
    EXPECT_EQ(elsewhere.code(), madeUp.code());
    EXPECT_EQ(w.rows(QStringLiteral("messages")).size(), held);
    const Answer parent = h.send(h.ada, "POST", QStringLiteral("/rest/v1/work_items"),
                                 QJsonObject{{"id", newId()},
                                             {"project_id", h.ours.value(QStringLiteral("projects"))},
                                             {"title", "Mast"},
                                             {"parent_id", newId()}});
    EXPECT_EQ(parent.status, 409) << parent.text().toStdString();
    EXPECT_EQ(parent.code(), QLatin1String("23503"));
    // The control: a row naming what is there is stored.
    EXPECT_EQ(message({{"reply_to_id", h.ours.value(QStringLiteral("messages"))}}).status, 201);
}

// A row of no message is not the empty id's: an older service's message stored under "" (a seed
// keys it anew) changes nothing of what another member may write elsewhere.
TEST(TypedIds, NoRowIsKeyedByTheEmptyText) {
    QJsonObject seed = test::orgWorldSeed();
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    QJsonArray messages = tables.value(QLatin1String("messages")).toArray();
    messages.append(QJsonObject{{"id", ""},
                                {"org_id", kOrgId},
                                {"conversation_id", kGeneralId},
                                {"sender_id", kBobId},
                                {"kind", "text"},
                                {"body", "keyed by nothing"},
                                {"parent_id", QJsonValue::Null}});
    tables.insert(QStringLiteral("messages"), messages);
    seed.insert(QStringLiteral("tables"), tables);
    test::WorldBackend backend{seed};
    test::World &w = backend.world();
    EXPECT_FALSE(w.row(QStringLiteral("messages"), QString()));
    for (const QString &table : w.tableNames())
        for (const QJsonObject &row : w.rows(table))
            EXPECT_FALSE(row.value(QLatin1String("id")).toString().isEmpty()) << table.toStdString();
    // The empty text is a key's value like any other: two rows do not share it.
    w.insert(QStringLiteral("avatar_uploads"), QJsonObject{{"id", newId()}, {"key", ""}});
    EXPECT_THROW(w.insert(QStringLiteral("avatar_uploads"), QJsonObject{{"id", newId()}, {"key", ""}}), test::PgError);
    // Rows hanging off no message find none under the empty id.
    EXPECT_TRUE(w.orgOf(QStringLiteral("reactions"), QJsonObject{{"message_id", ""}}).isEmpty());
}

// Ben, of Harbour but not of the private #board, names #board or its project to each procedure
// that takes a channel or a project, and to each column of a row he may insert that names one of
// their rows: every answer is the one a made-up id gets, so none tells him the row is there.
TEST(TypedIds, APrivateRowIsAnsweredAsOneThatIsNotThere) {
    Harbour h;
    test::World &w = h.backend.world();
    const QString ben = h.signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString project =
        w.insert(QStringLiteral("projects"),
                 QJsonObject{
                     {"id", newId()}, {"org_id", kOrgId}, {"channel_id", kBoardId}, {"name", "Board"}, {"key", "BRD"}})
            .value(QLatin1String("id"))
            .toString();
    const QString item = w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()},
                                                                            {"org_id", kOrgId},
                                                                            {"project_id", project},
                                                                            {"number", 1},
                                                                            {"title", "Secret"},
                                                                            {"priority", "none"}})
                             .value(QLatin1String("id"))
                             .toString();
    const QString message = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");  // Ada's, in #board
    const auto shown = [](const Answer &a, const QString &id) {
        QString text = QString::number(a.status) + u' ' + a.code() + u' ' +
                       a.body.toObject().value(QLatin1String("message")).toString() + u' ' +
                       a.body.toObject().value(QLatin1String("details")).toString();
        return text.replace(id, QStringLiteral("<id>"));
    };
    const QHash<QString, QJsonValue> others{{"p_question", "Q"},
                                            {"p_options", QJsonArray{"a", "b"}},
                                            {"p_body", "hi"},
                                            {"p_policy", "everyone"},
                                            {"p_key", "BRX"},
                                            {"p_new_key", "BRY"},
                                            {"p_workflow_def", QJsonObject{}},
                                            {"p_app_id", newId()},
                                            {"p_template_key", "kanban"},
                                            {"p_multiple", false},
                                            {"p_anonymous", false}};
    const QStringList procedures{"create_poll",
                                 "send_message",
                                 "join_channel",
                                 "set_channel_pin_policy",
                                 "enable_project",
                                 "add_app_to_channel",
                                 "remove_app_from_channel",
                                 "archive_project",
                                 "restore_project",
                                 "rename_project_key",
                                 "apply_workflow"};
    const QHash<QString, QString> privateRow{
        {"p_conversation_id", kBoardId}, {"p_channel_id", kBoardId}, {"p_project_id", project}, {"p_project", project}};
    for (const QString &name : procedures) {
        const QStringList params = h.backend.rpcs().params(name);
        for (const QString &p : params) {
            if (!privateRow.contains(p)) continue;
            const auto ask = [&](const QString &id) {
                QJsonObject asked{{p, id}};
                for (const QString &o : params)
                    if (o != p) asked.insert(o, o == QLatin1String("p_id") ? QJsonValue(newId()) : others.value(o));
                return h.send(ben, "POST", QStringLiteral("/rest/v1/rpc/") + name, asked);
            };
            const QString madeUp = newId();
            const Answer nothing = ask(madeUp);
            const Answer hidden = ask(privateRow.value(p));
            EXPECT_GE(nothing.status, 400) << name.toStdString();
            EXPECT_EQ(shown(hidden, privateRow.value(p)), shown(nothing, madeUp))
                << name.toStdString() << " " << p.toStdString();
        }
    }
    // A send naming #board's message as its thread or its quote.
    for (const char *p : {"p_parent_id", "p_reply_to_id"}) {
        const auto ask = [&](const QString &id) {
            return h.send(
                ben, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
                QJsonObject{
                    {"p_conversation_id", kGeneralId}, {"p_id", newId()}, {"p_body", "hi"}, {QLatin1String(p), id}});
        };
        const QString madeUp = newId();
        const Answer nothing = ask(madeUp);
        EXPECT_GE(nothing.status, 400) << p;
        EXPECT_EQ(shown(ask(message), message), shown(nothing, madeUp)) << "send_message " << p;
        EXPECT_EQ(shown(ask(h.theirs.value("messages")), h.theirs.value("messages")), shown(nothing, madeUp))
            << "send_message " << p;
    }
    // Columns of rows he inserts, each naming a row of #board.
    struct Column {
        const char *table;
        QJsonObject row;
        const char *column;
        QString hidden;
    };
    const QList<Column> columns{
        {"messages",
         {{"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"kind", "text"}, {"body", "hi"}},
         "reply_to_id",
         message},
        {"messages",
         {{"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"kind", "text"}, {"body", "hi"}},
         "parent_id",
         message},
        {"reactions", {{"user_id", kBobId}, {"emoji", "x"}}, "message_id", message},
        {"message_pins", {{"org_id", kOrgId}}, "message_id", message},
        {"message_mentions", {{"org_id", kOrgId}, {"user_id", kAliceId}}, "message_id", message},
        {"thread_user_state", {{"user_id", kBobId}, {"following", true}}, "root_id", message},
        {"conversation_user_state", {{"user_id", kBobId}, {"org_id", kOrgId}}, "conversation_id", kBoardId},
        {"pages", {{"org_id", kOrgId}, {"title", "Mine"}}, "conversation_id", kBoardId},
        {"saved_filters",
         {{"org_id", kOrgId}, {"user_id", kBobId}, {"name", "Mine"}, {"filter", QJsonObject{}}},
         "project_id",
         project},
        {"work_items", {{"title", "Mine"}}, "project_id", project},
        {"work_items", {{"title", "Mine"}, {"project_id", h.ours.value("projects")}}, "parent_id", item},
        {"work_item_watchers", {{"org_id", kOrgId}, {"user_id", kBobId}}, "work_item_id", item},
        {"work_item_links",
         {{"org_id", kOrgId}, {"from_item_id", h.ours.value("work_items")}, {"kind", "relates"}},
         "to_item_id",
         item},
        {"work_item_pages", {{"org_id", kOrgId}, {"page_id", newId()}}, "work_item_id", item},
    };
    for (const Column &c : columns) {
        const auto insert = [&](const QString &id) {
            QJsonObject row = c.row;
            row.insert(QStringLiteral("id"), newId());
            row.insert(QLatin1String(c.column), id);
            return h.send(ben, "POST", QStringLiteral("/rest/v1/") + QLatin1String(c.table), row);
        };
        const QString madeUp = newId();
        const Answer nothing = insert(madeUp);
        const Answer hidden = insert(c.hidden);
        EXPECT_GE(nothing.status, 400) << c.table << "." << c.column;
        EXPECT_EQ(shown(hidden, c.hidden), shown(nothing, madeUp)) << c.table << "." << c.column;
        // Another organisation's row of the same kind is answered alike.
        const QString kind = c.hidden == message    ? QStringLiteral("messages")
                             : c.hidden == kBoardId ? QStringLiteral("conversations")
                             : c.hidden == project  ? QStringLiteral("projects")
                                                    : QStringLiteral("work_items");
        const QString elsewhere = h.theirs.value(kind);
        EXPECT_EQ(shown(insert(elsewhere), elsewhere), shown(nothing, madeUp))
            << c.table << "." << c.column << " of another organisation";
    }
}

// Every column that names a row of a table, in a row of every table a member inserts into: a row of
// that table Ben may not read (another organisation's, put there as the service would) is answered
// as a made-up id is, whatever else the row holds or lacks, so no answer tells him it is there.
TEST(TypedIds, EveryColumnNamingARowAnswersAHiddenRowAsAMadeUpOne) {
    Harbour h;
    test::World &w = h.backend.world();
    const QString ben = h.signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    const auto shown = [](const Answer &a, const QString &id) {
        QString text = QString::number(a.status) + u' ' + a.code() + u' ' +
                       a.body.toObject().value(QLatin1String("message")).toString() + u' ' +
                       a.body.toObject().value(QLatin1String("details")).toString();
        return text.replace(id, QStringLiteral("<id>"));
    };
    QHash<QString, QString> hidden;  // table -> a row of it Ben may not read
    const auto hiddenOf = [&](const QString &target) -> QString {
        if (hidden.contains(target)) return hidden.value(target);
        QString id;
        if (!h.theirs.value(target).isEmpty()) {
            id = h.theirs.value(target);
        } else {
            try {
                id = w.insert(target, QJsonObject{{"id", newId()}, {"org_id", kElsewhereOrg}}, true)
                         .value(QLatin1String("id"))
                         .toString();
            } catch (const test::PgError &) {
            }
        }
        const auto row = w.row(target, id);
        if (!row || w.canRead(kBobId, target, *row)) id.clear();
        hidden.insert(target, id);
        return id;
    };
    int compared = 0;
    for (const QString &table : test::declaredTables()) {
        const test::TableRule *rule = test::findTableRule(table);
        if (!rule || rule->insert == test::Writer::Service || !w.hasTable(table)) continue;
        for (const QString &column : test::declaredIdColumns()) {
            QString target;
            if (!column.endsWith(QLatin1String("_id")) || !test::uuidColumn(table, column, &target) || target.isEmpty() ||
                target == QLatin1String("orgs"))
                continue;
            const QString secret = hiddenOf(target);
            if (secret.isEmpty()) continue;
            const auto insert = [&](const QString &id) {
                return h.send(ben, "POST", QStringLiteral("/rest/v1/") + table,
                              QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {column, id}});
            };
            const QString madeUp = newId();
            EXPECT_EQ(shown(insert(secret), secret), shown(insert(madeUp), madeUp)) << table.toStdString() << "."
                                                                                 << column.toStdString();
            ++compared;
        }
    }
    std::printf("figure: %d columns naming a row compared\n", compared);
    EXPECT_GT(compared, 100);
}

// A message names only the items its sender may read: Ben, outside the private #board, writes
// "see BRD-1" (an item of #board's project) beside SHP-1 (of #general's): his message keeps SHP-1
// alone, sent or edited; Ada, who reads both, keeps both.
TEST(TypedIds, AMessagesItemKeysAreOnlyThoseItsSenderMayRead) {
    Harbour h;
    test::World &w = h.backend.world();
    const QString ben = h.signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString board =
        w.insert(QStringLiteral("projects"),
                 QJsonObject{
                     {"id", newId()}, {"org_id", kOrgId}, {"channel_id", kBoardId}, {"name", "Board"}, {"key", "BRD"}})
            .value(QLatin1String("id"))
            .toString();
    w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()},
                                                       {"org_id", kOrgId},
                                                       {"project_id", board},
                                                       {"number", 1},
                                                       {"title", "Secret"},
                                                       {"priority", "none"}});
    const auto keys = [&](const QString &id) {
        QStringList out;
        for (const QJsonValue &r : w.row(QStringLiteral("messages"), id)->value(QLatin1String("work_refs")).toArray())
            out << r[QLatin1String("k")].toString() + u'-' + QString::number(r[QLatin1String("n")].toInteger());
        return out;
    };
    const auto send = [&](const QString &token) {
        const QString id = newId();
        EXPECT_EQ(
            h.send(token, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
                   QJsonObject{{"p_conversation_id", kGeneralId}, {"p_id", id}, {"p_body", "see BRD-1 and SHP-1"}})
                .status,
            200);
        return id;
    };
    const QString bens = send(ben);
    EXPECT_EQ(keys(bens), QStringList{QStringLiteral("SHP-1")});
    EXPECT_EQ(h.send(ben, "POST", QStringLiteral("/rest/v1/rpc/edit_message"),
                     QJsonObject{{"p_message_id", bens}, {"p_body", "BRD-1, BRD-1 and SHP-1"}})
                  .status,
              200);
    EXPECT_EQ(keys(bens), QStringList{QStringLiteral("SHP-1")});
    EXPECT_EQ(keys(send(h.ada)), (QStringList{QStringLiteral("BRD-1"), QStringLiteral("SHP-1")}));
}

// A sync page is bounded as a table read is, whatever p_limit asks: within the objects an answer
// holds (20,000: 10,000 changes and their rows) and its 16 MiB; the rest comes in the next pages.
TEST(TypedIds, ASyncPageIsBoundedAsATableReadIs) {
    Harbour h;
    test::World &w = h.backend.world();
    const qint64 start = w.head();
    const auto post = [&](int count, int length) {
        for (int i = 0; i < count; ++i)
            w.insert(QStringLiteral("messages"), QJsonObject{{"id", newId()},
                                                             {"org_id", kOrgId},
                                                             {"conversation_id", kGeneralId},
                                                             // Two senders: a member keeps 20,000 a table.
                                                             {"sender_id", i % 2 ? kBobId : kAliceId},
                                                             {"kind", "text"},
                                                             {"body", QString(length, u'w')},
                                                             {"parent_id", QJsonValue::Null}});
    };
    const auto pull = [&](qint64 cursor) {
        return h.rpc(
            QStringLiteral("sync_pull"),
            QJsonObject{
                {"p_org_id", kOrgId}, {"p_cursor", QString::number(cursor)}, {"p_limit", 1000000000}, {"p_schema", 1}});
    };
    post(500, 40000);  // about 20 MB of bodies
    const Answer big = pull(start);
    ASSERT_EQ(big.status, 200) << big.text().toStdString();
    const qsizetype bytes = QJsonDocument(big.body.toObject()).toJson(QJsonDocument::Compact).size();
    EXPECT_LE(bytes, test::bounds::kAnswerBytes + 100 * 1024);
    EXPECT_TRUE(big.body.toObject().value(QLatin1String("more")).toBool());
    const qint64 bigHead = w.head();
    post(25000, 10);
    const Answer many = pull(bigHead);
    ASSERT_EQ(many.status, 200) << many.text().toStdString();
    EXPECT_EQ(many.body.toObject().value(QLatin1String("changes")).toArray().size(), test::bounds::kAnswerObjects / 2);
    EXPECT_TRUE(many.body.toObject().value(QLatin1String("more")).toBool());
    // The pages that follow bring the rest.
    qsizetype got = many.body.toObject().value(QLatin1String("changes")).toArray().size();
    QJsonObject page = many.body.toObject();
    while (page.value(QLatin1String("more")).toBool()) {
        page = h.rpc(QStringLiteral("sync_pull"), QJsonObject{{"p_org_id", kOrgId},
                                                              {"p_cursor", page.value(QLatin1String("cursor"))},
                                                              {"p_upto", page.value(QLatin1String("upto"))},
                                                              {"p_after", page.value(QLatin1String("after"))},
                                                              {"p_limit", 1000000000},
                                                              {"p_schema", 1}})
                   .body.toObject();
        got += page.value(QLatin1String("changes")).toArray().size();
    }
    EXPECT_EQ(got, 25000);
}

// The seeds the tests and the local demo load hold ids as the service types them, so that what
// the app is shown there is what the service could hold.
TEST(TypedIds, TheSeedsHoldOnlyIdsTheServiceTakes) {
    for (const QString &path :
         {QStringLiteral("/stand_in_backend/org_world.json"), QStringLiteral("/../../scripts/local/demo_world.json")}) {
        QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        test::WorldBackend backend{QJsonDocument::fromJson(f.readAll()).object()};
        const test::World &w = backend.world();
        int ids = 0;
        for (const QString &table : w.tableNames()) {
            for (const QJsonObject &row : w.rows(table)) {
                for (auto it = row.begin(); it != row.end(); ++it) {
                    if (!test::uuidColumn(table, it.key())) continue;
                    const QJsonArray values = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
                    for (const QJsonValue &v : values) {
                        if (v.isNull()) continue;
                        ++ids;
                        EXPECT_TRUE(v.isString() && test::uuidText(v.toString()))
                            << path.toStdString() << ": " << table.toStdString() << "." << it.key().toStdString()
                            << " = " << v.toString().toStdString();
                    }
                }
            }
        }
        EXPECT_GT(ids, 20) << path.toStdString();
    }
}

// Every function, its id fields holding what is no uuid (in each action the functions take):
// each answers, none with a server error, and none stores what it was given.
TEST(FunctionArguments, EveryFunctionAnswersIdsThatAreNoUuidWithoutAServerError) {
    Harbour h;
    QStringList names = h.backend.functions().names();
    names.sort();
    names.removeAll(QStringLiteral("account-delete"));  // ends the caller; its own tests cover it
    int calls = 0;
    for (const QString &name : std::as_const(names)) {
        for (const QJsonValue &hostile : {QJsonValue(QString()), QJsonValue(QStringLiteral("abc")),
                                          QJsonValue(QString(5000, u'7')), QJsonValue(12345)}) {
            for (const char *action : {"", "upload", "complete", "remove", "download", "urls"}) {
                QJsonObject body{{"name", "notes.txt"},
                                 {"content_type", "text/plain"},
                                 {"size_bytes", 64},
                                 {"url", "https://example.com/"},
                                 {"target", "conversation"}};
                for (const char *key : {"id", "conversation_id", "file_id", "upload_id", "org_id", "message_id",
                                        "project_id", "work_item_id", "page_id", "call_id", "thread_id"})
                    body.insert(QLatin1String(key), hostile);
                for (const char *key : {"ids", "file_ids", "message_ids"})
                    body.insert(QLatin1String(key), QJsonArray{hostile});
                if (*action) body.insert(QStringLiteral("action"), QLatin1String(action));
                const qint64 head = h.backend.world().head();
                const Answer a = h.send(h.ada, "POST", QStringLiteral("/functions/v1/") + name, body);
                ++calls;
                const std::string what =
                    (name + u' ' + QLatin1String(action) + u' ' + hostile.toString().left(8)).toStdString();
                ASSERT_NE(a.status, 0) << what << ": the server went";
                EXPECT_LT(a.status, 500) << what << ": " << a.text().toStdString();
                const QStringList bad =
                    badWrites(h.backend.world(), head, hostile.isString() ? hostile : QJsonValue::Undefined);
                EXPECT_TRUE(bad.isEmpty()) << what << " stored: " << bad.join(QStringLiteral(", ")).toStdString();
            }
        }
    }
    std::printf("%d functions: %d calls\n", int(names.size()), calls);
}


// A name or title that shows nothing is refused where every write lands: a procedure's writes
// (here a title inside its fields) as a table write, and a change of the row as its making.
TEST(VisibleNames, EveryWriterMeetsTheRuleThatANameShows) {
    Harbour h;
    test::World &w = h.backend.world();
    const QString blank = QStringLiteral("\u200B\u2060\u3164");
    const Answer made = h.rpc(QStringLiteral("create_item_from_message"),
                              QJsonObject{{"p_message_id", h.ours.value(QStringLiteral("messages"))},
                                          {"p_project_id", h.ours.value(QStringLiteral("projects"))},
                                          {"p_fields", QJsonObject{{"title", blank}}}});
    EXPECT_EQ(made.status, 400) << made.text().toStdString();
    EXPECT_EQ(made.code(), QLatin1String("23514")) << made.text().toStdString();
    struct Case {
        const char *table;
        const char *column;
    };
    for (const Case c : {Case{"work_items", "title"}, Case{"projects", "name"}, Case{"conversations", "name"},
                         Case{"orgs", "name"}}) {
        const QString id = h.ours.value(QLatin1String(c.table));
        const QJsonValue before = w.row(QLatin1String(c.table), id)->value(QLatin1String(c.column));
        try {
            w.update(QLatin1String(c.table), id, QJsonObject{{QLatin1String(c.column), blank}});
            ADD_FAILURE() << c.table << "." << c.column << " took a name that shows nothing";
        } catch (const test::PgError &e) {
            EXPECT_EQ(e.code, QLatin1String("23514")) << c.table;
        }
        EXPECT_EQ(w.row(QLatin1String(c.table), id)->value(QLatin1String(c.column)), before) << c.table;
    }
    // A row put straight into the state, as an older service left it, is past the rule.
    EXPECT_NO_THROW(w.update(QStringLiteral("work_items"), h.ours.value(QStringLiteral("work_items")),
                             QJsonObject{{"title", blank}}, true));
}

}  // namespace
}  // namespace vantery::typed_ids
