#include "tests/support/stand_in_backend/fault_control.h"

#include <QtCore/QJsonObject>

#include "tests/support/stand_in_backend/world_backend.h"

namespace vantery::test {

void installFaultControl(WorldBackend &backend) {
    WorldBackend *world = &backend;
    backend.transport().on("POST", QStringLiteral("/stand-in/faults"), [world](const StandInRequest &request) {
        if (request.header("apikey") != world->serviceKey().toUtf8()) {
            return StandInReply::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
        }
        const QJsonObject o = request.json();
        if (o.value(QLatin1String("clear")).toBool()) {
            world->faults().clear();
            StandInReply cleared;
            cleared.status = 204;
            return cleared;
        }
        const QByteArray method = o.value(QLatin1String("method")).toString().toUtf8();
        const QString path = o.value(QLatin1String("path")).toString();
        const QJsonObject without = o.value(QLatin1String("without")).toObject();
        const int status = o.value(QLatin1String("status")).toInt();
        // With "commit_then_drop", the request runs and commits and its answer is lost.
        const bool dropAnswer = o.value(QLatin1String("commit_then_drop")).toBool();
        // With "delay_ms", the request runs and its answer comes that much later.
        const int delayMs = o.value(QLatin1String("delay_ms")).toInt();
        if (method.isEmpty() || !path.startsWith(QLatin1Char('/')) ||
            (without.isEmpty() && !dropAnswer && delayMs <= 0 && (status < 100 || status > 599))) {
            return StandInReply::json(400, QJsonObject{{QStringLiteral("message"), QStringLiteral("unreadable fault")}});
        }
        // With "code", the failure is a PostgREST error of that SQL state ("42501": refused).
        const QString code = o.value(QLatin1String("code")).toString();
        Fault fault = delayMs > 0         ? Fault::delay(delayMs)
                      : dropAnswer        ? Fault::commitThenDrop()
                      : !without.isEmpty() ? Fault::withoutRows(without.value(QLatin1String("column")).toString(),
                                                              without.value(QLatin1String("value")).toString())
                      : code.isEmpty()   ? Fault::failWith(status)
                                         : Fault::sqlState(code, QStringLiteral("refused by a planned fault"), {}, status);
        fault.times(qMax(1, o.value(QLatin1String("times")).toInt(1)));
        fault.whenQueryHas(o.value(QLatin1String("query_has")).toString());
        world->faults().add(method, path, fault);
        StandInReply planned;
        planned.status = 204;
        return planned;
    });
    // A row written into the state as it stands, past the checks that writes meet today: what an
    // older version of the service let in stays on the server. A row whose id is held already
    // has the given columns written over it (200).
    backend.transport().on("POST", QStringLiteral("/stand-in/rows"), [world](const StandInRequest &request) {
        if (request.header("apikey") != world->serviceKey().toUtf8()) {
            return StandInReply::json(401,
                                      QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
        }
        const QJsonObject o = request.json();
        const QString table = o.value(QLatin1String("table")).toString();
        const QJsonObject row = o.value(QLatin1String("row")).toObject();
        if (table.isEmpty() || !row.value(QLatin1String("id")).isString()) {
            return StandInReply::json(
                400, QJsonObject{{QStringLiteral("message"), QStringLiteral("a table and a row with an id")}});
        }
        try {
            World &w = world->world();
            const QString id = row.value(QLatin1String("id")).toString();
            if (w.row(table, id)) return StandInReply::json(200, w.update(table, id, row, true));
            return StandInReply::json(201, w.insert(table, row, true));
        } catch (const PgError &e) {
            return StandInReply::json(
                e.status, QJsonObject{{QStringLiteral("code"), e.code}, {QStringLiteral("message"), e.message}});
        }
    });
}

}  // namespace vantery::test
