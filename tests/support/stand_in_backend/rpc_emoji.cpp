// Custom emoji on the stand-in: the "files-emoji" service (uploads through signed links to the
// stand-in's storage, confirmed by the service; signed download links) and the procedures that rename, retire and purge emoji and set the
// organisation's policy. Rows live in "custom_emoji"; the policy on the "orgs" row.

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Answers emoji calls from rows in World and objects in the storage. The RpcCall procedures refuse
// with PgError; the FunctionCall handler refuses with FunctionRefusal and picks its branch by the
// action text. An emoji is made in two steps: upload checks the request, writes an emoji_uploads
// row and signs a link, then complete turns that row and the stored picture into a custom_emoji
// row. Stamps on that row hold its later state: retired_at frees the name, and purge also nulls
// the storage keys, so urls gives no more links for it.
const QString kEmojiBucket = QStringLiteral("emoji");

// Expects a role already looked up for the right organisation. An empty role, which the callers
// get for someone outside it, is no admin.
bool isAdmin(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }

// Scans the emoji rows for a live one with this name in the same organisation. A row with
// retired_at set is passed over, so its name can be used again. The row whose id equals except is
// passed over too: rename gives the emoji's own id, while upload gives an empty string because its
// emoji has no row yet.
bool nameInUse(World &world, const QString &orgId, const QString &name, const QString &except) {
    for (const QJsonObject &e : world.rows(QStringLiteral("custom_emoji"))) {
        if (e.value(QLatin1String("org_id")).toString() == orgId && e.value(QLatin1String("name")).toString() == name &&
            e.value(QLatin1String("retired_at")).isNull() && e.value(QLatin1String("id")).toString() != except) {
            return true;
        }
    }
    return false;
}

// Loads the emoji named by p_id for rename, retire and purge, or throws, so those callers need no
// test of their own. The row comes back by value: after a later update it still shows the state
// from before the write, and purge relies on it only for that earlier state.
QJsonObject emojiOf(RpcCall &call) {
    const auto row = call.world.row(QStringLiteral("custom_emoji"), call.text(QStringLiteral("p_id")));
    // Another organisation's emoji is answered as one that is not there.
    if (!row || !call.world.canRead(call.me(), QStringLiteral("custom_emoji"), *row)) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("emoji_not_found"));
    }
    return *row;
}

// Works as a gate: it throws unless the caller is owner or admin of the organisation. The callers
// here use it for that effect and drop the returned role.
QString adminIn(RpcCall &call, const QString &orgId) {
    const QString role = call.roleIn(orgId);
    if (!isAdmin(role)) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("emoji_not_allowed"));
    }
    return role;
}

// Checks in the order emoji, role, form of the name, name taken, and the first failure decides the
// code the client sees. The emoji must be loaded first, since its org_id says where the role is
// looked up.
QJsonValue rename(RpcCall &call) {
    const QJsonObject emoji = emojiOf(call);
    adminIn(call, emoji.value(QLatin1String("org_id")).toString());
    const QString name = call.text(QStringLiteral("p_name"));
    // "party_cat" passes; "a" is too short and "Party" has a capital. The upload branch tests new
    // names with the same expression, so a change here belongs there as well.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{2,32}$"));
    if (!pattern.match(name).hasMatch()) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("emoji_name_invalid"));
    }
    // The emoji's own id is excepted, so renaming it to the name it already has is accepted
    // instead of being refused as taken.
    if (nameInUse(call.world, emoji.value(QLatin1String("org_id")).toString(), name,
                  emoji.value(QLatin1String("id")).toString())) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("emoji_name_taken"));
    }
    // Read once, so that renamed_at and updated_at carry the same instant.
    const QString now = World::timestampText(call.world.nowMicros());
    return call.world.update(QStringLiteral("custom_emoji"), emoji.value(QLatin1String("id")).toString(),
                             QJsonObject{{QStringLiteral("name"), name},
                                         {QStringLiteral("renamed_at"), now},
                                         {QStringLiteral("updated_at"), now}});
}

// Stamps the row and leaves still_key and anim_key as they are, so the urls action goes on
// answering links for a retired emoji. Only purge ends that.
QJsonValue retire(RpcCall &call) {
    const QJsonObject emoji = emojiOf(call);
    const QString role = call.roleIn(emoji.value(QLatin1String("org_id")).toString());
    // Owners and admins may retire any emoji of the organisation, a plain member just the ones
    // they created. The role has to be "member" for that second case: a guest is refused even when
    // created_by holds their id.
    if (!isAdmin(role) && !(role == QLatin1String("member") && emoji.value(QLatin1String("created_by")) == call.me())) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("emoji_not_allowed"));
    }
    const QString now = World::timestampText(call.world.nowMicros());
    call.world.update(QStringLiteral("custom_emoji"), emoji.value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("retired_at"), now},
                                  {QStringLiteral("retired_by"), call.me()},
                                  {QStringLiteral("updated_at"), now}});
    return QJsonValue::Null;
}

// Goes further than retire: with still_key null, the urls action leaves the emoji out of its
// answer. The row itself stays, with its stamps, and the object in the storage is not touched
// here.
QJsonValue purge(RpcCall &call) {
    const QJsonObject emoji = emojiOf(call);
    adminIn(call, emoji.value(QLatin1String("org_id")).toString());
    const QString now = World::timestampText(call.world.nowMicros());
    QJsonObject patch{{QStringLiteral("purged_at"), now},        {QStringLiteral("purged_by"), call.me()},
                      {QStringLiteral("still_key"), QJsonValue::Null}, {QStringLiteral("anim_key"), QJsonValue::Null},
                      {QStringLiteral("updated_at"), now}};
    // An emoji purged while still live is retired in the same write, which frees its name for
    // nameInUse. One retired earlier keeps its first retired_at and retired_by: retired by A and
    // later purged by B, it still says A retired it and B purged it.
    if (emoji.value(QLatin1String("retired_at")).isNull()) {
        patch.insert(QStringLiteral("retired_at"), now);
        patch.insert(QStringLiteral("retired_by"), call.me());
    }
    call.world.update(QStringLiteral("custom_emoji"), emoji.value(QLatin1String("id")).toString(), patch);
    return QJsonValue::Null;
}

// Stores the value that the upload branch reads from the "orgs" row. With "admins" only owners and
// admins may upload; with "members" plain members may too, and guests are refused under both.
QJsonValue setPolicy(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    adminIn(call, orgId);
    const QString policy = call.text(QStringLiteral("p_policy"));
    if (policy != QLatin1String("members") && policy != QLatin1String("admins")) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("invalid_policy"));
    }
    call.world.update(QStringLiteral("orgs"), orgId, QJsonObject{{QStringLiteral("emoji_policy"), policy}});
    return QJsonValue::Null;
}

// Serves the three actions urls, upload and complete. Each branch returns or throws by itself, so
// the last line is reached just by an action that none of them knows, a missing one included.
QJsonValue emojiCall(FunctionCall &call) {
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/webp"), QStringLiteral("image/gif")};
    World &world = call.world;
    const QString me = call.caller.userId;
    // The branches below use this id for read checks and as the owner of uploads, so an empty one
    // must not get past this point.
    if (me.isEmpty()) {
        throw FunctionRefusal(401, QStringLiteral("unauthorized"));
    }
    const QString action = call.text(QStringLiteral("action"));
    if (action == QLatin1String("urls")) {
        QJsonObject urls;
        // Ids that cannot be served are left out of the answer instead of failing the whole call,
        // so a client has to expect fewer entries than it asked for. A missing "ids" reads as an
        // empty array and gives an empty "urls" object. An id sent twice gives one entry, since
        // the id is the key.
        for (const QJsonValue &id : call.body.value(QLatin1String("ids")).toArray()) {
            const auto row = world.row(QStringLiteral("custom_emoji"), id.toString());
            // Another organisation's emoji is answered as one that is not there.
            if (!row || !world.canRead(me, QStringLiteral("custom_emoji"), *row) ||
                !row->value(QLatin1String("still_key")).isString()) {
                continue;
            }
            // Signed links on this server's storage, good for two hours.
            constexpr int kLinkSecs = 7200;
            // The qint64 cast matters: 7200 seconds are 7,200,000,000 microseconds, more than a
            // 32-bit int can hold. The time is worked out from the same constant as the link, so
            // the two must change together.
            QJsonObject entry{
                {QStringLiteral("still_url"),
                 call.storage
                     ->signedDownloadUrl(kEmojiBucket, row->value(QLatin1String("still_key")).toString(), call.caller,
                                         kLinkSecs)
                     .toString()},
                {QStringLiteral("expires_at"), World::timestampText(world.nowMicros() + qint64(kLinkSecs) * 1000000)}};
            // Present for animated emoji only, because complete stores a null anim_key for a still
            // picture.
            if (row->value(QLatin1String("anim_key")).isString()) {
                entry.insert(QStringLiteral("anim_url"),
                             call.storage
                                 ->signedDownloadUrl(kEmojiBucket, row->value(QLatin1String("anim_key")).toString(),
                                                     call.caller, kLinkSecs)
                                 .toString());
            }
            urls.insert(id.toString(), entry);
        }
        return QJsonObject{{QStringLiteral("urls"), urls}};
    }
    if (action == QLatin1String("upload")) {
        const QString orgId = call.text(QStringLiteral("org_id"));
        const QString role = world.orgRole(me, orgId);
        const auto org = world.row(QStringLiteral("orgs"), orgId);
        // An organisation without a row or without a stored policy counts as open to members.
        const bool adminsOnly = org && org->value(QLatin1String("emoji_policy")) == QLatin1String("admins");
        if (role.isEmpty() || role == QLatin1String("guest") || (adminsOnly && !isAdmin(role))) {
            throw FunctionRefusal(403, QStringLiteral("emoji_not_allowed"));
        }
        const QString name = call.text(QStringLiteral("name"));
        static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{2,32}$"));
        if (!pattern.match(name).hasMatch()) {
            throw FunctionRefusal(400, QStringLiteral("emoji_name_invalid"));
        }
        // No id is excepted here, so any live emoji with the name blocks the upload. This runs
        // before a ticket is written, and a refused name uses up none of the member's open
        // uploads.
        if (nameInUse(world, orgId, name, QString())) {
            throw FunctionRefusal(409, QStringLiteral("emoji_name_taken"));
        }
        if (!types.contains(call.text(QStringLiteral("content_type")))) {
            throw FunctionRefusal(400, QStringLiteral("emoji_bad_type"));
        }
        // Tests the size the client declares. Exactly 1048576 bytes (1 MiB) pass and 1048577 are
        // refused.
        if (call.body.value(QLatin1String("size_bytes")).toDouble() > 1048576) {
            throw FunctionRefusal(413, QStringLiteral("emoji_too_large"));
        }
        // Built on the first upload and kept for later calls, so its callbacks must capture
        // nothing from the current one. The 600 here, in the signed link and in expires_at below
        // are separate literals that have to stay equal.
        static const UploadTickets tickets{QStringLiteral("emoji_uploads"), kEmojiBucket, QStringLiteral("user_id"), 600,
                                           [](const QJsonObject &) { return true; },
                                           [](const QJsonObject &u) { return QStringList{rowText(u, "key")}; }};
        // Counted before the new row is inserted, so a member already at the limit is refused and
        // the new row can at most reach it.
        if (liveUploads(world, *call.storage, tickets, me).size() >= kMaxOpenUploadsPerMember) {
            throw FunctionRefusal(429, QStringLiteral("too_many_uploads"));
        }
        // The random part gives each upload its own object, even when two uploads ask for the same
        // name.
        const QString key = QStringLiteral("emoji/") + orgId + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The row remembers what complete will need, so the client sends back just the upload_id.
        // No id is set here; it is read from the row that insert returns.
        const QJsonObject upload = world.insert(
            QStringLiteral("emoji_uploads"),
            QJsonObject{{QStringLiteral("key"), key},
                        {QStringLiteral("org_id"), orgId},
                        {QStringLiteral("user_id"), me},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("content_type"), call.text(QStringLiteral("content_type"))},
                        {QStringLiteral("size_bytes"), call.body.value(QLatin1String("size_bytes"))}});
        // The link is signed for the type and size taken from the stored row.
        return QJsonObject{
            {QStringLiteral("upload_id"), upload.value(QLatin1String("id"))},
            {QStringLiteral("upload"),
             QJsonObject{{QStringLiteral("url"), call.storage
                                                 ->signedUploadUrl(kEmojiBucket, key, me, 600,
                                                                   {upload.value(QLatin1String("content_type")).toString(),
                                                                    qint64(upload.value(QLatin1String("size_bytes")).toDouble())})
                                                 .toString()},
                         {QStringLiteral("headers"), QJsonObject{{QStringLiteral("x-upload-owner"), me}}},
                         {QStringLiteral("expires_at"), World::timestampText(world.nowMicros() + qint64(600) * 1000000)}}}};
    }
    if (action == QLatin1String("complete")) {
        const auto upload = world.row(QStringLiteral("emoji_uploads"), call.text(QStringLiteral("upload_id")));
        // Someone else's upload gets the same answer as an unknown one, so the reply does not show
        // that the id exists.
        if (!upload || upload->value(QLatin1String("user_id")).toString() != me) {
            throw FunctionRefusal(400, QStringLiteral("upload_not_found"));
        }
        const QString key = upload->value(QLatin1String("key")).toString();
        // The picture must have reached the storage through the upload link.
        const auto stored = call.storage->object(kEmojiBucket, key);
        // The ticket row is still there at this point, so a client that called too early can send
        // the picture and call complete again.
        if (!stored) {
            throw FunctionRefusal(400, QStringLiteral("upload_not_found"));
        }
        // Uses up the ticket: a second complete with the same upload_id finds no row and makes no
        // second emoji.
        world.remove(QStringLiteral("emoji_uploads"), upload->value(QLatin1String("id")).toString());
        const bool animated = upload->value(QLatin1String("content_type")) == QLatin1String("image/gif");
        // The stamps must be written as explicit nulls. A key left out would read as undefined,
        // for which isNull() is false, and nameInUse would then take the new emoji for a retired
        // one. The bytes come from the stored object and not from the size declared at upload.
        const QJsonObject emoji = world.insert(
            QStringLiteral("custom_emoji"),
            QJsonObject{{QStringLiteral("org_id"), upload->value(QLatin1String("org_id"))},
                        {QStringLiteral("name"), upload->value(QLatin1String("name"))},
                        {QStringLiteral("animated"), animated},
                        // The stand-in makes no renditions: both keys name the uploaded picture.
                        {QStringLiteral("still_key"), key},
                        {QStringLiteral("anim_key"), animated ? QJsonValue(key) : QJsonValue::Null},
                        {QStringLiteral("width"), 128},
                        {QStringLiteral("height"), 128},
                        {QStringLiteral("bytes"), double(stored->bytes.size())},
                        {QStringLiteral("created_by"), me},
                        {QStringLiteral("created_at"), World::timestampText(world.nowMicros())},
                        {QStringLiteral("renamed_at"), QJsonValue::Null},
                        {QStringLiteral("retired_at"), QJsonValue::Null},
                        {QStringLiteral("retired_by"), QJsonValue::Null},
                        {QStringLiteral("purged_at"), QJsonValue::Null},
                        {QStringLiteral("purged_by"), QJsonValue::Null}});
        return QJsonObject{{QStringLiteral("emoji"), emoji}};
    }
    throw FunctionRefusal(400, QStringLiteral("invalid_request"));
}

}  // namespace

// The parameter names listed here are the ones the procedures read through call.text, so a rename
// has to be made in both places.
void registerEmojiCalls(RpcRegistry &rpcs, FunctionRegistry &functions) {
    rpcs.add(QStringLiteral("rename_custom_emoji"), {QStringLiteral("p_id"), QStringLiteral("p_name")},
             [](RpcCall &call) { return rename(call); });
    rpcs.add(QStringLiteral("retire_custom_emoji"), {QStringLiteral("p_id")}, [](RpcCall &call) { return retire(call); });
    rpcs.add(QStringLiteral("purge_custom_emoji"), {QStringLiteral("p_id")}, [](RpcCall &call) { return purge(call); });
    rpcs.add(QStringLiteral("set_org_emoji_policy"), {QStringLiteral("p_org_id"), QStringLiteral("p_policy")},
             [](RpcCall &call) { return setPolicy(call); });
    functions.add(QStringLiteral("files-emoji"), FunctionCaller::SignedIn, [](FunctionCall &call) { return emojiCall(call); });
}

}  // namespace vantery::test
