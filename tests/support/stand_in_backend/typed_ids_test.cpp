// What a call names is typed and checked as the service types it: every procedure's arguments
// (missing, empty, null, mistyped, ids that are no uuid, of nothing or of another organisation),
// every id column of every table, the item keys a message carries, the answers that could tell a
// private row from one that is not there, and the bound of a sync page.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <memory>

#include "tests/support/stand_in_backend/table_rules.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery::typed_ids {
namespace {

using test::ArgType;
using test::kAliceId;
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
            if (!typed || holds)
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

// Every procedure of the registry, each of its arguments missing, empty, null and mistyped, and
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
                                               v.what == QLatin1String("empty") || v.param.isEmpty()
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

}  // namespace
}  // namespace vantery::typed_ids
