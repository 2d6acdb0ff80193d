#include "vantery/features/work_item/presentation/item_overlay_host.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// The scrim under the card: 32 % black over the host's area; a press on it closes the card.
class ItemScrim final : public QWidget {
public:
    ItemScrim(ItemCardHost *host, QWidget *parent) : QWidget(parent), _host(host) {
        setObjectName(QStringLiteral("item-overlay-scrim"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(AppLocalizations::of(parent).commonClose());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 82));
    }
    void mousePressEvent(QMouseEvent *) override {
        QPointer<ItemCardHost> host(_host);
        QTimer::singleShot(0, host, [host] {
            if (host) host->close();
        });
    }

private:
    ItemCardHost *_host;
};

bool typingIn(const QWidget *w) {
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w);
}

}  // namespace

// ---- the card ----

ItemCard::ItemCard(ItemCardHost *host, QWidget *parent) : QWidget(parent), _host(host) {
    setObjectName(QStringLiteral("item-overlay"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

QList<ItemStackEntry> ItemCard::trail() const { return _host->stack().entries(); }
void ItemCard::back() { _host->back(); }
void ItemCard::close() { _host->close(); }
void ItemCard::jumpTo(const QString &itemId) { _host->jumpTo(itemId); }
void ItemCard::expand() { _host->expand(); }
void ItemCard::copyLink() { _host->copyLink(); }

void ItemCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    const bool rounded = itemOverlayRounded(parentWidget() ? parentWidget()->size() : size());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), rounded ? 16 : 0, rounded ? 16 : 0);
    p.fillPath(path, theme->color(ColorRole::surface));
}

void ItemCard::mousePressEvent(QMouseEvent *e) { e->accept(); }

void ItemCard::keyPressEvent(QKeyEvent *e) {
    const bool typing = typingIn(QApplication::focusWidget());
    const int key = e->key();
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (key == Qt::Key_Escape) {
        _host->close();
        return;
    }
    if (!typing) {
        if (key == Qt::Key_BracketLeft && (e->modifiers() & Qt::ControlModifier) && _host->stack().entries().size() >= 2) {
            _host->back();
            return;
        }
        if (plain) {
            switch (key) {
            case Qt::Key_J:
            case Qt::Key_Down:
                if (_host->stack().neighbour(_host->order(), 1)) return _host->step(1);
                break;
            case Qt::Key_K:
            case Qt::Key_Up:
                if (_host->stack().neighbour(_host->order(), -1)) return _host->step(-1);
                break;
            case Qt::Key_E: _host->command(WorkItemCommand::editTitle); return;
            case Qt::Key_A: _host->command(WorkItemCommand::assign); return;
            case Qt::Key_S: _host->command(WorkItemCommand::changeStatus); return;
            default: break;
            }
        }
    }
    QWidget::keyPressEvent(e);
}

// ---- the host ----

ItemCardHost::ItemCardHost(ProviderContainer &container, QWidget *owner, ItemRoutePush push)
    : ItemOverlayHost(owner), _container(container), _push(std::move(push)) {
    setObjectName(QStringLiteral("item-overlay-host"));
    owner->installEventFilter(this);
}

ItemCardHost::~ItemCardHost() {
    if (QWidget *o = owner()) o->removeEventFilter(this);
}

bool ItemCardHost::isInOverlay(const QWidget *context) const {
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (w == _card) return true;
    return false;
}

void ItemCardHost::openedFrom(const QWidget *context) {
    // Opened from inside the card: the order stays the one of the screen under it.
    if (!isInOverlay(context)) _source = context;
}

QStringList ItemCardHost::order() const {
    if (_order) return _order();
    // The screen that opened the item publishes its items' order on itself or a parent.
    for (const QWidget *w = _source; w; w = w->parentWidget()) {
        const QVariant order = w->property("workItemOrder");
        if (order.isValid()) return order.toStringList();
    }
    return {};
}

std::optional<QString> ItemCardHost::itemId() const {
    if (const ItemStackEntry *top = _stack.top()) return top->itemId;
    return std::nullopt;
}

void ItemCardHost::open(const QString &itemId, const std::optional<QString> &channelId,
                        const std::optional<QString> &commentId, bool fromOverlay) {
    const bool fresh = !fromOverlay || _stack.isEmpty();
    if (_stack.isEmpty()) _focusBefore = QApplication::focusWidget();
    const bool sameItem = _stack.top() && _stack.top()->itemId == itemId;
    if (!_stack.open(itemId, channelId, commentId, fromOverlay)) return;
    if (fresh) _channelId = channelId;
    // A new comment for the shown item keeps its screen.
    if (sameItem && _detail) return;
    changed();
}

void ItemCardHost::close() {
    if (_stack.isEmpty()) return;
    _stack.clear();
    changed();
}

void ItemCardHost::back() {
    if (_stack.back()) changed();
}

void ItemCardHost::jumpTo(const QString &itemId) {
    if (_stack.jumpTo(itemId)) changed();
}

void ItemCardHost::step(int delta) {
    const std::optional<QString> next = _stack.neighbour(order(), delta);
    if (!next) return;
    _stack.open(*next, _channelId, std::nullopt, false);
    changed();
}

void ItemCardHost::expand() {
    const ItemStackEntry *top = _stack.top();
    if (!top || !_push) return;
    _push(itemLocation(top->itemId, top->channelId ? top->channelId : _channelId, top->commentId), kItemFullScreenExtra);
}

void ItemCardHost::copyLink() {
    const ItemStackEntry *top = _stack.top();
    if (!top) return;
    const QString location = top->key ? Routes::workKey(*top->key) : Routes::workItem(top->itemId);
    const QString link = OrgLink::share(location, _container.read(currentOrgIdProvider));
    QGuiApplication::clipboard()->setText(link);
    if (_card) showToast(_card, AppLocalizations::of(_card).workCommonLinkCopied());
}

bool ItemCardHost::command(WorkItemCommand command) {
    if (!_detail) return false;
    _detail->command(command);
    return true;
}

void ItemCardHost::changed() {
    QWidget *o = owner();
    const ItemStackEntry *top = _stack.top();
    if (!top) {
        if (_scrim) {
            _scrim->hide();
            _scrim->deleteLater();
        }
        _scrim = nullptr;
        _card = nullptr;
        _detail = nullptr;
        Q_EMIT openChanged(std::nullopt);
        QPointer<QWidget> focus = _focusBefore;
        _focusBefore = nullptr;
        QTimer::singleShot(0, this, [focus] {
            if (focus && focus->isVisible() && focus->focusPolicy() != Qt::NoFocus) focus->setFocus();
        });
        return;
    }
    if (!_scrim) {
        _scrim = new ItemScrim(this, o);
        _card = new ItemCard(this, _scrim);
    }
    if (_detail && _detail->itemId() == top->itemId) {
        _detail->refreshTrail();
    } else {
        if (_detail) {
            _detail->hide();
            _detail->deleteLater();
        }
        const int index = int(_stack.entries().size()) - 1;
        _detail = new WorkItemDetail(_container, top->itemId, WorkItemLayout::fullPanel, top->commentId, _card,
                                     {}, _card);
        _card->layout()->addWidget(_detail);
        QPointer<ItemCardHost> self(this);
        connect(_detail, &WorkItemDetail::keyKnown, this, [self, index](const QString &itemId, const QString &key) {
            if (!self || index >= self->_stack.entries().size() || self->_stack.entries()[index].itemId != itemId) return;
            if (self->_stack.entries()[index].key == key) return;
            self->_stack.setKey(index, key);
        });
        // The detail may know its key from its first build already.
        if (const std::optional<QString> key = _detail->key()) _stack.setKey(index, *key);
    }
    layoutCard();
    _scrim->show();
    _scrim->raise();
    _card->show();
    _card->setFocus();
    // The click that opened the card may still hand the focus to the screen under it.
    QPointer<ItemCard> card(_card);
    QTimer::singleShot(0, _card, [card] {
        if (card && !card->isAncestorOf(QApplication::focusWidget())) card->setFocus();
    });
    Q_EMIT openChanged(top->itemId);
    traceItemKeysLater(_scrim, QStringLiteral("work-item-card"));
}

void ItemCardHost::layoutCard() {
    QWidget *o = owner();
    if (!_scrim || !o) return;
    // The card covers the host's own area (the shell's screens), not the whole window.
    const QRect area = itemOverlayArea(o->rect(), o->size(), false);
    _scrim->setGeometry(area);
    const QSize size = itemOverlaySize(area.size());
    _card->setGeometry(QRect(QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size));
    if (_detail) traceItemKeysLater(_detail, QStringLiteral("work-item"));
}

bool ItemCardHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == owner() && event->type() == QEvent::Resize) layoutCard();
    return ItemOverlayHost::eventFilter(watched, event);
}

}  // namespace vantery::work
