/*
 * Serves link preview images from the shared picture cache and remembers, per key and box size,
 * which requests are loading and which have failed. image() answers at once with a picture or a
 * null image and files the request under its slot. The cache's ready and failed signals lead to
 * settled(), which moves finished slots out of _loading and emits imageReady with the plain key,
 * so a listener can ask again.
 */
#include "vantery/features/files/presentation/link_preview_pictures.h"

namespace vantery::files {

namespace {

// Key "abc" in a 320 by 180 box gives "abc@320x180", so one image at two sizes loads and fails
// separately.
QString slotOf(const QString &key, QSize box) {
    return key + u'@' + QString::number(box.width()) + u'x' + QString::number(box.height());
}

}  // namespace

LinkPreviewPictures::LinkPreviewPictures(std::shared_ptr<LinkPreviewImages> images,
                                         std::shared_ptr<FilePictures> pictures, QObject *parent)
    : LinkPreviewImageStore(images, parent), _images(std::move(images)), _pictures(std::move(pictures)) {
    if (!_pictures) return;
    const QString text = linkPreviewImage(QString(), nullptr, std::nullopt).text();
    // The cache tells by text, which is the same for every preview image: each asked one is looked at.
    connect(_pictures.get(), &FilePictures::pictureReady, this, [this, text](const QString &which) {
        if (which == text) settled();
    });
    connect(_pictures.get(), &FilePictures::pictureFailed, this, [this, text](const QString &which) {
        if (which == text) settled();
    });
}

QImage LinkPreviewPictures::image(const QString &key, const std::optional<QString> &messageId, QSize box,
                                  bool *failed) {
    const QString slot = slotOf(key, box);
    const bool gone = !_images || !_pictures || _failed.contains(slot);
    if (failed) *failed = gone;
    if (gone) return {};
    const FileImage picture = linkPreviewImage(key, _images, messageId);
    QImage out = _pictures->picture(picture, box);
    if (!out.isNull()) return out;
    switch (_pictures->state(picture, box)) {
        case FilePictures::State::loading: _loading.insert(slot, Asked{picture, box}); break;
        case FilePictures::State::failed:
            _failed.insert(slot);
            if (failed) *failed = true;
            break;
        default: break;
    }
    return out;
}

void LinkPreviewPictures::settled() {
    QStringList done;
    for (auto it = _loading.cbegin(); it != _loading.cend(); ++it) {
        const FilePictures::State state = _pictures->state(it->image, it->box);
        if (state == FilePictures::State::loading) continue;
        // Told before the cache evicts a failure, so it is still seen here.
        if (state == FilePictures::State::failed) _failed.insert(it.key());
        done << it.key();
    }
    // Done after the walk: take() changes the hash, and a listener of imageReady may call image()
    // and insert into _loading again. Either would upset the iterator above.
    for (const QString &slot : done) {
        const QString key = _loading.take(slot).image.id;
        Q_EMIT imageReady(key);
    }
}

}  // namespace vantery::files
