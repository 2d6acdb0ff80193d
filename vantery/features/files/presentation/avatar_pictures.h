#pragma once

// Remote avatars drawn: the picture behind a signed link, fetched through the file downloads
// and decoded off the UI thread at avatar size.

#include "vantery/core/widgets/remote_avatar.h"

namespace vantery {
class CachedFiles;
class FileDownloads;
}  // namespace vantery

namespace vantery::files {

// The cache answered no picture for the avatar.
class NoAvatarImage : public std::runtime_error {
public:
    NoAvatarImage() : std::runtime_error("no avatar image") {}
};

// A member's picture decoded at avatar size, or null for his initials: a picture in a format
// the app does not upload (an SVG, whose `<use>` chain can draw nothing or take forever), one
// whose header asks for more pixels than kMaxSourcePixels (a 20,000² PNG is decoded row by row
// however small it is drawn), or one that draws nothing.
QImage decodeAvatarPicture(const QByteArray &bytes);

class DownloadedAvatarImages final : public AvatarImages {
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kSide = 256;
    // 4096²: four times the largest picture the app itself uploads, side by side.
    static constexpr qint64 kMaxSourcePixels = 4096LL * 4096;
    explicit DownloadedAvatarImages(std::shared_ptr<FileDownloads> downloads) : _downloads(std::move(downloads)) {}
    QCoro::Task<QImage> fetch(QString url) override;

private:
    std::shared_ptr<FileDownloads> _downloads;
};

// Avatars through the organisation's file cache: kept there once fetched, so they still show
// offline; a picture that failed is not fetched again for 30 s (the cache's rule).
class CachedAvatarImages final : public AvatarFiles {
public:
    explicit CachedAvatarImages(std::shared_ptr<CachedFiles> cached) : _cached(std::move(cached)) {}
    // Pictures of this organisation and its members, and profile and app pictures.
    bool keeps(const AvatarRef &ref) const override;
    // Fails with NoAvatarImage when the cache has none.
    QCoro::Task<QImage> load(AvatarRef ref) override;

private:
    std::shared_ptr<CachedFiles> _cached;
};

}  // namespace vantery::files
