#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/features/home/presentation/device_chrome.h"

class QHBoxLayout;
class QVBoxLayout;

namespace vantery {

class AppSidebar;
class ConnectivityBar;
class ConnectivityBarController;
class DuoStrip;
class DuoStripController;
class ShellAccount;

// The router's branch shell as the home shell sees it.
class HomeShellNavigator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual int currentBranch() const = 0;
    // Shows a branch at its current location, or at its first location.
    virtual void goBranch(int branch, bool initialLocation) = 0;
    // The branch's last location belongs to another organisation than the current one.
    virtual bool isStale(int branch) const = 0;
    // Replaces the current location with the current organisation's place in `branch`
    // (its last branch without one), unless the organisation changes meanwhile.
    virtual void goToOrgPlace(std::optional<int> branch) = 0;

Q_SIGNALS:
    void branchChanged();
};

// What the settings screen's close button does inside the shell.
class HomeShellScope : public QObject {
    Q_OBJECT
public:
    HomeShellScope(std::function<void()> leaveSettings, QWidget *owner);
    // The scope of the nearest shell at or above `widget`, or none.
    static const HomeShellScope *maybeOf(const QWidget *widget);
    std::function<void()> leaveSettings;
};

// A destination of the narrow layout's bottom bar ("nav-" + the section id): the glyph,
// a count badge and a label kept on one line.
class NavDestination : public QAbstractButton {
    Q_OBJECT
public:
    NavDestination(const HomeSection &section, QWidget *parent = nullptr);
    void setSelected(bool selected);
    const HomeSection &section() const { return _section; }
    void setBadge(int badge) {
        _badge = badge;
        update();
    }
    // The label's font scale in the current width.
    double labelScale() const;
    QSize sizeHint() const override { return {80, 64}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HomeSection _section;
    bool _selected = false;
    int _badge = 0;
};

// What another feature puts around the shell's content, below the connectivity strip (a strip
// of its own above it); none shows the content as it is. The app's composition sets it.
using HomeContentWrap = std::function<QWidget *(ProviderContainer &container, QWidget *content)>;
extern const Provider<HomeContentWrap> homeContentWrapProvider;

// The frame around the signed-in app's sections: the rail at 840 px and wider, else a
// bottom bar (none in settings); the connectivity strip over the content.
class HomeShell : public QWidget {
    Q_OBJECT
public:
    HomeShell(ShellAccount *account, HomeShellNavigator *navigator, QWidget *content,
              std::shared_ptr<ConnectivityBarController> connectivity, QRgb seed, QWidget *parent = nullptr);
    ~HomeShell() override;

    void setWorkVisible(bool visible);
    // The connectivity bar's "Show items": shown while `hasRefusedWork` answers true, opening
    // the refused work changes; `refreshRefusedWork` after that answer may have changed.
    void setRefusedWork(std::function<bool()> hasRefusedWork, std::function<void()> showItems);
    void refreshRefusedWork();
    void setBadges(const BadgeCounts &badges);
    // The organisation's theme colour changed.
    void setSeed(QRgb seed);
    // For tests: the window width the layout reads.
    void setWindowWidthOverride(std::optional<int> width);

    bool isWideLayout() const { return _wide; }
    // The device reports a hardware bar: the sections move into the compact strip.
    bool isBarLayout() const { return _strip != nullptr; }
    int lastBranch() const { return _lastBranch; }
    QList<HomeSection> sections() const { return homeSections(_workVisible); }
    void select(int branch);
    void leaveSettings();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildStrip(int branch, const QList<HomeSection> &sections);
    int windowWidth() const;

    ShellAccount *_account;
    HomeShellNavigator *_navigator;
    QRgb _seed;
    bool _workVisible = false;
    BadgeCounts _badges;
    int _lastBranch = 0;
    bool _wide = false;
    std::optional<int> _windowWidth;
    AppSidebar *_sidebar = nullptr;
    QWidget *_bottomBar = nullptr;
    QHBoxLayout *_bottomRow = nullptr;
    ConnectivityBar *_body = nullptr;
    QHBoxLayout *_row = nullptr;
    DuoStripController *_stripController = nullptr;
    DuoStrip *_strip = nullptr;
    BarSideListener _barSide;
};

}  // namespace vantery
