/*
 * Scrolls registered areas so that one requested widget stays in view. A request is stored in
 * process-wide state and tried on each registered area at once; later resizes and layout requests
 * of an area's viewport or content try it again. Corrections that move a scroll bar draw on one
 * budget, shared by all areas and refilled by the next request.
 */
#include "vantery/core/widgets/keep_in_view.h"

#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>

namespace vantery {
namespace {

constexpr int kMaxCorrections = 3;

struct KeepState {
    QPointer<QWidget> element;
    int corrections = 0;
    QSet<KeepInViewArea *> areas;
};

KeepState &keep() {
    static KeepState state;
    return state;
}

}  // namespace

void KeepInView::request(QWidget *element) {
    KeepState &k = keep();
    k.element = element;
    k.corrections = 0;
    for (KeepInViewArea *area : std::as_const(k.areas)) area->correct();
}

QWidget *KeepInView::requested() { return keep().element; }
int KeepInView::corrections() { return keep().corrections; }

KeepInViewArea::KeepInViewArea(QScrollArea *area) : QObject(area), _area(area) {
    keep().areas.insert(this);
    area->viewport()->installEventFilter(this);
    if (area->widget()) area->widget()->installEventFilter(this);
}

// Without this, request() would call correct() on a destroyed object.
KeepInViewArea::~KeepInViewArea() { keep().areas.remove(this); }

int KeepInViewArea::correct() {
    KeepState &k = keep();
    QWidget *element = k.element;
    if (!_area || !element || k.corrections >= kMaxCorrections) return 0;
    QWidget *content = _area->widget();
    if (!content || !content->isAncestorOf(element)) return 0;
    QScrollBar *bar = _area->verticalScrollBar();
    const int top = element->mapTo(content, QPoint(0, 0)).y();
    const int viewport = _area->viewport()->height();
    // Offsets that show the element at the leading and at the trailing edge.
    const int leading = top;
    const int trailing = top + element->height() - viewport;
    const int current = bar->value();
    // An element already inside has the current offset between the two, so nothing moves. With top
    // 250, height 100 and viewport 300 the range is 50 to 250: from 0 it scrolls to 50, from 1000
    // to 250.
    const int target = std::clamp(current, std::min(leading, trailing), std::max(leading, trailing));
    const int correction = std::clamp(target, bar->minimum(), bar->maximum()) - current;
    if (correction == 0) return 0;
    ++k.corrections;
    bar->setValue(current + correction);
    return correction;
}

bool KeepInViewArea::eventFilter(QObject *watched, QEvent *event) {
    if (_area && (watched == _area->widget() || watched == _area->viewport()) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        correct();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vantery
