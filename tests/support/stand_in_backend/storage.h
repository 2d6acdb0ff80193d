#pragma once

// The stand-in's object storage below /storage/v1/: buckets with size limits and allowed
// content types, objects kept in memory (and, with a state file, each in a file of its own beside
// it), uploads and downloads,
// removal, signed download and upload links with an expiry, and errors in the storage
// service's shape {"statusCode","error","message"}.
//
// Who may do what is declared per bucket (bucketRule): the service key everything; a signed-in
// user as the bucket's rule says for reading (and listing) and for writing (uploading, replacing,
// removing, signing an upload): "avatars" below the user's own id, "files" below "<org>/<file
// id>" of a file row the user may read (and wrote, to write), "emoji" read below the user's own
// organisation and written only through the emoji function's links, "link-previews" only through
// the service's links; never below a path segment that names an organisation the user is not
// an active member of. A bucket with no rule is the service's. The anonymous key reads only
// public buckets and signed links. A signed upload replaces an object only when its link says so.
// An upload link is a service's ticket, for the type and size it declares, or a user's own,
// good while the user may still write there; a file's own bytes take the type and size its row
// declares however they come. A member's own download link lives at
// most an hour and ends with the member's right to read the object.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <optional>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class World;

// Who may read or write the objects of a bucket, by their path.
enum class BucketAccess {
    Service,     // only the service, and the links it signs
    OwnFolder,   // below the user's own id ("<user id>/...")
    OwnOrg,      // below an organisation the user is an active member of (the path must name one)
    FileReader,  // below "<org>/<file id>" of a file row the user may read
    FileWriter,  // the same, of a file row the user uploaded
};

struct BucketRule {
    BucketAccess read = BucketAccess::Service;
    BucketAccess write = BucketAccess::Service;
};

// The declared rule of `bucket`, or none: a bucket with no rule is the service's.
std::optional<BucketRule> bucketRule(const QString &bucket);
// Every bucket with a declared rule.
QStringList declaredBuckets();
// The longest life of a download link a member signs for themselves, in seconds.
inline constexpr int kMemberLinkMaxSecs = 3600;
// What one member keeps in storage over every bucket (the objects they own); past it an upload
// is refused (413) before it is kept.
inline constexpr qint64 kStoredBytesPerMember = qint64(1) << 30;
// A file's thumbnail, which its row says it has: one of these types, at most this many bytes.
inline constexpr qint64 kMaxThumbnailBytes = 65536;
bool isThumbnailType(const QString &contentType);
// The key of a file's thumbnail beside its own.
QString thumbnailKey(const QString &fileKey);

// What a service's upload ticket is for: the bytes' type and their count.
struct DeclaredUpload {
    QString contentType;
    qint64 size = 0;
};

struct StorageBucket {
    QString id;
    bool isPublic = false;
    qint64 fileSizeLimit = 0;  // bytes; 0: the service's limit
    QStringList allowedMimeTypes;  // "image/png", "image/*"; empty: any
    QString createdAt;
};

struct StoredObject {
    QString id;
    QByteArray bytes;
    QString contentType;
    QString owner;
    QString createdAt;
    QString updatedAt;
    // The file beside the state file that holds the bytes; empty until one is named for them.
    QString file;
};

// An object's bytes on their way to a file of their own.
struct ObjectFile {
    QString name;
    QByteArray bytes;
};

class Storage {
public:
    Storage(World &world, Auth &auth, StandInBackend &transport);

    // The largest object any bucket takes (a video file: 250 MiB).
    qint64 serviceSizeLimit = 250 * 1024 * 1024;
    // Seconds a file's signed download link lives; shortened (--link-lifetime) so that renewal shows.
    int fileLinkLifetimeSecs = 3600;

    void addBucket(const StorageBucket &bucket);
    const QMap<QString, StorageBucket> &buckets() const { return _buckets; }
    std::optional<StoredObject> object(const QString &bucket, const QString &path) const;
    // Writes and removes an object as the service itself would (no caller, no bucket rules).
    void putObject(const QString &bucket, const QString &path, const QByteArray &bytes, const QString &contentType);
    void removeObject(const QString &bucket, const QString &path);

    // Links on this server, as the storage service signs them (absolute URLs), on the address the
    // current caller reached when one is set (a test relay in front of the server has its own).
    // A link is made under a right, named by every maker: a member's (`under`, a member caller)
    // ends with the member's right to read the object, as object/sign's; the service's (a service
    // caller) lasts its time. With `downloadName` the object comes as an attachment of that name,
    // else inline.
    QUrl signedDownloadUrl(const QString &bucket, const QString &path, const Caller &under, int expiresInSecs,
                           const QString &downloadName = {}) const;
    // The service's right, for links whose reader the maker has checked against the object's owner
    // (a picture of someone the reader sees, a preview shared by every organisation).
    static Caller serviceRight();
    // An upload link a service hands out: for the bytes it declares, of that type and size only.
    QUrl signedUploadUrl(const QString &bucket, const QString &path, const QString &owner, int expiresInSecs,
                         const DeclaredUpload &declared) const;

    // Sets the address links go on while it lives; an invalid one keeps the server's own.
    class LinkAddress {
    public:
        LinkAddress(Storage *storage, QUrl reached);
        ~LinkAddress();
        LinkAddress(const LinkAddress &) = delete;
        LinkAddress &operator=(const LinkAddress &) = delete;

    private:
        Storage *_storage;
        QUrl _before;
    };

    // Requests below /storage/v1/.
    StandInReply handle(const StandInRequest &request);

    // Buckets and objects as JSON, and back: an object with a file names it, any other carries
    // its bytes as base64. `objectFolder` is where the named files are read from.
    QJsonObject state() const;
    void restore(const QJsonObject &state, const QString &objectFolder = {});
    // Names a new file for each object that has none yet; their names and bytes, to be written
    // once (an object's bytes never change: an upsert is a new object).
    QList<ObjectFile> nameUnwrittenObjects();
    // Forgets these names again (their files could not be written): the next save tries anew.
    void unnameObjects(const QStringList &names);
    // The files the objects now name.
    QStringList objectFiles() const;
    // Whether `name` is a name nameUnwrittenObjects gives (no folders, no dots).
    static bool isObjectFileName(const QString &name);
    // Buckets and objects of a seed: {"buckets":[{"id","public","file_size_limit","allowed_mime_types"}],
    // "objects":[{"bucket","path","content_type","base64"}]}.
    void seed(const QJsonObject &json);

    // The refusal of a request below /storage/v1/ that its head alone decides (no key, a bad link,
    // an object the caller may not write), before its body is read.
    std::optional<StandInReply> headRefusal(const StandInRequest &head) const;

private:
    StandInReply route(const StandInRequest &request, const QString &rest);
    StandInReply upload(const StandInRequest &request, const QString &bucket, const QString &path,
                        const QString &owner, bool upsert, const std::optional<DeclaredUpload> &declared = std::nullopt);
    StandInReply download(const StandInRequest &request, const QString &bucket, const QString &path) const;
    StandInReply remove(const StandInRequest &request, const QString &bucket, const std::optional<Caller> &caller);
    StandInReply list(const StandInRequest &request, const QString &bucket) const;
    QString signToken(const QString &kind, const QString &bucket, const QString &path, int expiresInSecs,
                      const QString &owner = {}, bool upsert = false, const QString &signer = {},
                      const std::optional<DeclaredUpload> &declared = std::nullopt,
                      const QString &signerSession = {}) const;
    // Whether a member's link still holds: made in a session that lives, its signer may still
    // `write` (else read) the object at the level that session stands at now.
    bool signerMay(const QJsonObject &claims, const QString &bucket, const QString &path, bool write) const;
    // Whether `access` lets `caller` at `path`.
    bool allows(BucketAccess access, const Caller &caller, const QString &path) const;
    // The claims of a link's token for `bucket`/`path`, else the error reply to send.
    std::optional<QJsonObject> checkToken(const StandInRequest &request, const QString &kind, const QString &bucket,
                                          const QString &path, StandInReply *refusal) const;
    // No path segment names an organisation the caller is not in.
    bool mayTouch(const Caller &caller, const QString &path) const;
    // The bucket's declared rule on top.
    bool mayRead(const Caller &caller, const QString &bucket, const QString &path) const;
    bool mayWrite(const Caller &caller, const QString &bucket, const QString &path) const;
    std::optional<QJsonObject> fileOfPath(const QString &path) const;
    // Whether `path` is an object the file row declares: its own key, or its thumbnail's when it has one.
    static bool declaredByFile(const QJsonObject &file, const QString &path);
    // Every object is kept and let go through these two, which keep each owner's stored bytes.
    void keepObject(const QString &bucket, const QString &path, const StoredObject &o);
    std::optional<StoredObject> takeObject(const QString &bucket, const QString &path);
    QJsonObject objectJson(const QString &bucket, const QString &path, const StoredObject &o) const;

    World &_world;
    Auth &_auth;
    StandInBackend &_transport;
    QUrl _reached;
    QMap<QString, StorageBucket> _buckets;
    QHash<QString, QMap<QString, StoredObject>> _objects;  // bucket -> path -> object
    QHash<QString, qint64> _ownerBytes;                    // owner -> bytes of the objects they own
    qint64 _freed = 0;                                     // bytes let go during the request
    static constexpr qint64 kTrimAfterBytes = 1024 * 1024;
};

// Uploads begun and not completed, of one kind (a table of the file functions' own tickets): a
// ticket lives while its link may still be in use (the link's life, and as long again for a body
// still arriving), then it is forgotten with whatever reached storage for it.
struct UploadTickets {
    QString table;
    QString bucket;
    QString uploader;  // the column naming who began it
    int linkSecs = 0;
    std::function<bool(const QJsonObject &)> open;           // begun, not completed
    std::function<QStringList(const QJsonObject &)> objects;  // its paths in the bucket
};
// At most this many live tickets of each kind a member; a further upload is refused (429).
constexpr int kMaxOpenUploadsPerMember = 50;
// Forgets the lapsed tickets of `kind` (everyone's) and answers `user`'s live ones.
QList<QJsonObject> liveUploads(World &world, Storage &storage, const UploadTickets &kind, const QString &user);

// A storage error reply: {"statusCode": "<status>", "error": error, "message": message}.
StandInReply storageError(int status, const QString &error, const QString &message);

}  // namespace vantery::test
