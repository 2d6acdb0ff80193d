/*
 * Turns the target's move, resize, show and hide events into calls of measure().
 */
#include "vantery/core/widgets/geometry_follower.h"

#include <QtCore/QEvent>

namespace vantery {

GeometryFollower::GeometryFollower(QWidget *target) : QObject(target), _target(target) {
    target->installEventFilter(this);
}

bool GeometryFollower::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _target) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                measure();
                break;
            default:
                break;
        }
    }
    // The event is passed on, not consumed, so the target still handles it after measure() has
    // run.
    return QObject::eventFilter(watched, event);
}

}  // namespace vantery
