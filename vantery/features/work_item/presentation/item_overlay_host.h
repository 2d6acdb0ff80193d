#pragma once

// The card of work items over a screen: a scrim over the owner's area and a card with the item
// screen of the top entry of a small stack (links followed inside the card push, back pops).
// Keys inside the card: Escape closes, Ctrl+[ goes back, J/K and the arrows step through the
// screen's items, E/A/S edit the title, the assignee and the status; letters typed into a
// field stay the field's. Closing gives the focus back to where it was.
//
// A host inside another host is nested: it shows no card, keeps no address and hands opens,
// closes and commands to the outermost one, which shows the card and remembers the nested host
// as the source of its stack (its item order and open-item signal then serve that screen).

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work_item/application/item_stack.h"
#include "vantery/features/work_item/presentation/work_item_detail.h"

namespace vantery {
class OpenWorkItems;
class Router;
struct RouteMatch;
}  // namespace vantery

namespace vantery::work {

class ItemCardHost;

class ItemCard final : public QWidget, public ItemCardNavigation {
    Q_OBJECT
public:
    ItemCard(ItemCardHost *host, QWidget *parent);
    QList<ItemStackEntry> trail() const override;
    void back() override;
    void close() override;
    void jumpTo(const QString &itemId) override;
    void expand() override;
    void copyLink() override;

protected:
    void keyPressEvent(QKeyEvent *) override;
    void paintEvent(QPaintEvent *) override;
    // Presses on the card stay on it: only the scrim around it closes.
    void mousePressEvent(QMouseEvent *e) override;

private:
    ItemCardHost *_host;
};

class ItemCardHost final : public ItemOverlayHost {
    Q_OBJECT
public:
    // `push` goes to a full-screen location with an extra (open full screen); `orgId` names the
    // organisation of copied links.
    ItemCardHost(ProviderContainer &container, QWidget *owner, ItemRoutePush push);
    ~ItemCardHost() override;

    bool fits() const override;
    bool isInOverlay(const QWidget *context) const override;
    void open(const QString &itemId, const std::optional<QString> &channelId, const std::optional<QString> &commentId,
              bool fromOverlay) override;
    void openedFrom(const QWidget *context) override;
    void close() override;
    void back();
    void jumpTo(const QString &itemId);
    void step(int delta);
    void expand();
    void copyLink();
    // Sends a command to the shown item; false with nothing shown.
    bool command(WorkItemCommand command) override;

    const ItemStack &stack() const { return _stack; }
    std::optional<QString> itemId() const override;
    // The host this one sits in, or none (then this one is the root that shows the card).
    ItemOverlayHost *outer() const;
    // The host the shown stack was opened through, or none.
    ItemCardHost *sourceHost() const { return _sourceHost.data(); }
    // The conversation view's host: its cards cover the whole window, not just its own area.
    // On a nested host it counts while that host is the source of the stack on top.
    void setCoverWindow(bool cover) { _coverWindow = cover; }
    bool coverWindow() const { return _coverWindow; }
    // The area cards may cover at most: the nearest marked widget at or above the owner (the
    // shell's screens, whose rail and top bar stay uncovered), else the window.
    static void markOverlay(QWidget *overlay);
    QWidget *overlay() const;
    WorkItemDetail *detail() const { return _detail; }
    QWidget *scrim() const { return _scrim; }
    ItemCard *card() const { return _card; }
    // The screen's items in display order, for stepping.
    void setItemOrder(std::function<QStringList()> order) { _order = std::move(order); }
    // Keeps the router's address in step with the shown item: its "item" (key once known, else
    // id) and "comment" parameters. An address naming an item opens it; one without closes the
    // card; going to another path closes it too.
    void setRouter(Router *router);
    const ItemAddressEchoes &echoes() const { return _echoes; }

Q_SIGNALS:
    void openChanged(const std::optional<QString> &itemId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ItemCard;
    // The outermost card host when this one is nested, else none.
    ItemCardHost *rootCard() const;
    bool fitsCovering(bool cover) const;
    bool coversWindow() const { return _coverWindow || (_sourceHost && _sourceHost->_coverWindow); }
    void openThrough(ItemCardHost *source, const QString &itemId, const std::optional<QString> &channelId,
                     const std::optional<QString> &commentId, bool fromOverlay);
    void setSourceHost(ItemCardHost *source);
    // A nested host covering the window whose screen is shown, or none.
    ItemCardHost *coverHostShown() const;
    void changed(bool writeAddress = true);
    void layoutCard();
    void nameCard();
    void navigated(const RouteMatch &match);
    void addressChanged(const std::optional<QString> &item, const std::optional<QString> &comment,
                        const QString &path);
    void openFromAddress(const QString &itemId, const std::optional<QString> &comment, const QString &path);
    void requestWrite();
    void writeAddress();
    QStringList order() const;

    ProviderContainer &_container;
    ItemRoutePush _push;
    ItemStack _stack;
    QWidget *_scrim = nullptr;
    ItemCard *_card = nullptr;
    WorkItemDetail *_detail = nullptr;
    QPointer<QWidget> _focusBefore;
    QPointer<const QWidget> _source;
    QPointer<ItemCardHost> _sourceHost;
    QPointer<QWidget> _overlay;  // watched for its size while the card may cover it
    bool _coverWindow = false;
    std::function<QStringList()> _order;
    std::optional<QString> _channelId;
    QPointer<Router> _router;
    QString _routePath;  // the path the card's screen is shown at
    ItemAddressEchoes _echoes;
    std::optional<QString> _lastValue;  // the item value last written to or read from the address
    std::optional<QString> _lastRead;
    bool _writeQueued = false;
    bool _writeDeferred = false;  // waits for the top item's key
    std::shared_ptr<OpenWorkItems> _openItems;
    QSet<QString> _unreadable;  // address values that are neither ids nor keys
    int _resolving = 0;           // raised by every address read, so a late key lookup is dropped
};

}  // namespace vantery::work
