#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoroTask>

#include <optional>

namespace vantery {

class AbortSignal;
class SupabaseClient;
struct HttpRequest;

// One request to the REST table interface: build with the chained calls, then execute().
// Filter values are percent-encoded here, so no value can add or change a query parameter.
class PostgrestQuery {
public:
    PostgrestQuery(SupabaseClient *client, QString table);

    // Reads. `columns` is the select list with embeds, e.g. "id,name,members(user_id)".
    PostgrestQuery &select(const QString &columns = QStringLiteral("*"));
    // Writes; call select() afterwards to get the written rows back (return=representation).
    PostgrestQuery &insert(const QJsonValue &rows);
    PostgrestQuery &upsert(const QJsonValue &rows, const QString &onConflict = {}, bool ignoreDuplicates = false);
    PostgrestQuery &update(const QJsonObject &values);
    PostgrestQuery &remove();

    PostgrestQuery &eq(const QString &column, const QString &value) { return filter(column, QStringLiteral("eq"), value); }
    PostgrestQuery &neq(const QString &column, const QString &value) { return filter(column, QStringLiteral("neq"), value); }
    PostgrestQuery &gt(const QString &column, const QString &value) { return filter(column, QStringLiteral("gt"), value); }
    PostgrestQuery &gte(const QString &column, const QString &value) { return filter(column, QStringLiteral("gte"), value); }
    PostgrestQuery &lt(const QString &column, const QString &value) { return filter(column, QStringLiteral("lt"), value); }
    PostgrestQuery &lte(const QString &column, const QString &value) { return filter(column, QStringLiteral("lte"), value); }
    PostgrestQuery &like(const QString &column, const QString &pattern) { return filter(column, QStringLiteral("like"), pattern); }
    PostgrestQuery &ilike(const QString &column, const QString &pattern) { return filter(column, QStringLiteral("ilike"), pattern); }
    // "null", "true", "false" only.
    PostgrestQuery &is(const QString &column, const QString &value) { return filter(column, QStringLiteral("is"), value); }
    PostgrestQuery &in(const QString &column, const QStringList &values);
    // `column=op.value`; `op` may carry "not." in front.
    PostgrestQuery &filter(const QString &column, const QString &op, const QString &value);
    // A raw logic tree, e.g. "(a.eq.1,b.eq.2)"; the caller builds it from trusted parts only.
    PostgrestQuery &orFilter(const QString &tree);

    PostgrestQuery &order(const QString &column, bool ascending = true, std::optional<bool> nullsFirst = std::nullopt);
    PostgrestQuery &limit(int count);
    PostgrestQuery &range(int from, int to);

    // Exactly one row (an object), else PGRST116.
    PostgrestQuery &single();
    // At most one row: the object or null.
    PostgrestQuery &maybeSingle();
    PostgrestQuery &abortWith(AbortSignal *signal);

    // The decoded answer: a list of rows, an object, or null when nothing was returned; every text
    // in it cut to its limit (answer_texts.h).
    QCoro::Task<QJsonValue> execute();

    // The query text as sent (for tests and debugging).
    QString queryText() const;

private:
    enum class Mode { Many, Single, MaybeSingle };
    static QCoro::Task<QJsonValue> send(SupabaseClient *client, HttpRequest req, Mode mode, QString table);
    SupabaseClient *_client;
    QString _table;
    QByteArray _method = "GET";
    QList<QPair<QString, QString>> _params;
    QStringList _prefer;
    std::optional<QJsonValue> _body;
    Mode _mode = Mode::Many;
    QPointer<AbortSignal> _abort;
};

// Runs an update that asks for its rows back and answers the first one. Row-level rules hide
// rows instead of failing, so an update that comes back with no row was refused: that throws
// permission denied (42501).
QCoro::Task<QJsonObject> updatedRow(PostgrestQuery query);

// Quotes a value for a PostgREST list ("in"), escaping quotes and backslashes.
QString postgrestQuote(const QString &value);

}  // namespace vantery
