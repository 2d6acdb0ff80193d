/*
 * Gathers a table request step by step, sends it and returns the answer as JSON. The chained calls
 * only record method, parameters, body, preferences and row mode; execute() turns these into an
 * HttpRequest and passes it to the static send(), which no longer needs the query object. Order
 * matters in one place: select() looks at the method, so a write call has to come before it.
 */
#include "vantery/core/supabase/postgrest_query.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/connectivity/abort_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/json/json_bounds.h"
#include "vantery/core/supabase/answer_texts.h"
#include "vantery/core/supabase/error_mapping.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

PostgrestQuery::PostgrestQuery(SupabaseClient *client, QString table) : _client(client), _table(std::move(table)) {}

PostgrestQuery &PostgrestQuery::select(const QString &columns) {
    _params.append({QStringLiteral("select"), columns});
    // insert(rows).select("id") sends select=id and asks for the written rows. With select() first
    // the method is still GET, and no rows are asked for.
    if (_method != "GET") {
        _prefer.append(QStringLiteral("return=representation"));
    }
    return *this;
}

PostgrestQuery &PostgrestQuery::insert(const QJsonValue &rows) {
    _method = "POST";
    _body = rows;
    return *this;
}

// On a clash, ignore-duplicates keeps the existing row and merge-duplicates updates it. Without
// `onConflict` the server goes by the primary key.
PostgrestQuery &PostgrestQuery::upsert(const QJsonValue &rows, const QString &onConflict, bool ignoreDuplicates) {
    _method = "POST";
    _body = rows;
    _prefer.append(ignoreDuplicates ? QStringLiteral("resolution=ignore-duplicates")
                                    : QStringLiteral("resolution=merge-duplicates"));
    if (!onConflict.isEmpty()) {
        _params.append({QStringLiteral("on_conflict"), onConflict});
    }
    return *this;
}

PostgrestQuery &PostgrestQuery::update(const QJsonObject &values) {
    _method = "PATCH";
    _body = values;
    return *this;
}

PostgrestQuery &PostgrestQuery::remove() {
    _method = "DELETE";
    return *this;
}

// eq("id", "7") becomes id=eq.7. Calls add up instead of replacing each other, so gte and lt on
// one column make a range.
PostgrestQuery &PostgrestQuery::filter(const QString &column, const QString &op, const QString &value) {
    _params.append({column, op + QLatin1Char('.') + value});
    return *this;
}

// Values a and b give in.("a","b"). The quotes keep a comma or bracket inside a value from
// splitting the list.
PostgrestQuery &PostgrestQuery::in(const QString &column, const QStringList &values) {
    QStringList quoted;
    for (const QString &v : values) {
        quoted.append(postgrestQuote(v));
    }
    return filter(column, QStringLiteral("in"), QLatin1Char('(') + quoted.join(QLatin1Char(',')) + QLatin1Char(')'));
}

PostgrestQuery &PostgrestQuery::orFilter(const QString &tree) {
    _params.append({QStringLiteral("or"), tree});
    return *this;
}

// Repeated calls extend one parameter, earlier columns sorting first: order("name") and then
// order("id", false, false) give name.asc,id.desc.nullslast. Without `nullsFirst` the server's
// default holds.
PostgrestQuery &PostgrestQuery::order(const QString &column, bool ascending, std::optional<bool> nullsFirst) {
    QString v = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nullsFirst) {
        v += *nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    }
    for (auto &p : _params) {
        if (p.first == QLatin1String("order")) {
            p.second += QLatin1Char(',') + v;
            return *this;
        }
    }
    _params.append({QStringLiteral("order"), v});
    return *this;
}

PostgrestQuery &PostgrestQuery::limit(int count) {
    _params.append({QStringLiteral("limit"), QString::number(count)});
    return *this;
}

// Both ends are included: range(20, 29) sends offset=20 and limit=10.
PostgrestQuery &PostgrestQuery::range(int from, int to) {
    _params.append({QStringLiteral("offset"), QString::number(from)});
    _params.append({QStringLiteral("limit"), QString::number(to - from + 1)});
    return *this;
}

PostgrestQuery &PostgrestQuery::single() {
    _mode = Mode::Single;
    return *this;
}

// Unlike single(), which has the server check the count, this one is checked in send() after the
// rows arrive.
PostgrestQuery &PostgrestQuery::maybeSingle() {
    _mode = Mode::MaybeSingle;
    return *this;
}

// Held in a QPointer, so a signal deleted before execute() counts as none.
PostgrestQuery &PostgrestQuery::abortWith(AbortSignal *signal) {
    _abort = signal;
    return *this;
}

// The query has to include select(): without it the server returns no rows, and a successful
// update would be taken for a refused one. A single() query fails here too, as its answer is an
// object and not a list.
QCoro::Task<QJsonObject> updatedRow(PostgrestQuery query) {
    auto running = query.execute();
    const QJsonValue rows = co_await std::move(running);
    if (!rows.isArray() || rows.toArray().isEmpty()) {
        throw AppException(ErrorTextKey::PermissionDenied, QStringLiteral("42501"));
    }
    co_return rows.toArray().first().toObject();
}

QString postgrestQuote(const QString &value) {
    QString escaped = value;
    // Backslashes go first; otherwise the ones added before quotes would be doubled in turn.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The characters left unencoded are ones the filter syntax uses, so eq.a&b is sent as eq.a%26b
// with its dot intact.
QString PostgrestQuery::queryText() const {
    QStringList parts;
    for (const auto &[k, v] : _params) {
        // Everything outside the unreserved set is encoded, '+' and '&' included.
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(k, "(),.:*!")) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(v, "(),.:*!")));
    }
    return parts.join(QLatin1Char('&'));
}

QCoro::Task<QJsonValue> PostgrestQuery::execute() {
    // Everything the answer needs is taken now: a chain built as a temporary is gone by the
    // time the answer comes.
    HttpRequest req;
    req.method = _method;
    req.url = _client->restUrl(_table, queryText());
    req.headers = _client->serviceHeaders();
    req.setHeader("Content-Type", "application/json");
    // This media type makes the server answer with a bare object, and with an error unless exactly
    // one row matches.
    if (_mode == Mode::Single) {
        req.setHeader("Accept", "application/vnd.pgrst.object+json");
    } else {
        req.setHeader("Accept", "application/json");
    }
    QStringList prefer = _prefer;
    // A write that doesn't want its rows back says so: a plain upsert sends
    // resolution=merge-duplicates,return=minimal.
    if (_method != "GET" && !prefer.contains(QStringLiteral("return=representation"))) {
        prefer.append(QStringLiteral("return=minimal"));
    }
    if (!prefer.isEmpty()) {
        req.setHeader("Prefer", prefer.join(QLatin1Char(',')).toUtf8());
    }
    if (_body) {
        req.body = _body->isArray() ? QJsonDocument(_body->toArray()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(_body->toObject()).toJson(QJsonDocument::Compact);
    } else {
        // An empty body, not an unset one, because unset marks a streamed body that can't be read
        // twice.
        req.body = QByteArray();
    }
    req.abort = _abort;
    return send(_client, std::move(req), _mode, _table);
}

// Static and with its arguments taken by value, so the coroutine's frame holds what it needs after
// the await, `table` included.
QCoro::Task<QJsonValue> PostgrestQuery::send(SupabaseClient *client, HttpRequest req, Mode mode, QString table) {
    const HttpResponse response = co_await client->sendHttp(std::move(req));
    if (!response.ok()) {
        throwPostgrestError(response);
    }
    // The usual answer to a write with return=minimal.
    if (response.body.trimmed().isEmpty()) {
        co_return QJsonValue(QJsonValue::Null);
    }
    // One row nested past what a reader takes must not fail the page it came in.
    QJsonValue doc = parseServerJson(response.body).value_or(QJsonValue());
    // Runs before a row is picked out, so the single row of maybeSingle() is cut as well.
    cutAnswerTexts(doc, AnswerOf::table, table);
    // No rows give null and one row gives that row. Two or more throw the code and status the
    // server itself uses when single() doesn't match one row.
    if (mode == Mode::MaybeSingle && doc.isArray()) {
        const QJsonArray rows = doc.toArray();
        if (rows.size() > 1) {
            throw PostgrestException(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                     QStringLiteral("PGRST116"), {}, {}, 406);
        }
        co_return rows.isEmpty() ? QJsonValue(QJsonValue::Null) : rows.first();
    }
    if (doc.isArray() || doc.isObject()) {
        co_return doc;
    }
    // A bare number or string, or text that did not parse, ends up as null, so callers only meet a
    // list, an object or null, apart from a row picked above.
    co_return QJsonValue(QJsonValue::Null);
}

}  // namespace vantery
