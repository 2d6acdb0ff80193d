#include "vantery/core/widgets/focus_order.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <limits>
#include <vector>

namespace vantery {

namespace {

bool takesTab(const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }

bool within(const QWidget *w, const QWidget *root) { return w == root || root->isAncestorOf(w); }

class HiddenFocusKeeper final : public QObject {
public:
    explicit HiddenFocusKeeper(QObject *parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Sent before the toolkit moves the focus of a hidden control on along the Tab order.
        if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
        auto *hidden = static_cast<QWidget *>(watched);
        QWidget *focused = QApplication::focusWidget();
        if (!focused || hidden->isWindow() || !within(focused, hidden)) return false;
        if (QWidget *heir = focusHeirOf(hidden)) heir->setFocus(Qt::OtherFocusReason);
        return false;
    }
};

}  // namespace

void orderFocusChain(std::initializer_list<QWidget *> sections) {
    std::vector<QWidget *> parts;
    for (QWidget *s : sections)
        if (s) parts.push_back(s);
    if (parts.empty()) return;
    QWidget *window = parts.front()->window();
    std::vector<std::vector<QWidget *>> grouped(parts.size());
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (!takesTab(w)) continue;
        int owner = -1;
        for (int i = 0; i < int(parts.size()); ++i) {
            if (within(w, parts[size_t(i)]) && (owner < 0 || parts[size_t(owner)]->isAncestorOf(parts[size_t(i)]))) owner = i;
        }
        if (owner >= 0) grouped[size_t(owner)].push_back(w);
    }
    QWidget *previous = nullptr;
    for (const auto &group : grouped) {
        for (QWidget *w : group) {
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
}

QWidget *focusHeirOf(QWidget *hidden) {
    const QWidget *window = hidden->window();
    const QPoint from = hidden->mapTo(window, hidden->rect().center());
    for (QWidget *level = hidden->parentWidget(); level; level = level->parentWidget()) {
        QWidget *best = nullptr;
        qint64 bestDistance = std::numeric_limits<qint64>::max();
        for (QWidget *w : level->findChildren<QWidget *>()) {
            if (within(w, hidden) || !takesTab(w) || !w->isVisible() || !w->isEnabled() || w->isWindow()) continue;
            if (w->window() != window) continue;
            const QPoint at = w->mapTo(window, w->rect().center()) - from;
            const qint64 distance = qint64(at.x()) * at.x() + qint64(at.y()) * at.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = w;
            }
        }
        if (best) return best;
        if (level->isWindow()) break;
    }
    return nullptr;
}

void keepFocusOnTheScreen() {
    static HiddenFocusKeeper *keeper = [] {
        auto *k = new HiddenFocusKeeper(qApp);
        qApp->installEventFilter(k);
        return k;
    }();
    Q_UNUSED(keeper);
}

}  // namespace vantery
