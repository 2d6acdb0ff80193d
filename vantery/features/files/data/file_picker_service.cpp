/*
 * Lets the user choose files and turns the chosen paths into checked attachments, avatar images or
 * offered media. Each service asks a FileChooser for paths, which by default opens the file
 * dialog, and an empty list means cancelled. An attachment is typed by its name, tried as a video
 * on disk, and otherwise read within a size limit and prepared; an avatar is checked before and
 * after its conversion. The media picker reads no content itself but wraps each path for later
 * reading. What is needed after a wait is copied out of the service beforehand.
 */
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtWidgets/QFileDialog>

#include "vantery/core/clock/next_signal.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/data/intake_errors.h"
#include "vantery/features/files/data/local_picked_file.h"
#include "vantery/features/files/data/location_stripping.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

QStringList imageTypes() {
    return {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),  QStringLiteral("image/gif"),
            QStringLiteral("image/webp"), QStringLiteral("image/heic"), QStringLiteral("image/heif"),
            QStringLiteral("image/bmp"),  QStringLiteral("image/tiff")};
}

QStringList videoTypes() {
    return {QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"), QStringLiteral("video/webm"),
            QStringLiteral("video/x-matroska")};
}

// Adapts chooseInDialog to the FileChooser signature: the raw parent becomes a QPointer, so a
// parent destroyed during the wait reads as null instead of dangling.
QCoro::Task<QStringList> dialogChooser(QWidget *parent, PickKind kind, bool many) {
    auto choosing = chooseInDialog(QPointer<QWidget>(parent), kind, many);
    QStringList paths = co_await std::move(choosing);
    co_return paths;
}

}  // namespace

QStringList pickerFilters(PickKind kind, const AppLocalizations &texts) {
    if (kind == PickKind::anyFile) return {};
    QStringList types = imageTypes();
    if (kind == PickKind::media) types << videoTypes();
    const QMimeDatabase mimes;
    // Every pattern taken so far, over all types. It serves both to drop repeats and to build the
    // joint first filter.
    QStringList all;
    QStringList single;
    for (const QString &name : types) {
        const QMimeType type = mimes.mimeTypeForName(name);
        QStringList globs;
        // A type whose patterns an earlier one already lists (HEIC and HEIF share theirs) is
        // not offered again.
        for (const QString &glob : type.globPatterns()) {
            if (!all.contains(glob)) globs << glob;
        }
        // A type that adds no new pattern gets no entry; otherwise the list would show a filter
        // with empty brackets.
        if (!type.isValid() || globs.isEmpty()) continue;
        all << globs;
        const QString comment = type.comment().isEmpty() ? name : type.comment();
        single << comment + QStringLiteral(" (") + globs.join(u' ') + u')';
    }
    const QString together = kind == PickKind::media ? texts.messagesComposerPhotosAndVideos() : texts.filesPickerImages();
    // The joint filter must stay first, because chooseInDialog preselects the first entry.
    return QStringList{together + QStringLiteral(" (") + all.join(u' ') + u')'} + single;
}

QCoro::Task<QStringList> chooseInDialog(QPointer<QWidget> parent, PickKind kind, bool many) {
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("file-picker-dialog"));
    dialog->setFileMode(many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // With the parent already gone, the texts are looked up from the dialog instead.
    const QStringList filters = pickerFilters(kind, AppLocalizations::of(parent ? static_cast<QObject *>(parent) : dialog));
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    // The dialog is a child of the parent and is destroyed with it, even while it is being waited
    // for. The guard then turns null and the result is an empty list, the same as a cancelled
    // choice.
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    co_await dialogClosed(dialog);
    QStringList paths;
    if (guard) {
        if (guard->result() == QDialog::Accepted) paths = guard->selectedFiles();
        // The dialog is not set to delete itself on closing, so it is released here, after its
        // files are read; deleteLater leaves the destruction to the event loop.
        guard->deleteLater();
    }
    co_return paths;
}

PlatformFilePickerService::PlatformFilePickerService(std::shared_ptr<ImageConverter> converter, FileChooser choose)
    : _converter(std::move(converter)), _choose(choose ? std::move(choose) : FileChooser(dialogChooser)) {}

QCoro::Task<std::optional<PickedFile>> PlatformFilePickerService::pickAttachment(QWidget *parent,
                                                                                 bool compressesVideos,
                                                                                 bool imagesOnly) {
    // What the service is asked for after the chooser is read first: a test's own service may go meanwhile.
    const std::shared_ptr<ImageConverter> converter = _converter;
    auto choosing = _choose(parent, imagesOnly ? PickKind::images : PickKind::anyFile, false);
    const QStringList paths = co_await std::move(choosing);
    if (paths.isEmpty()) co_return std::nullopt;
    const QString path = paths.first();
    const QString name = QFileInfo(path).fileName();
    // The type comes from the name alone, so a blocked file is refused before anything of it is
    // opened.
    const std::optional<QString> type = contentTypeFor(name);
    if (!type) throw blockedTypeException();
    if (isVideoType(type)) {
        auto making = pickedMediaFileFrom(path, false, std::nullopt, QDateTime::currentDateTime());
        std::shared_ptr<LocalPickedMediaFile> media = co_await std::move(making);
        auto checking = readLocalVideo(media, compressesVideos, name);
        std::optional<PickedFile> video = co_await std::move(checking);
        // No video here means the content did not bear out the name; the file then goes on to be
        // read as bytes like any other.
        if (video) co_return video;
    }
    const qint64 limit = maxIntakeBytesFor(type, compressesVideos);
    // Asked before reading: an oversized file is refused unread.
    auto asking = localFileLength(path);
    const qint64 size = co_await std::move(asking);
    // A file of exactly the limit passes; one byte more is refused.
    if (size > limit) throw fileTooLargeException(limit);
    auto reading = readLocalFile(path, limit);
    FileRead read = co_await std::move(reading);
    // The file can grow between the length query and the read, so the read has its own limit, and
    // absent bytes mean that it was exceeded.
    if (!read.bytes) throw fileTooLargeException(limit);
    auto preparing = preparedAttachment(*read.bytes, *converter, name, compressesVideos);
    PickedFile prepared = co_await std::move(preparing);
    co_return prepared;
}

QCoro::Task<std::optional<PickedFile>> PlatformFilePickerService::pickAvatarImage(QWidget *parent) {
    const std::shared_ptr<ImageConverter> converter = _converter;
    auto choosing = _choose(parent, PickKind::images, false);
    const QStringList paths = co_await std::move(choosing);
    if (paths.isEmpty()) co_return std::nullopt;
    const QString name = QFileInfo(paths.first()).fileName();
    const std::optional<QString> type = contentTypeFor(name);
    // HEIC and HEIF are let through although they are not avatar types, because preparedPhoto
    // below may convert them.
    if (!type || !(isAvatarImageType(*type) || *type == QLatin1String("image/heic") ||
                   *type == QLatin1String("image/heif"))) {
        throw avatarTypeException();
    }
    // The largest qint64 serves as the limit, so no avatar is turned down for its size at this
    // point.
    auto reading = readLocalFile(paths.first(), std::numeric_limits<qint64>::max());
    FileRead read = co_await std::move(reading);
    PickedFile picked{name, read.bytes.value_or(QByteArray()), std::nullopt, 0, false, *type, false};
    auto preparing = preparedPhoto(std::move(picked), *converter);
    PickedFile prepared = co_await std::move(preparing);
    // The second check is on the prepared type: a HEIC photo that did not come out as an avatar
    // type is refused here.
    if (!isAvatarImageType(prepared.contentType)) throw avatarTypeException();
    co_return prepared;
}

PlatformPhotoPickerService::PlatformPhotoPickerService(FileChooser choose, std::function<QDateTime()> now)
    : _choose(choose ? std::move(choose) : FileChooser(dialogChooser)),
      _now(now ? std::move(now) : std::function<QDateTime()>([] { return QDateTime::currentDateTime(); })) {}

QCoro::Task<QList<OfferedFileRef>> PlatformPhotoPickerService::pickMedia(QWidget *parent, int count) {
    QList<OfferedFileRef> files;
    if (count < 1) co_return files;
    // Copied before the wait because the loop after the chooser calls it, when the service itself
    // may be gone.
    const std::function<QDateTime()> now = _now;
    auto choosing = _choose(parent, PickKind::media, count > 1);
    const QStringList paths = co_await std::move(choosing);
    // The dialog can only be told one or many, not how many, so the surplus is cut here: with
    // count 3 and five files chosen, the first three are kept.
    const QStringList kept = paths.mid(0, count);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // Numbers start at 1 and are given only when at least two files are kept: three files get
        // 1, 2 and 3, a single one gets none.
        const std::optional<int> sequence = kept.size() >= 2 ? std::optional<int>(int(i) + 1) : std::nullopt;
        auto making = pickedMediaFileFrom(kept[i], false, sequence, now());
        std::shared_ptr<LocalPickedMediaFile> file = co_await std::move(making);
        files.append(file);
    }
    co_return files;
}

FilePickerService &filePickerService() {
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers that hold it.
    static PlatformFilePickerService service(std::make_shared<PlatformImageConverter>());
    return service;
}

PhotoPickerService &photoPickerService() {
    static PlatformPhotoPickerService service;
    return service;
}

}  // namespace vantery::files
