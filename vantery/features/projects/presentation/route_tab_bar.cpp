#include "vantery/features/projects/presentation/route_tab_bar.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <cmath>
#include <vector>

namespace vantery::projects {

namespace {

// Label widths per font and text: the fit asks for every tab on each layout.
QHash<QString, int> &labelWidths() {
    static QHash<QString, int> cache;
    return cache;
}

// One painted tab as a screen reader sees it: a page tab with its label, whether it is the
// selected one, and a press that selects it as a click does.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(RouteTabBar *bar, int index) : _bar(bar), _index(index) {}
    bool isValid() const override { return _bar && _index < _bar->labels().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _bar ? _bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(_bar.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return _bar->labels().value(_index);
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = _bar->tabRect(_index);
        return QRect(_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = _index == _bar->selectedIndex();
        s.invisible = !_bar->isVisible();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        if (name == pressAction() && isValid()) Q_EMIT _bar->tapped(_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<RouteTabBar> _bar;
    int _index;
};

// The strip as a list of page tabs, one child for each tab.
class TabBarAccessible final : public QAccessibleWidget {
public:
    explicit TabBarAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::PageTabList) {}
    ~TabBarAccessible() override {
        for (QAccessible::Id id : _tabs) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return int(bar()->labels().size()); }
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (int(_tabs.size()) <= index) {
            _tabs.push_back(QAccessible::registerAccessibleInterface(new TabAccessible(bar(), int(_tabs.size()))));
        }
        return QAccessible::accessibleInterface(_tabs[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        for (size_t i = 0; i < _tabs.size(); ++i)
            if (QAccessible::accessibleInterface(_tabs[i]) == child) return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    RouteTabBar *bar() const { return static_cast<RouteTabBar *>(widget()); }
    mutable std::vector<QAccessible::Id> _tabs;
};

QAccessibleInterface *tabBarAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("vantery::projects::RouteTabBar") && object && object->isWidgetType()) {
        return new TabBarAccessible(static_cast<QWidget *>(object));
    }
    return nullptr;
}

}  // namespace

RouteTabBar::RouteTabBar(QWidget *parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&tabBarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("channel-tabs"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

int RouteTabBar::tabWidth(const QFont &font, const QString &label, std::optional<int> padding) {
    const QString key = font.key() + QLatin1Char('\x1f') + label;
    auto &cache = labelWidths();
    auto it = cache.constFind(key);
    int width = 0;
    if (it != cache.constEnd()) {
        width = *it;
    } else {
        QFont bold = font;
        bold.setWeight(QFont::DemiBold);
        // Selected and unselected labels share the width of the wider one.
        const qreal w = std::max(QFontMetricsF(font).horizontalAdvance(label), QFontMetricsF(bold).horizontalAdvance(label));
        width = int(std::ceil(w));
        cache.insert(key, width);
    }
    return width + 2 * padding.value_or(16);
}

void RouteTabBar::setTabs(const QStringList &labels, const QStringList &keys, int selected, bool scrollable, int padding) {
    _labels = labels;
    _keys = keys;
    _selected = labels.isEmpty() ? 0 : std::clamp(selected, 0, int(labels.size()) - 1);
    _scrollable = scrollable;
    _padding = padding;
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&changed);
    }
}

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
    const int share = width() / int(_labels.size());
    for (int i = 0; i < _labels.size(); ++i) rects.append(QRect(i * share, 0, share, h));
    return rects;
}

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
        if (selected) p.fillRect(QRect(rects[i].left(), rects[i].bottom() - 1, rects[i].width(), 2), accent);
    }
    p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void RouteTabBar::mousePressEvent(QMouseEvent *event) {
    const QList<QRect> rects = layoutTabs();
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(event->position().toPoint())) {
            // The selection moves only when the owner passes a new index.
            Q_EMIT tapped(i);
            return;
        }
    QWidget::mousePressEvent(event);
}

}  // namespace vantery::projects
