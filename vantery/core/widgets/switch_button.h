/*
 * Declares a button that draws itself as a switch and asks for 40 by 24 pixels.
 */
#pragma once

#include <QtWidgets/QAbstractButton>

namespace vantery {

// A painted on/off switch.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace vantery
