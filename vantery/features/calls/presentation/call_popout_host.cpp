/*
 * Lays one child widget out edge to edge, without margins; with a null child the host stays empty
 * and child() returns null.
 */
#include "vantery/features/calls/presentation/call_popout_host.h"

#include <QtWidgets/QVBoxLayout>

namespace vantery {

CallPopoutHost::CallPopoutHost(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("call-popout-host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child) {
        layout->addWidget(_child);  // takes ownership
    }
}

}  // namespace vantery
