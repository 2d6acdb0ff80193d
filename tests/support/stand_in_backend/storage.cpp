/*
 * Keeps buckets and their objects in memory and answers the storage HTTP routes over them: signed
 * links, uploads, ranged downloads, listings and deletes. headRefusal can turn a request away on
 * its head alone; handle runs route, which settles signed and public links first and asks for a
 * caller after that. Rights come from mayRead and mayWrite, which join the path's organisations
 * (mayTouch) with the bucket's rule (allows). Objects enter through keepObject and leave through
 * takeObject, so that the bytes counted per owner stay in step with what is stored. For saving,
 * nameUnwrittenObjects hands out the bytes to write, state describes the rest, and restore builds
 * it all up again.
 */
#include "tests/support/stand_in_backend/storage.h"

#include "tests/support/stand_in_backend/input_bounds.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <stdexcept>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

// The status goes out twice, as the reply's status and as text in the body: 404 becomes "404"
// under statusCode.
StandInReply storageError(int status, const QString &error, const QString &message) {
    return StandInReply::json(status, QJsonObject{{QStringLiteral("statusCode"), QString::number(status)},
                                                  {QStringLiteral("error"), error},
                                                  {QStringLiteral("message"), message}});
}

namespace {

// A name another member chose, as a download's header carries it (RFC 6266 with RFC 5987's
// UTF-8 form): no folders, no controls or bidi and other format characters (a right-to-left
// override that turns "gpj.exe" round), none of the characters file systems refuse, no leading
// dot; a plain fallback for clients that read only the quoted name.
QByteArray attachmentDisposition(const QString &given) {
    // The later of the two separators wins, so "a/b\c.png" gives "c.png". With neither present
    // both searches give -1, and the cut starts at 0 and keeps the whole name.
    QString name = given.mid(std::max(given.lastIndexOf(u'/'), given.lastIndexOf(u'\\')) + 1);
    QString clean;
    for (const QChar c : std::as_const(name)) {
        // These characters are dropped outright, while the ones file systems refuse leave an
        // underscore behind: "a:b?.txt" becomes "a_b_.txt".
        if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control) continue;
        clean += QStringLiteral("<>:\"|?*").contains(c) ? QChar(u'_') : c;
    }
    // Spaces go before the dots, so that a dot behind leading spaces is found too: "  .env" ends
    // as "env".
    clean = clean.trimmed();
    while (clean.startsWith(u'.')) clean.remove(0, 1);
    // A name of nothing but dots, spaces or control characters has been emptied by now, and the
    // header still needs one.
    if (clean.isEmpty()) clean = QStringLiteral("file");
    QByteArray plain;
    bool ascii = true;
    for (const QChar c : std::as_const(clean)) {
        ascii = ascii && c.unicode() < 0x7f;
        // The double quote was replaced above, so the name cannot end the quoted string early. One
        // underscore stands for each UTF-16 unit outside ASCII, which makes two for a character
        // beyond the basic plane.
        plain += c.unicode() < 0x7f && c != u'\\' ? char(c.unicode()) : '_';
    }
    QByteArray out = "attachment; filename=\"" + plain + '"';
    // The second form is added just where the plain one lost something: "ä.png" gives
    // filename="_.png" and filename*=UTF-8''%C3%A4.png.
    if (!ascii) out += "; filename*=UTF-8''" + clean.toUtf8().toPercentEncoding();
    return out;
}


// Also the answer when an object exists but the caller may not read it, so that a refusal does not
// tell that something is there.
StandInReply objectNotFound() {
    return storageError(404, QStringLiteral("not_found"), QStringLiteral("Object not found"));
}
StandInReply bucketNotFound() {
    return storageError(404, QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found"));
}
// The refusal for writes, for changing buckets without the service's right, and for signed uploads
// whose right no longer holds.
StandInReply unauthorized() {
    return storageError(403, QStringLiteral("Unauthorized"),
                        QStringLiteral("new row violates row-level security policy"));
}
// Covers a missing, expired or mismatched link token, and also a request for which no caller could
// be made out.
StandInReply invalidJwt(const QString &message) { return storageError(400, QStringLiteral("InvalidJWT"), message); }

QStringList imageTypes() {
    return {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
            QStringLiteral("image/gif")};
}

// An empty list lets any type through. The given type loses its parameters and case ("Image/PNG;
// q=1" is compared as "image/png"), but the allowed entries are compared as written, so a bucket
// has to list them in lower case.
bool mimeAllowed(const StorageBucket &bucket, const QString &type) {
    if (bucket.allowedMimeTypes.isEmpty()) {
        return true;
    }
    const QString plain = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    for (const QString &allowed : bucket.allowedMimeTypes) {
        if (allowed == plain ||
            (allowed.endsWith(QLatin1String("/*")) && plain.startsWith(allowed.chopped(1)))) {
            return true;
        }
    }
    return false;
}

// The file part of a multipart/form-data body: its bytes and content type.
std::optional<QPair<QByteArray, QString>> formFile(const QByteArray &body, const QByteArray &contentType) {
    const int at = contentType.indexOf("boundary=");
    if (at < 0) {
        return std::nullopt;
    }
    // "boundary=" is 9 characters long, so the cut starts right behind the equals sign.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"')) {
        // Drops the first and the last character, which are the quotes: "x1" in quotes becomes x1.
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    // A boundary of 1 to 70 characters, as the form's grammar has it, and a bounded number of parts.
    if (boundary.isEmpty() || boundary.size() > 70) return std::nullopt;
    // Inside the body a boundary stands behind two dashes, which the header leaves out.
    const QByteArray marker = "--" + boundary;
    qsizetype from = body.indexOf(marker);
    for (int parts = 0; from >= 0 && parts < bounds::kMultipartParts; ++parts) {
        // On the closing marker the two skipped characters are its trailing dashes. No further
        // marker follows there, and the loop ends below.
        const qsizetype start = from + marker.size() + 2;  // past the CRLF
        const qsizetype next = body.indexOf(marker, start);
        // A part counts only when another marker closes it, so a body cut off in the middle of its
        // file yields no file rather than a shortened one.
        if (next < 0) {
            break;
        }
        const QByteArray part = body.mid(start, next - start - 2);  // without the CRLF before the marker
        // The first blank line parts the headers from the bytes. Later blank lines belong to the
        // content, and a part without one is passed over.
        const qsizetype split = part.indexOf("\r\n\r\n");
        if (split >= 0) {
            const QByteArray head = part.left(split);
            QString type = QStringLiteral("application/octet-stream");
            // Splitting at the line feed leaves a carriage return on each line, which the trims
            // remove. The header's name is matched in any case, and its value keeps its own.
            for (const QByteArray &line : head.split('\n')) {
                if (line.trimmed().toLower().startsWith("content-type:")) {
                    type = QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
                }
            }
            // The file is the part that is not the cache-control field.
            if (!head.contains("name=\"cacheControl\"")) {
                // Four characters on from the split lie past both line ends of the blank line.
                return qMakePair(part.mid(split + 4), type);
            }
        }
        // The marker that closed this part opens the next one, so the search goes on from it and
        // not from behind it.
        from = next;
    }
    return std::nullopt;
}

}  // namespace

// The four standard buckets are there before any seed, all of them private. Since addBucket
// replaces by id, a seed may redefine one of them, say with another size limit. Their creation
// time comes from the world's clock, so _world must be set before the first call.
Storage::Storage(World &world, Auth &auth, StandInBackend &transport)
    : _world(world), _auth(auth), _transport(transport) {
    addBucket({QStringLiteral("emoji"), false, 1024 * 1024, imageTypes(), {}});
    addBucket({QStringLiteral("avatars"), false, 2 * 1024 * 1024, imageTypes(), {}});
    addBucket({QStringLiteral("files"), false, 250 * 1024 * 1024, {}, {}});
    addBucket({QStringLiteral("link-previews"), false, 2 * 1024 * 1024, imageTypes(), {}});
}

// A bucket with the same id is replaced. Its objects live in a separate map under that id and stay
// as they are. A creation time is filled in only where none was given.
void Storage::addBucket(const StorageBucket &bucket) {
    StorageBucket b = bucket;
    if (b.createdAt.isEmpty()) {
        b.createdAt = World::timestampText(_world.nowMicros());
    }
    _buckets.insert(b.id, b);
}

// Buckets go in before objects, though an object's bucket is not looked up here. A bucket without
// an id is skipped in silence, while an object that lacks its bucket or path, or whose base64 is
// broken, throws.
void Storage::seed(const QJsonObject &json) {
    for (const QJsonValue &v : json.value(QLatin1String("buckets")).toArray()) {
        const QJsonObject o = v.toObject();
        StorageBucket b;
        b.id = o.value(QLatin1String("id")).toString();
        b.isPublic = o.value(QLatin1String("public")).toBool();
        // A missing or null limit reads as 0, which upload takes to mean that the bucket sets no
        // limit of its own and the service's alone applies.
        b.fileSizeLimit = qint64(o.value(QLatin1String("file_size_limit")).toDouble());
        for (const QJsonValue &t : o.value(QLatin1String("allowed_mime_types")).toArray()) {
            b.allowedMimeTypes.append(t.toString());
        }
        if (!b.id.isEmpty()) {
            addBucket(b);
        }
    }
    for (const QJsonValue &v : json.value(QLatin1String("objects")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString bucket = o.value(QLatin1String("bucket")).toString();
        const QString path = o.value(QLatin1String("path")).toString();
        // The option turns stray characters into a failure instead of skipping them. A missing
        // base64 field is an empty text, which decodes well and gives an empty object; restore
        // relies on that.
        const auto bytes = QByteArray::fromBase64Encoding(o.value(QLatin1String("base64")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (bucket.isEmpty() || path.isEmpty() || !bytes) {
            throw std::invalid_argument("storage seed: an object needs a bucket, a path and base64 bytes");
        }
        // Seeded objects get no owner, so they count towards no member's stored bytes.
        putObject(bucket, path, *bytes, o.value(QLatin1String("content_type")).toString());
    }
}

// Gives a copy, or nothing when either the bucket or the path is unknown. The bytes are shared
// between copies until one is changed, so this is cheap even for a large video. constFind does not
// create an entry for an unknown bucket, as the index operator would.
std::optional<StoredObject> Storage::object(const QString &bucket, const QString &path) const {
    const auto b = _objects.constFind(bucket);
    if (b == _objects.cend() || !b->contains(path)) {
        return std::nullopt;
    }
    return b->value(path);
}

// Stores without asking about rights, size, type or whether the bucket exists; those checks belong
// to upload. An object already at this path is replaced as a whole, so its id, owner and creation
// time go with it.
void Storage::putObject(const QString &bucket, const QString &path, const QByteArray &bytes,
                        const QString &contentType) {
    const QString now = World::timestampText(_world.nowMicros());
    StoredObject o;
    o.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    o.bytes = bytes;
    o.contentType = contentType;
    o.createdAt = now;
    o.updatedAt = now;
    keepObject(bucket, path, o);
}

void Storage::removeObject(const QString &bucket, const QString &path) { takeObject(bucket, path); }

// The old object is taken out first so that its bytes leave the owner's total. An owner of one 10
// MB object who replaces it with 4 MB goes 10, 0, 4; without that step the total would read 14.
void Storage::keepObject(const QString &bucket, const QString &path, const StoredObject &o) {
    takeObject(bucket, path);
    if (!o.owner.isEmpty()) _ownerBytes[o.owner] += o.bytes.size();
    // The first object of a bucket creates the bucket's inner map here.
    _objects[bucket].insert(path, o);
}

// Takes an object out and hands it over, so that a caller can still describe what it removed.
// Gives nothing for an unknown bucket or path, which lets keepObject call it for new paths too.
std::optional<StoredObject> Storage::takeObject(const QString &bucket, const QString &path) {
    const auto b = _objects.find(bucket);
    if (b == _objects.end() || !b->contains(path)) return std::nullopt;
    StoredObject gone = b->take(path);
    // Counts what was let go, replaced objects included, so that handle can decide whether to
    // return heap pages to the system.
    _freed += gone.bytes.size();
    if (!gone.owner.isEmpty()) {
        const auto held = _ownerBytes.find(gone.owner);
        // The subtraction happens inside the condition. An owner whose total falls to zero loses
        // the entry, so the map does not grow with members who keep nothing.
        if (held != _ownerBytes.end() && (*held -= gone.bytes.size()) <= 0) _ownerBytes.erase(held);
    }
    return gone;
}

// Parameters and case do not count: "Image/JPEG; q=1" passes. PNG and GIF do not, although picture
// buckets take them.
bool isThumbnailType(const QString &contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("image/jpeg") || type == QLatin1String("image/webp");
}

// The suffix begins with a dot because fileOfPath cuts the second path segment at its first dot:
// "o1/f1.thumbnail" leads back to the row of f1.
QString thumbnailKey(const QString &fileKey) { return fileKey + QStringLiteral(".thumbnail"); }

// Tells whether the row names this very path, as the file itself or as its thumbnail. An empty
// storage key matches nothing, and the thumbnail's path counts only while the row says that there
// is one.
bool Storage::declaredByFile(const QJsonObject &file, const QString &path) {
    const QString key = file.value(QLatin1String("storage_key")).toString();
    return !key.isEmpty() &&
           (path == key || (file.value(QLatin1String("has_thumbnail")).toBool() && path == thumbnailKey(key)));
}

// Gives the user's open tickets that are still live, and on the way clears the lapsed ones of all
// users. Calling it therefore changes both the world and the storage.
QList<QJsonObject> liveUploads(World &world, Storage &storage, const UploadTickets &kind, const QString &user) {
    // A ticket lives for twice its link's time. With linkSecs at 3600, one made two hours ago or
    // earlier has lapsed. Widening to 64 bits comes before the multiplication, since the
    // microseconds would overflow an int.
    const qint64 since = world.nowMicros() - 2 * qint64(kind.linkSecs) * 1000000;
    QList<QJsonObject> live;
    QStringList lapsed;
    for (const QJsonObject &t : world.rows(kind.table)) {
        // Tickets no longer open are left alone: neither returned nor cleared, and their objects
        // stay.
        if (!kind.open(t)) continue;
        // A creation time that cannot be read counts as 0, the distant past, so a broken ticket
        // lapses instead of staying for good.
        if (World::parseTimestamp(t.value(QLatin1String("created_at")).toString()).value_or(0) <= since) {
            lapsed.append(t.value(QLatin1String("id")).toString());
            for (const QString &path : kind.objects(t)) storage.removeObject(kind.bucket, path);
        } else if (t.value(kind.uploader).toString() == user) {
            live.append(t);
        }
    }
    // The rows go after the walk is over, so the table does not change while it is being read.
    for (const QString &id : std::as_const(lapsed)) world.remove(kind.table, id);
    return live;
}

// Packs a link's whole right into signed claims, so nothing about the link is kept here. Optional
// claims are left out when empty, and the readers rely on that: no signer means the service's own
// link, no upsert means no replacing. Times are whole seconds of the world's clock: signed at 1000
// for 60 seconds, the link carries exp 1060.
QString Storage::signToken(const QString &kind, const QString &bucket, const QString &path, int expiresInSecs,
                           const QString &owner, bool upsert, const QString &signer,
                           const std::optional<DeclaredUpload> &declared, const QString &signerSession) const {
    QJsonObject claims{{QStringLiteral("url"), bucket + QLatin1Char('/') + path},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("iat"), double(_world.nowMicros() / 1000000)},
                       {QStringLiteral("exp"), double(_world.nowMicros() / 1000000 + expiresInSecs)}};
    if (!owner.isEmpty()) {
        claims.insert(QStringLiteral("owner"), owner);
    }
    if (upsert) {
        claims.insert(QStringLiteral("upsert"), true);
    }
    if (!signer.isEmpty()) {
        claims.insert(QStringLiteral("signer"), signer);
    }
    if (!signerSession.isEmpty()) {
        claims.insert(QStringLiteral("session"), signerSession);
    }
    // Type and size go in as a pair, because route takes an upload as declared only when it finds
    // both.
    if (declared) {
        claims.insert(QStringLiteral("content_type"), declared->contentType);
        claims.insert(QStringLiteral("size"), double(declared->size));
    }
    return _auth.sign(claims);
}

// While this object lives, full links are built on the given address instead of the transport's
// own. The previous address is kept and put back at the end, so scopes may nest as long as the
// inner one ends first. A null storage makes it do nothing; otherwise the storage must outlive it.
Storage::LinkAddress::LinkAddress(Storage *storage, QUrl reached) : _storage(storage) {
    if (_storage) {
        _before = _storage->_reached;
        _storage->_reached = std::move(reached);
    }
}

Storage::LinkAddress::~LinkAddress() {
    if (_storage) _storage->_reached = _before;
}

Caller Storage::serviceRight() {
    Caller service;
    service.role = QStringLiteral("service_role");
    return service;
}

// Builds a full download link without looking whether the object exists or whether the caller may
// read it. For a member's link signerMay asks for the right at each use; a service's link carries
// no signer and holds until it expires.
QUrl Storage::signedDownloadUrl(const QString &bucket, const QString &path, const Caller &under, int expiresInSecs,
                                const QString &downloadName) const {
    // The address set by a LinkAddress comes first, and the transport's own is used where none is
    // set.
    QUrl url = _reached.isValid() ? _reached : _transport.url();
    url.setPath(QStringLiteral("/storage/v1/object/sign/") + bucket + QLatin1Char('/') + path);
    QUrlQuery query;
    // A member's link names its signer, so that the link route asks the member's right again.
    const QString signer = under.service() ? QString() : under.userId;
    // A caller who is neither the service nor a known user gets an empty URL. Without this line
    // the link would go out with no signer, and signerMay would take it for the service's own.
    if (!under.service() && signer.isEmpty()) return {};
    query.addQueryItem(QStringLiteral("token"), signToken(QStringLiteral("download"), bucket, path, expiresInSecs, {},
                                                          false, signer, std::nullopt, under.sessionId));
    if (!downloadName.isEmpty()) {
        // Encoded, so that the name cannot break the query apart: "a&b.png" is added as
        // "a%26b.png".
        query.addQueryItem(QStringLiteral("download"), QString::fromLatin1(QUrl::toPercentEncoding(downloadName)));
    }
    url.setQuery(query);
    return url;
}

// Decides at the time of use whether a link's signer still has the right. There are four cases: no
// signer passes, the service role is asked as such, a link made in a session needs that session to
// be there still, and a link made outside one needs its user to exist.
bool Storage::signerMay(const QJsonObject &claims, const QString &bucket, const QString &path, bool write) const {
    const QString signer = claims.value(QLatin1String("signer")).toString();
    if (signer.isEmpty()) return true;  // the service's link lasts its time
    Caller as;
    if (signer == QLatin1String("service_role")) {
        as.role = signer;
        return write ? mayWrite(as, bucket, path) : mayRead(as, bucket, path);
    }
    as.userId = signer;
    // The right the link was made under is asked again as it stands: the session it was made in
    // must live, and the organisation's rules (two-factor sign-in among them) meet that session's
    // level now. A link made outside any session is held to the lowest level.
    QString level = QStringLiteral("aal1");
    if (const QString session = claims.value(QLatin1String("session")).toString(); !session.isEmpty()) {
        // No level means that the session is gone, and its links end with it even before their own
        // time is up.
        const std::optional<QString> now = _auth.sessionLevel(signer, session);
        if (!now) return false;
        level = *now;
    } else if (!_world.hasUser(signer)) {
        return false;
    }
    // Held in a named variable so that it lasts until the function returns. A temporary would end
    // before the check on the next line runs.
    const World::ActingSession acting(_world, signer, level);
    return write ? mayWrite(as, bucket, path) : mayRead(as, bucket, path);
}

// Names no signer: the declared type and size take that place, and route accepts such a link
// because of them. Replacing is off, so once the object is stored, a second upload over the same
// link gets a 409.
QUrl Storage::signedUploadUrl(const QString &bucket, const QString &path, const QString &owner, int expiresInSecs,
                              const DeclaredUpload &declared) const {
    QUrl url = _reached.isValid() ? _reached : _transport.url();
    url.setPath(QStringLiteral("/storage/v1/object/upload/sign/") + bucket + QLatin1Char('/') + path);
    url.setQuery(QStringLiteral("token=") +
                 signToken(QStringLiteral("upload"), bucket, path, expiresInSecs, owner, false, {}, declared));
    return url;
}

// Gives the claims of a valid token for exactly this use, or fills in the refusal; the refusal is
// written only when nothing is returned. The checks run from a missing token over signature and
// time to the token's purpose.
std::optional<QJsonObject> Storage::checkToken(const StandInRequest &request, const QString &kind,
                                               const QString &bucket, const QString &path,
                                               StandInReply *refusal) const {
    const QString token = request.queryValue(QStringLiteral("token"));
    if (token.isEmpty()) {
        *refusal = invalidJwt(QStringLiteral("jwt must be provided"));
        return std::nullopt;
    }
    const std::optional<QJsonObject> claims = _auth.verify(token);
    if (!claims) {
        // Told apart as the service does: a good signature past its time, or a bad token.
        const QList<QByteArray> parts = token.toLatin1().split('.');
        // These claims are read without their signature being proven, and serve only to choose
        // between two messages. The request is refused whichever is chosen. A token that does not
        // have three parts gives no claims and reads as invalid.
        const QJsonObject unchecked =
            parts.size() == 3
                ? QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object()
                : QJsonObject();
        // exp is in seconds and the clock in microseconds. With exp 1060 the link has expired from
        // the moment the clock reads 1060000000.
        const bool expired = !unchecked.isEmpty() &&
                             unchecked.value(QLatin1String("exp")).toDouble() * 1000000 <= double(_world.nowMicros());
        *refusal = invalidJwt(expired ? QStringLiteral("jwt expired") : QStringLiteral("invalid signature"));
        return std::nullopt;
    }
    // The kind keeps a download link from being used for an upload, and the url ties the token to
    // one object: a token for "files/o1/f1" does not open "files/o1/f2".
    if (claims->value(QLatin1String("kind")).toString() != kind ||
        claims->value(QLatin1String("url")).toString() != bucket + QLatin1Char('/') + path) {
        *refusal = invalidJwt(QStringLiteral("invalid signature"));
        return std::nullopt;
    }
    return claims;
}

// Rules out but grants nothing: an organisation named anywhere in the path must be one of the
// caller's. "o1/x/o2" needs membership in both o1 and o2, while segments that name no organisation
// are passed over. What the caller may do beyond that is for allows to say.
bool Storage::mayTouch(const Caller &caller, const QString &path) const {
    if (caller.service()) {
        return true;
    }
    if (caller.userId.isEmpty()) {
        return false;
    }
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (_world.row(QStringLiteral("orgs"), segment) && !_world.orgMember(caller.userId, segment)) {
            return false;
        }
    }
    return true;
}

std::optional<QJsonObject> Storage::fileOfPath(const QString &path) const {
    // "<org>/<file id>", its variants ("<file id>.thumbnail") and what lies below it.
    const QStringList segments = path.split(QLatin1Char('/'));
    // value gives an empty text where there is no second segment, so the lookup may run before the
    // length is checked. For "o1/f1.thumbnail/x" the row is f1, and it must belong to o1; a file's
    // id under another organisation's folder finds nothing.
    const auto file = _world.row(QStringLiteral("files"), segments.value(1).section(QLatin1Char('.'), 0, 0));
    if (segments.size() < 2 || !file || file->value(QLatin1String("org_id")).toString() != segments.first()) {
        return std::nullopt;
    }
    return file;
}

namespace {
// In each pair the read access comes first and the write access second. A bucket missing from this
// table, such as one added by a seed or over HTTP, is closed to members, since mayRead and
// mayWrite need a rule.
const QHash<QString, BucketRule> &bucketRules() {
    static const QHash<QString, BucketRule> rules{
        // Pictures come and go through the avatar function's links; a user's own folder is theirs.
        {QStringLiteral("avatars"), {BucketAccess::OwnFolder, BucketAccess::OwnFolder}},
        // A file's bytes are for the readers of its row, written by its uploader.
        {QStringLiteral("files"), {BucketAccess::FileReader, BucketAccess::FileWriter}},
        // Emoji pictures are the organisation's to read; the emoji function decides who adds one.
        {QStringLiteral("emoji"), {BucketAccess::OwnOrg, BucketAccess::Service}},
        // Preview pictures are shared by every organisation: the service's alone.
        {QStringLiteral("link-previews"), {BucketAccess::Service, BucketAccess::Service}},
    };
    return rules;
}
}  // namespace

std::optional<BucketRule> bucketRule(const QString &bucket) {
    const auto it = bucketRules().constFind(bucket);
    return it == bucketRules().cend() ? std::nullopt : std::optional<BucketRule>(*it);
}

// Sorted because a hash gives its keys in no fixed order.
QStringList declaredBuckets() {
    QStringList out = bucketRules().keys();
    out.sort();
    return out;
}

// Expects that mayTouch has passed and that the caller is not the service. Called alone it would
// let a member of one organisation read another's emoji.
bool Storage::allows(BucketAccess access, const Caller &caller, const QString &path) const {
    switch (access) {
    case BucketAccess::Service:
        // The service was let through before this point, so whoever is asked about here is a
        // member and is refused.
        return false;
    case BucketAccess::OwnFolder:
        // For user u1, "u1/p.png" passes and "u2/p.png" does not. An empty user id does not come
        // this far, as mayTouch refuses it.
        return path.section(QLatin1Char('/'), 0, 0) == caller.userId;
    case BucketAccess::OwnOrg: {
        // At least one segment must name an organisation. A path that names none passes mayTouch
        // with nothing to check, and would otherwise be open to every signed-in user.
        bool named = false;
        for (const QString &segment : path.split(QLatin1Char('/'))) {
            named = named || _world.row(QStringLiteral("orgs"), segment).has_value();
        }
        return named;  // mayTouch has held every named organisation to the caller's
    }
    case BucketAccess::FileReader:
    case BucketAccess::FileWriter: {
        const auto file = fileOfPath(path);
        // A file's uploader writes only what its row declares, at the declared keys: nothing
        // beside, below or above them.
        return file && _world.canRead(caller.userId, QStringLiteral("files"), *file) &&
               (access == BucketAccess::FileReader ||
                (file->value(QLatin1String("uploaded_by")).toString() == caller.userId && declaredByFile(*file, path)));
    }
    }
    return false;
}

// Asks about the right alone, not whether the object exists, so callers check both. The service
// passes without a bucket rule and can therefore use buckets the table does not know.
bool Storage::mayRead(const Caller &caller, const QString &bucket, const QString &path) const {
    if (!mayTouch(caller, path)) {
        return false;
    }
    if (caller.service()) {
        return true;
    }
    const std::optional<BucketRule> rule = bucketRule(bucket);
    return rule && allows(rule->read, caller, path);
}

// The same steps with the write side of the rule, which may be narrower: an organisation's members
// may read its emoji, but adding one is left to the service.
bool Storage::mayWrite(const Caller &caller, const QString &bucket, const QString &path) const {
    if (!mayTouch(caller, path)) {
        return false;
    }
    if (caller.service()) {
        return true;
    }
    const std::optional<BucketRule> rule = bucketRule(bucket);
    return rule && allows(rule->write, caller, path);
}

QJsonObject Storage::objectJson(const QString &bucket, const QString &path, const StoredObject &o) const {
    // Worked out from the bytes at each call and not stored. download builds its ETag header the
    // same way, so the two agree for the same object.
    const QString etag =
        QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(o.bytes, QCryptographicHash::Md5).toHex()) +
        QLatin1Char('"');
    return QJsonObject{
        {QStringLiteral("name"), path},
        {QStringLiteral("bucket_id"), bucket},
        {QStringLiteral("owner"), o.owner},
        {QStringLiteral("owner_id"), o.owner},
        {QStringLiteral("id"), o.id},
        {QStringLiteral("created_at"), o.createdAt},
        {QStringLiteral("updated_at"), o.updatedAt},
        {QStringLiteral("last_accessed_at"), o.updatedAt},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("eTag"), etag},
                     {QStringLiteral("size"), double(o.bytes.size())},
                     {QStringLiteral("mimetype"), o.contentType},
                     {QStringLiteral("cacheControl"), QStringLiteral("max-age=3600")},
                     {QStringLiteral("lastModified"), o.updatedAt},
                     {QStringLiteral("contentLength"), double(o.bytes.size())},
                     {QStringLiteral("httpStatusCode"), 200}}}};
}

// Judges a request before its body is read. An empty result means "go on", not "allowed": route
// checks tokens and rights again, and also asks signerMay and the bucket, which are left out here.
// Its reading of the path has to stay in line with route's, or uploads that route would take could
// be refused early.
std::optional<StandInReply> Storage::headRefusal(const StandInRequest &head) const {
    // sizeof counts the closing zero byte, hence the minus one: the prefix is 12 characters.
    // "/storage/v1/object/sign/files/o1/f1" leaves object, sign, files, o1 and f1, which makes the
    // bucket part 2 and the path "o1/f1".
    const QStringList parts = head.path.mid(int(sizeof("/storage/v1/")) - 1).split(QLatin1Char('/'));
    const bool reading = head.method == "GET" || head.method == "HEAD";
    const bool writing = head.method == "POST" || head.method == "PUT";
    const QString bucket = parts.value(2);
    const QString path = parts.mid(3).join(QLatin1Char('/'));
    StandInReply refusal;
    // Links carry their own right: their token is read from the head.
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("sign") && reading) {
        if (!checkToken(head, QStringLiteral("download"), bucket, path, &refusal)) return refusal;
        return std::nullopt;
    }
    // This route has one word more than the others, so the bucket is part 3 here. Without a token
    // the request asks for a link to be made, and falls through to the caller's check.
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("upload") &&
        parts.value(2) == QLatin1String("sign") && writing && !head.queryValue(QStringLiteral("token")).isEmpty()) {
        if (!checkToken(head, QStringLiteral("upload"), parts.value(3), parts.mid(4).join(QLatin1Char('/')), &refusal))
            return refusal;
        return std::nullopt;
    }
    // Needs no caller. Whether the bucket really is public is left for route to say.
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("public") && reading)
        return std::nullopt;
    const std::optional<Caller> caller = _auth.caller(head);
    if (!caller) return invalidJwt(QStringLiteral("invalid signature"));
    // An object's bytes from one who may not write it are refused before they are read.
    static const QStringList actions{QStringLiteral("sign"), QStringLiteral("upload"), QStringLiteral("list"),
                                     QStringLiteral("info"), QStringLiteral("authenticated"), QStringLiteral("public")};
    // The second part may be an action instead of a bucket: a POST to object/list/files asks for a
    // listing and does not write into a bucket called "list". Such requests are left to route.
    if (writing && parts.value(0) == QLatin1String("object") && parts.size() >= 3 && !actions.contains(parts.value(1)) &&
        !mayWrite(*caller, parts.value(1), parts.mid(2).join(QLatin1Char('/'))))
        return unauthorized();
    return std::nullopt;
}

// The path must begin with the prefix, as its length is cut off without being compared.
StandInReply Storage::handle(const StandInRequest &request) {
    static const QString prefix = QStringLiteral("/storage/v1/");
    // The route runs to its end first, so that _freed includes what this request let go. The count
    // is then set back to zero whether or not the heap is trimmed, so small deletes do not add up
    // over several requests.
    StandInReply reply = route(request, request.path.mid(prefix.size()));
#ifdef __GLIBC__
    // Objects below the heap's mmap threshold (pictures of a few MiB) leave their pages in the
    // heap when freed: what a delete let go is given back to the system at once.
    if (std::exchange(_freed, 0) >= kTrimAfterBytes) malloc_trim(0);
#endif
    return reply;
}

// The order of the branches carries meaning. Links with their own right come before the caller is
// asked for, and action words come before plain object paths, which would otherwise read "sign" or
// "list" as a bucket.
StandInReply Storage::route(const StandInRequest &request, const QString &rest) {
    const QStringList parts = rest.split(QLatin1Char('/'));
    const QByteArray method = request.method;
    const bool reading = method == "GET" || method == "HEAD";
    // Splits from the given part on: for object/sign/files/o1/f1 and 2 it gives "files" and
    // "o1/f1". Both outputs are written even when it returns false, so a branch that goes on after
    // a failure sets them anew.
    const auto splitObject = [&](int from, QString *bucket, QString *path) {
        *bucket = parts.value(from);
        *path = parts.mid(from + 1).join(QLatin1Char('/'));
        return !bucket->isEmpty() && !path->isEmpty();
    };
    QString bucket;
    QString path;

    // Signed links carry their own right: no key is needed.
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("sign") && reading &&
        splitObject(2, &bucket, &path)) {
        StandInReply refusal;
        const auto claims = checkToken(request, QStringLiteral("download"), bucket, path, &refusal);
        if (!claims) {
            return refusal;
        }
        // A member's own link ends with the member's right to read the object.
        if (!signerMay(*claims, bucket, path, false)) return objectNotFound();
        return download(request, bucket, path);
    }
    // The token tells two requests apart that share a path: POST with one uploads over a link,
    // POST without one asks for a link to be made further down.
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("upload") &&
        parts.value(2) == QLatin1String("sign") && (method == "PUT" || method == "POST") &&
        !request.queryValue(QStringLiteral("token")).isEmpty() && splitObject(3, &bucket, &path)) {
        StandInReply refusal;
        const auto claims = checkToken(request, QStringLiteral("upload"), bucket, path, &refusal);
        if (!claims) {
            return refusal;
        }
        // What the link allows is what it was signed for: the request's own word does not widen it.
        const bool upsert = claims->value(QLatin1String("upsert")).toBool();
        const QString owner = claims->value(QLatin1String("owner")).toString();
        // A service's ticket is for the bytes it declares; a user's own link holds while the
        // user may still write there; a link that is neither takes nothing.
        std::optional<DeclaredUpload> declared;
        // Both claims must be there with the right types, otherwise the upload counts as
        // undeclared and needs a signer.
        if (claims->value(QLatin1String("content_type")).isString() && claims->value(QLatin1String("size")).isDouble()) {
            declared = DeclaredUpload{claims->value(QLatin1String("content_type")).toString(),
                                      qint64(claims->value(QLatin1String("size")).toDouble())};
        }
        const QString signer = claims->value(QLatin1String("signer")).toString();
        if (!declared && signer.isEmpty()) return unauthorized();
        if (!signerMay(*claims, bucket, path, true)) return unauthorized();
        if (bucket == QLatin1String("files")) {
            // A file's bytes are its uploader's while they may still write them.
            Caller uploader;
            uploader.userId = owner;
            // This applies on top of the signer's right, so a service's ticket for a user's file
            // also ends once that user may no longer write it. A link without an owner has nobody
            // to ask about here.
            if (!owner.isEmpty() && !mayWrite(uploader, bucket, path)) return unauthorized();
        }
        StandInReply reply = upload(request, bucket, path, owner, upsert, declared);
        if (reply.status == 200) {
            // The signed upload answers with the key only.
            const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
            reply = StandInReply::json(200, QJsonObject{{QStringLiteral("Key"), answer.value(QLatin1String("Key"))}});
        }
        return reply;
    }
    if (parts.value(0) == QLatin1String("object") && parts.value(1) == QLatin1String("public") && reading &&
        splitObject(2, &bucket, &path)) {
        // An unknown bucket and a private one get the same answer, so this route does not tell
        // that a private bucket exists.
        if (!_buckets.contains(bucket) || !_buckets.value(bucket).isPublic) {
            return bucketNotFound();
        }
        return download(request, bucket, path);
    }

    const std::optional<Caller> caller = _auth.caller(request);
    if (!caller) {
        return invalidJwt(QStringLiteral("invalid signature"));
    }

    // Any known caller may list and read bucket settings; creating and deleting is for the
    // service.
    if (parts.value(0) == QLatin1String("bucket")) {
        const QString id = parts.value(1);
        if (id.isEmpty() && method == "GET") {
            QJsonArray list;
            for (const StorageBucket &b : _buckets) {
                // A limit of 0 and an empty type list go out as null, meaning no restriction.
                // updated_at repeats the creation time, since a bucket keeps no time of change.
                list.append(QJsonObject{{QStringLiteral("id"), b.id},
                                        {QStringLiteral("name"), b.id},
                                        {QStringLiteral("public"), b.isPublic},
                                        {QStringLiteral("file_size_limit"),
                                         b.fileSizeLimit > 0 ? QJsonValue(double(b.fileSizeLimit)) : QJsonValue()},
                                        {QStringLiteral("allowed_mime_types"),
                                         b.allowedMimeTypes.isEmpty() ? QJsonValue()
                                                                      : QJsonValue(QJsonArray::fromStringList(
                                                                            b.allowedMimeTypes))},
                                        {QStringLiteral("created_at"), b.createdAt},
                                        {QStringLiteral("updated_at"), b.createdAt}});
            }
            return StandInReply::json(200, list);
        }
        if (!id.isEmpty() && method == "GET") {
            if (!_buckets.contains(id)) {
                return bucketNotFound();
            }
            const StorageBucket b = _buckets.value(id);
            return StandInReply::json(
                200, QJsonObject{{QStringLiteral("id"), b.id},
                                 {QStringLiteral("name"), b.id},
                                 {QStringLiteral("public"), b.isPublic},
                                 {QStringLiteral("file_size_limit"),
                                  b.fileSizeLimit > 0 ? QJsonValue(double(b.fileSizeLimit)) : QJsonValue()},
                                 {QStringLiteral("allowed_mime_types"),
                                  b.allowedMimeTypes.isEmpty()
                                      ? QJsonValue()
                                      : QJsonValue(QJsonArray::fromStringList(b.allowedMimeTypes))},
                                 {QStringLiteral("created_at"), b.createdAt},
                                 {QStringLiteral("updated_at"), b.createdAt}});
        }
        // Both GET forms have returned by now, so what is left would change something.
        if (!caller->service()) {
            return unauthorized();
        }
        if (id.isEmpty() && method == "POST") {
            const QJsonObject o = request.json();
            StorageBucket b;
            // The name stands in when the body has no id text. An id that is there but empty does
            // not fall back, and gets the 400 below.
            b.id = o.value(QLatin1String("id")).toString(o.value(QLatin1String("name")).toString());
            if (b.id.isEmpty()) {
                return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("The bucket name is missing"));
            }
            // Has to come before addBucket, which would replace the existing bucket without a
            // word.
            if (_buckets.contains(b.id)) {
                return storageError(409, QStringLiteral("Duplicate"), QStringLiteral("The resource already exists"));
            }
            b.isPublic = o.value(QLatin1String("public")).toBool();
            b.fileSizeLimit = qint64(o.value(QLatin1String("file_size_limit")).toDouble());
            for (const QJsonValue &t : o.value(QLatin1String("allowed_mime_types")).toArray()) {
                b.allowedMimeTypes.append(t.toString());
            }
            addBucket(b);
            return StandInReply::json(200, QJsonObject{{QStringLiteral("name"), b.id}});
        }
        if (!id.isEmpty() && method == "DELETE") {
            if (!_buckets.contains(id)) {
                return bucketNotFound();
            }
            // Without this check the objects would stay in _objects under an id that no bucket
            // has, and would reappear if a bucket of that name were created again.
            if (!_objects.value(id).isEmpty()) {
                return storageError(409, QStringLiteral("InvalidRequest"), QStringLiteral("The bucket you tried to delete is not empty"));
            }
            _buckets.remove(id);
            return StandInReply::json(200, QJsonObject{{QStringLiteral("message"), QStringLiteral("Successfully deleted")}});
        }
        return storageError(405, QStringLiteral("Method Not Allowed"), QStringLiteral("Method not allowed"));
    }

    if (parts.value(0) != QLatin1String("object")) {
        return storageError(404, QStringLiteral("not_found"), QStringLiteral("Route not found"));
    }
    const QString action = parts.value(1);
    if (action == QLatin1String("sign") && method == "POST") {
        const QJsonObject body = request.json();
        // A missing value, or one that is not a whole number, reads as 0 and is refused below.
        const int expiresIn = body.value(QLatin1String("expiresIn")).toInt();
        if (expiresIn <= 0) {
            return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("expiresIn must be above 0"));
        }
        // The ceiling is for members; the service may sign for any time above 0.
        if (!caller->service() && expiresIn > kMemberLinkMaxSecs) {
            return storageError(400, QStringLiteral("Invalid Input"),
                                QStringLiteral("expiresIn must be at most %1").arg(kMemberLinkMaxSecs));
        }
        const QString signer = caller->service() ? QString() : caller->userId;
        // With a path in the URL one link is made. Without one, the paths come in the body and are
        // answered as a list.
        if (splitObject(2, &bucket, &path)) {
            if (!_buckets.contains(bucket)) {
                return bucketNotFound();
            }
            if (!mayRead(*caller, bucket, path) || !object(bucket, path)) {
                return objectNotFound();
            }
            // The link starts at /object/sign and leaves out host and /storage/v1, unlike the full
            // one from signedDownloadUrl. The session goes into the token so that signerMay can
            // ask for it later.
            return StandInReply::json(
                200, QJsonObject{{QStringLiteral("signedURL"),
                                  QStringLiteral("/object/sign/") + bucket + QLatin1Char('/') + path +
                                      QStringLiteral("?token=") +
                                      signToken(QStringLiteral("download"), bucket, path, expiresIn, {}, false, signer,
                                                std::nullopt, caller->sessionId)}});
        }
        bucket = parts.value(2);
        if (!_buckets.contains(bucket)) {
            return bucketNotFound();
        }
        QJsonArray answers;
        // Each path gets its own answer in the order asked. One that fails carries an error and a
        // null link while the others go on, and the whole reply is still a 200.
        for (const QJsonValue &v : body.value(QLatin1String("paths")).toArray()) {
            const QString p = v.toString();
            if (!mayRead(*caller, bucket, p) || !object(bucket, p)) {
                answers.append(QJsonObject{
                    {QStringLiteral("error"), QStringLiteral("Either the object does not exist or you do not have access to it")},
                    {QStringLiteral("path"), p},
                    {QStringLiteral("signedURL"), QJsonValue::Null}});
                continue;
            }
            answers.append(QJsonObject{
                {QStringLiteral("error"), QJsonValue::Null},
                {QStringLiteral("path"), p},
                {QStringLiteral("signedURL"), QStringLiteral("/object/sign/") + bucket + QLatin1Char('/') + p +
                                                  QStringLiteral("?token=") +
                                                  signToken(QStringLiteral("download"), bucket, p, expiresIn, {}, false, signer,
                                                            std::nullopt, caller->sessionId)}});
        }
        return StandInReply::json(200, answers);
    }
    if (action == QLatin1String("upload") && parts.value(2) == QLatin1String("sign") && method == "POST" &&
        splitObject(3, &bucket, &path)) {
        if (!_buckets.contains(bucket)) {
            return bucketNotFound();
        }
        if (!mayWrite(*caller, bucket, path)) {
            return unauthorized();
        }
        // The header is read when the link is made and its value is signed in. What the later
        // upload says about replacing has no effect.
        const bool upsert = request.header("x-upsert").toLower() == "true";
        // Told early, before any bytes travel. upload checks again, since another object may have
        // arrived in between.
        if (!upsert && object(bucket, path)) {
            return storageError(409, QStringLiteral("Duplicate"), QStringLiteral("The resource already exists"));
        }
        // Good for 7200 seconds, two hours. The service signs with its role rather than with an
        // empty signer: this link declares no type or size, and one that has neither a declaration
        // nor a signer is refused when it is used.
        const QString token =
            signToken(QStringLiteral("upload"), bucket, path, 7200, caller->userId, upsert,
                      caller->service() ? caller->role : caller->userId, std::nullopt, caller->sessionId);
        return StandInReply::json(
            200, QJsonObject{{QStringLiteral("url"), QStringLiteral("/object/upload/sign/") + bucket +
                                                         QLatin1Char('/') + path + QStringLiteral("?token=") + token},
                             {QStringLiteral("token"), token}});
    }
    if (action == QLatin1String("list") && method == "POST") {
        bucket = parts.value(2);
        if (!_buckets.contains(bucket)) {
            return bucketNotFound();
        }
        // No right is asked for the bucket as a whole; list leaves out the objects the caller may
        // not read.
        return list(request, bucket);
    }
    if (action == QLatin1String("authenticated") && reading && splitObject(2, &bucket, &path)) {
        if (!mayRead(*caller, bucket, path)) {
            return objectNotFound();
        }
        return download(request, bucket, path);
    }
    if (action == QLatin1String("info") && reading && splitObject(2, &bucket, &path)) {
        const auto o = object(bucket, path);
        if (!o || !mayRead(*caller, bucket, path)) {
            return objectNotFound();
        }
        return StandInReply::json(200, objectJson(bucket, path, *o));
    }
    // Just a bucket and no path: the paths stand in the body. This must come before the split
    // below, which would answer 400 for the missing path.
    if (method == "DELETE" && parts.size() == 2) {
        return remove(request, parts.value(1), caller);
    }
    // No action word matched, so the bucket is the second part: object/files/o1/f1 gives "files"
    // and "o1/f1".
    if (!splitObject(1, &bucket, &path)) {
        return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("The object path is missing"));
    }
    if (reading) {
        if (!mayRead(*caller, bucket, path)) {
            return objectNotFound();
        }
        return download(request, bucket, path);
    }
    if (method == "POST" || method == "PUT") {
        if (!mayWrite(*caller, bucket, path)) {
            return unauthorized();
        }
        // POST creates (or replaces with x-upsert); PUT replaces.
        const bool upsert = method == "PUT" || request.header("x-upsert").toLower() == "true";
        return upload(request, bucket, path, caller->userId, upsert);
    }
    if (method == "DELETE") {
        if (!mayWrite(*caller, bucket, path) || !object(bucket, path)) {
            return objectNotFound();
        }
        // The object was found just above, so there is a value to take. The answer is built from
        // the taken copy, because the entry itself is gone.
        const StoredObject gone = *takeObject(bucket, path);
        return StandInReply::json(200, QJsonArray{objectJson(bucket, path, gone)});
    }
    return storageError(405, QStringLiteral("Method Not Allowed"), QStringLiteral("Method not allowed"));
}

// Runs all its checks before it stores anything, so a refused upload leaves an existing object as
// it was. The right to write is not asked here; route has to settle it before calling.
StandInReply Storage::upload(const StandInRequest &request, const QString &bucket, const QString &path,
                             const QString &owner, bool upsert, const std::optional<DeclaredUpload> &declared) {
    if (!_buckets.contains(bucket)) {
        return bucketNotFound();
    }
    const StorageBucket b = _buckets.value(bucket);
    QByteArray bytes = request.body;
    QString type = QString::fromLatin1(request.header("content-type"));
    if (type.startsWith(QLatin1String("multipart/form-data"))) {
        const auto file = formFile(request.body, request.header("content-type"));
        if (!file) {
            return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("The form has no file"));
        }
        bytes = file->first;
        // For a form, the file part's own type counts, since the request's header describes only
        // the envelope.
        type = file->second;
    }
    if (type.isEmpty()) {
        type = QStringLiteral("application/octet-stream");
    }
    // The lower of the two limits holds, so a bucket can tighten the service's limit but not raise
    // it. Bytes of exactly the limit pass.
    const qint64 limit = b.fileSizeLimit > 0 ? std::min(b.fileSizeLimit, serviceSizeLimit) : serviceSizeLimit;
    if (bytes.size() > limit) {
        return storageError(413, QStringLiteral("Payload too large"),
                            QStringLiteral("The object exceeded the maximum allowed size"));
    }
    if (!mimeAllowed(b, type)) {
        return storageError(415, QStringLiteral("invalid_mime_type"),
                            QStringLiteral("mime type %1 is not supported").arg(type));
    }
    // The bytes are what their ticket declares, and a file's own bytes (not its thumbnail) what
    // its row declares, however they come.
    const auto sameType = [&](const QString &other) {
        // Parameters and case are ignored on both sides: "text/plain; charset=utf-8" equals
        // "Text/Plain".
        return type.section(QLatin1Char(';'), 0, 0).trimmed().compare(other.section(QLatin1Char(';'), 0, 0).trimmed(),
                                                                      Qt::CaseInsensitive) == 0;
    };
    // A declared upload must match its size to the byte; a smaller object is refused as well.
    if (declared && (!sameType(declared->contentType) || declared->size != bytes.size())) {
        return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("The object is not what its upload declared"));
    }
    // Outside the files bucket there is no row to compare with, and both branches are skipped. The
    // first takes the file's own key; the second takes any other path that leads to the row, and
    // accepts a JPEG or WebP up to kMaxThumbnailBytes unless the upload was declared. The
    // service's uploads pass through here too.
    if (const auto file = bucket == QLatin1String("files") ? fileOfPath(path) : std::nullopt;
        file && file->value(QLatin1String("storage_key")).toString() == path) {
        const QString declaredType = file->value(QLatin1String("content_type")).toString();
        const QJsonValue declaredSize = file->value(QLatin1String("size_bytes"));
        // A row without a type or a numeric size is not compared on that point.
        if ((!declaredType.isEmpty() && !sameType(declaredType)) ||
            (declaredSize.isDouble() && qint64(declaredSize.toDouble()) != bytes.size())) {
            return storageError(400, QStringLiteral("Invalid Input"), QStringLiteral("The object is not the file its row declares"));
        }
    } else if (file && !declared && !(isThumbnailType(type) && bytes.size() <= kMaxThumbnailBytes)) {
        // A thumbnail its row says the file has: a small picture, nothing else under its name.
        return storageError(400, QStringLiteral("Invalid Input"),
                            QStringLiteral("The object is not the file its row declares"));
    }
    const auto existing = object(bucket, path);
    if (existing && !upsert) {
        return storageError(409, QStringLiteral("Duplicate"), QStringLiteral("The resource already exists"));
    }
    // What a member keeps over every bucket is bounded; an object replaced gives its bytes back.
    if (const QString keeper = existing ? existing->owner : owner; !keeper.isEmpty()) {
        // The replaced object's bytes are subtracted because keepObject will give them back. A
        // member who holds 90 MB and replaces 30 MB with 50 MB is measured at 110. The count goes
        // against the existing object's owner, even when somebody else replaces it.
        const qint64 kept = _ownerBytes.value(keeper) - (existing ? existing->bytes.size() : 0);
        if (kept + bytes.size() > kStoredBytesPerMember) {
            return storageError(
                413, QStringLiteral("Payload too large"),
                QStringLiteral("The member's stored objects would pass %1 bytes").arg(kStoredBytesPerMember));
        }
    }
    StoredObject o;
    // A replacement keeps id, owner and creation time, and only the update time moves on. Its file
    // name starts out empty, so the new bytes are written out afresh at the next save instead of
    // being taken for the old ones.
    o.id = existing ? existing->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    o.bytes = bytes;
    o.contentType = type;
    o.owner = existing ? existing->owner : owner;
    const QString now = World::timestampText(_world.nowMicros());
    o.createdAt = existing ? existing->createdAt : now;
    o.updatedAt = now;
    keepObject(bucket, path, o);
    return StandInReply::json(200, QJsonObject{{QStringLiteral("Id"), o.id},
                                               {QStringLiteral("Key"), bucket + QLatin1Char('/') + path}});
}

// Sends the whole object or one range of it. It asks for no right, so every route that leads here
// has to check first.
StandInReply Storage::download(const StandInRequest &request, const QString &bucket, const QString &path) const {
    if (!_buckets.contains(bucket)) {
        return bucketNotFound();
    }
    const auto o = object(bucket, path);
    if (!o) {
        return objectNotFound();
    }
    const qint64 total = o->bytes.size();
    // One byte range ("bytes=a-b", "bytes=a-", "bytes=-n"), as players ask when they seek.
    std::optional<QPair<qint64, qint64>> range;
    const QByteArray asked = request.header("range").trimmed();
    // Several ranges, or a unit other than bytes, are not refused but ignored: the whole object
    // goes out with a 200.
    if (asked.startsWith("bytes=") && !asked.contains(',')) {
        const QByteArray bytesPart = asked.mid(6);
        const qsizetype dash = bytesPart.indexOf('-');
        bool okFrom = false;
        bool okTo = false;
        if (dash == 0) {
            const qint64 n = bytesPart.mid(1).toLongLong(&okTo);
            // The last n bytes: of 1000, "bytes=-200" gives 800 to 999. Asking for more than there
            // is starts at 0 and sends everything.
            if (okTo && n > 0) range = qMakePair(std::max<qint64>(0, total - n), total - 1);
        } else if (dash > 0) {
            const qint64 from = bytesPart.left(dash).toLongLong(&okFrom);
            const QByteArray toText = bytesPart.mid(dash + 1);
            const qint64 to = toText.isEmpty() ? total - 1 : toText.toLongLong(&okTo);
            // An open end runs to the last byte, and one beyond it is drawn back: of 1000,
            // "bytes=900-5000" gives 900 to 999. A start behind its end leaves the range unset.
            if (okFrom && (toText.isEmpty() || okTo) && from <= to) range = qMakePair(from, std::min(to, total - 1));
        }
        if (!range || range->first >= total) {
            StandInReply refused = StandInReply::text(416, QByteArray(), "text/plain");
            refused.headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(total)));
            return refused;
        }
    }
    // Both ends are included, hence the plus one: 800 to 999 is 200 bytes.
    StandInReply reply =
        range ? StandInReply::text(206, o->bytes.mid(range->first, range->second - range->first + 1),
                                   o->contentType.toUtf8())
              : StandInReply::text(200, o->bytes, o->contentType.toUtf8());
    reply.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    if (range) {
        reply.headers.append(qMakePair(QByteArray("Content-Range"),
                                       "bytes " + QByteArray::number(range->first) + '-' +
                                           QByteArray::number(range->second) + '/' + QByteArray::number(total)));
    }
    // A name in the query makes the reply an attachment to save; without one a browser may show it
    // in place.
    const QString name = request.queryValue(QStringLiteral("download"));
    if (!name.isEmpty()) {
        reply.headers.append(qMakePair(QByteArray("Content-Disposition"), attachmentDisposition(name)));
    } else {
        reply.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("inline")));
    }
    reply.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    // Taken over the whole object even when a range is sent, so that all pieces of one object
    // carry the same tag.
    reply.headers.append(qMakePair(QByteArray("ETag"),
                                   '"' + QCryptographicHash::hash(o->bytes, QCryptographicHash::Md5).toHex() + '"'));
    return reply;
}

StandInReply Storage::remove(const StandInRequest &request, const QString &bucket, const std::optional<Caller> &caller) {
    if (!_buckets.contains(bucket)) {
        return bucketNotFound();
    }
    QJsonArray removed;
    // In spite of the field's name each entry is taken as a full path; "o1" does not remove what
    // lies below it. A path given twice is removed once, as the second time it is no longer found.
    for (const QJsonValue &v : request.json().value(QLatin1String("prefixes")).toArray()) {
        const QString path = v.toString();
        if (!caller || !mayWrite(*caller, bucket, path) || !object(bucket, path)) {
            continue;  // what cannot be seen is not removed, and not reported
        }
        const StoredObject gone = *takeObject(bucket, path);
        removed.append(objectJson(bucket, path, gone));
    }
    return StandInReply::json(200, removed);
}

// Shows one level below the prefix, as a folder view. With "o1/a.png" and "o1/v/b.png" stored, the
// prefix "o1/" gives a.png as an object and v as a folder.
StandInReply Storage::list(const StandInRequest &request, const QString &bucket) const {
    const QJsonObject body = request.json();
    QString prefix = body.value(QLatin1String("prefix")).toString();
    // "o1/" and "o1" mean the same folder; the slash is put back where the paths are compared.
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    const int limit = body.value(QLatin1String("limit")).toInt(100);
    const int offset = body.value(QLatin1String("offset")).toInt(0);
    const QString search = body.value(QLatin1String("search")).toString();
    const std::optional<Caller> caller = _auth.caller(request);
    QJsonArray entries;
    QStringList folders;
    // The map is sorted by path, so entries come in the same order on each call and pages fit
    // together. An unknown bucket would give an empty map.
    const QMap<QString, StoredObject> objects = _objects.value(bucket);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        // Filtered before folders are gathered, so a folder that holds nothing the caller may read
        // does not show up by name.
        if (!caller || !mayRead(*caller, bucket, it.key())) {
            continue;
        }
        QString relative = it.key();
        if (!prefix.isEmpty()) {
            // The slash is part of the comparison; otherwise the prefix "o1" would also take in
            // "o10/x".
            if (!relative.startsWith(prefix + QLatin1Char('/'))) {
                continue;
            }
            relative = relative.mid(prefix.size() + 1);
        }
        const QString name = relative.section(QLatin1Char('/'), 0, 0);
        // The search looks at the name on this level alone, not at what lies deeper.
        if (!search.isEmpty() && !name.contains(search, Qt::CaseInsensitive)) {
            continue;
        }
        if (relative.contains(QLatin1Char('/'))) {
            // A folder exists only through the objects below it, so the first of them brings its
            // entry and the others are skipped. The null id marks it as a folder.
            if (!folders.contains(name)) {
                folders.append(name);
                entries.append(QJsonObject{{QStringLiteral("name"), name},
                                           {QStringLiteral("id"), QJsonValue::Null},
                                           {QStringLiteral("updated_at"), QJsonValue::Null},
                                           {QStringLiteral("created_at"), QJsonValue::Null},
                                           {QStringLiteral("last_accessed_at"), QJsonValue::Null},
                                           {QStringLiteral("metadata"), QJsonValue::Null}});
            }
            continue;
        }
        QJsonObject entry = objectJson(bucket, it.key(), it.value());
        // Replaces the full path that objectJson gives with the name relative to the prefix.
        entry.insert(QStringLiteral("name"), name);
        entries.append(entry);
    }
    QJsonArray page;
    // Pages are cut after filtering and grouping, so a folder counts as one entry: of five
    // entries, offset 2 and limit 2 give the third and the fourth.
    for (int i = offset; i < entries.size() && page.size() < limit; ++i) {
        page.append(entries.at(i));
    }
    return StandInReply::json(200, page);
}

// Describes everything that restore needs. Bytes kept in a file of their own are only named here,
// which keeps the state small, so that file has to be on disk before a state that names it is
// relied on.
QJsonObject Storage::state() const {
    QJsonArray buckets;
    for (const StorageBucket &b : _buckets) {
        buckets.append(QJsonObject{{QStringLiteral("id"), b.id},
                                   {QStringLiteral("public"), b.isPublic},
                                   {QStringLiteral("file_size_limit"), double(b.fileSizeLimit)},
                                   {QStringLiteral("allowed_mime_types"), QJsonArray::fromStringList(b.allowedMimeTypes)},
                                   {QStringLiteral("created_at"), b.createdAt}});
    }
    QJsonArray objects;
    for (auto b = _objects.begin(); b != _objects.end(); ++b) {
        for (auto o = b->begin(); o != b->end(); ++o) {
            QJsonObject entry{{QStringLiteral("bucket"), b.key()},
                              {QStringLiteral("path"), o.key()},
                              {QStringLiteral("id"), o->id},
                              {QStringLiteral("content_type"), o->contentType},
                              {QStringLiteral("owner"), o->owner},
                              {QStringLiteral("created_at"), o->createdAt},
                              {QStringLiteral("updated_at"), o->updatedAt}};
            // An object without a file name carries its bytes along as base64, about a third
            // larger. nameUnwrittenObjects, called beforehand, avoids that.
            if (o->file.isEmpty()) {
                entry.insert(QStringLiteral("bytes"), QString::fromLatin1(o->bytes.toBase64()));
            } else {
                entry.insert(QStringLiteral("file"), o->file);
            }
            objects.append(entry);
        }
    }
    return QJsonObject{{QStringLiteral("buckets"), buckets}, {QStringLiteral("objects"), objects}};
}

// Replaces all objects, but only adds or replaces buckets: one that the state does not name stays.
// Throws when an object's file is missing or its name does not have the expected form.
void Storage::restore(const QJsonObject &state, const QString &objectFolder) {
    // Used here for the buckets. The state keeps content under "bytes" or "file" and not under
    // "base64", so seed stores its objects empty; they are cleared below and read properly.
    seed(state);
    for (const QJsonValue &b : state.value(QLatin1String("buckets")).toArray()) {
        const QJsonObject o = b.toObject();
        const QString created = o.value(QLatin1String("created_at")).toString();
        if (_buckets.contains(o.value(QLatin1String("id")).toString()) && !created.isEmpty()) {
            // seed does not read the creation time and gives the bucket the present one, so the
            // saved time is put back here.
            _buckets[o.value(QLatin1String("id")).toString()].createdAt = created;
        }
    }
    // Both are cleared together: keepObject adds to the owners' totals again, and a total left
    // over would count the same bytes twice.
    _objects.clear();
    _ownerBytes.clear();
    for (const QJsonValue &v : state.value(QLatin1String("objects")).toArray()) {
        const QJsonObject o = v.toObject();
        StoredObject s;
        s.id = o.value(QLatin1String("id")).toString();
        s.contentType = o.value(QLatin1String("content_type")).toString();
        s.owner = o.value(QLatin1String("owner")).toString();
        s.createdAt = o.value(QLatin1String("created_at")).toString();
        s.updatedAt = o.value(QLatin1String("updated_at")).toString();
        if (o.contains(QLatin1String("file"))) {
            s.file = o.value(QLatin1String("file")).toString();
            QFile file(objectFolder + QLatin1Char('/') + s.file);
            // The name is checked before the file is opened, and the order of the conditions sees
            // to that. A state without "file" entries can be restored with an empty folder.
            if (!isObjectFileName(s.file) || objectFolder.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                throw std::invalid_argument("storage state: an object's file cannot be read");
            }
            s.bytes = file.readAll();
        } else {
            // The file name stays empty for these, so the next nameUnwrittenObjects moves their
            // bytes into files.
            s.bytes = QByteArray::fromBase64(o.value(QLatin1String("bytes")).toString().toLatin1());
        }
        keepObject(o.value(QLatin1String("bucket")).toString(), o.value(QLatin1String("path")).toString(), s);
    }
}

// Gives a name to each object that has no file yet, and returns the names with their bytes for the
// caller to write. The names count as written from here on, so a second call does not return the
// same objects. If a write fails, its name must go to unnameObjects, or state would point at a
// file that is not there.
QList<ObjectFile> Storage::nameUnwrittenObjects() {
    QList<ObjectFile> out;
    for (auto b = _objects.begin(); b != _objects.end(); ++b) {
        for (auto o = b->begin(); o != b->end(); ++o) {
            if (!o->file.isEmpty()) {
                continue;
            }
            // A UUID without braces in lower case is just the form that isObjectFileName accepts
            // when the state is read back.
            o->file = QUuid::createUuid().toString(QUuid::WithoutBraces);
            out.append(ObjectFile{o->file, o->bytes});
        }
    }
    return out;
}

// Takes names back, so that state puts those bytes inline again and the next nameUnwrittenObjects
// offers them under new names. A name whose object has since been removed or replaced matches
// nothing and is passed over.
void Storage::unnameObjects(const QStringList &names) {
    const QSet<QString> gone(names.begin(), names.end());
    for (auto b = _objects.begin(); b != _objects.end(); ++b) {
        for (auto o = b->begin(); o != b->end(); ++o) {
            if (gone.contains(o->file)) {
                o->file.clear();
            }
        }
    }
}

// The names in use by objects now stored. The file of an object that was deleted or replaced is no
// longer among them.
QStringList Storage::objectFiles() const {
    QStringList out;
    for (const auto &bucket : _objects) {
        for (const StoredObject &o : bucket) {
            if (!o.file.isEmpty()) {
                out.append(o.file);
            }
        }
    }
    return out;
}

// Accepts lower-case hex digits in groups of 8, 4, 4, 4 and 12. With no slash or dot possible, a
// name taken from a state cannot lead out of the object folder.
bool Storage::isObjectFileName(const QString &name) {
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return shape.match(name).hasMatch();
}

}  // namespace vantery::test
