#pragma once

// The system choosers: one file to attach (any, or images only), one avatar image, and up to a
// given number of photos and videos. Dialogs open with open() over `parent`.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "vantery/features/files/domain/file_intake.h"
#include "vantery/features/files/domain/picked_file.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::files {

class ImageConverter;

// What a file dialog offers: any file, images, or photos and videos.
enum class PickKind { anyFile, images, media };

// The paths the user chose in a file dialog (empty when cancelled); tests answer it themselves.
using FileChooser = std::function<QCoro::Task<QStringList>(QWidget *parent, PickKind kind, bool many)>;
QCoro::Task<QStringList> chooseInDialog(QPointer<QWidget> parent, PickKind kind, bool many);

// The dialog's filters for `kind`, the first chosen: one of every type together ("Photos and
// videos (*.jpg *.png …)", "Images (…)"), then each type on its own, no pattern twice; none
// for any file.
QStringList pickerFilters(PickKind kind, const AppLocalizations &texts);

class FilePickerService {
public:
    virtual ~FilePickerService() = default;
    // None when the user chose nothing; raises the intake refusals.
    virtual QCoro::Task<std::optional<PickedFile>> pickAttachment(QWidget *parent, bool compressesVideos = false,
                                                                  bool imagesOnly = false) = 0;
    // An avatar image type (JPEG, PNG, WebP, GIF), or avatarTypeException.
    virtual QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *parent) = 0;
};

class PlatformFilePickerService final : public FilePickerService {
public:
    PlatformFilePickerService(std::shared_ptr<ImageConverter> converter, FileChooser choose = {});
    QCoro::Task<std::optional<PickedFile>> pickAttachment(QWidget *parent, bool compressesVideos,
                                                          bool imagesOnly) override;
    QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *parent) override;

private:
    std::shared_ptr<ImageConverter> _converter;
    FileChooser _choose;
};

class PhotoPickerService {
public:
    virtual ~PhotoPickerService() = default;
    // At most `count` photos and videos, in the order chosen; empty when cancelled.
    virtual QCoro::Task<QList<OfferedFileRef>> pickMedia(QWidget *parent, int count) = 0;
};

class PlatformPhotoPickerService final : public PhotoPickerService {
public:
    explicit PlatformPhotoPickerService(FileChooser choose = {}, std::function<QDateTime()> now = {});
    QCoro::Task<QList<OfferedFileRef>> pickMedia(QWidget *parent, int count) override;

private:
    FileChooser _choose;
    std::function<QDateTime()> _now;
};

// The pickers of the app's composition.
FilePickerService &filePickerService();
PhotoPickerService &photoPickerService();

}  // namespace vantery::files
