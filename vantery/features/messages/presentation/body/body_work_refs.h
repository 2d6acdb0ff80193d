#pragma once

// Work keys in message bodies: the look of a reference chip as the work area resolves it, the
// character format it is drawn with, and the source the timeline asks (looks, opening a chip).

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtGui/QColor>
#include <QtGui/QTextCharFormat>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

// What a chip shows of its target: the dot colour and the viewer's access. None while the
// reference is not resolved (then it is grey in the live style).
struct WorkRefChipLook {
    QColor dot = QColor(0x9E, 0x9E, 0x9E);
    work::WorkRefAccess access = work::WorkRefAccess::live;
    friend bool operator==(const WorkRefChipLook &, const WorkRefChipLook &) = default;
};

using WorkRefChipLooks = QHash<QString, WorkRefChipLook>;  // by WorkRef::target()

// Bold in the text colour, the dot colour at 16 % behind (none without access or when joinable),
// underlined in the dot colour (dashed when joinable), struck through when deleted.
QTextCharFormat workRefChipFormat(const QTextCharFormat &base, const std::optional<WorkRefChipLook> &look,
                                  const QColor &textColor);

class WorkRefChipSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The references one message shows, held while its row is laid out.
    virtual void show(const QString &messageId, const QList<work::WorkRef> &refs) = 0;
    virtual std::optional<WorkRefChipLook> look(const work::WorkRef &ref) const = 0;
    // A chip was clicked in `host`.
    virtual void open(const work::WorkRef &ref, QWidget *host) = 0;
    // The reference's present key while the viewer may open it; none without access or while
    // it is not known yet.
    virtual std::optional<QString> openableKey(const work::WorkRef &ref) const {
        Q_UNUSED(ref);
        return std::nullopt;
    }
    // Opens the item on its thread with the comment `commentId` brought into view.
    virtual void openComment(const work::WorkRef &ref, const QString &commentId, QWidget *host) {
        Q_UNUSED(commentId);
        open(ref, host);
    }

Q_SIGNALS:
    void changed();
};

// None: chips are drawn grey and do nothing (the app binds the work area's lookup).
extern const Provider<std::shared_ptr<WorkRefChipSource>> workRefChipSourceProvider;

}  // namespace vantery
