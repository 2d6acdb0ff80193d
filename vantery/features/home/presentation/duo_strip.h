#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/features/home/domain/duo_strip_layout.h"
#include "vantery/features/home/presentation/device_chrome.h"

class QAction;
class QBoxLayout;
class QMenu;

namespace vantery {

// The back (or close) button a screen hands to the strip.
struct StripBack {
    std::function<void()> onPressed;
    bool isClose = false;
    std::optional<QString> tooltip;
    QString key;
};

// An action that can stand in the strip: as itself (`child`) in an app bar or a strip
// button, as `icon` and `label` in a menu. Without `onSelected` it is disabled in menus.
class StripAction : public QWidget {
    Q_OBJECT
public:
    using OnSelected = std::function<void(QWidget *context)>;
    StripAction(QIcon icon, QString label, OnSelected onSelected, QWidget *child, QWidget *parent = nullptr);

    // An icon button with a tooltip and a key.
    static StripAction *icon(const QIcon &icon, const QString &key, const QString &tooltip,
                             std::function<void()> onPressed, QWidget *parent = nullptr);
    // A three-dots menu button ("page-menu") whose items are built when it opens; the chosen
    // item's data goes to `onChosen`.
    static StripAction *popup(const QString &tooltip, std::function<QList<QAction *>(QWidget *context)> items,
                              std::function<void(QVariant)> onChosen, QWidget *parent = nullptr);

    const QIcon &menuIcon() const { return _icon; }
    const QString &label() const { return _label; }
    bool isEnabledInMenus() const { return bool(_onSelected); }
    void select(QWidget *context) const {
        if (_onSelected) _onSelected(context);
    }
    QWidget *child() const { return _child; }

private:
    QIcon _icon;
    QString _label;
    OnSelected _onSelected;
    QWidget *_child;
};

// What a screen publishes to the strip.
struct StripEntry {
    std::optional<StripBack> back;
    QList<QPointer<StripAction>> actions;
};

// Holds the entries published by the screens under one strip; the newest first publisher
// that still publishes is shown. Changes are signalled once per turn of the event loop.
class DuoStripController final : public QObject {
    Q_OBJECT
public:
    explicit DuoStripController(QObject *parent = nullptr);
    void publish(const void *token, StripEntry entry);
    void withdraw(const void *token);
    std::optional<StripEntry> current() const;
    void dispose();
    bool isDisposed() const { return _disposed; }

Q_SIGNALS:
    void changed();

private:
    void signalChange();
    std::vector<std::pair<const void *, StripEntry>> _entries;
    bool _notifyScheduled = false;
    bool _disposed = false;
};

// The strip controller for everything below a widget: the home shell's bar layout and the
// route frame put one on themselves.
class DuoStripScope final : public QObject {
    Q_OBJECT
public:
    DuoStripScope(DuoStripController *controller, QWidget *owner);
    // The nearest scope's controller at or above `widget`, or none.
    static DuoStripController *maybeOf(const QWidget *widget);
    DuoStripController *controller() const { return _controller; }

private:
    QPointer<DuoStripController> _controller;
};

// Publishes a screen's strip entry to the nearest strip while the screen is on screen;
// hidden (another branch, a covering screen) or gone, it withdraws. Shows its child as is.
class StripHoist : public QWidget {
    Q_OBJECT
public:
    StripHoist(StripEntry entry, QWidget *child, QWidget *parent = nullptr);
    ~StripHoist() override;
    void setEntry(StripEntry entry);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void sync();
    StripEntry _entry;
    QPointer<DuoStripController> _controller;
};

// A home section as the strip shows it.
struct DuoStripDestination {
    QString id;
    QString label;
    LineDotGlyph glyph = LineDotGlyph::channels;
    bool selected = false;
    std::function<void()> onTap;
    int badge = 0;
};

// The narrow column along a hardware bar ("duo-strip"): the shown entry's back and actions
// as round buttons from the top, the sections in a capsule at the bottom; what does not fit
// goes into a more menu ("strip-more"), and as a last resort the column scrolls.
class DuoStrip : public QWidget {
    Q_OBJECT
public:
    DuoStrip(BarSide side, double width, DuoStripController *controller, QList<DuoStripDestination> destinations,
             double keyboardInset = 0, QWidget *parent = nullptr);
    void setDestinations(QList<DuoStripDestination> destinations);
    void setKeyboardInset(double inset);
    const StripPlan &plan() const { return _plan; }
    QSize sizeHint() const override { return {int(_width), 400}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    BarSide _side;
    double _width;
    QPointer<DuoStripController> _controller;
    QList<DuoStripDestination> _destinations;
    double _keyboardInset;
    StripPlan _plan;
    QWidget *_column = nullptr;
};

// Gives a route outside the home shell its own strip along a hardware bar. Without a bar,
// or inside a layout that already has a strip, the child stands alone; the child is the
// same widget in both layouts, so it keeps its state.
class DuoRouteFrame : public QWidget {
    Q_OBJECT
public:
    explicit DuoRouteFrame(QWidget *child, QWidget *parent = nullptr);
    bool hasStrip() const { return _strip != nullptr; }
    QWidget *child() const { return _child; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void relayout();
    QWidget *_child;
    DuoStripController *_controller;
    DuoStrip *_strip = nullptr;
    BarSideListener _barSide;
};

// Puts the strip into a row on the bar's side, left to right whatever the text direction.
void placeStrip(QBoxLayout *row, QWidget *strip, BarSide side);

// Shows `entries` as a popup menu under `context`'s box and gives the chosen entry's data,
// or none when dismissed. `initial` is preselected when one entry carries it.
std::optional<QVariant> showMenuAt(QWidget *context, const QList<QAction *> &entries,
                                   std::optional<QVariant> initial = std::nullopt);

}  // namespace vantery
