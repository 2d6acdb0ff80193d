#pragma once

// Files read out of the X clipboard and out of drops: file URLs ("text/uri-list") are file items;
// otherwise a picture in the first image format the data holds is one picture item.

#include <QtCore/QMimeData>
#include <QtCore/QStringList>

#include "vantery/features/files/domain/file_intake.h"

namespace vantery::files {

// Image formats of pictures in the order they are preferred; Qt's own image last (as PNG).
const QStringList &pictureFormats();

// The offered file of one clipboard or drop item: a local file, or picture data held here.
class ReaderFile final : public OfferedFile {
public:
    static std::shared_ptr<ReaderFile> ofPath(QString path);
    // `pasted`: read failures say "paste_failed" (else "unsupported_type").
    static std::shared_ptr<ReaderFile> ofPicture(QByteArray data, QString contentType, bool pasted,
                                                 std::optional<QString> suggestedName = std::nullopt);

    std::optional<QString> name() const override { return _name; }
    std::optional<QString> contentType() const override { return _contentType; }
    QCoro::Task<FileRead> read(qint64 maxBytes) override;

private:
    std::optional<QString> _path;
    QByteArray _data;
    std::optional<QString> _contentType;
    std::optional<QString> _name;
    bool _pasted = false;
};

// The files of a clipboard's or a drop's data, none when it holds none.
std::optional<ClipboardOffer> offerOfMimeData(const QMimeData *mime, bool pasted);
// Whether dragged data carries a file (text and links do not).
bool carriesFiles(const QMimeData *mime);

}  // namespace vantery::files
