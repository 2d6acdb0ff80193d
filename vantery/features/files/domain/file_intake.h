#pragma once

// Files offered to the app by a picker, a paste, a drop or the keyboard, before the checks turn
// them into PickedFiles: the offered-file handle, its read, the names given to files that come
// without a usable one, and what a clipboard read found.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantery::files {

// What a read of an offered file gave: the content when it fits the limit, else its length only.
struct FileRead {
    std::optional<QString> name;  // a better name found while reading
    qint64 size = 0;
    std::optional<QByteArray> bytes;
};

class OfferedFile {
public:
    virtual ~OfferedFile() = default;
    virtual std::optional<QString> name() const = 0;
    virtual std::optional<QString> contentType() const = 0;
    // Content longer than `maxBytes` gives its length and no bytes; a source that knows the
    // length first does not read the content then.
    virtual QCoro::Task<FileRead> read(qint64 maxBytes) = 0;
};

using OfferedFileRef = std::shared_ptr<OfferedFile>;

// Content inserted by the keyboard (a URI, a MIME type and its data).
class KeyboardOfferedFile final : public OfferedFile {
public:
    KeyboardOfferedFile(QByteArray bytes, std::optional<QString> contentType, std::optional<QString> name);
    static std::shared_ptr<KeyboardOfferedFile> of(const QString &uri, const QString &mimeType,
                                                   const std::optional<QByteArray> &data);

    std::optional<QString> name() const override { return _name; }
    std::optional<QString> contentType() const override { return _contentType; }
    QCoro::Task<FileRead> read(qint64 maxBytes) override;

private:
    QByteArray _bytes;
    std::optional<QString> _contentType;
    std::optional<QString> _name;
};

// What the clipboard holds when it holds files.
struct ClipboardOffer {
    QList<OfferedFileRef> files;  // never empty
    bool fromFileItems = false;   // at least one item was a file rather than a picture
    std::optional<QString> text;
};

// Whether a paste takes the offered files rather than the clipboard's text: file items always;
// pictures only when there is no text, or the text is nothing but their names.
bool pasteTakesFiles(const std::optional<ClipboardOffer> &offer);

// The image content type of a file's first bytes, or none.
std::optional<QString> sniffImageType(const QByteArray &head);

// The name a file is taken in under, or none when no usable name can be made. Nameless pictures
// get "IMG_" and a stamp of `now`, nameless videos "VID_".
std::optional<QString> attachmentNameFor(const std::optional<QString> &name, const std::optional<QString> &contentType,
                                         const QDateTime &now);

// The last decoded path segment of a URL; none when it has none or it is empty.
std::optional<QString> fileNameOfUri(const QUrl &url);

// The name of a clipboard or drop item: its file URL's last segment, else its suggested name.
using UrlLoader = std::function<QCoro::Task<std::optional<QUrl>>()>;
using NameLoader = std::function<QCoro::Task<std::optional<QString>>()>;
QCoro::Task<std::optional<QString>> offeredFileName(UrlLoader fileUrl, std::function<void(std::exception_ptr)> onError,
                                                    NameLoader suggestedName);

}  // namespace vantery::files
