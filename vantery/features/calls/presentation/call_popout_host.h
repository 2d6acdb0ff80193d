#pragma once

#include <QtWidgets/QWidget>

namespace vantery {

// Wraps the root view; it will host the call pop-out window's content. Today it only
// lays its one child out over its whole area.
class CallPopoutHost : public QWidget {
    Q_OBJECT
public:
    explicit CallPopoutHost(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }

private:
    QWidget *_child;
};

}  // namespace vantery
