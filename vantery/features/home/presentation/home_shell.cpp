/*
 * Lays out the home screen in one of three ways: a strip along a hardware bar, a sidebar in a wide
 * window, or a bottom bar in a narrow one. HomeShell::rebuild() makes that choice, and changes of
 * branch, account, badges, bar side or width lead back to it. It settles the strip first, because
 * a strip rules out the other two. Taps in all three go through select(), which only asks the
 * navigator; the navigator's branchChanged signal then brings the new selection back into
 * rebuild(). Widgets further down reach leaveSettings() through the HomeShellScope that the shell
 * puts on itself.
 */
#include "vantery/features/home/presentation/home_shell.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/connectivity_strip.h"
#include "vantery/features/home/presentation/device_chrome.h"
#include "vantery/features/home/presentation/duo_strip.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

// The owner becomes the QObject parent, which is how maybeOf() finds the scope and why it is
// destroyed with its owner.
HomeShellScope::HomeShellScope(std::function<void()> leave, QWidget *owner)
    : QObject(owner), leaveSettings(std::move(leave)) {
    setObjectName(QStringLiteral("home-shell-scope"));
}

// Climbs the parent chain and looks only at each widget's direct children, so the nearest scope
// wins. Gives null when there is none, or when `widget` is null.
const HomeShellScope *HomeShellScope::maybeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = w->findChild<HomeShellScope *>(QString(), Qt::FindDirectChildrenOnly)) return scope;
    }
    return nullptr;
}

// --- NavDestination ------------------------------------------------------------------

NavDestination::NavDestination(const HomeSection &section, QWidget *parent)
    : QAbstractButton(parent), _section(section) {
    setObjectName(QStringLiteral("nav-") + section.id);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The label is looked up through the parent and read once, here; rebuild() keeps destinations
    // whose sections haven't changed, and their text with them.
    const QString label = section.label(AppFormats::of(parent).l10n());
    setText(label);
    setAccessibleName(label);
}

void NavDestination::setSelected(bool selected) {
    _selected = selected;
    // Without a localisation scope above, the description stays empty and no text is looked up.
    setAccessibleDescription(selected && L10nScope::of(this) ? AppLocalizations::of(this).commonSelected() : QString());
    update();
}

// Measures in DemiBold, the weight of a selected label, even when unselected, so selecting a
// destination doesn't change its scale. The 8 px match the 4 px margins of the label box in
// paintEvent().
double NavDestination::labelScale() const {
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    const double wide = QFontMetricsF(f).horizontalAdvance(text());
    return oneLineNavScale(wide, width() - 8);
}

void NavDestination::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme &theme = *AppTheme::resolve(this);
    // The indicator and the 24 px icon share a centre at y = 22: 6 + 16 and 10 + 12.
    const QRectF indicator(width() / 2.0 - 32, 6, 64, 32);
    if (_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(ColorRole::secondaryContainer));
        p.drawRoundedRect(indicator, 16, 16);
    }
    const QColor fg = theme.color(_selected ? ColorRole::onSecondaryContainer : ColorRole::onSurfaceVariant);
    paintLineDot(p, QRectF(width() / 2.0 - 12, 10, 24, 24), _section.glyph, fg, AppTheme::iconAccentOf(this));
    if (_badge > 0) {
        const QString text = countBadgeText(_badge);
        QFont bf = font();
        bf.setPixelSize(11);
        bf.setBold(true);
        p.setFont(bf);
        // At least as wide as it is high, so a short count gives a circle; text 20 px wide gives a
        // 28 px pill, which grows to the right from its fixed left edge.
        const double w = std::max(16.0, QFontMetricsF(bf).horizontalAdvance(text) + 8);
        const QRectF badge(width() / 2.0 + 4, 4, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(ColorRole::error));
        p.drawRoundedRect(badge, 8, 8);
        p.setPen(theme.color(ColorRole::onError));
        p.drawText(badge, Qt::AlignCenter, text);
    }
    QFont f = font();
    f.setWeight(_selected ? QFont::DemiBold : QFont::Medium);
    f.setPixelSize(12);
    const double scale = labelScale();
    // A scale of 0.8 gives 9.6, rounded to 10 px. The floor of 1 is needed because Qt rejects a
    // pixel size of zero. Rounding up can leave the text slightly too wide, which the eliding
    // below catches.
    if (scale != 1.0) f.setPixelSize(std::max(1, int(std::lround(12 * scale))));
    p.setFont(f);
    p.setPen(theme.color(_selected ? ColorRole::onSurface : ColorRole::onSurfaceVariant));
    const QRectF labelBox(4, 40, width() - 8, 20);
    p.drawText(labelBox, Qt::AlignHCenter | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(labelBox.width())));
    if (focusRingVisible(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.color(ColorRole::primary), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
}

// --- HomeShell -----------------------------------------------------------------------

const Provider<HomeContentWrap> homeContentWrapProvider(QStringLiteral("homeContentWrapProvider"),
                                                       [](Ref &) { return HomeContentWrap(); });

HomeShell::HomeShell(ShellAccount *account, HomeShellNavigator *navigator, QWidget *content,
                     std::shared_ptr<ConnectivityBarController> connectivity, QRgb seed, QWidget *parent)
    : QWidget(parent), _account(account), _navigator(navigator), _seed(seed) {
    setObjectName(QStringLiteral("home-shell"));
    new HomeShellScope([this] { leaveSettings(); }, this);
    auto *row = new QHBoxLayout(this);
    // Kept so that rebuildStrip() can later insert a strip on either side of the sidebar and the
    // column.
    _row = row;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _stripController = new DuoStripController(this);
    _sidebar = new AppSidebar(account, seed, this);
    _sidebar->onSelect = [this](int b) { select(b); };
    row->addWidget(_sidebar);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    _body = new ConnectivityBar(std::move(connectivity), content, this);
    column->addWidget(_body, 1);
    _bottomBar = new QWidget(this);
    _bottomBar->setObjectName(QStringLiteral("home-bottom-bar"));
    _bottomBar->setAutoFillBackground(true);
    _bottomRow = new QHBoxLayout(_bottomBar);
    _bottomRow->setContentsMargins(0, 0, 0, 0);
    _bottomRow->setSpacing(0);
    column->addWidget(_bottomBar);
    row->addLayout(column, 1);
    connect(navigator, &HomeShellNavigator::branchChanged, this, &HomeShell::rebuild);
    connect(account, &ShellAccount::changed, this, &HomeShell::rebuild);
    // The first layout uses whatever width the window has now; showEvent() repeats it once the
    // shell is shown.
    rebuild();
}

HomeShell::~HomeShell() = default;

// Hiding the work section drops its count for good: showing it again starts from zero until the
// next setBadges().
void HomeShell::setWorkVisible(bool visible) {
    _workVisible = visible;
    if (!visible) _badges.work = 0;
    rebuild();
}

void HomeShell::setRefusedWork(std::function<bool()> hasRefusedWork, std::function<void()> showItems) {
    _body->setRefusedWork(std::move(hasRefusedWork), std::move(showItems));
}

void HomeShell::refreshRefusedWork() { _body->refresh(); }

void HomeShell::setSeed(QRgb seed) {
    _seed = seed;
    _sidebar->setSeed(seed);
}

void HomeShell::setBadges(const BadgeCounts &badges) {
    _badges = badges;
    if (!_workVisible) _badges.work = 0;
    rebuild();
}

void HomeShell::setWindowWidthOverride(std::optional<int> width) {
    _windowWidth = width;
    rebuild();
}

// Measures the top-level window, not the shell, so the breakpoint doesn't depend on what stands
// beside the shell.
int HomeShell::windowWidth() const { return _windowWidth.value_or(window()->width()); }

void HomeShell::rebuild() {
    const int branch = _navigator->currentBranch();
    // Remembers the last place outside settings, where leaveSettings() returns to.
    if (branch != kShellSettingsBranch) _lastBranch = branch;
    const QList<HomeSection> sections = homeSections(_workVisible);
    rebuildStrip(branch, sections);
    if (_strip) {
        _wide = false;
        _sidebar->setVisible(false);
        _bottomBar->setVisible(false);
        return;
    }
    _wide = Breakpoints::isWide(windowWidth());
    _sidebar->setVisible(_wide);
    if (_wide) _sidebar->setSections(sections, _badges, branch);
    // In settings a narrow window has no bottom bar, while a wide one keeps its sidebar.
    const bool bottom = !_wide && branch != kShellSettingsBranch;
    _bottomBar->setVisible(bottom);
    if (!bottom) return;
    QPalette p = _bottomBar->palette();
    p.setColor(QPalette::Window, AppTheme::resolve(this)->color(ColorRole::surfaceContainer));
    _bottomBar->setPalette(p);
    // If no section has the current branch, the first is marked instead: with branches 0, 1 and 2
    // shown and 3 current, 0 looks selected.
    bool any = false;
    for (const HomeSection &s : sections) any = any || s.branch == branch;
    // The same sections keep their destinations, so keyboard focus stays where it is.
    QList<NavDestination *> dests = _bottomBar->findChildren<NavDestination *>(QString(), Qt::FindDirectChildrenOnly);
    // Count, ids and order must all match, because the loop at the end pairs destinations with
    // sections by index.
    bool same = dests.size() == sections.size();
    for (int i = 0; same && i < sections.size(); ++i) same = dests[i]->section().id == sections[i].id;
    if (!same) {
        // takeAt() gives up the layout item but not its widget, so both are deleted here.
        while (QLayoutItem *item = _bottomRow->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        dests.clear();
        for (const HomeSection &s : sections) {
            auto *dest = new NavDestination(s, _bottomBar);
            const int b = s.branch;
            connect(dest, &QAbstractButton::clicked, this, [this, b] { select(b); });
            _bottomRow->addWidget(dest);
            dests.append(dest);
        }
    }
    for (int i = 0; i < dests.size(); ++i) {
        dests[i]->setSelected(sections[i].branch == branch || (!any && i == 0));
        dests[i]->setBadge(_badges.of(sections[i]));
    }
}

// Builds a new strip on each call, while the controller lives as long as the shell, so entries
// that screens have published carry over to the next strip.
void HomeShell::rebuildStrip(int branch, const QList<HomeSection> &sections) {
    const BarSide side = DeviceChrome::barSideOf(this);
    auto *scope = findChild<DuoStripScope *>(QString(), Qt::FindDirectChildrenOnly);
    // Later: a strip item may be the one whose tap rebuilt the shell.
    if (_strip) {
        // Hidden at once, because deletion waits for the event loop and the old strip would
        // otherwise show beside the new one.
        _strip->hide();
        _strip->deleteLater();
    }
    _strip = nullptr;
    if (side == BarSide::none) {
        // Without a strip nothing below may publish to one.
        delete scope;
        return;
    }
    // An existing scope is kept, so screens that already found the controller through it stay
    // connected to the same one.
    if (!scope) new DuoStripScope(_stripController, this);
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    QList<DuoStripDestination> destinations;
    for (const HomeSection &s : sections) {
        const int b = s.branch;
        destinations.append({s.id, s.label(l10n), s.glyph, b == branch, [this, b] { select(b); }, _badges.of(s)});
    }
    _strip = new DuoStrip(side, DuoStripLayout::widthOf({}, side), _stripController, destinations, 0, this);
    placeStrip(_row, _strip, side);
}

void HomeShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _barSide.attach(this, [this] { rebuild(); });
    rebuild();
}

// Tapping the current branch passes true to goBranch(), any other passes false. A different branch
// that is stale goes through goToOrgPlace() instead; the current one is never checked for that.
void HomeShell::select(int branch) {
    const int current = _navigator->currentBranch();
    if (branch != current && _navigator->isStale(branch)) {
        _navigator->goToOrgPlace(branch);
        return;
    }
    _navigator->goBranch(branch, branch == current);
}

// Returns to the remembered branch; if that has gone stale, no branch is named to goToOrgPlace().
void HomeShell::leaveSettings() {
    if (_navigator->isStale(_lastBranch)) {
        _navigator->goToOrgPlace(std::nullopt);
    } else {
        _navigator->goBranch(_lastBranch, false);
    }
}

void HomeShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the breakpoint: 900 to 1000 changes nothing, 900 to 600
    // does. With a strip `_wide` stays false, so without the first test every resize of a wide
    // window would rebuild.
    if (!_strip && Breakpoints::isWide(windowWidth()) != _wide) relayoutForWidth(this, [&] { rebuild(); });
}

}  // namespace vantery
