#pragma once

// Remote avatars drawn: the picture behind a signed link, fetched through the file downloads
// and decoded off the UI thread at avatar size.

#include "vantery/core/widgets/remote_avatar.h"

namespace vantery {
class FileDownloads;
}

namespace vantery::files {

class DownloadedAvatarImages final : public AvatarImages {
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kSide = 256;
    explicit DownloadedAvatarImages(std::shared_ptr<FileDownloads> downloads) : _downloads(std::move(downloads)) {}
    QCoro::Task<QImage> fetch(QString url) override;

private:
    std::shared_ptr<FileDownloads> _downloads;
};

}  // namespace vantery::files
