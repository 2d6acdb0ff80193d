#pragma once

// Screens take files from a paste or a drop through these, without knowing the clipboard: the
// paste target decides whether a paste takes files or text, the drop zone shows an overlay
// while files are dragged over its host and hands the dropped files to its owner.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/features/files/domain/file_intake.h"

class QMimeData;

namespace vantery::files {

using FilesCallback = std::function<QCoro::Task<void>(QList<OfferedFileRef>)>;

// Wraps a text field's paste: `take(mime)` answers whether the paste took files (the field
// then inserts no text). A paste while the previous one is still taking its files is dropped.
class FilePasteTarget final : public QObject {
    Q_OBJECT
public:
    FilePasteTarget(std::function<bool()> acceptsFiles, FilesCallback onFiles, QObject *parent);
    bool take(const QMimeData *mime);
    bool reading() const { return _reading; }

private:
    static QCoro::Task<void> run(QPointer<FilePasteTarget> self, FilesCallback onFiles, QList<OfferedFileRef> files);
    std::function<bool()> _acceptsFiles;
    FilesCallback _onFiles;
    bool _reading = false;
};

enum class DropZoneShape { rectangle, circle };

// The tint over a zone while files are dragged over it ("file-drop-overlay").
class DropOverlay final : public QWidget {
    Q_OBJECT
public:
    DropOverlay(std::optional<QString> label, DropZoneShape shape, QWidget *parent);
    const std::optional<QString> &label() const { return _label; }
    // 0.9 with a label, 0.5 without.
    double tintOpacity() const { return _label ? 0.9 : 0.5; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QString> _label;
    DropZoneShape _shape;
};

// Makes `host` a drop zone. Dragged text and links offer nothing; files offer copy (or the
// first action the source allows) while `enabled` says yes.
class FileDropZone final : public QObject {
    Q_OBJECT
public:
    FileDropZone(QWidget *host, std::function<bool()> enabled, FilesCallback onFiles,
                 std::optional<QString> label = std::nullopt, DropZoneShape shape = DropZoneShape::rectangle);
    bool isDragging() const { return _dragging; }
    DropOverlay *overlay() const { return _overlay; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setDragging(bool on);
    QWidget *_host;
    std::function<bool()> _enabled;
    FilesCallback _onFiles;
    DropOverlay *_overlay;
    bool _dragging = false;
};

}  // namespace vantery::files
