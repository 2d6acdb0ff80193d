#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"

class QLabel;
class QToolButton;
class QPushButton;

namespace vantery {

// The strip across the top of the shell: offline, connecting, slow or not sent. Keyed
// "connectivity-bar-" + the kind's name; an accessibility live region.
class ConnectivityStrip : public QFrame {
    Q_OBJECT
public:
    explicit ConnectivityStrip(QWidget *parent = nullptr);
    void setState(const ConnectivityBarState &state, std::function<void()> dismiss = {},
                  std::function<void()> showItems = {});
    const ConnectivityBarState &state() const { return _state; }

private:
    ConnectivityBarState _state;
    QLabel *_icon;
    QLabel *_text;
    QLabel *_detail;
    QPushButton *_show;
    QToolButton *_dismiss;
    std::function<void()> _onDismiss;
    std::function<void()> _onShow;
};

// The strip (when not hidden) above its child, following a ConnectivityBarController.
// `showItems` opens the refused work changes; the "Show items" button shows only while
// `hasRefusedWork` answers true.
class ConnectivityBar : public QWidget {
    Q_OBJECT
public:
    ConnectivityBar(std::shared_ptr<ConnectivityBarController> controller, QWidget *child, QWidget *parent = nullptr,
                    std::function<bool()> hasRefusedWork = {}, std::function<void()> showItems = {});
    ConnectivityStrip *strip() const { return _strip; }
    // Sets the refused-work answer and opener after construction, and shows the strip anew.
    void setRefusedWork(std::function<bool()> hasRefusedWork, std::function<void()> showItems);
    void refresh();

private:
    std::shared_ptr<ConnectivityBarController> _controller;
    ConnectivityStrip *_strip;
    std::function<bool()> _hasRefusedWork;
    std::function<void()> _showItems;
};

}  // namespace vantery
