#pragma once

// Link preview cards take their images from the app's one picture cache: decoded off the UI
// thread at the card's size, under the same memory budget as the files' pictures. A failed
// image is evicted from the cache (the next card that is built asks again) while this store
// keeps the card on its fallback.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <memory>

#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/link_previews/application/link_preview_images.h"

namespace vantery::files {

class LinkPreviewPictures final : public LinkPreviewImageStore {
    Q_OBJECT
public:
    LinkPreviewPictures(std::shared_ptr<LinkPreviewImages> images, std::shared_ptr<FilePictures> pictures,
                        QObject *parent = nullptr);

    QImage image(const QString &key, const std::optional<QString> &messageId, QSize box,
                 bool *failed = nullptr) override;

private:
    void settled();

    struct Asked {
        FileImage image;
        QSize box;
    };
    std::shared_ptr<LinkPreviewImages> _images;
    std::shared_ptr<FilePictures> _pictures;
    QHash<QString, Asked> _loading;  // by key and size
    QSet<QString> _failed;
};

}  // namespace vantery::files
