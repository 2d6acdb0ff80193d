// Saved GIFs on the stand-in: rows of "user_gifs" (kind "recent" or "favorite") that only their
// user reads, and the procedures that add a favourite, remove a row and clear the recent list.
// At most 200 favourites a user; one more is refused with 54000. A sent GIF becomes (or moves
// to the top of) the sender's recent list, which keeps the newest 50.

#include <QtCore/QJsonArray>
#include <algorithm>
#include <cmath>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Most favourites one user may hold: the 200th is stored and the 201st refused.
constexpr int kFavoriteLimit = 200;
// Older entries beyond this are deleted when a new one is inserted, so nobody is refused for
// having a full recent list.
constexpr int kRecentLimit = 50;

// An empty kind matches rows of every kind. The result is a list of its own, so callers can update
// or remove rows in the table while walking it.
QList<QJsonObject> rowsOf(World &world, const QString &userId, const QString &kind) {
    QList<QJsonObject> out;
    for (const QJsonObject &r : world.rows(QStringLiteral("user_gifs"))) {
        if (r.value(QLatin1String("user_id")).toString() == userId &&
            (kind.isEmpty() || r.value(QLatin1String("kind")).toString() == kind)) {
            out.append(r);
        }
    }
    return out;
}

// Adding a favourite twice keeps one row: provider and provider id together name a GIF, and a
// second call renews its time and title. Width and height stay as first stored.
QJsonValue addFavorite(RpcCall &call) {
    const QString me = call.me();
    const QString provider = call.text(QStringLiteral("p_provider"));
    const QString id = call.text(QStringLiteral("p_id"));
    if (provider.isEmpty() || id.isEmpty()) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("gif id required"));
    }
    const QString now = World::timestampText(call.world.nowMicros());
    const QList<QJsonObject> favorites = rowsOf(call.world, me, QStringLiteral("favorite"));
    // The search for an existing row comes before the limit check, so a user with 200 favourites
    // can still renew one of them.
    for (const QJsonObject &r : favorites) {
        if (r.value(QLatin1String("provider")).toString() == provider &&
            r.value(QLatin1String("provider_id")).toString() == id) {
            call.world.update(QStringLiteral("user_gifs"), r.value(QLatin1String("id")).toString(),
                              QJsonObject{{QStringLiteral("used_at"), now},
                                          {QStringLiteral("title"), call.param(QStringLiteral("p_title"))}});
            return QJsonValue::Null;
        }
    }
    // Counts the rows as they were before the insert, hence >=: with 199 the new one fits, with
    // 200 it does not.
    if (favorites.size() >= kFavoriteLimit) {
        throw PgError(400, QStringLiteral("54000"), QStringLiteral("favorites_full"));
    }
    call.world.insert(QStringLiteral("user_gifs"),
                      QJsonObject{{QStringLiteral("user_id"), me},
                                  {QStringLiteral("kind"), QStringLiteral("favorite")},
                                  {QStringLiteral("provider"), provider},
                                  {QStringLiteral("provider_id"), id},
                                  {QStringLiteral("title"), call.param(QStringLiteral("p_title"))},
                                  {QStringLiteral("w"), call.param(QStringLiteral("p_w"))},
                                  {QStringLiteral("h"), call.param(QStringLiteral("p_h"))},
                                  {QStringLiteral("used_at"), now}});
    return QJsonValue::Null;
}

// Removes the matching rows from the named list. Nothing matching is no error; the answer is null
// either way.
QJsonValue removeGif(RpcCall &call) {
    const QString me = call.me();
    const QString kind = call.text(QStringLiteral("p_kind"));
    for (const QJsonObject &r : rowsOf(call.world, me, kind)) {
        // Compares JSON values, not their text, so the string "123" does not equal the number 123.
        // Rows hold provider and provider id as strings, and the arguments have to arrive as
        // strings too.
        if (r.value(QLatin1String("provider")) == call.param(QStringLiteral("p_provider")) &&
            r.value(QLatin1String("provider_id")) == call.param(QStringLiteral("p_id"))) {
            call.world.remove(QStringLiteral("user_gifs"), r.value(QLatin1String("id")).toString());
        }
    }
    return QJsonValue::Null;
}

// Favourites are separate rows with their own kind and are left alone, even for the same GIF.
QJsonValue clearRecent(RpcCall &call) {
    for (const QJsonObject &r : rowsOf(call.world, call.me(), QStringLiteral("recent"))) {
        call.world.remove(QStringLiteral("user_gifs"), r.value(QLatin1String("id")).toString());
    }
    return QJsonValue::Null;
}

}  // namespace

// Called with what a sent GIF says of itself, so bad input is dropped or replaced by null and no
// error is thrown. Either the existing recent row is moved up, or a new row is inserted and the
// list cut back to 50.
void rememberRecentGif(World &world, const QString &userId, const QJsonObject &gif) {
    const QString provider = gif.value(QLatin1String("provider")).toString();
    const QString id = gif.value(QLatin1String("id")).toString();
    if (provider.isEmpty() || id.isEmpty()) {
        return;
    }
    // What the sent GIF says of itself is kept only as the columns' types and lengths take it.
    const auto size = [&gif](const char *key) {
        const QJsonValue v = gif.value(QLatin1String(key));
        // Keeps whole numbers from 0 to 100000: 480 stays, while 480.5, -1 and the string "480"
        // become null.
        return v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && v.toDouble() >= 0 && v.toDouble() <= 100000
                   ? v
                   : QJsonValue(QJsonValue::Null);
    };
    // A title that is too long is cut to its first 200 characters; one that is not a string
    // becomes null.
    const QJsonValue title = gif.value(QLatin1String("title")).isString()
                                 ? QJsonValue(gif.value(QLatin1String("title")).toString().left(200))
                                 : QJsonValue(QJsonValue::Null);
    // Too long a provider or id drops the GIF altogether. Unlike a title it cannot be cut, since a
    // shortened id would no longer name the same GIF.
    if (provider.size() > 40 || id.size() > 200) return;
    const QString now = World::timestampText(world.stamp());
    QList<QJsonObject> recent = rowsOf(world, userId, QStringLiteral("recent"));
    for (const QJsonObject &r : std::as_const(recent)) {
        // A GIF already in the list has its time renewed and keeps its stored title and size. The
        // list does not grow, so it returns before the trimming below.
        if (r.value(QLatin1String("provider")).toString() == provider &&
            r.value(QLatin1String("provider_id")).toString() == id) {
            world.update(QStringLiteral("user_gifs"), r.value(QLatin1String("id")).toString(),
                         QJsonObject{{QStringLiteral("used_at"), now}});
            return;
        }
    }
    world.insert(QStringLiteral("user_gifs"), QJsonObject{{QStringLiteral("user_id"), userId},
                                                          {QStringLiteral("kind"), QStringLiteral("recent")},
                                                          {QStringLiteral("provider"), provider},
                                                          {QStringLiteral("provider_id"), id},
                                                          {QStringLiteral("title"), title},
                                                          {QStringLiteral("w"), size("w")},
                                                          {QStringLiteral("h"), size("h")},
                                                          {QStringLiteral("used_at"), now}});
    // The oldest recent GIFs beyond the list's length go.
    recent = rowsOf(world, userId, QStringLiteral("recent"));
    // Newest first, comparing the timestamps as text. This needs World::timestampText() to give
    // text that sorts in time order.
    std::sort(recent.begin(), recent.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("used_at")).toString() > b.value(QLatin1String("used_at")).toString();
    });
    // The list was read again after the insert, so the new row is counted. With 51 rows, index 50,
    // the one used longest ago, is removed.
    for (qsizetype i = kRecentLimit; i < recent.size(); ++i) {
        world.remove(QStringLiteral("user_gifs"), recent[i].value(QLatin1String("id")).toString());
    }
}

// The argument names listed here are the ones the handlers read through call.text() and
// call.param(), so a rename has to be made in both places.
void registerGifRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("add_favorite_gif"),
                 {QStringLiteral("p_provider"), QStringLiteral("p_id"), QStringLiteral("p_title"), QStringLiteral("p_w"),
                  QStringLiteral("p_h")},
                 addFavorite);
    registry.add(QStringLiteral("remove_user_gif"),
                 {QStringLiteral("p_kind"), QStringLiteral("p_provider"), QStringLiteral("p_id")}, removeGif);
    registry.add(QStringLiteral("clear_recent_gifs"), {}, clearRecent);
    // A GIF is named by its provider's own id.
    for (const char *name : {"add_favorite_gif", "remove_user_gif"})
        registry.setTypes(QLatin1String(name), {{QStringLiteral("p_id"), ArgType::Text}});
}

}  // namespace vantery::test
