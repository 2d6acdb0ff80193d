/*
 * Paints a row of tabs as one widget and turns clicks, keys and screen reader presses into the
 * tapped signal. The strip does not select a tab by itself: the owner hears tapped and brings the
 * new index back through setTabs. Painting, hit testing and the rectangles given to readers share
 * layoutTabs, so they agree on where a tab is. Two indexes are kept apart, _selected for the
 * underlined tab and _current for the keyboard ring, and the arrow keys move only the second.
 */
#include "vantery/features/projects/presentation/route_tab_bar.h"

#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <cmath>
#include <vector>

#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_parts_accessible.h"

namespace vantery::projects {

namespace {

// Label widths per font and text: the fit asks for every tab on each layout.
QHash<QString, int> &labelWidths() {
    // One cache serves every strip and keeps its entries until the process ends. It has no lock,
    // so tabWidth must stay on one thread.
    static QHash<QString, int> cache;
    return cache;
}

// Each painted tab as a screen reader sees it: a page tab with its label, whether it is the
// selected one, and a press that selects it as a click does.
void registerTabsForReaders() {
    // The cast is unchecked, so these callbacks may only be handed a RouteTabBar; the registration
    // below is made under that class name.
    const auto bar = [](const QWidget &w) -> const RouteTabBar & { return static_cast<const RouteTabBar &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::PageTabList;
    parts.count = [bar](const QWidget &w) { return int(bar(w).labels().size()); };
    // value(i) gives an empty string for an index past the end, as when a reader still holds a tab
    // that setTabs has removed.
    parts.name = [bar](const QWidget &w, int i) { return bar(w).labels().value(i); };
    parts.rect = [bar](const QWidget &w, int i) { return bar(w).tabRect(i); };
    parts.partRole = [](const QWidget &, int) { return QAccessible::PageTab; };
    parts.selected = [bar](const QWidget &w, int i) { return i == bar(w).selectedIndex(); };
    parts.press = [](QWidget &w, int i) { Q_EMIT static_cast<RouteTabBar &>(w).tapped(i, false); };
    parts.current = [bar](const QWidget &w) { return w.hasFocus() ? bar(w).currentIndex() : -1; };
    registerPaintedParts("vantery::projects::RouteTabBar", std::move(parts));
}

}  // namespace

RouteTabBar::RouteTabBar(QWidget *parent) : QWidget(parent) {
    // The local static runs the registration once per process, with the first strip built, however
    // many follow.
    static const bool registered = [] {
        registerTabsForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("channel-tabs"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

int RouteTabBar::tabWidth(const QFont &font, const QString &label, std::optional<int> padding) {
    // The separator keeps the end of the font key from running into the label. The padding is not
    // in the key because it is added after the lookup.
    const QString key = font.key() + QLatin1Char('\x1f') + label;
    auto &cache = labelWidths();
    auto it = cache.constFind(key);
    int width = 0;
    if (it != cache.constEnd()) {
        width = *it;
    } else {
        QFont bold = font;
        // paintEvent draws the selected label in this same weight. Change both together, or a
        // selected label can outgrow its tab.
        bold.setWeight(QFont::DemiBold);
        // Selected and unselected labels share the width of the wider one.
        const qreal w =
            std::max(QFontMetricsF(font).horizontalAdvance(label), QFontMetricsF(bold).horizontalAdvance(label));
        width = int(std::ceil(w));
        cache.insert(key, width);
    }
    // A label measuring 40.3 is stored as 41 and gives a tab of 73 with the default padding; an
    // explicit padding of 0 gives 41.
    return width + 2 * padding.value_or(16);
}

void RouteTabBar::setTabs(const QStringList &labels, const QStringList &keys, int selected, bool scrollable,
                          int padding) {
    _labels = labels;
    _keys = keys;
    // Read before _selected is overwritten, as the ring test compares the two. With focus,
    // selection 1 and the ring on 3, another call with 1 leaves the ring on 3, while a call with 2
    // moves it to 2.
    const int was = _selected;
    // std::clamp needs an upper bound not below the lower one, so no labels is handled apart. With
    // three labels a selection of 7 becomes 2.
    _selected = labels.isEmpty() ? 0 : std::clamp(selected, 0, int(labels.size()) - 1);
    // A new selection brings the ring along; the same one keeps where the arrows left it.
    if (_current >= labels.size() || !hasFocus() || _selected != was) _current = _selected;
    _scrollable = scrollable;
    _padding = padding;
    updateGeometry();
    update();
    paintedPartsChanged(this);
}

// The vertical policy is Fixed, so a layout takes the hint as the height, 32 or 48; updateGeometry
// makes it ask again.
void RouteTabBar::setCompactHeight(bool compact) {
    _compact = compact;
    updateGeometry();
}

QSize RouteTabBar::sizeHint() const {
    int w = 0;
    for (const QString &l : _labels) w += tabWidth(font(), l, _padding);
    return {w, _compact ? 32 : 48};
}

QList<QRect> RouteTabBar::layoutTabs() const {
    QList<QRect> rects;
    if (_labels.isEmpty()) return rects;
    const int h = height();
    if (_scrollable) {
        int x = 0;
        for (const QString &l : _labels) {
            const int w = tabWidth(font(), l, _padding);
            rects.append(QRect(x, 0, w, h));
            x += w;
        }
        return rects;
    }
    // The division drops the remainder: three tabs in 700 pixels get 233 each, and the last pixel
    // belongs to no tab, so a press there goes to the base class.
    const int share = width() / int(_labels.size());
    for (int i = 0; i < _labels.size(); ++i) rects.append(QRect(i * share, 0, share, h));
    return rects;
}

// An index out of range gives a null rectangle.
QRect RouteTabBar::tabRect(int index) const { return layoutTabs().value(index); }

void RouteTabBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QList<QRect> rects = layoutTabs();
    const QColor accent = palette().color(QPalette::Highlight);
    for (int i = 0; i < rects.size(); ++i) {
        const bool selected = i == _selected;
        QFont f = font();
        if (selected) f.setWeight(QFont::DemiBold);
        p.setFont(f);
        QColor idle = palette().color(QPalette::WindowText);
        idle.setAlphaF(0.72f);
        p.setPen(selected ? accent : idle);
        p.drawText(rects[i], Qt::AlignCenter | Qt::TextSingleLine, _labels[i]);
        // QRect::bottom is the last row inside the rectangle, so in a strip 48 high this fills
        // rows 46 and 47.
        if (selected) p.fillRect(QRect(rects[i].left(), rects[i].bottom() - 1, rects[i].width(), 2), accent);
    }
    p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    if (_current < rects.size()) paintPartFocusRing(p, this, QRectF(rects[_current]).adjusted(3, 3, -3, -3), 6);
}

void RouteTabBar::mousePressEvent(QMouseEvent *event) {
    const QList<QRect> rects = layoutTabs();
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(event->position().toPoint())) {
            // The selection moves only when the owner passes a new index.
            Q_EMIT tapped(i, false);
            return;
        }
    QWidget::mousePressEvent(event);
}

// Clamping stops the arrows at the ends, where stepBy goes round. Readers are told only when the
// ring really moves.
void RouteTabBar::setCurrent(int index) {
    if (_labels.isEmpty()) return;
    index = std::clamp(index, 0, int(_labels.size()) - 1);
    if (index == _current) return;
    _current = index;
    update();
    paintedPartFocused(this);
}

void RouteTabBar::keyPressEvent(QKeyEvent *event) {
    // Ctrl, Alt and Meta combinations go on to the base class. The keypad bit is let through
    // because it comes with the numeric pad's Enter, and on macOS with the arrow keys.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int last = int(_labels.size()) - 1;
    switch (event->key()) {
        case Qt::Key_Left:
            setCurrent(_current - 1);
            break;
        case Qt::Key_Right:
            setCurrent(_current + 1);
            break;
        case Qt::Key_Home:
            setCurrent(0);
            break;
        case Qt::Key_End:
            setCurrent(last);
            break;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A held key presses once; its repeats are still accepted below, so they do not reach
            // the parent.
            if (last < 0 || event->isAutoRepeat()) break;
            // As a click: the owner moves the selection.
            Q_EMIT tapped(_current, true);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void RouteTabBar::focusInEvent(QFocusEvent *event) {
    // Tab comes in on the selected tab, as the strip shows it.
    _current = _selected;
    update();
    QWidget::focusInEvent(event);
}

void RouteTabBar::focusOutEvent(QFocusEvent *event) {
    update();
    QWidget::focusOutEvent(event);
}

void RouteTabBar::stepWithin(QWidget *view, std::function<void(int)> step) {
    // Stored before the null test, so stepBy uses it even without a view. Call this once per view:
    // each call adds four shortcuts, and equal sequences in one place become ambiguous and stop
    // firing activated.
    _step = std::move(step);
    if (!view) return;
    // Qt reports Tab with Shift held as Backtab, hence the different key in the backward entry.
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto &[sequence, delta] : keys) {
        // The view owns the shortcut and the strip is the connection's context, so either may be
        // destroyed first.
        auto *shortcut = new QShortcut(sequence, view);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, d = delta] { stepBy(d); });
    }
}

void RouteTabBar::stepBy(int delta) {
    if (_step) {
        _step(delta);
        return;
    }
    const int n = int(_labels.size());
    if (n < 2) return;
    // In C++ the remainder keeps the sign, so n is added before the second one: with five tabs, 0
    // and -1 give -1, then 4. The step starts from the selected tab, not from the ring.
    Q_EMIT tapped(((_selected + delta) % n + n) % n, hasFocus());
}

}  // namespace vantery::projects
