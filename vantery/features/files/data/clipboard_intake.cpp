/*
 * Turns the data of a clipboard or a drop into files that can be read later. offerOfMimeData looks
 * for local file URLs first and wraps each path in a ReaderFile; when there are none it takes a
 * single picture, whose bytes are fetched at once. carriesFiles puts the same two questions in the
 * same order but fetches no picture data. A path is opened only in ReaderFile::read, which also
 * turns failures into the intake exceptions.
 */
#include "vantery/features/files/data/clipboard_intake.h"

#include <QtCore/QBuffer>
#include <QtCore/QDebug>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include "vantery/features/files/data/intake_errors.h"
#include "vantery/features/files/data/local_picked_file.h"

namespace vantery::files {

namespace {

const QString kQtImage = QStringLiteral("application/x-qt-image");

QList<QString> localPaths(const QMimeData *mime) {
    QList<QString> paths;
    if (!mime->hasUrls()) return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.append(url.toLocalFile());
    }
    return paths;
}

// The picture of the data in its preferred format, with the format's content type.
std::optional<std::pair<QByteArray, QString>> pictureOf(const QMimeData *mime) {
    // The first format held wins: data with both PNG and JPEG yields the PNG alone.
    for (const QString &format : pictureFormats()) {
        if (!mime->hasFormat(format)) continue;
        if (format == kQtImage) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // A null image leaves the array empty, yet a pair is still returned; the failure then
            // shows in ReaderFile::read, which refuses empty data.
            if (!image.isNull()) image.save(&buffer, "PNG");
            return std::make_pair(png, QStringLiteral("image/png"));
        }
        return std::make_pair(mime->data(format), format);
    }
    return std::nullopt;
}

}  // namespace

const QStringList &pictureFormats() {
    static const QStringList formats{QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),
                                     QStringLiteral("image/gif"),  QStringLiteral("image/webp"),
                                     QStringLiteral("image/heic"), QStringLiteral("image/heif"),
                                     QStringLiteral("image/tiff"), QStringLiteral("image/bmp"), kQtImage};
    return formats;
}

std::shared_ptr<ReaderFile> ReaderFile::ofPath(QString path) {
    auto file = std::make_shared<ReaderFile>();
    // The name is taken before the path is moved away on the next line; swapped, it would be built
    // from a moved-from string.
    file->_name = fileNameOfUri(QUrl::fromLocalFile(path));
    file->_path = std::move(path);
    return file;
}

std::shared_ptr<ReaderFile> ReaderFile::ofPicture(QByteArray data, QString contentType, bool pasted,
                                                  std::optional<QString> suggestedName) {
    auto file = std::make_shared<ReaderFile>();
    file->_data = std::move(data);
    file->_contentType = std::move(contentType);
    file->_pasted = pasted;
    if (suggestedName && !suggestedName->isEmpty()) file->_name = std::move(suggestedName);
    return file;
}

// await-safe: the one wait's branch ends there, reading only its copy of the name after it
QCoro::Task<FileRead> ReaderFile::read(qint64 maxBytes) {
    if (_path) {
        // The offered file may be let go while it is read: its name is taken first.
        const std::optional<QString> name = _name;
        FileRead out;
        try {
            auto reading = readLocalFile(*_path, maxBytes);
            out = co_await std::move(reading);
        } catch (...) {
            // Whatever the cause of the failed read, the caller sees the one unsupported type
            // refusal.
            throw unsupportedTypeException();
        }
        out.name = name;
        co_return out;
    }
    if (_data.isEmpty()) {
        if (_pasted) {
            qDebug().noquote() << "file intake: pasted picture read empty";
            throw pasteFailedException();
        }
        throw unsupportedTypeException();
    }
    // The length is reported even when the bytes are withheld: with maxBytes 10 and 11 bytes held,
    // the result says 11 and carries no bytes, so the caller can tell oversized from unreadable.
    FileRead out{_name, _data.size(), std::nullopt};
    if (_data.size() <= maxBytes) out.bytes = _data;
    co_return out;
}

std::optional<ClipboardOffer> offerOfMimeData(const QMimeData *mime, bool pasted) {
    if (!mime) return std::nullopt;
    ClipboardOffer offer;
    // File items take precedence, so a copied file that also comes with a preview picture is
    // offered once, as the file.
    for (const QString &path : localPaths(mime)) offer.files.append(ReaderFile::ofPath(path));
    offer.fromFileItems = !offer.files.isEmpty();
    if (offer.files.isEmpty()) {
        if (auto picture = pictureOf(mime)) {
            // A picture copied from a page names itself by its web address.
            std::optional<QString> suggested;
            for (const QUrl &url : mime->urls()) {
                // The assignment inside the condition is intended: the loop stops at the first web
                // address that yields a name, and leaves no suggestion when none does.
                if (!url.isLocalFile() && (suggested = fileNameOfUri(url))) break;
            }
            offer.files.append(ReaderFile::ofPicture(picture->first, picture->second, pasted, suggested));
        }
    }
    if (offer.files.isEmpty()) return std::nullopt;
    if (mime->hasText()) offer.text = mime->text();
    return offer;
}

bool carriesFiles(const QMimeData *mime) {
    if (!mime) return false;
    if (!localPaths(mime).isEmpty()) return true;
    for (const QString &format : pictureFormats()) {
        if (mime->hasFormat(format)) return true;
    }
    return false;
}

}  // namespace vantery::files
