#pragma once

// Pictures for avatars: choosing one, reading a dropped one, and shrinking it before upload.
// Decoding goes through Qt's image readers (orientation applied); location metadata never
// leaves the device.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

struct PickedFile {
    QString name;
    QByteArray bytes;
    QString contentType;
};

struct PreparedAvatar {
    QByteArray bytes;
    QString contentType;
};

class FilePickerService {
public:
    virtual ~FilePickerService() = default;
    // None when the user cancels; raises the avatar-type error for any other kind of file.
    virtual QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *context) = 0;
};

// The system's file dialog, opened without a nested event loop.
class DialogFilePickerService final : public FilePickerService {
public:
    QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *context) override;
};

constexpr qint64 kMaxOfferedBytes = 104'857'600;
constexpr int kAvatarSide = 512;
constexpr qint64 kAvatarPassBytes = 2'097'152;

// "image/jpeg", "image/png", "image/webp", "image/gif" by the bytes themselves, else empty.
QString sniffAvatarType(const QByteArray &bytes);
// The bytes as an avatar image, location metadata removed; raises the avatar-type error.
PickedFile avatarFileOf(const QString &name, QByteArray bytes);
// A dropped file: at most 100 MiB, an image by name and content.
PickedFile readOfferedAvatar(const QUrl &file, const QDateTime &now);
// The picture to upload: the input when small and of a kept type, else a PNG of at most
// 512 px on the longer side; none when it cannot be decoded.
std::optional<PreparedAvatar> prepareAvatar(const QByteArray &bytes, const QString &contentType);

AppException avatarTypeError();

extern const Provider<std::shared_ptr<FilePickerService>> filePickerServiceProvider;

}  // namespace vantery
