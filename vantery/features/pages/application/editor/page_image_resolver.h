#pragma once

// The function that turns a page image's file id into an image the editor page can show.

#include <QtCore/QByteArray>
#include <functional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"

namespace vantery::pages {

// Photos are sent at most this many pixels on their long side: the page shows them at
// display size, and whole camera pictures through the script bridge cost the renderer a lot.
inline constexpr int kPageImageMaxSide = 2048;
// The memo of one resolver keeps at most this many bytes of image sources.
inline constexpr qint64 kPageImageMemoBytes = 32 * 1024 * 1024;

// Where a resolver gets a file's facts and bytes (the app reads the file cache when there is
// one, else the file repository).
struct PageImageSources {
    // The file's content type, or none when the file is unknown.
    std::function<QCoro::Task<std::optional<QString>>(QString fileId)> contentType;
    // The bytes kept on the device, or none; may be unset.
    std::function<QCoro::Task<std::optional<QByteArray>>(QString fileId)> cached;
    // The bytes from the backend.
    std::function<QCoro::Task<QByteArray>(QString fileId)> fetch;
    // Keeps fetched bytes on the device; may be unset.
    std::function<void(QString fileId, QByteArray bytes)> keep;
};

// A resolver with its own memo: one load per file id at a time, photos only, sent as data
// URLs at display size; finished answers are kept up to `memoBytes` (least recently used
// first out); a failed load is forgotten so a later request tries again.
PageImageResolver makePageImageResolver(PageImageSources sources, qint64 memoBytes = kPageImageMemoBytes);

// A photo's bytes for the page: unchanged when it fits in kPageImageMaxSide on both sides,
// else scaled down and written again (PNG when it has transparency, else JPEG); `contentType`
// becomes the written type. Unreadable bytes come back unchanged.
QByteArray pageImageAtDisplaySize(const QByteArray &bytes, QString &contentType);

// A data URL of an image at display size, made off the UI thread (the preview of an image
// just inserted, before the page could resolve its file).
QCoro::Task<QString> pageImagePreview(QByteArray bytes, QString contentType);

// The app binds the resolver over the file cache and the file repository (vantery/main);
// reading it unbound gives a resolver that throws, so a missing binding is never silent.
extern const Provider<PageImageResolver> pageImageResolverProvider;

}  // namespace vantery::pages
