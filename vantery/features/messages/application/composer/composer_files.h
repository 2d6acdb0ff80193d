#pragma once

// Files the composer takes in: what was offered (drop, paste, dialog, keyboard), the checks it
// passes, the photo set's entries and their optimised versions, and the content-type rules.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFuture>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/features/files/domain/file_intake.h"
#include "vantery/features/files/domain/picked_file.h"
#include "vantery/features/messages/data/local_message_repository.h"

namespace vantery::composer {

using PickedFile = messages::OutgoingFile;
using messages::ImageMeta;
using messages::OutgoingPhoto;

inline constexpr qint64 kMaxVideoBytes = 262'144'000;
inline constexpr int kMaxPhotos = 10;

// What the quality choice applies to; the composer only offers it for photos.
enum class MediaQualityScope { photos, videos };
QString scopeName(MediaQualityScope scope);

// A file as a drop, a paste or a dialog offers it: a local path, or bytes with a name.
struct OfferedFile {
    QString name;
    std::optional<QString> path;
    QByteArray bytes;
    std::optional<QString> contentType;
};

// The intake road's offered file of `file` (a local file, or bytes held in memory).
files::OfferedFileRef toOffered(const OfferedFile &file);

bool isPhotoType(const QString &contentType);
bool isInspectedImageType(const QString &contentType);
bool isVideoContentType(const QString &contentType);
// The byte count of a file: its bytes when held in memory, else its recorded size.
qint64 fileBytes(const PickedFile &file);

// The checks, HEIC conversion and location stripping of file intake; throws its AppExceptions
// ("blocked_type", "unsupported_type", "empty_file", "too_large", "unreadable_metadata").
// Picked videos stay on disk.
QCoro::Task<PickedFile> readOfferedAttachment(files::OfferedFileRef file, QDateTime now);
PickedFile outgoingOf(const files::PickedFile &file);

// Width, height (orientation applied) and blurhash of an image; none when it cannot be decoded.
std::optional<ImageMeta> inspectImage(const PickedFile &file);
// One entry of the photo set. Its facts and optimised version are prepared in the background
// from the moment the photo is taken.
class ComposerPhoto {
public:
    using Standard = std::pair<PickedFile, std::optional<ImageMeta>>;
    // The picked file's own facts, and its optimised version once they are known.
    ComposerPhoto(PickedFile file, QFuture<std::optional<ImageMeta>> image, QFuture<Standard> standard);
    // A photo whose facts and optimised version are prepared on a worker thread now.
    static std::shared_ptr<ComposerPhoto> take(PickedFile file);

    const PickedFile &file() const { return _file; }
    bool isVideo() const { return isVideoContentType(_file.contentType); }
    const std::optional<QString> &description() const { return _description; }
    void setDescription(std::optional<QString> text) { _description = std::move(text); }

    QCoro::Task<Standard> forSend(bool original);
    QCoro::Task<OutgoingPhoto> outgoing(bool compressVideos, bool original);

private:
    PickedFile _file;
    QFuture<std::optional<ImageMeta>> _image;
    QFuture<Standard> _standard;
    std::optional<QString> _description;
};

using PhotoRef = std::shared_ptr<ComposerPhoto>;

}  // namespace vantery::composer
