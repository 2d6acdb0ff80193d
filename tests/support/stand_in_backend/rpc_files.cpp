// Files on the stand-in: the "files-upload", "files-complete" and "files-download" functions
// over the object storage's "files" bucket, and the rows of the "files" table they keep.
// The bytes never pass through here: uploads go to a signed upload link, downloads come from
// a signed download link. Refusals are {"error":{"code","message","details"}} with the file
// codes the app maps ("forbidden", "too_large" with details.max_bytes, "upload_missing", ...),
// a refused field named in details.field.

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Every storage call here names this bucket. An object's key inside it starts with the
// organisation's id, so one bucket holds the files of all organisations.
const QString kFilesBucket = QStringLiteral("files");
// Applies to whatever isVideo() does not recognise; 104857600 is 100 * 1024 * 1024, and a file of
// exactly this size is still accepted.
constexpr qint64 kMaxFileBytes = 104857600;   // 100 MiB
constexpr qint64 kMaxVideoBytes = 262144000;  // 250 MiB
// Longest side of a thumbnail in pixels. Width and height are each held to 1..320, so 320 x 320
// passes and 321 x 10 is refused.
constexpr int kMaxThumbnailSide = 320;
// 24 hours in milliseconds (24 * 3600 * 1000), the longest duration files-complete accepts.
constexpr qint64 kMaxDurationMs = 86400000;
// 15 minutes. The signed link, the "expires_at" told to the client and the ticket description in
// fileTickets() share this value, so they change together.
constexpr int kUploadLinkSecs = 900;
// What one member's uploads not yet completed may declare in all: a few of the largest videos.
constexpr qint64 kMaxOpenUploadBytes = 4 * kMaxVideoBytes;
// Most ids one batch of thumbnail links may name; a longer list is refused whole and not cut
// short.
constexpr int kMaxThumbnailIds = 100;

// Builds the refusal without throwing it, so call sites write "throw invalidField(...)". A nested
// field is given with its path, as in "thumbnail.width".
FunctionRefusal invalidField(const QString &field) {
    return FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("invalid ") + field,
                           QJsonObject{{QStringLiteral("field"), field}});
}

// Drops parameters and case before types are compared: "Video/MP4; codecs=avc1" becomes
// "video/mp4". Without this a parameter or a capital letter would get round the type lists and the
// video limit.
QString plainType(const QString &contentType) {
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// Decides which size limit applies, from the declared content type alone; the file name's
// extension plays no part.
bool isVideo(const QString &contentType) { return plainType(contentType).startsWith(QLatin1String("video/")); }

// Programs and installers, by extension and by content type.
bool blockedType(const QString &fileName, const QString &contentType) {
    // Entries are lower case and carry no dot, because the extension is cut after the last dot and
    // lowercased before the lookup.
    static const QStringList extensions{
        QStringLiteral("exe"),  QStringLiteral("msi"),        QStringLiteral("msix"), QStringLiteral("msixbundle"),
        QStringLiteral("appx"), QStringLiteral("appxbundle"), QStringLiteral("com"),  QStringLiteral("scr"),
        QStringLiteral("pif"),  QStringLiteral("cpl"),        QStringLiteral("hta"),  QStringLiteral("application"),
        QStringLiteral("lnk"),  QStringLiteral("reg"),        QStringLiteral("pkg"),  QStringLiteral("mpkg"),
        QStringLiteral("dmg"),  QStringLiteral("app"),        QStringLiteral("apk"),  QStringLiteral("xapk"),
        QStringLiteral("aab"),  QStringLiteral("ipa")};
    static const QStringList types{QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-msi"),
                                   QStringLiteral("application/vnd.microsoft.portable-executable"),
                                   QStringLiteral("application/vnd.android.package-archive"),
                                   QStringLiteral("application/x-apple-diskimage")};
    // Trailing dots and spaces are stripped from a copy, so "setup.EXE. " is read as "setup.EXE"
    // and its extension as "exe". The name stored in the row keeps its original spelling.
    QString name = fileName;
    static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
    name.remove(trailing);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 || dot == name.size() - 1 ? QString() : name.mid(dot + 1).toLower();
    // Either match is enough: a blocked extension with a harmless content type is refused, and so
    // is a blocked content type on a name with no extension.
    return (!extension.isEmpty() && extensions.contains(extension)) || types.contains(plainType(contentType));
}

// A content type the service cannot take: not of the form type/subtype.
bool unsupportedType(const QString &contentType) {
    // Matched against the output of plainType(), hence lower-case letters only. "text/plain;
    // charset=utf-8" passes as "text/plain", while "text" and "text/" do not.
    static const QRegularExpression form(QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*$"));
    return !form.match(plainType(contentType)).hasMatch();
}

// JSON numbers arrive as doubles, so a whole number is recognised by surviving the trip through
// qint64: 12.0 gives 12, but 12.5 is cut to 12 and no longer equal, giving nullopt. A missing
// value, null or the string "12" gives nullopt as well, and callers that allow absence must test
// for it themselves.
std::optional<qint64> wholeNumber(const QJsonValue &v) {
    if (!v.isDouble()) {
        return std::nullopt;
    }
    const double d = v.toDouble();
    if (d != double(qint64(d))) {
        return std::nullopt;
    }
    return qint64(d);
}

// Gives the caller's user id or ends the call with 401. The handlers call it before they look at
// the body, so an unsigned caller learns nothing about which fields are wrong.
QString me(const FunctionCall &call) {
    if (call.caller.userId.isEmpty()) {
        throw FunctionRefusal(401, QStringLiteral("unauthorized"));
    }
    return call.caller.userId;
}

// One upload permission for one object: the signed link, the header to send with it and when it
// ends. The header repeats the content type the link was signed for, so both come from the same
// DeclaredUpload. The expiry is counted in microseconds, so 900 seconds add 900000000.
QJsonObject ticket(const FunctionCall &call, const QString &key, const QString &owner, const DeclaredUpload &declared) {
    return QJsonObject{
        {QStringLiteral("url"), call.storage->signedUploadUrl(kFilesBucket, key, owner, kUploadLinkSecs, declared).toString()},
        {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Type"), declared.contentType}}},
        {QStringLiteral("expires_at"),
         World::timestampText(call.world.nowMicros() + qint64(kUploadLinkSecs) * 1000000)}};
}

// A file row is its upload's ticket until it is ready.
const UploadTickets &fileTickets() {
    // Describes file rows to the shared ticket code. The first function says which rows still wait
    // for their bytes; the second names the objects a row may own, listing the thumbnail's key
    // whether or not a thumbnail was declared.
    static const UploadTickets kind{
        QStringLiteral("files"), kFilesBucket, QStringLiteral("uploaded_by"), kUploadLinkSecs,
        [](const QJsonObject &f) { return rowText(f, "status") == QLatin1String("pending"); },
        [](const QJsonObject &f) { return QStringList{rowText(f, "storage_key"), thumbnailKey(rowText(f, "storage_key"))}; }};
    return kind;
}

// Checks everything before it writes anything: a refusal at any step leaves no row and hands out
// no link. The order decides which error a request with several faults gets, with access first,
// then name and type, size, the open-upload bounds and finally the optional media fields.
QJsonValue uploadCall(FunctionCall &call) {
    World &world = call.world;
    const QString user = me(call);
    const QJsonObject &body = call.body;
    const QJsonValue purpose = body.value(QLatin1String("purpose"));
    // Absent means an ordinary message file; "page" is the one value that may be sent. An explicit
    // null differs from absent here and is refused.
    if (!purpose.isUndefined() && purpose != QJsonValue(QStringLiteral("page"))) {
        throw invalidField(QStringLiteral("purpose"));
    }
    const QJsonValue conversation = body.value(QLatin1String("conversation_id"));
    if (!conversation.isString() || conversation.toString().isEmpty()) {
        throw invalidField(QStringLiteral("conversation_id"));
    }
    const auto conv = world.row(QStringLiteral("conversations"), conversation.toString());
    // A conversation that does not exist and one the caller is not in get the same answer, so the
    // refusal does not tell them apart.
    if (!conv || !world.inConversation(user, conversation.toString())) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
    const QString orgId = conv->value(QLatin1String("org_id")).toString();
    const auto org = world.row(QStringLiteral("orgs"), orgId);
    // Being in the conversation is not enough; the caller must also belong to the organisation
    // that owns it.
    if (!world.orgMember(user, orgId)) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
    if (org && org->value(QLatin1String("read_only")).toBool()) {
        throw FunctionRefusal(403, QStringLiteral("org_read_only"));
    }
    const QJsonValue name = body.value(QLatin1String("file_name"));
    // Blankness is judged on the trimmed name, but the length is that of the name as sent, counted
    // in UTF-16 units, and it is stored untrimmed.
    if (!name.isString() || name.toString().trimmed().isEmpty() || name.toString().size() > 255) {
        throw invalidField(QStringLiteral("file_name"));
    }
    const QJsonValue type = body.value(QLatin1String("content_type"));
    if (!type.isString() || type.toString().trimmed().isEmpty()) {
        throw invalidField(QStringLiteral("content_type"));
    }
    const QString contentType = type.toString();
    // Comes before the form check, so a blocked extension with a malformed content type is
    // answered "blocked_type".
    if (blockedType(name.toString(), contentType)) {
        throw FunctionRefusal(400, QStringLiteral("blocked_type"));
    }
    if (unsupportedType(contentType)) {
        throw FunctionRefusal(400, QStringLiteral("unsupported_type"));
    }
    const std::optional<qint64> size = wholeNumber(body.value(QLatin1String("size_bytes")));
    // Zero is accepted: an empty file is a valid upload, and files-complete then expects an object
    // of zero bytes.
    if (!size || *size < 0) {
        throw invalidField(QStringLiteral("size_bytes"));
    }
    const qint64 limit = isVideo(contentType) ? kMaxVideoBytes : kMaxFileBytes;
    if (*size > limit) {
        // The limit that was applied goes back in max_bytes, so a video of 300000000 bytes is told
        // 262144000 and any other file 104857600.
        throw FunctionRefusal(413, QStringLiteral("too_large"), QStringLiteral("file too large"),
                              QJsonObject{{QStringLiteral("max_bytes"), double(limit)}});
    }
    // Uploads begun and not completed are bounded per member, in number and in declared bytes.
    qint64 declared = *size;
    // The sum starts from this request's own size, so the bound covers the new upload too. With
    // three open uploads of 262144000 bytes, a fourth of that size reaches exactly 1048576000 and
    // fits the byte bound; one byte more does not.
    const QList<QJsonObject> live = liveUploads(world, *call.storage, fileTickets(), user);
    for (const QJsonObject &f : live) declared += qint64(f.value(QLatin1String("size_bytes")).toDouble());
    // The count uses >= because the new upload is not in the list yet, while the byte sum uses >
    // because it already includes it.
    if (live.size() >= kMaxOpenUploadsPerMember || declared > kMaxOpenUploadBytes) {
        throw FunctionRefusal(429, QStringLiteral("too_many_uploads"));
    }
    for (const char *side : {"width", "height"}) {
        const QJsonValue v = body.value(QLatin1String(side));
        const std::optional<qint64> n = wholeNumber(v);
        // Dimensions are optional, and null counts as absent. Anything else must be a whole number
        // of at least 1; no upper bound is set here, unlike for the thumbnail.
        if (!v.isUndefined() && !v.isNull() && (!n || *n < 1)) {
            throw invalidField(QLatin1String(side));
        }
    }
    const QJsonValue blurhash = body.value(QLatin1String("blurhash"));
    if (!blurhash.isUndefined() && !blurhash.isNull() && !blurhash.isString()) {
        throw invalidField(QStringLiteral("blurhash"));
    }
    const QJsonValue thumbnail = body.value(QLatin1String("thumbnail"));
    // Here null is not the same as absent: a thumbnail that is sent must be an object, and all its
    // fields are required.
    if (!thumbnail.isUndefined()) {
        const QJsonObject t = thumbnail.toObject();
        if (!thumbnail.isObject()) {
            throw invalidField(QStringLiteral("thumbnail"));
        }
        const QString tType = t.value(QLatin1String("content_type")).toString();
        // Compared exactly, without plainType(), so "image/JPEG" or a type with parameters is
        // refused.
        if (tType != QLatin1String("image/jpeg") && tType != QLatin1String("image/webp")) {
            throw invalidField(QStringLiteral("thumbnail.content_type"));
        }
        const std::optional<qint64> tSize = wholeNumber(t.value(QLatin1String("size_bytes")));
        if (!tSize || *tSize < 1 || *tSize > kMaxThumbnailBytes) {
            throw invalidField(QStringLiteral("thumbnail.size_bytes"));
        }
        for (const char *side : {"width", "height"}) {
            const std::optional<qint64> n = wholeNumber(t.value(QLatin1String(side)));
            if (!n || *n < 1 || *n > kMaxThumbnailSide) {
                throw invalidField(QStringLiteral("thumbnail.") + QLatin1String(side));
            }
        }
    }
    const QString id = World::newId();
    // The object's key is derived from the organisation and the new file id, which gives each
    // upload its own object even when two files share a name.
    const QString key = orgId + QLatin1Char('/') + id;
    const QString now = World::timestampText(world.nowMicros());
    // Writes an absent field as null. Inserting an undefined value into a QJsonObject drops the
    // key, so the row would otherwise lack the column.
    const auto orNull = [&](const char *k) {
        const QJsonValue v = body.value(QLatin1String(k));
        return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
    };
    // The row is stored before the bytes exist, with the declared size that files-complete
    // compares them with. "has_thumbnail" likewise records a promise at this point and is
    // corrected on completion.
    world.insert(QStringLiteral("files"),
                 QJsonObject{{QStringLiteral("id"), id},
                             {QStringLiteral("org_id"), orgId},
                             {QStringLiteral("conversation_id"), conversation},
                             {QStringLiteral("uploaded_by"), user},
                             {QStringLiteral("file_name"), name},
                             {QStringLiteral("content_type"), contentType},
                             {QStringLiteral("size_bytes"), double(*size)},
                             {QStringLiteral("width"), orNull("width")},
                             {QStringLiteral("height"), orNull("height")},
                             {QStringLiteral("blurhash"), orNull("blurhash")},
                             {QStringLiteral("status"), QStringLiteral("pending")},
                             {QStringLiteral("purpose"),
                              purpose.isUndefined() ? QStringLiteral("message") : QStringLiteral("page")},
                             {QStringLiteral("has_thumbnail"), thumbnail.isObject()},
                             {QStringLiteral("duration_ms"), QJsonValue::Null},
                             {QStringLiteral("storage_key"), key},
                             {QStringLiteral("created_at"), now},
                             {QStringLiteral("updated_at"), now}});
    QJsonObject answer{{QStringLiteral("file_id"), id},
                       {QStringLiteral("upload"), ticket(call, key, user, {contentType, *size})}};
    if (thumbnail.isObject()) {
        // These values passed the checks above, so they are read again without a second test.
        const QJsonObject t = thumbnail.toObject();
        answer.insert(QStringLiteral("thumbnail_upload"),
                      ticket(call, thumbnailKey(key), user,
                             {t.value(QLatin1String("content_type")).toString(),
                              qint64(t.value(QLatin1String("size_bytes")).toDouble())}));
    }
    return answer;
}

// The file row the caller may see (members of its conversation only), else "not_found".
QJsonObject visibleFile(const FunctionCall &call, const QJsonValue &id, const QString &field) {
    // The field name is passed in so that the refusal can point at the request field the id came
    // from.
    if (!id.isString() || id.toString().isEmpty()) {
        throw invalidField(field);
    }
    // The id is lowercased for the lookup, so an upper-case spelling of an id stored in lower case
    // still finds its row.
    const auto row = call.world.row(QStringLiteral("files"), id.toString().toLower());
    // Relies on the caller having gone through me() first, as it reads the user id directly. A
    // missing row and an unreadable one get the same 404.
    if (!row || !call.world.canRead(call.caller.userId, QStringLiteral("files"), *row)) {
        throw FunctionRefusal(404, QStringLiteral("not_found"));
    }
    return *row;
}

// Turns a pending row into a ready one once the stored bytes agree with the declaration. Until
// then files-download answers "not_ready", or leaves the file out of a batch.
QJsonValue completeCall(FunctionCall &call) {
    const QString user = me(call);
    const QJsonObject file = visibleFile(call, call.body.value(QLatin1String("file_id")), QStringLiteral("file_id"));
    const QString id = file.value(QLatin1String("id")).toString();
    // Someone who can read the conversation but did not upload the file gets 403, while someone
    // who cannot read it was already answered 404.
    if (file.value(QLatin1String("uploaded_by")).toString() != user) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
    const QJsonValue duration = call.body.value(QLatin1String("duration_ms"));
    const std::optional<qint64> durationMs = wholeNumber(duration);
    // An absent duration leaves durationMs empty and is fine; a null, a fraction, 0 or more than
    // 86400000 is refused. The check comes before the "ready" answer, so a bad duration is refused
    // even on a repeated call.
    if (!duration.isUndefined() && (!durationMs || *durationMs < 1 || *durationMs > kMaxDurationMs)) {
        throw invalidField(QStringLiteral("duration_ms"));
    }
    // A repeated call writes nothing, so a duration sent with it is not stored.
    if (file.value(QLatin1String("status")).toString() == QLatin1String("ready")) {
        // Completing twice is not an error: the first one made the file ready.
        return QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("status"), QStringLiteral("ready")}};
    }
    const QString key = file.value(QLatin1String("storage_key")).toString();
    const std::optional<StoredObject> stored = call.storage->object(kFilesBucket, key);
    // The row stays pending after this refusal, so the client can still upload and complete again.
    if (!stored) {
        throw FunctionRefusal(400, QStringLiteral("upload_missing"));
    }
    // Only the length is compared. Declared 1000 and stored 999 is a mismatch, and the row is left
    // pending.
    if (qint64(stored->bytes.size()) != qint64(file.value(QLatin1String("size_bytes")).toDouble())) {
        // Bytes that are not the declared file are thrown away; the next upload starts clean.
        call.storage->removeObject(kFilesBucket, key);
        throw FunctionRefusal(400, QStringLiteral("upload_mismatch"));
    }
    QJsonObject patch{{QStringLiteral("status"), QStringLiteral("ready")},
                      {QStringLiteral("updated_at"), World::timestampText(call.world.nowMicros())}};
    if (durationMs) {
        patch.insert(QStringLiteral("duration_ms"), double(*durationMs));
    }
    // A thumbnail that was promised but not uploaded does not fail the file; the flag is cleared
    // instead. The batch in downloadCall trusts this flag and does not look in the storage again.
    if (file.value(QLatin1String("has_thumbnail")).toBool() && !call.storage->object(kFilesBucket, thumbnailKey(key))) {
        patch.insert(QStringLiteral("has_thumbnail"), false);
    }
    call.world.update(QStringLiteral("files"), id, patch);
    return QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("status"), QStringLiteral("ready")}};
}

QJsonValue downloadCall(FunctionCall &call) {
    // Called for its 401 alone. The access checks below read call.caller.userId directly and count
    // on it being set.
    me(call);
    const QJsonValue ids = call.body.value(QLatin1String("file_ids"));
    // The presence of "file_ids" chooses the batch form, which gives thumbnail links; without it
    // the call is about one file and its main object.
    if (!ids.isUndefined()) {
        if (call.body.value(QLatin1String("variant")) != QJsonValue(QStringLiteral("thumbnail"))) {
            throw invalidField(QStringLiteral("variant"));
        }
        const QJsonArray list = ids.toArray();
        if (!ids.isArray() || list.isEmpty() || list.size() > kMaxThumbnailIds) {
            throw invalidField(QStringLiteral("file_ids"));
        }
        QJsonObject links;
        for (const QJsonValue &v : list) {
            // A value that is not a string refuses the whole batch, whereas an id that cannot be
            // served is just skipped.
            if (!v.isString()) {
                throw invalidField(QStringLiteral("file_ids"));
            }
            const auto row = call.world.row(QStringLiteral("files"), v.toString().toLower());
            if (!row || !call.world.canRead(call.caller.userId, QStringLiteral("files"), *row) ||
                row->value(QLatin1String("status")).toString() != QLatin1String("ready") ||
                !row->value(QLatin1String("has_thumbnail")).toBool()) {
                // An id with no link in the answer may be unknown, unreadable, unfinished or
                // without a thumbnail; the caller is not told which.
                continue;
            }
            const QString key = thumbnailKey(row->value(QLatin1String("storage_key")).toString());
            // Keyed by the row's own id, not by the spelling in the request, so an id asked for
            // twice, or in two letter cases, yields one link.
            links.insert(row->value(QLatin1String("id")).toString(),
                         QJsonObject{{QStringLiteral("url"), call.storage
                                                                 ->signedDownloadUrl(kFilesBucket, key, call.caller,
                                                                                     call.storage->fileLinkLifetimeSecs)
                                                                 .toString()}});
        }
        return QJsonObject{{QStringLiteral("links"), links}};
    }
    const QJsonObject file = visibleFile(call, call.body.value(QLatin1String("file_id")), QStringLiteral("file_id"));
    const QJsonValue disposition = call.body.value(QLatin1String("disposition"));
    // The disposition is required here, and it is checked after the file, so an unreadable file is
    // answered 404 whatever else the request holds.
    if (disposition != QJsonValue(QStringLiteral("inline")) &&
        disposition != QJsonValue(QStringLiteral("attachment"))) {
        throw invalidField(QStringLiteral("disposition"));
    }
    if (file.value(QLatin1String("status")).toString() != QLatin1String("ready")) {
        throw FunctionRefusal(409, QStringLiteral("not_ready"));
    }
    // Read once so that the signed link and the "expires_at" in the answer describe the same
    // period.
    const int lifetime = call.storage->fileLinkLifetimeSecs;
    // Only an attachment passes the stored file name to the signed link.
    const QString downloadName =
        disposition == QJsonValue(QStringLiteral("attachment")) ? file.value(QLatin1String("file_name")).toString()
                                                                 : QString();
    // The link is written out fully encoded, so spaces and non-ASCII letters from the file name
    // are percent-encoded. Type, name and size come from the row, as they were declared at upload.
    return QJsonObject{
        {QStringLiteral("url"),
         call.storage
             ->signedDownloadUrl(kFilesBucket, file.value(QLatin1String("storage_key")).toString(), call.caller,
                                 lifetime, downloadName)
             .toString(QUrl::FullyEncoded)},
        {QStringLiteral("expires_at"), World::timestampText(call.world.nowMicros() + qint64(lifetime) * 1000000)},
        {QStringLiteral("file_name"), file.value(QLatin1String("file_name"))},
        {QStringLiteral("content_type"), file.value(QLatin1String("content_type"))},
        {QStringLiteral("size_bytes"), file.value(QLatin1String("size_bytes"))}};
}

}  // namespace

// Adds the three handlers under the names the app calls. Registration asks for a signed-in caller,
// and each handler still takes the user id through me().
void registerFileCalls(FunctionRegistry &functions) {
    functions.add(QStringLiteral("files-upload"), FunctionCaller::SignedIn, [](FunctionCall &call) { return uploadCall(call); });
    functions.add(QStringLiteral("files-complete"), FunctionCaller::SignedIn, [](FunctionCall &call) { return completeCall(call); });
    functions.add(QStringLiteral("files-download"), FunctionCaller::SignedIn, [](FunctionCall &call) { return downloadCall(call); });
}

}  // namespace vantery::test
