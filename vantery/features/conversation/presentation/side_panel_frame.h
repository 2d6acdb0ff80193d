#pragma once

// The frame of the conversation screen's side panel (a thread or the details): a divider and a
// box of the panel's width. In wide windows a handle on the leading edge resizes it, and the
// width is kept in the preferences for every side panel of the app. Keys: "side-panel",
// "side-panel-handle".

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

class PaneResizeHandle;
class SidePanelWidthController;

class SidePanelFrame final : public QWidget {
    Q_OBJECT
public:
    SidePanelFrame(ProviderContainer &container, double available, QWidget *content, QWidget *parent = nullptr);
    ~SidePanelFrame() override;

    // The width the conversation screen has for the timeline and the panel together.
    void setAvailableWidth(double available);
    // The window width the breakpoints read; the frame's own window unless set (tests).
    void setWindowWidthOverride(std::optional<double> width);

    double currentWidth() const { return _width; }
    double maxWidth() const { return _max; }
    bool isWide() const;
    bool dragging() const { return _drag.has_value(); }
    PaneResizeHandle *handle() const { return _handle; }
    QWidget *content() const { return _content; }

    // The handle's operations.
    void dragStart();
    void dragUpdate(double delta);
    void dragEnd();
    void step(double delta);
    void reset();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    std::shared_ptr<SidePanelWidthController> controller() const;
    void keep(std::optional<double> value);
    double windowWidth() const;

    ProviderContainer &_container;
    double _available;
    std::optional<double> _windowWidth;
    double _width = 380;
    double _max = 380;
    std::optional<double> _drag;
    QWidget *_divider;
    QWidget *_box;
    QWidget *_content;
    PaneResizeHandle *_handle;
    ProviderSubscription _sub;
};

}  // namespace vantery
