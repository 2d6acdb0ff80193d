#include "vantery/features/channels/presentation/channel_ui.h"

#include <QtCore/QPointer>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/needs_connection.h"

namespace vantery::channels {

QWidget *guardOnline(ProviderContainer &container, QWidget *control, std::vector<ProviderSubscription> &subs) {
    auto *guard = new NeedsConnection(control, NeedsConnectionHint::tooltip, control->parentWidget());
    guard->setConnectivity(container.read(connectivityProvider));
    QPointer<NeedsConnection> weak(guard);
    subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [weak](const ConnectivityState &state) {
        if (weak) weak->setConnectivity(state);
    }));
    return guard;
}

void mute(QWidget *label, int px) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(label)->color(ColorRole::onSurfaceVariant));
    label->setPalette(p);
    if (px > 0) {
        QFont f = label->font();
        f.setPixelSize(px);
        label->setFont(f);
    }
}

}  // namespace vantery::channels

namespace vantery::channels {

FlowLayout::FlowLayout(QWidget *parent, int hGap, int vGap) : QLayout(parent), _h(hGap), _v(vGap) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { _items.append(item); }

QLayoutItem *FlowLayout::itemAt(int index) const { return index >= 0 && index < _items.size() ? _items[index] : nullptr; }

QLayoutItem *FlowLayout::takeAt(int index) { return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr; }

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem *item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int line = 0;
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint();
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += line + _v;
            line = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _h;
        line = std::max(line, hint.height());
    }
    return y + line - rect.y() + m.bottom();
}

void useSurface(QWidget *widget) {
    QPalette p = widget->palette();
    const QColor surface = AppTheme::of(widget)->color(ColorRole::surface);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::WindowText, AppTheme::of(widget)->color(ColorRole::onSurface));
    p.setColor(QPalette::Text, AppTheme::of(widget)->color(ColorRole::onSurface));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

}  // namespace vantery::channels
