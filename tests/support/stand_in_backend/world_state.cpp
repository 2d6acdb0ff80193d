// Saving and restoring a world and its auth service, for the standalone server's state file.

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// The id goes out as a JSON number and the time as text, and changeFrom reads each back the same
// way, so the two functions must change together. The change's byte count is not written, as
// World::restore works it out again.
QJsonObject changeJson(const Change &c) {
    return QJsonObject{{QStringLiteral("id"), double(c.id)},        {QStringLiteral("table"), c.table},
                       {QStringLiteral("row_id"), c.rowId},         {QStringLiteral("type"), c.type},
                       {QStringLiteral("org_id"), c.orgId},         {QStringLiteral("record"), c.record},
                       {QStringLiteral("old_record"), c.oldRecord}, {QStringLiteral("at"), QString::number(c.at)}};
}

Change changeFrom(const QJsonObject &o) {
    Change c;
    c.id = qint64(o.value(QLatin1String("id")).toDouble());
    c.table = o.value(QLatin1String("table")).toString();
    c.rowId = o.value(QLatin1String("row_id")).toString();
    c.type = o.value(QLatin1String("type")).toString();
    c.orgId = o.value(QLatin1String("org_id")).toString();
    c.record = o.value(QLatin1String("record")).toObject();
    c.oldRecord = o.value(QLatin1String("old_record")).toObject();
    c.at = o.value(QLatin1String("at")).toString().toLongLong();
    return c;
}

QJsonObject userJson(const UserAccount &u) {
    QJsonArray factors;
    for (const Factor &f : u.factors) {
        factors.append(QJsonObject{{QStringLiteral("id"), f.id},
                                   {QStringLiteral("type"), f.type},
                                   {QStringLiteral("status"), f.status},
                                   {QStringLiteral("secret"), f.secret},
                                   {QStringLiteral("friendly_name"), f.friendlyName},
                                   {QStringLiteral("created_at"), f.createdAt}});
    }
    return QJsonObject{{QStringLiteral("id"), u.id},
                       {QStringLiteral("email"), u.email},
                       {QStringLiteral("password"), u.password},
                       {QStringLiteral("user_metadata"), u.userMetadata},
                       {QStringLiteral("factors"), factors},
                       {QStringLiteral("created_at"), u.createdAt}};
}

UserAccount userFrom(const QJsonObject &o) {
    UserAccount u;
    u.id = o.value(QLatin1String("id")).toString();
    u.email = o.value(QLatin1String("email")).toString();
    u.password = o.value(QLatin1String("password")).toString();
    u.userMetadata = o.value(QLatin1String("user_metadata")).toObject();
    u.createdAt = o.value(QLatin1String("created_at")).toString();
    for (const QJsonValue &v : o.value(QLatin1String("factors")).toArray()) {
        const QJsonObject f = v.toObject();
        // Factor is filled by position, so these six values must stay in the order of its fields.
        // A key that the saved factor lacks gives an empty text.
        u.factors.append(Factor{f.value(QLatin1String("id")).toString(), f.value(QLatin1String("type")).toString(),
                                f.value(QLatin1String("status")).toString(),
                                f.value(QLatin1String("secret")).toString(),
                                f.value(QLatin1String("friendly_name")).toString(),
                                f.value(QLatin1String("created_at")).toString()});
    }
    return u;
}

}  // namespace

// Rows are written without their positions, since restore numbers them afresh: rows saved from
// places 0, 2 and 3 around a hole at 1 come back at 0, 1 and 2.
QJsonObject World::state() const {
    QJsonObject tables;
    for (auto it = _tables.begin(); it != _tables.end(); ++it) {
        QJsonArray rows;
        for (const QJsonObject &row : it.value()) {
            if (!row.isEmpty()) rows.append(row);  // a hole of a write under way
        }
        tables.insert(it.key(), rows);
    }
    QJsonArray users;
    for (const UserAccount &u : _users) {
        users.append(userJson(u));
    }
    QJsonArray changes;
    for (const Change &c : _changes) {
        changes.append(changeJson(c));
    }
    // Microsecond counts pass as texts: a JSON number keeps only 53 bits exactly.
    return QJsonObject{{QStringLiteral("tables"), tables},
                       {QStringLiteral("users"), users},
                       {QStringLiteral("changes"), changes},
                       {QStringLiteral("log_base"), QString::number(_logBase)},
                       {QStringLiteral("log_start"), QString::number(_logStart)},
                       {QStringLiteral("last_stamp"), QString::number(_lastStamp)}};
}

// Replaces the world's contents rather than merging into them, and walks the tables the world
// already has: one that the state does not name ends up empty, and one that the state alone names
// is ignored.
void World::restore(const QJsonObject &state) {
    forgetIndexes();
    // state() leaves holes out, so none belong to the rows loaded below.
    _holes.clear();
    const QJsonObject tables = state.value(QLatin1String("tables")).toObject();
    for (auto it = _tables.begin(); it != _tables.end(); ++it) {
        it.value().clear();
        QHash<QString, int> &index = _index[it.key()];
        index.clear();
        for (const QJsonValue &v : tables.value(it.key()).toArray()) {
            // The size is read before the row is appended, so it is the row's own place: the first
            // row gets 0, the second 1. With the two lines swapped, the ids would point one place
            // too far.
            index.insert(v.toObject().value(QLatin1String("id")).toString(), int(it.value().size()));
            it.value().append(v.toObject());
        }
    }
    _users.clear();
    for (const QJsonValue &v : state.value(QLatin1String("users")).toArray()) {
        _users.append(userFrom(v.toObject()));
    }
    _changes.clear();
    _logBytes = 0;
    for (const QJsonValue &v : state.value(QLatin1String("changes")).toArray()) {
        _changes.append(changeFrom(v.toObject()));
        // The byte count is not in the state, so it is computed from the loaded change and added
        // to a total that began at 0 above.
        _changes.last().bytes = changeBytes(_changes.last());
        _logBytes += _changes.last().bytes;
    }
    _logBase = state.value(QLatin1String("log_base")).toString().toLongLong();
    _logStart = state.value(QLatin1String("log_start")).toString().toLongLong();
    // The stamp does not go back: with 500 held here and 300 in the state it stays 500, and with
    // 800 in the state it becomes 800.
    _lastStamp = std::max(_lastStamp, state.value(QLatin1String("last_stamp")).toString().toLongLong());
    forgetIndexes();
}

// Refresh tokens are the keys of their object, with user, session and use mark as values, so a
// token already used is still known as used after a restore. The issued number goes as text, like
// the world's stamps.
QJsonObject Auth::state() const {
    QJsonObject refresh;
    for (auto it = _refresh.begin(); it != _refresh.end(); ++it) {
        refresh.insert(it.key(), QJsonObject{{QStringLiteral("user_id"), it->userId},
                                             {QStringLiteral("session_id"), it->sessionId},
                                             {QStringLiteral("aal"), it->aal},
                                             {QStringLiteral("used"), it->used},
                                             {QStringLiteral("issued"), QString::number(it->issued)}});
    }
    return QJsonObject{{QStringLiteral("secret"), QString::fromLatin1(_secret.toBase64())},
                       {QStringLiteral("anon_key"), _anonKey},
                       {QStringLiteral("service_key"), _serviceKey},
                       {QStringLiteral("refresh_tokens"), refresh}};
}

void Auth::restore(const QJsonObject &state) {
    // JSON has no type for raw bytes, so they were written as base64; decoding gives back the same
    // bytes.
    _secret = QByteArray::fromBase64(state.value(QLatin1String("secret")).toString().toLatin1());
    _anonKey = state.value(QLatin1String("anon_key")).toString();
    _serviceKey = state.value(QLatin1String("service_key")).toString();
    _refresh.clear();
    const QJsonObject refresh = state.value(QLatin1String("refresh_tokens")).toObject();
    for (auto it = refresh.begin(); it != refresh.end(); ++it) {
        const QJsonObject r = it.value().toObject();
        // Filled by position. The 0 is for the field between used and issued, which state() does
        // not save, so it starts at 0 after a restore.
        _refresh.insert(it.key(), Refresh{r.value(QLatin1String("user_id")).toString(),
                                          r.value(QLatin1String("session_id")).toString(),
                                          r.value(QLatin1String("aal")).toString(),
                                          r.value(QLatin1String("used")).toBool(), 0,
                                          r.value(QLatin1String("issued")).toString().toLongLong()});
        // Keeps the counter at least as high as the highest restored number: tokens saved with 4,
        // 9 and 7 raise a counter of 2 to 9, while one at 12 stays.
        _issued = std::max(_issued, _refresh.value(it.key()).issued);
    }
}

}  // namespace vantery::test
