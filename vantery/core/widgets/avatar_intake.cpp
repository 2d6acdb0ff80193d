/*
 * Turns a chosen or dropped picture file into a PickedFile whose content type comes from its
 * bytes. The dialog passes its path to readOfferedAvatar, which checks suffix and size before
 * reading, and avatarFileOf then identifies the bytes and encodes the picture again if a metadata
 * marker is found. Failures are thrown as AppException; a cancelled dialog gives an empty result
 * instead.
 */
#include "vantery/core/widgets/avatar_intake.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtWidgets/QFileDialog>

#include "vantery/core/clock/next_signal.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

const QString kJpeg = QStringLiteral("image/jpeg");
const QString kPng = QStringLiteral("image/png");
const QString kWebp = QStringLiteral("image/webp");
const QString kGif = QStringLiteral("image/gif");

bool hasImageName(const QString &name) {
    static const QStringList suffixes{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("webp"), QStringLiteral("gif")};
    // Only the last suffix counts, in either case: "me.JPG" passes, "me.png.txt" does not.
    return suffixes.contains(QFileInfo(name).suffix().toLower());
}

// Whether the picture carries an embedded metadata block that may hold a location.
bool carriesMetadata(const QByteArray &bytes, const QString &type) {
    // The markers are searched for in the whole file without parsing it, so a chance match in the
    // picture data merely causes another encoding.
    if (type == kJpeg) {
        // The explicit length keeps the two zero bytes in the marker; without it the array would
        // end at "Exif".
        return bytes.contains(QByteArray("Exif\0\0", 6)) || bytes.contains("http://ns.adobe.com/xap/");
    }
    if (type == kWebp) {
        return bytes.contains("EXIF") || bytes.contains("XMP ");
    }
    if (type == kPng) {
        return bytes.contains("eXIf") || bytes.contains("iTXt");
    }
    return false;
}

std::optional<QImage> decode(const QByteArray &bytes, std::optional<int> maxSide = std::nullopt) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the pixels as the file's orientation tag says, so a picture encoded from them stands
    // upright without that tag.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    if (maxSide && std::max(image.width(), image.height()) > *maxSide) {
        image = image.scaled(*maxSide, *maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QByteArray encode(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (QByteArray(format) == "jpg") {
        writer.setQuality(92);
    }
    // An empty result is the only sign of a failed write, so callers must test for it.
    if (!writer.write(image)) {
        return {};
    }
    return out;
}

}  // namespace

AppException avatarTypeError() {
    return AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.filesErrorAvatarType(); }, false,
        QStringLiteral("unsupported_type"));
}

QString sniffAvatarType(const QByteArray &bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return kJpeg;
    }
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        return kPng;
    }
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        return kGif;
    }
    // RIFF is a container for other formats too, so the form name in bytes 8 to 11 decides; hence
    // at least 12 bytes.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return kWebp;
    }
    return {};
}

// Bytes without a metadata marker pass through unchanged and are not decoded. Otherwise a JPEG
// stays a JPEG and the rest become PNG, which is lossless and keeps transparency, so a WebP leaves
// here as image/png. The type is updated with the bytes so that the two agree.
PickedFile avatarFileOf(const QString &name, QByteArray bytes) {
    QString type = sniffAvatarType(bytes);
    if (type.isEmpty()) {
        throw avatarTypeError();
    }
    if (carriesMetadata(bytes, type)) {
        // Drawn again from the pixels, so nothing but the picture is kept.
        const std::optional<QImage> image = decode(bytes);
        if (!image) {
            throw avatarTypeError();
        }
        const bool jpeg = type == kJpeg;
        bytes = encode(*image, jpeg ? "jpg" : "png");
        type = jpeg ? kJpeg : kPng;
        if (bytes.isEmpty()) {
            throw avatarTypeError();
        }
    }
    return PickedFile{name, std::move(bytes), type};
}

PickedFile readOfferedAvatar(const QUrl &file, const QDateTime &now) {
    Q_UNUSED(now);
    const QString path = file.toLocalFile();
    // A URL that is not a local file gives an empty path, which has no suffix and is refused here
    // too.
    if (!hasImageName(path)) {
        throw avatarTypeError();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw avatarTypeError();
    }
    // Tested before reading, so an oversized file is not brought into memory; exactly 104,857,600
    // bytes still pass. The "100" in the message states this limit and must change with it.
    if (f.size() > kMaxOfferedBytes) {
        throw AppException(
            std::nullopt,
            [](const AppLocalizations &t) {
                return t.filesErrorTooLarge(t.formatFileSizeMegabytes(QStringLiteral("100")));
            },
            false, QStringLiteral("file_too_large"));
    }
    return avatarFileOf(QFileInfo(path).fileName(), f.read(kMaxOfferedBytes));
}

QCoro::Task<std::optional<PickedFile>> DialogFilePickerService::pickAvatarImage(QWidget *context) {
    // The dialog belongs to the window, which may be destroyed during the wait. The QPointer then
    // becomes null, so the dialog is tested again after the co_await, and context is not used past
    // this line.
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.gif)"));
    dialog->open();
    co_await nextSignal(dialog.data(), &QDialog::finished);
    QString path;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            path = dialog->selectedFiles().first();
        }
        // Deletion is left to the event loop, as this code may be running from within the dialog's
        // own finished signal.
        dialog->deleteLater();
    }
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    // The dialog's filter is not relied on: the file goes through the same checks as a dropped
    // one, and their exceptions reach whoever awaits this task.
    co_return readOfferedAvatar(QUrl::fromLocalFile(path), QDateTime::currentDateTimeUtc());
}

const Provider<std::shared_ptr<FilePickerService>> filePickerServiceProvider(
    QStringLiteral("filePickerServiceProvider"),
    [](Ref &) -> std::shared_ptr<FilePickerService> { return std::make_shared<DialogFilePickerService>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
