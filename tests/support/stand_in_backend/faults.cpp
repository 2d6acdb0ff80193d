/*
 * Plans failures for chosen routes and hands them out one request at a time. A fault is built by a
 * factory, queued by add and taken by the first later request that matches it. What follows
 * depends on runsRequest: a fault that stands in for the request becomes a complete reply in
 * replyFor, while one that lets the request run changes the finished reply through apply.
 */
#include "tests/support/stand_in_backend/faults.h"

#include "tests/support/stand_in_backend/world.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>

namespace vantery::test {

Fault Fault::failWith(int httpStatus) {
    Fault f;
    f.kind = Kind::Status;
    f.httpStatus = httpStatus;
    return f;
}

Fault Fault::tooMany(int retryAfterSecs) {
    Fault f = failWith(429);
    f.retryAfterSecs = retryAfterSecs;
    return f;
}

Fault Fault::sqlState(const QString &code, const QString &message, const QString &details, int httpStatus) {
    Fault f;
    f.kind = Kind::SqlState;
    f.httpStatus = httpStatus;
    f.code = code;
    f.message = message.isEmpty() ? QStringLiteral("stand-in fault ") + code : message;
    f.details = details;
    return f;
}

Fault Fault::commitThenDrop() {
    Fault f;
    f.kind = Kind::CommitThenDrop;
    return f;
}

Fault Fault::cutBody() {
    Fault f;
    f.kind = Kind::CutBody;
    return f;
}

Fault Fault::delay(int ms) {
    Fault f;
    f.kind = Kind::Delay;
    f.delayMs = ms;
    return f;
}

Fault Fault::withoutRows(const QString &column, const QString &value) {
    Fault f;
    f.kind = Kind::WithoutRows;
    f.rowColumn = column;
    f.rowValue = value;
    return f;
}

void Faults::add(const QByteArray &method, const QString &path, const Fault &fault) {
    _planned.append({method, path, fault});
}

std::optional<Fault> Faults::take(const QByteArray &method, const QString &path, const QByteArray &rawQuery) {
    const QString query = QUrl::fromPercentEncoding(rawQuery);
    for (int i = 0; i < _planned.size(); ++i) {
        Planned &p = _planned[i];
        // An empty queryHas matches whatever the query is; otherwise the text is looked for in the
        // decoded query, case-sensitively.
        if (p.method == method && p.path == path && (p.fault.queryHas.isEmpty() || query.contains(p.fault.queryHas))) {
            // Copied before the removal below, which ends the life of the entry p refers to. With
            // times(2) the count drops to 1 and the entry stays, then to 0 and it goes; a count of
            // 0 or less still serves one request.
            const Fault f = p.fault;
            if (--p.fault.remaining <= 0) {
                _planned.removeAt(i);
            }
            return f;
        }
    }
    return std::nullopt;
}

StandInReply Faults::replyFor(const Fault &fault) {
    if (fault.kind == Fault::Kind::SqlState) {
        const PgError e(fault.httpStatus, fault.code, fault.message,
                        fault.details.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(fault.details));
        return StandInReply::json(fault.httpStatus, e.body());
    }
    StandInReply r = StandInReply::json(
        fault.httpStatus,
        QJsonObject{{QStringLiteral("message"), QStringLiteral("stand-in fault %1").arg(fault.httpStatus)}});
    // A negative value means no header; 0 is sent as Retry-After: 0.
    if (fault.retryAfterSecs >= 0) {
        r.headers.append({"Retry-After", QByteArray::number(fault.retryAfterSecs)});
    }
    return r;
}

void Faults::apply(const Fault &fault, StandInReply &reply) {
    switch (fault.kind) {
        case Fault::Kind::CommitThenDrop:
            reply.loseAnswer = true;
            break;
        case Fault::Kind::CutBody:
            reply.cutBody = true;
            break;
        case Fault::Kind::Delay:
            reply.delayMs = fault.delayMs;
            break;
        case Fault::Kind::WithoutRows: {
            const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
            // An object, such as a single-row answer, and a body that is not JSON stay as they
            // are.
            if (!doc.isArray()) {
                break;
            }
            QJsonArray kept;
            for (const QJsonValue &row : doc.array()) {
                // Only a string equal to the value drops a row: a number or null in that column,
                // or no such column, keeps it.
                if (row.toObject().value(fault.rowColumn) != QJsonValue(fault.rowValue)) {
                    kept.append(row);
                }
            }
            reply.body = QJsonDocument(kept).toJson(QJsonDocument::Compact);
            break;
        }
        case Fault::Kind::Status:
        case Fault::Kind::SqlState:
            break;
    }
}

}  // namespace vantery::test
