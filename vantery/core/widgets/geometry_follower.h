#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace vantery {

// Attached to a widget: measures it again whenever it moves, resizes, shows or hides.
class GeometryFollower : public QObject {
    Q_OBJECT
public:
    explicit GeometryFollower(QWidget *target);

protected:
    virtual void measure() = 0;
    QWidget *target() const { return _target.data(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _target;
};

}  // namespace vantery
