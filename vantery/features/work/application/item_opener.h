#pragma once

// Opening a work item from anywhere that shows a reference to one: as a card over the screen
// when the nearest item host has room for it, else as the item's own full-screen route.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery::work {

// The route extra of an item location that must stay full screen (no redirect to a card).
inline const QString kItemFullScreenExtra = QStringLiteral("item-full-screen");
// The narrowest host in which an item card fits.
constexpr int kItemCardMinWidth = 840;

// The item's full-screen location: under its channel when one is given, else the work
// area's; a comment to show first rides in the "comment" query parameter.
QString itemLocation(const QString &itemId, const std::optional<QString> &channelId = std::nullopt,
                     const std::optional<QString> &commentId = std::nullopt);

class ItemOpener {
public:
    virtual ~ItemOpener() = default;
    // `context` is the widget the reference was activated in; it decides the host.
    virtual void open(const QWidget *context, const QString &itemId,
                      const std::optional<QString> &channelId = std::nullopt,
                      const std::optional<QString> &commentId = std::nullopt) = 0;
};

// Shows item cards over the widget it is attached to (it is that widget's child). The item
// views attach one to every screen that shows items as cards.
class ItemOverlayHost : public QObject {
    Q_OBJECT
public:
    explicit ItemOverlayHost(QWidget *owner);
    // The host at or above `context` nearest to it, or none. A card laid over the whole window
    // names its host on its scrim ("itemOverlayHost"), so links inside it find that host.
    static ItemOverlayHost *maybeOf(const QWidget *context);

    QWidget *owner() const;
    // A card fits from 840 logical pixels of the owner's width.
    virtual bool fits() const;
    // Whether `context` lies inside a card this host shows (an item opened from a card
    // stacks over it).
    virtual bool isInOverlay(const QWidget *context) const = 0;
    virtual void open(const QString &itemId, const std::optional<QString> &channelId,
                      const std::optional<QString> &commentId, bool fromOverlay) = 0;
    // Closes the card shown (also when it was opened through a host nested in this one).
    virtual void close() {}
    // The item on top of the card's stack, or none.
    virtual std::optional<QString> itemId() const { return std::nullopt; }
    // The widget an open comes from, told just before `open` (a host reads the order of the
    // screen's items from it for stepping).
    virtual void openedFrom(const QWidget *context) { Q_UNUSED(context); }
    // Hands a keyboard command to the item shown; false with nothing shown, so the screen
    // under it runs the command on its own selected item.
    virtual bool command(WorkItemCommand command) {
        Q_UNUSED(command);
        return false;
    }
};

// Goes to a location with a route extra on the app's router.
using ItemRoutePush = std::function<void(const QString &location, const QString &extra)>;

class AppItemOpener final : public ItemOpener {
public:
    // Without `push` (no router) an item without a fitting host is not opened.
    explicit AppItemOpener(ItemRoutePush push) : push_(std::move(push)) {}
    void open(const QWidget *context, const QString &itemId, const std::optional<QString> &channelId = std::nullopt,
              const std::optional<QString> &commentId = std::nullopt) override;

private:
    ItemRoutePush push_;
};

// The app's item opener. The app's composition binds it to the main router; unbound, an item
// that no host shows is logged, not opened.
extern const Provider<std::shared_ptr<ItemOpener>> itemOpenerProvider;

}  // namespace vantery::work
