#pragma once

// What other features paint inside a message row: link preview cards, a GIF, a poll card. A
// source lays a message's contents out once with its row (so the row's height is known when it
// is laid out), the row paints them and routes pointer parts to them. Controls that must be real
// widgets (a close button, a video, an embed) are asked for as slots; the list places a few
// pooled widgets over the visible rows only.

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/messages/presentation/timeline/tile_rules.h"

class QPainter;
class QWidget;

namespace vantery {
class TimelineMediaSource;
class Theme;
class AppFormats;
class ProviderContainer;
}  // namespace vantery

namespace vantery::timeline {

// Inside the bubble after the body (a GIF), in the column below the bubble (cards), or under
// the reactions as the thread line of a root (placed even when the root is deleted).
enum class RowContentPlace { inBubble, belowBubble, threadLine };

struct RowContentEnv {
    const Theme *theme = nullptr;
    const AppFormats *formats = nullptr;
    QFont font;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool mine = false;
    bool pending = false;
    qreal bubbleWidth = 0;  // the widest an in-bubble content may be
    bool threadOpener = false;  // the list opens threads (not inside a thread, not a broadcast)
    bool deleted = false;       // only thread lines are placed under a deleted message
};

// A part of a content, in the content's coordinates. Interactive parts take clicks and show the
// pointing hand; the others only describe (keys for tests and tooltips).
struct RowContentPart {
    QString key;
    QRectF rect;
    bool interactive = true;
    QString tooltip;
    bool enabled = true;
};

// A part a screen reader reaches on its own (a card read as one link, a button on it): `key` is
// the interactive part a press runs.
struct RowContentAccessiblePart {
    QString key;
    QString name;
    bool link = false;      // a link; otherwise a button
    bool pressable = true;  // false: text only, nothing to press
    bool enabled = true;    // pressable but not now (a download already running)
};

// A real widget a content wants over one of its rectangles while its row is on screen. Widgets
// of the same kind are reused: `make` builds one, `bind` points it at this slot's message.
struct RowWidgetSlot {
    QString key;   // becomes the widget's objectName
    QString kind;  // widgets are pooled per kind
    QRectF rect;   // in the content's coordinates
    std::function<QWidget *(QWidget *parent)> make;
    std::function<void(QWidget *widget)> bind;
    // False: the widget belongs to this slot only and is deleted when its row leaves the screen.
    bool reusable = true;
    // Called when a widget that is not reusable was deleted for leaving the screen.
    std::function<void()> released;
};

struct RowContentPaint {
    QString hoverKey;
    QString pressedKey;
    qreal devicePixelRatio = 1;
};

class RowContent {
public:
    virtual ~RowContent() = default;
    virtual RowContentPlace place() const { return RowContentPlace::belowBubble; }
    // The content shows what the message's text says (a card over its fallback text).
    virtual bool replacesBody() const { return false; }
    // The content shows the message's only photo (a video plays in its row): no photo grid.
    virtual bool replacesPhotos() const { return false; }
    // The laid-out size; the width never exceeds the width it was laid out for.
    virtual QSizeF size() const = 0;
    virtual std::vector<RowContentPart> parts() const { return {}; }
    virtual std::vector<RowWidgetSlot> widgetSlots() const { return {}; }
    // Paints into `box` (the size above, placed in the row). Called only while on screen.
    virtual void paint(QPainter &painter, const QRectF &box, const RowContentPaint &state) const = 0;
    // A click on an interactive part. `host` is the list (for toasts and dialogs).
    virtual void activate(const QString &key, QWidget *host) = 0;
    // The same press, told where the part is on screen: what it opens (a menu) goes by the part,
    // not by the pointer, which a reader's or the keyboard's press leaves anywhere.
    virtual void activateAt(const QString &key, QWidget *host, const QRect &globalPart) {
        Q_UNUSED(globalPart);
        activate(key, host);
    }
    // The row left the screen: stop animating, free what only a shown row needs.
    virtual void hidden() {}
    // What a screen reader hears after the message's own label (may be empty).
    virtual QString accessibleText() const { return {}; }
    // The parts a screen reader lists under the message, in reading order. By default every
    // interactive part with a tooltip is a button named by it, unless a widget slot lies over it
    // (the widget is the reader's stop there).
    virtual std::vector<RowContentAccessiblePart> accessibleParts() const;
};

class RowContentSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The contents `message` shows, laid out for `width`, in order; empty for none.
    virtual std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal width,
                                                                 const RowContentEnv &env) = 0;
    // What the feature adds to a message's menus (its GIF, closing its poll).
    virtual void addPermissions(const Message &, MessagePermissions &) const {}
    // Runs one of those actions; false when it is not this feature's.
    virtual bool runAction(const Message &, const MessageAction &, QWidget *) { return false; }

Q_SIGNALS:
    // The contents of a message (all messages: an empty id) look different now: lay out again.
    void changed(const QString &messageId);
    // Only a new picture of the same size (an animation frame): paint the message's row again.
    void repaintWanted(const QString &messageId);
    // A content asks the list to run a message action (the thread line opens the thread).
    void actionWanted(const QString &messageId, const vantery::timeline::MessageAction &action);
};

using RowContentSources = std::vector<std::shared_ptr<RowContentSource>>;
// Builds the sources one list uses; the app binds the link previews, GIFs and polls.
using RowContentFactory = std::function<RowContentSources(ProviderContainer &container)>;
// Defaults to no sources (a bare list shows messages without previews, GIFs or cards).
extern const Provider<RowContentFactory> rowContentFactoryProvider;

// Builds what one list knows of its messages' photos and videos; the app binds the files
// feature's pictures. Defaults to none (every tile shows its stand-in).
using TimelineMediaFactory = std::function<std::shared_ptr<const TimelineMediaSource>(ProviderContainer &container)>;
extern const Provider<TimelineMediaFactory> timelineMediaFactoryProvider;

}  // namespace vantery::timeline
