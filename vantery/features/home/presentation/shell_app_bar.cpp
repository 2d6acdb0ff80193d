/*
 * Lays out a screen's top bar, with a leading control, title and actions, and can lend its back
 * control and strip actions to a surrounding strip. The leading place holds either a widget set
 * explicitly or an implied back button that follows the history of the enclosing branch stack.
 * syncImplied settles that button and syncHoist decides whether bar or strip shows the controls;
 * both run again on every show, since they depend on where the bar sits in the widget tree. While
 * hoisted, the bar publishes an entry to the strip's controller and withdraws it when hidden or
 * destroyed.
 */
#include "vantery/features/home/presentation/shell_app_bar.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/duo_strip.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

ShellAppBar::ShellAppBar(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shell-app-bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setFixedHeight(kToolbarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    // Hidden while empty, so the row keeps no room or spacing for it before the title.
    _leadingBox = new QWidget(bar);
    _leadingRow = new QHBoxLayout(_leadingBox);
    _leadingRow->setContentsMargins(0, 0, 0, 0);
    _leadingBox->setVisible(false);
    row->addWidget(_leadingBox);
    _title = new QLabel(title, bar);
    _title->setObjectName(QStringLiteral("shell-app-bar-title"));
    QFont f = _title->font();
    f.setPixelSize(20);
    _title->setFont(f);
    row->addWidget(_title, 1);
    _actions = new QHBoxLayout;
    _actions->setSpacing(4);
    row->addLayout(_actions);
    column->addWidget(bar);
}

// An explicit leading widget replaces the implied back button for good: _hasLeading is not cleared
// again, and syncImplied then no longer looks for a stack. Null changes nothing, so the result of
// accountPillLeadingOf can be passed straight in.
void ShellAppBar::setLeading(QWidget *leading, std::optional<int> leadingWidth) {
    if (!leading) return;
    _hasLeading = true;
    if (_impliedBack) {
        delete _impliedBack;
        _impliedBack = nullptr;
    }
    _leadingRow->addWidget(leading, 0, Qt::AlignLeading | Qt::AlignVCenter);
    if (leadingWidth) _leadingBox->setFixedWidth(*leadingWidth);
    _leadingBox->setVisible(true);
}

void ShellAppBar::setLeadingVisible(bool visible) { _leadingBox->setVisible(visible && _leadingRow->count() > 0); }

// Only strip actions can move to the strip; other widgets stay in the bar. The sync lets an action
// added while hoisted move over at once.
void ShellAppBar::addAction(QWidget *action) {
    _actions->addWidget(action);
    if (auto *strip = qobject_cast<StripAction *>(action)) _stripActions.append(strip);
    syncHoist();
}

// Made without a parent; the layout it is added to gives it one. Outside a localisation scope the
// text stays empty instead of being looked up.
QWidget *ShellAppBar::makeBackButton(bool isClose, const QString &key, std::function<void()> onPressed) {
    QToolButton *button = vantery::makeBackButton(
        nullptr, key.isEmpty() ? QStringLiteral("back") : key,
        !L10nScope::of(this) ? QString()
        : isClose           ? AppLocalizations::of(this).commonClose()
                            : AppLocalizations::of(this).commonBack(),
        isClose ? BackKind::close : BackKind::back, ColorRole::onSurface, 20);
    connect(button, &QToolButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
    return button;
}

void ShellAppBar::setTitle(const QString &title) { _title->setText(title); }

void ShellAppBar::setBackButton(std::function<void()> onPressed, bool isClose, const QString &key) {
    _onBack = std::move(onPressed);
    QWidget *button = makeBackButton(isClose, key, [this] {
        if (_onBack) _onBack();
    });
    _backIsClose = isClose;
    _backKey = key;
    _backButton = button;
    setLeading(button);
    // Set after the bar's actions were made, it still comes first in the Tab order, as drawn.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (w == button) break;
        if (!isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus)) continue;
        // Placed after the nearest control before it that takes the focus (one that takes none
        // is no anchor the toolkit accepts).
        QWidget *before = w->previousInFocusChain();
        while (before && before != w && before->focusPolicy() == Qt::NoFocus) before = before->previousInFocusChain();
        if (before && before != w) QWidget::setTabOrder(before, button);
        break;
    }
    // Comes after the back fields are filled, because the strip entry is built from them.
    syncHoist();
}

void ShellAppBar::setAutomaticallyImplyLeading(bool imply) {
    _implyLeading = imply;
    syncImplied();
}

// Asks for the button's own hidden flag, not isVisible: while hoisted its box is hidden, yet the
// button still counts and syncHoist must find it to publish a way back.
QWidget *ShellAppBar::impliedBack() const { return _impliedBack && !_impliedBack->isHidden() ? _impliedBack : nullptr; }

// Shows the implied button only while the bar lies in a branch that can go back. The button is
// made on first need and afterwards only shown or hidden.
void ShellAppBar::syncImplied() {
    OrgBranchStack *stack = _implyLeading && !_hasLeading ? OrgBranchStack::enclosing(this) : nullptr;
    // Connects only when the stack is a new one; otherwise each show would add another connection
    // to the same signal.
    if (stack && _watchedStack != stack) {
        if (_watchedStack) disconnect(_watchedStack, nullptr, this, nullptr);
        _watchedStack = stack;
        connect(stack, &OrgBranchStack::historyChanged, this, [this] { syncImplied(); });
    }
    const std::optional<int> branch = stack ? stack->branchOf(this) : std::nullopt;
    const bool show = branch && stack->canGoBack(*branch);
    if (show && !_impliedBack) {
        QPointer<ShellAppBar> self(this);
        _impliedBack = makeBackButton(false, QStringLiteral("back"), [self] {
            if (!self) return;
            // Stack and branch are looked up at the press, not remembered, so the button acts on
            // where the bar sits at that moment.
            OrgBranchStack *s = OrgBranchStack::enclosing(self);
            const std::optional<int> b = s ? s->branchOf(self) : std::nullopt;
            if (b) s->goBack(*b);
        });
        _leadingRow->addWidget(_impliedBack, 0, Qt::AlignLeading | Qt::AlignVCenter);
    }
    if (_impliedBack) _impliedBack->setVisible(show);
    if (!_hasLeading) _leadingBox->setVisible(show && !isHoisted());
}

void ShellAppBar::setHoist(bool hoist) {
    _hoist = hoist;
    syncHoist();
}

void ShellAppBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    syncImplied();
    syncHoist();
}

void ShellAppBar::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    syncHoist();
}

// Leaves the former strip first, so changing strips or switching hoisting off does not keep an old
// entry there. Without a controller the controls return to the bar and nothing is published.
void ShellAppBar::syncHoist() {
    DuoStripController *controller = _hoist ? DuoStripScope::maybeOf(this) : nullptr;
    if (_hoistedTo && _hoistedTo != controller) _hoistedTo->withdraw(this);
    _hoistedTo = controller;
    const bool hoisted = controller != nullptr;
    // In the strip, the bar keeps its title and the other actions only.
    if (_backButton) _leadingBox->setVisible(!hoisted);
    if (!_hasLeading) _leadingBox->setVisible(!hoisted && impliedBack());
    for (const auto &a : _stripActions) {
        if (a) a->setVisible(!hoisted);
    }
    if (!controller) return;
    // A hidden bar stays tied to its controller but takes its entry out; the next showEvent
    // publishes it again.
    if (!isVisible()) {
        controller->withdraw(this);
        return;
    }
    StripEntry entry;
    if (_backButton) {
        // The strip gets a copy of the callback, so pressing its back control does not reach into
        // the bar.
        const auto back = _onBack;
        entry.back = StripBack{[back] {
                                   if (back) back();
                               },
                               _backIsClose, std::nullopt, _backKey};
    }
    if (!_backButton && impliedBack()) {
        QPointer<ShellAppBar> self(this);
        entry.back = StripBack{[self] {
                                   OrgBranchStack *s = self ? OrgBranchStack::enclosing(self) : nullptr;
                                   const std::optional<int> b = s ? s->branchOf(self) : std::nullopt;
                                   if (b) s->goBack(*b);
                               },
                               false, std::nullopt, QString()};
    }
    entry.actions = _stripActions;
    controller->publish(this, entry);
}

// The controller knows the bar by its pointer, so the entry must go before the bar does.
ShellAppBar::~ShellAppBar() {
    if (_hoistedTo) _hoistedTo->withdraw(this);
}

void ShellAppBar::setBottom(QWidget *bottom) {
    _bottom = bottom;
    static_cast<QVBoxLayout *>(layout())->addWidget(bottom);
}

// With a bottom widget whose size hint is 48 high, this is the toolbar height plus 48; without
// one, the toolbar height alone.
int ShellAppBar::preferredHeight() const { return kToolbarHeight + (_bottom ? _bottom->sizeHint().height() : 0); }

QSize ShellAppBar::sizeHint() const { return {QWIDGETSIZE_MAX, preferredHeight()}; }

// With a rail there is no pill. accountPillLeadingWidthOf tests the same condition, so widget and
// width are either both there or both missing; keep the two in step.
QWidget *accountPillLeadingOf(QWidget *context, ShellAccount *account, double windowWidth) {
    if (Breakpoints::hasRail(windowWidth)) return nullptr;
    return new AccountPill(account, false, AppTheme::seedOf(context), context);
}

std::optional<int> accountPillLeadingWidthOf(double windowWidth) {
    if (Breakpoints::hasRail(windowWidth)) return std::nullopt;
    return 84;
}

}  // namespace vantery
