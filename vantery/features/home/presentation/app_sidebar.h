#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "vantery/features/home/domain/shell_rules.h"

class QVBoxLayout;

namespace vantery {

class ShellAccount;

// One section button of the rail: a 72 × 52 cell with a 52 × 36 pill, the glyph, the
// badge, and a white focus ring for keyboard focus. Keyed "sidebar-" + the section id.
class SidebarItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarItem(const HomeSection &section, QRgb seed, QWidget *parent = nullptr);
    void setSelected(bool selected);
    void setBadge(int badge);
    void setSeed(QRgb seed);
    bool isSelected() const { return _selected; }
    const HomeSection &section() const { return _section; }
    QSize sizeHint() const override { return {72, 52}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    HomeSection _section;
    QRgb _seed;
    bool _selected = false;
    bool _hovered = false;
    bool _keyboardFocus = false;
    QWidget *_pill;
    QWidget *_badge;
};

// The signed-in user's avatar with the current organisation's badge ("account-org-badge").
class AccountAvatar : public QWidget {
    Q_OBJECT
public:
    AccountAvatar(ShellAccount *account, double radius, std::optional<QColor> ringColor, QWidget *parent = nullptr);
    QSize sizeHint() const override;

private:
    void refresh();
    ShellAccount *_account;
    double _radius;
    std::optional<QColor> _ring;
};

// A stadium button holding the avatar and a down arrow that opens the account menu.
// "sidebar-header" in the rail, "account-pill" in app bars.
class AccountPill : public QAbstractButton {
    Q_OBJECT
public:
    AccountPill(ShellAccount *account, bool onRail, QRgb seed, QWidget *parent = nullptr);
    void setSeed(QRgb seed);
    QSize sizeHint() const override { return {60, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor pillColor() const;
    QColor ringColor() const;
    // The user's presence dot on the avatar's top-end corner (header pill only).
    void refreshDot();
    ShellAccount *_account;
    bool _onRail;
    QRgb _seed;
    QWidget *_dot = nullptr;
};

enum class AccountMenuAction { profile, settings, signOut };

// The account menu's popover ("account-menu"): identity, switch to other organisations,
// settings and sign-out. Closes with the chosen action.
class AccountMenu : public QFrame {
    Q_OBJECT
public:
    // Room around the card for its shadow (elevation 8), where windows can be see-through.
    static constexpr int kShadow = 12;
    AccountMenu(ShellAccount *account, QWidget *parent = nullptr);
    // The card itself, without the shadow around it.
    QRect cardGeometry() const { return geometry().adjusted(_shadow, _shadow, -_shadow, -_shadow); }
    // The room kept for the shadow: none without a compositor, where the card is opaque.
    int shadowMargin() const { return _shadow; }
    // Places the menu under `anchor` (global) within the screen of `anchor`.
    void placeAt(const QRect &anchor, const QRect &screen, bool rightToLeft);

Q_SIGNALS:
    void chosen(std::optional<vantery::AccountMenuAction> action);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void finish(std::optional<AccountMenuAction> action);
    bool _finished = false;
    int _shadow = kShadow;
};

// Opens the account menu under `pill` and performs the chosen action.
AccountMenu *showAccountMenu(QWidget *pill, ShellAccount *account);

// One row per organisation of the list. Keys "org-" + id.
class OrgSwitcherList : public QWidget {
    Q_OBJECT
public:
    using LocationFor = std::function<std::optional<QString>(const OrgMembership &)>;
    OrgSwitcherList(ShellAccount *account, bool showRoles, bool includeCurrent, QWidget *parent = nullptr);
    std::function<void()> onPicked;
    LocationFor locationFor;

private:
    void rebuild();
    ShellAccount *_account;
    bool _showRoles;
    bool _includeCurrent;
    QVBoxLayout *_column;
};

// The unread count ("org-badge-" + id, capped at 99) or dot ("org-dot-" + id), then a
// check for the current organisation.
class OrgUnreadMark : public QWidget {
    Q_OBJECT
public:
    OrgUnreadMark(const QString &orgId, int count, bool hasUnread, bool isCurrent, QWidget *parent = nullptr);
};

// The rail of the wide layout: the header pill, then one button per section.
class AppSidebar : public QWidget {
    Q_OBJECT
public:
    AppSidebar(ShellAccount *account, QRgb seed, QWidget *parent = nullptr);
    void setSections(const QList<HomeSection> &sections, const BadgeCounts &badges, int selectedBranch);
    // The organisation's colour changed: the rail and its buttons take it.
    void setSeed(QRgb seed);
    QRgb seed() const { return _seed; }
    std::function<void(int)> onSelect;
    QSize sizeHint() const override { return {72, 400}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShellAccount *_account;
    QRgb _seed;
    AccountPill *_pill;
    QVBoxLayout *_items;
    QList<SidebarItem *> _buttons;
};

}  // namespace vantery
