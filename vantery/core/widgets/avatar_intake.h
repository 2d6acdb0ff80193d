#pragma once

// Pictures for avatars: choosing one and reading a dropped one.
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

// "image/jpeg", "image/png", "image/webp", "image/gif" by the bytes themselves, else empty.
QString sniffAvatarType(const QByteArray &bytes);
// The bytes as an avatar image, location metadata removed; raises the avatar-type error.
PickedFile avatarFileOf(const QString &name, QByteArray bytes);
// A dropped file: at most 100 MiB, an image by name and content.
PickedFile readOfferedAvatar(const QUrl &file, const QDateTime &now);

AppException avatarTypeError();

extern const Provider<std::shared_ptr<FilePickerService>> filePickerServiceProvider;

}  // namespace vantery
