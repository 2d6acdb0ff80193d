#pragma once

// Small helpers the channel screens share.

#include <QtWidgets/QWidget>
#include <vector>

#include "vantery/core/providers/provider_container.h"

namespace vantery::channels {

// Wraps `control` so that it works only online and says why while offline; follows the
// connection through a subscription kept in `subs`.
QWidget *guardOnline(ProviderContainer &container, QWidget *control, std::vector<ProviderSubscription> &subs);

// A label in the muted colour at `px`.
void mute(QWidget *label, int px = 0);

}  // namespace vantery::channels

#include <QtWidgets/QLayout>

namespace vantery::channels {

// Lays its items left to right and wraps them onto new rows when the width runs out.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget *parent, int hGap, int vGap);
    ~FlowLayout() override;
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _h;
    int _v;
};

// Fills `widget` with the theme's surface colour.
void useSurface(QWidget *widget);

}  // namespace vantery::channels
