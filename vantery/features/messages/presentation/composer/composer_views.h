#pragma once

// The pieces around the composer's field: the floating format toolbar, the photo strip and its
// chips, the queued file chip, the quality control, the link preview strip and the photo
// description dialog.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <functional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/features/messages/application/composer/composer_files.h"
#include "vantery/features/messages/application/composer/composer_link_previews.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class QHBoxLayout;
class QVBoxLayout;

namespace vantery::composer {

// Two faces: a row of format buttons, or a field asking for a link address.
class ComposerFormatToolbar : public QFrame {
    Q_OBJECT
public:
    explicit ComposerFormatToolbar(QWidget *parent = nullptr);
    void setEditingLink(bool editing);
    bool editingLink() const { return _editingLink; }
    QString errorText() const;

Q_SIGNALS:
    void formatPressed(MdFormat format);
    void linkAccepted(const QString &url);
    void linkCancelled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void submitLink();
    bool _editingLink = false;
    QWidget *_buttons;
    QWidget *_linkFace;
    QLineEdit *_url;
    QLabel *_error;
};

// The photos and videos waiting to be sent, 72 × 72 chips in a row 80 high.
class ComposerPhotoStrip : public QFrame {
    Q_OBJECT
public:
    explicit ComposerPhotoStrip(QWidget *parent = nullptr);
    void setPhotos(const QList<PhotoRef> &photos);

Q_SIGNALS:
    void removeRequested(const PhotoRef &photo);
    void describeRequested(const PhotoRef &photo);

private:
    QHBoxLayout *_row;
    QList<PhotoRef> _photos;
};

// The queued file: its name, its size and a remove button.
class QueuedAttachmentChip : public QFrame {
    Q_OBJECT
public:
    explicit QueuedAttachmentChip(QWidget *parent = nullptr);
    void setFile(const PickedFile &file);

Q_SIGNALS:
    void removeRequested();

private:
    QLabel *_name;
    QLabel *_status;
    QLabel *_downloadOnly;
};

// Original or optimised quality of the photos, chosen from a menu.
class MediaQualityControl : public QToolButton {
    Q_OBJECT
public:
    explicit MediaQualityControl(QWidget *parent = nullptr);
    void setState(MediaQualityScope scope, bool original, bool enabled, const QString &originalLimit);

Q_SIGNALS:
    void changed(bool original);

private:
    void openMenu();
    MediaQualityScope _scope = MediaQualityScope::photos;
    bool _original = false;
    QString _limit;
};

// The preview cards of the links being written, each with a remove button; at most 220 high.
// The previews of the links being written: a column that scrolls past 220, one card per
// preview by its kind (a code-host card, an in-app card, or the general card with its picture
// and site icon), each with remove and, but for in-app links, open.
class ComposerLinkPreviewStrip : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 220;
    explicit ComposerLinkPreviewStrip(QWidget *parent = nullptr);
    void setPreviews(const QList<ComposerLinkPreview> &previews);
    // Pictures and site icons of general cards; none: the cards show without them.
    void setImageLoader(ComposerPreviewImages images) { _images = std::move(images); }
    QSize sizeHint() const override;

Q_SIGNALS:
    void removeRequested(const QString &url);

private:
    QWidget *card(const ComposerLinkPreview &preview);
    void loadPicture(QLabel *label, const QString &key, const ComposerLinkPreview &preview,
                     const std::optional<QUrl> &url, int size);
    static QCoro::Task<void> runLoad(QPointer<QLabel> label, ComposerPreviewImages images, QString key,
                                     std::optional<QString> messageId, std::optional<QUrl> url, int size);

    QWidget *_body;
    QVBoxLayout *_column;
    QList<ComposerLinkPreview> _previews;
    ComposerPreviewImages _images;
};

// Asks for a photo's description; none when cancelled.
class PhotoDescriptionDialog : public QDialog {
    Q_OBJECT
public:
    PhotoDescriptionDialog(const PhotoRef &photo, QWidget *parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit *_field;
};

// `keepTyped` registers the dialog's field with the exits (see ComposerParts).
QCoro::Task<std::optional<QString>> showPhotoDescriptionDialog(QWidget *parent, PhotoRef photo,
                                                               std::function<void(QWidget *, QString)> keepTyped);

}  // namespace vantery::composer
