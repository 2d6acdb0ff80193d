/*
 * Shows one view's filter, grouping, sort and columns as a row of controls and writes the user's
 * choices back to the shared view controller `_state`. Menu entries and applied search text change
 * that controller; its `changed` signal runs `followState`, which brings the search field in line
 * and calls `updateTexts`. New labels change widths, so `updateTexts` ends in `relayout`, the one
 * place that picks the wide or compact form, shows or hides each child and places it. Menus are
 * built anew at each opening, from the state of that moment.
 */
#include "vantery/features/projects/presentation/work_view_bar_widget.h"

#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/projects/presentation/work_saved_views.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery::projects {

using namespace vantery::work;

namespace {

// The gaps stand once, between the search field and the first control. `kButtonSpacing` is added
// after each control and action, the last included, so a row of three buttons 28 wide counts as
// 90.
constexpr int kGap = 8;
constexpr int kCompactGap = 4;
constexpr int kButtonSpacing = 2;

// The glyphs drawn here by `glyphPath`; the search, options and add icons come from the kit
// instead. A new value needs its own case there, or its path stays empty and the icon blank.
enum class BarGlyph { filter, sort, layers, columns, bookmarks };

// The bar's own glyphs, in the kit's thin rounded line on its 24-unit grid.
QPainterPath glyphPath(BarGlyph glyph) {
    QPainterPath s;
    switch (glyph) {
    case BarGlyph::filter: s = kitPolyline({{3.5, 5}, {20.5, 5}, {14, 12.5}, {14, 19}, {10, 21}, {10, 12.5}}, true); break;
    case BarGlyph::sort:
        s = kitPolyline({{8, 19}, {8, 5}});
        s.addPath(kitPolyline({{4.5, 8.5}, {8, 5}, {11.5, 8.5}}));
        s.addPath(kitPolyline({{16, 5}, {16, 19}}));
        s.addPath(kitPolyline({{12.5, 15.5}, {16, 19}, {19.5, 15.5}}));
        break;
    case BarGlyph::layers:
        s = kitPolyline({{12, 3.5}, {21, 8.5}, {12, 13.5}, {3, 8.5}}, true);
        s.addPath(kitPolyline({{3, 12.5}, {12, 17.5}, {21, 12.5}}));
        s.addPath(kitPolyline({{3, 16.5}, {12, 21.5}, {21, 16.5}}));
        break;
    case BarGlyph::columns:
        s.addRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
        s.addPath(kitPolyline({{9.2, 5}, {9.2, 19}}));
        s.addPath(kitPolyline({{14.8, 5}, {14.8, 19}}));
        break;
    case BarGlyph::bookmarks:
        s = kitPolyline({{5, 7}, {15, 7}, {15, 21}, {10, 17.5}, {5, 21}}, true);
        s.addPath(kitPolyline({{8.5, 3.5}, {19, 3.5}, {19, 17}}));
        break;
    }
    return s;
}

// Paints the glyph at one and two pixels per unit, each in a normal and a faint disabled ink. The
// colour is fixed in the pixmaps, so the icons have to be made again when the theme changes;
// `updateIcons` does that.
QIcon barIcon(BarGlyph glyph, const QColor &color, int size = 18) {
    QIcon icon;
    QColor faint = color;
    // Multiplies the ink's own alpha instead of replacing it, so an ink that is already
    // translucent gets fainter still: 0.5 becomes 0.19.
    faint.setAlphaF(color.alphaF() * 0.38f);
    for (const int ratio : {1, 2})
        for (const auto &[mode, ink] : {std::pair{QIcon::Normal, color}, std::pair{QIcon::Disabled, faint}}) {
            QPixmap pixmap(size * ratio, size * ratio);
            pixmap.fill(Qt::transparent);
            {
                // The inner block ends the painter before the pixmap is handed to the icon; a
                // pixmap should not be copied while it is still being painted on.
                QPainter p(&pixmap);
                p.setRenderHint(QPainter::Antialiasing);
                // Maps the 24-unit grid to real pixels: an 18 icon scales by 0.75 at ratio 1 and
                // by 1.5 at ratio 2. The pen scales too, so 1.8 units become 1.35 and 2.7 pixels.
                const double scale = size * ratio / 24.0;
                p.scale(scale, scale);
                p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPath(glyphPath(glyph));
            }
            // Set only after painting. Set earlier, it would make the painter scale by the ratio a
            // second time, and the glyph at ratio 2 would run out of its pixmap.
            pixmap.setDevicePixelRatio(ratio);
            icon.addPixmap(pixmap, mode);
        }
    return icon;
}

// What a child takes: its size hint within its own limits (a fixed width wins).
int hintWidth(const QWidget *w) { return std::clamp(w->sizeHint().width(), w->minimumWidth(), w->maximumWidth()); }

// Qt menus take a single ampersand as the mark of a shortcut letter and do not draw it. Doubling
// it keeps names from the project whole: "R&D" is passed as "R&&D" and reads "R&D".
QString barMenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Takes the focus by Tab but not by a click, so pressing a button with the mouse does not pull the
// keyboard out of the search field.
QToolButton *barToolButton(QWidget *parent, const QString &name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

// Only repaints: the disc is drawn over the button and has no part in its size hint, so a new
// count needs no new layout.
void WorkBadgeButton::setBadge(int count) {
    if (count == _badge) return;
    _badge = count;
    update();
}

// The button paints itself first, so the disc lies on top of the icon.
void WorkBadgeButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    // The text form carries its count in its label.
    if (_badge <= 0 || toolButtonStyle() != Qt::ToolButtonIconOnly) return;
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    const QString text = AppFormats::of(this).number(_badge);
    // At least 14, as wide as the disc is high, so a short number gets a circle and a longer one a
    // pill: text 6 wide gives 14, text 15 wide gives 21.
    const int w = std::max(14, QFontMetrics(f).horizontalAdvance(text) + 6);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF disc(rtl ? 1 : width() - w - 1, 1, w, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::primary));
    p.drawRoundedRect(disc, 7, 7);
    p.setPen(theme->color(ColorRole::onPrimary));
    p.drawText(disc, Qt::AlignCenter, text);
}

// Builds the children, then the connections, then the first layout. The bar keeps a reference to
// `container`, which must outlive it, and shares the controller of `viewKey` with whoever else
// reads that key.
WorkViewBar::WorkViewBar(ProviderContainer &container, WorkViewBarOptions options, QWidget *parent)
    : QWidget(parent), _container(container), _options(std::move(options)) {
    setObjectName(_options.keyPrefix + QStringLiteral("-bar"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _state = container.read(workViewStateProvider(_options.viewKey));

    _search = new QLineEdit(this);
    fieldNeedNotKeep(_search, "a filter of the list shown: nothing written is lost");
    _search->setObjectName(_options.searchKey.isEmpty() ? key(QStringLiteral("-search")) : _options.searchKey);
    _search->setPlaceholderText(l.workViewBarSearchHint());
    _search->setAccessibleName(l.workViewBarSearchHint());
    // Has to come before the loop below: this call creates the clear action, which the loop then
    // finds by the object name Qt gives it internally.
    _search->setClearButtonEnabled(true);
    // One field across the bars a width change makes: what is typed is its state, applied or not.
    setFieldIdentity(_search, QStringLiteral("work-view.") + _options.viewKey.toString() + QStringLiteral("#search"));
    const std::optional<QString> typed = _state->typedText();
    // Text typed but not yet applied wins over the filter's own text. The field is filled before
    // `textChanged` is connected, so this does not start the pause.
    _search->setText(typed.value_or(_state->state().filter.text.value_or(QString())));
    // The line edit's own clear button is labelled for assistive tools.
    for (QAction *a : _search->actions())
        if (a->objectName() == QLatin1String("_q_qlineeditclearaction")) a->setToolTip(l.workViewBarSearchClear());

    _filter = new WorkBadgeButton(this);
    _filter->setObjectName(key(QStringLiteral("-filter")));
    _filter->setAutoRaise(true);
    _group = barToolButton(this, key(QStringLiteral("-group")));
    _sort = barToolButton(this, key(QStringLiteral("-sort")));
    _columns = barToolButton(this, key(QStringLiteral("-columns")));
    _views = barToolButton(this, key(QStringLiteral("-views")));
    _optionsButton = barToolButton(this, key(QStringLiteral("-options")));
    _optionsButton->setToolTip(l.workViewBarOptions());
    _optionsButton->setAccessibleName(l.workViewBarOptions());
    _optionsButton->setText(l.workViewBarOptions());
    _optionsButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // These three show icons alone, yet their texts are still kept up to date: `showOptionsMenu`
    // uses the group and sort texts as submenu titles.
    for (QToolButton *b : {_group, _sort, _columns}) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    _views->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _columns->setToolTip(l.workViewBarColumns());
    _columns->setText(l.workViewBarColumns());
    _columns->setAccessibleName(l.workViewBarColumns());

    // Must exist before the first `updateTexts`, which asks it for the name of the linked view.
    // Without a project it gets an empty project id.
    _saved = new WorkSavedViews(container, _options.viewKey.projectId.value_or(QString()), _state, _options.keyPrefix, this);
    connect(_saved, &WorkSavedViews::changed, this, &WorkViewBar::updateTexts);

    _debounce.setSingleShot(true);
    _debounce.setInterval(250);
    // `textChanged` restarts the pause at each change, so only the last text of a quick run is
    // applied. `textEdited` fires for the user's edits and not for `setText`, so text the bar
    // itself puts in the field is not stored as typed.
    connect(_search, &QLineEdit::textChanged, this, [this] { _debounce.start(); });
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) { _state->setTypedText(text); });
    // Typed and not applied yet when the bar was made again: applied after the pause, as typed.
    if (typed && typed->trimmed() != _state->state().filter.text.value_or(QString())) _debounce.start();
    connect(_search, &QLineEdit::returnPressed, this, &WorkViewBar::applyText);
    connect(&_debounce, &QTimer::timeout, this, &WorkViewBar::applyText);
    connect(_filter, &QToolButton::clicked, this, &WorkViewBar::editFilter);
    connect(_group, &QToolButton::clicked, this, &WorkViewBar::showGroupMenu);
    connect(_sort, &QToolButton::clicked, this, &WorkViewBar::showSortMenu);
    connect(_columns, &QToolButton::clicked, this, &WorkViewBar::showColumnsMenu);
    connect(_views, &QToolButton::clicked, this, &WorkViewBar::showViewsMenu);
    connect(_optionsButton, &QToolButton::clicked, this, &WorkViewBar::showOptionsMenu);

    connect(_state.get(), &ControllerBase::changed, this, &WorkViewBar::followState);
    // The callback is empty because changes arrive through the controller's own signal above. The
    // subscription is held in `_subs` for as long as the bar lives.
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(
        workViewStateProvider(_options.viewKey), [](const std::shared_ptr<WorkViewController> &) {}));
    if (_options.viewKey.projectId) {
        // Group and sort names follow the project's fields.
        _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
            workProjectConfigProvider(*_options.viewKey.projectId),
            [this](const std::shared_ptr<WorkProjectConfigController> &c) {
                // The callback can run again with the same controller; `Qt::UniqueConnection` then
                // keeps one connection, so a change does not run `updateTexts` several times.
                if (c) connect(c.get(), &ControllerBase::changed, this, &WorkViewBar::updateTexts, Qt::UniqueConnection);
                updateTexts();
            },
            true));
    }
    // The lists are passed by value, so the members can be handed in and assigned back. The layout
    // this triggers still measures buttons without icons and texts; the `updateTexts` below lays
    // out again once both are set, which is why it comes last.
    setActions(_options.actions, _options.compactActions);
    updateIcons();
    updateTexts();
}

WorkViewBar::~WorkViewBar() = default;

QString WorkViewBar::menuTrace() const {
    return _options.menuTrace.isEmpty() ? _options.keyPrefix + QStringLiteral("-menu") : _options.menuTrace;
}

// Read from the container at each call and not kept, so labels and menus use the configuration as
// it stands. Empty for a view without a project; callers pass that on to the name lookups.
std::optional<ProjectConfig> WorkViewBar::config() const {
    if (!_options.viewKey.projectId) return std::nullopt;
    const auto c = _container.read(workProjectConfigProvider(*_options.viewKey.projectId));
    return c ? c->state() : std::nullopt;
}

std::optional<Project> WorkViewBar::project() const {
    if (!_options.viewKey.projectId) return std::nullopt;
    const auto c = _container.read(workProjectProvider(*_options.viewKey.projectId));
    return c ? c->state() : std::nullopt;
}

// An unchanged list returns early and costs no layout. A changed one ends in `relayout`, where an
// empty list takes the group button away unless ungrouped is allowed. The two setters below work
// alike, without that exception.
void WorkViewBar::setGroupings(QStringList groupings) {
    if (groupings == _options.groupings) return;
    _options.groupings = std::move(groupings);
    updateTexts();
}

void WorkViewBar::setSortFields(QStringList fields) {
    if (fields == _options.sortFields) return;
    _options.sortFields = std::move(fields);
    updateTexts();
}

void WorkViewBar::setColumnChoices(QStringList choices) {
    if (choices == _options.columnChoices) return;
    _options.columnChoices = std::move(choices);
    updateTexts();
}

// The bar becomes the parent of the actions, so Qt deletes them along with it. Giving a widget a
// new parent hides it; `relayout` shows the ones that belong to the current form.
void WorkViewBar::setActions(QList<QWidget *> actions, std::optional<QList<QWidget *>> compactActions) {
    _options.actions = std::move(actions);
    _options.compactActions = std::move(compactActions);
    for (QWidget *w : _options.actions) w->setParent(this);
    if (_options.compactActions)
        for (QWidget *w : *_options.compactActions) w->setParent(this);
    relayout();
}

void WorkViewBar::focusSearch() {
    _search->setFocus(Qt::ShortcutFocusReason);
    _search->selectAll();
}

// Runs when the pause ends or on Enter. The text is compared trimmed, with empty counting as no
// filter: "bug " over a filter of "bug" changes nothing and emits no `textApplied`.
void WorkViewBar::applyText() {
    // Enter may come during the pause; stopping the timer avoids a second run. It also comes
    // before the state changes, because `followState` leaves the field alone while the timer is
    // active.
    _debounce.stop();
    const QString text = _search->text().trimmed();
    if ((text.isEmpty() ? std::nullopt : std::optional<QString>(text)) == _state->state().filter.text) return;
    _state->setText(text);
    Q_EMIT textApplied(text);
}

// A reset, an applied saved view or an edit made elsewhere shows in the field; the user's
// own typing (trailing blanks too) is left alone.
void WorkViewBar::followState() {
    const QString text = _state->state().filter.text.value_or(QString());
    // While the pause runs, the field holds text newer than the state, so it is not overwritten.
    // Comparing trimmed texts lets "bug " stand over a filter of "bug" while the user goes on to
    // the next word.
    if (!_debounce.isActive() && text != _search->text().trimmed()) {
        // Without the block, `setText` would emit `textChanged` and start the pause for text that
        // came from the state.
        const QSignalBlocker block(_search);
        _search->setText(text);
        _search->setCursorPosition(text.size());
        // Drops the stored typing that was just replaced; otherwise a bar made again for this key
        // would put it back in the field and apply it.
        _state->setTypedText(std::nullopt);
    }
    updateTexts();
}

// Rewrites the labels that depend on the state, the project's configuration or the linked saved
// view. It must end in `relayout`, since label widths decide how much room the search field gets.
void WorkViewBar::updateTexts() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> cfg = config();
    const WorkViewState &state = _state->state();
    const int conditions = workFilterConditionCount(state.filter);
    const QString filterText = conditions ? l.workViewBarFilter() + QStringLiteral(" · ") + AppFormats::of(this).number(conditions)
                                          : l.workViewBarFilter();
    _filter->setText(filterText);
    _filter->setToolTip(l.workViewBarFilter());
    _filter->setAccessibleName(filterText);
    // The count is set both as text and as a badge: the wide form shows it in the label, as in
    // "Filter · 3", and the compact form, an icon alone, in the disc.
    _filter->setBadge(conditions);
    const QString groupText = l.workViewBarGroup(state.layout.groupBy ? workGroupByName(l, *state.layout.groupBy, cfg)
                                                                      : l.workViewBarGroupNone());
    _group->setText(groupText);
    _group->setToolTip(groupText);
    _group->setAccessibleName(groupText);
    // Names only the first sort key. No keys at all reads the same as a sort by rank.
    const QString sortName = state.layout.sort.keys.isEmpty() ? l.workViewBarSortRank()
                             : state.layout.sort.keys.first().field == QLatin1String("rank")
                                 ? l.workViewBarSortRank()
                                 : workSortFieldName(l, state.layout.sort.keys.first().field, cfg);
    _sort->setText(l.workViewBarSort(sortName));
    _sort->setToolTip(_sort->text());
    _sort->setAccessibleName(_sort->text());
    const QString viewName = _saved->linkedName();
    // One line, at most 160 wide.
    _views->setText(viewName.isEmpty() ? l.workViewBarViews()
                                       : _views->fontMetrics().elidedText(viewName, Qt::ElideRight, 160));
    _views->setToolTip(l.workViewBarViews());
    // Carries the full name of the linked view, which the visible text may have cut short.
    _views->setAccessibleName(viewName.isEmpty() ? l.workViewBarViews() : viewName);
    relayout();
}

// Can be run again at any time: it replaces the icons and adds nothing twice. The bar's own glyphs
// have their colour painted in, so a palette or style change has to come through here.
void WorkViewBar::updateIcons() {
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor ink = theme->color(ColorRole::onSurfaceVariant);
    _filter->setIcon(barIcon(BarGlyph::filter, ink));
    _group->setIcon(barIcon(BarGlyph::layers, ink));
    _sort->setIcon(barIcon(BarGlyph::sort, ink));
    _columns->setIcon(barIcon(BarGlyph::columns, ink));
    _views->setIcon(barIcon(BarGlyph::bookmarks, ink));
    _optionsButton->setIcon(themedKitIcon(_optionsButton, KitGlyph::tune, ColorRole::onSurfaceVariant, 18));
    for (QToolButton *b : {static_cast<QToolButton *>(_filter), _group, _sort, _columns, _views, _optionsButton})
        b->setIconSize(QSize(18, 18));
    // Looks for the leading action by its object name first. Adding one at each call would put
    // another search mark in the field with each theme change.
    QAction *lead = nullptr;
    for (QAction *a : _search->actions())
        if (a->objectName() == QLatin1String("work-view-search-icon")) lead = a;
    if (!lead) {
        lead = _search->addAction(QIcon(), QLineEdit::LeadingPosition);
        // The mark reads as the field it stands in.
        lead->setText(_search->accessibleName());
        lead->setObjectName(QStringLiteral("work-view-search-icon"));
    }
    lead->setIcon(themedKitIcon(_search, KitGlyph::search, ColorRole::onSurfaceVariant, 16));
}

void WorkViewBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateIcons();
    if (event->type() == QEvent::LayoutDirectionChange) relayout();
}

void WorkViewBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { relayout(); });
}

// Counts hidden children too, and the actions of both forms, so the height does not hang on which
// of them are shown at the moment.
int WorkViewBar::barHeight() const {
    int h = _search->sizeHint().height();
    for (QToolButton *b : {static_cast<QToolButton *>(_filter), _group, _sort, _columns, _views, _optionsButton})
        h = std::max(h, b->sizeHint().height());
    for (QWidget *w : _options.actions) h = std::max(h, w->sizeHint().height());
    if (_options.compactActions)
        for (QWidget *w : *_options.compactActions) h = std::max(h, w->sizeHint().height());
    return h;
}

QSize WorkViewBar::sizeHint() const {
    // The width of the full wide row with the search at its widest, 280. The options button is
    // left out because it belongs to the compact form only.
    int w = 280 + kGap;
    for (QToolButton *b : {static_cast<QToolButton *>(_filter), _group, _sort, _columns, _views})
        w += hintWidth(b) + kButtonSpacing;
    for (QWidget *a : _options.actions) w += hintWidth(a) + kButtonSpacing;
    return {w, barHeight()};
}

// A minimum width of 0 lets a parent layout narrow the bar until it turns compact, instead of
// being held open by the controls.
QSize WorkViewBar::minimumSizeHint() const { return {0, barHeight()}; }

// The wide row: the search takes what the controls and the caller's actions leave (at most
// 280), the controls follow it and the actions sit flush at the end. The compact row: the
// search stretches, then the filter and options icons and the compact actions.
void WorkViewBar::relayout() {
    // Styles and visibility are settled first, then widths are measured, then children are placed.
    // The order matters: a tool button's size hint depends on whether it shows its label.
    const int width = this->width();
    const bool compact = workViewBarIsCompact(width, _squeezedAt);
    _compact = compact;
    const QList<QWidget *> &wanted = compact && _options.compactActions ? *_options.compactActions : _options.actions;
    // The actions of both forms without repeats, as a widget may sit in both lists. Those the
    // current form does not use are hidden, or they would stay where the other form put them.
    QList<QWidget *> all = _options.actions;
    if (_options.compactActions)
        for (QWidget *w : *_options.compactActions)
            if (!all.contains(w)) all << w;
    for (QWidget *w : all)
        if (!wanted.contains(w)) w->hide();
    _shownActions.clear();
    for (QWidget *w : wanted) {
        // A caller may hide an action of its own (no create button for a guest).
        if (w->property(kWorkBarHidden).toBool()) {
            w->hide();
            continue;
        }
        // Only actions kept here are measured and placed. The label rule below applies just to
        // tool buttons that carry the property: with 900 set, a bar 800 wide shows the icon alone
        // and one 900 wide the label too.
        _shownActions << w;
        // A labelled button of the wide row is its icon alone in the compact one.
        if (auto *b = qobject_cast<QToolButton *>(w); b && b->property(kWorkBarLabelFrom).isValid())
            b->setToolButtonStyle(!compact && width >= b->property(kWorkBarLabelFrom).toInt() ? Qt::ToolButtonTextBesideIcon
                                                                                             : Qt::ToolButtonIconOnly);
    }

    // `showOptionsMenu` tests the same three conditions for its submenus; keep both in step, so
    // that the compact form offers the same choices as the wide one.
    const bool groupShown = _options.allowUngrouped || !_options.groupings.isEmpty();
    const bool sortShown = !_options.sortFields.isEmpty();
    const bool columnsShown = !_options.columnChoices.isEmpty();
    _filter->setVisible(_options.showFilter);
    _filter->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    _group->setVisible(!compact && groupShown);
    _sort->setVisible(!compact && sortShown);
    _columns->setVisible(!compact && columnsShown);
    _views->setVisible(!compact);
    _optionsButton->setVisible(compact);

    // The order in this list is both the order on screen and the order of Tab.
    QList<QWidget *> controls;
    if (_options.showFilter) controls << _filter;
    if (compact) controls << _optionsButton;
    else {
        if (groupShown) controls << _group;
        if (sortShown) controls << _sort;
        if (columnsShown) controls << _columns;
        controls << _views;
    }
    // `c` is the room for the controls with the gap before them. In the compact form, a filter and
    // an options button 28 wide give 4 + 30 + 30 = 64.
    int c = compact ? kCompactGap : kGap;
    for (QWidget *w : controls) c += hintWidth(w) + kButtonSpacing;
    int a = 0;
    for (QWidget *w : _shownActions) a += hintWidth(w) + kButtonSpacing;
    // Cuts the actions' share to what the controls leave, so the search width does not go
    // negative. With width 300, `c` 250 and actions of 80, `a` becomes 50 and the actions start at
    // 250, right where the controls end.
    a = std::min(a, std::max(0, width - c));
    // The compact search takes all that is left: width 400, `c` 64 and `a` 30 give 306. The wide
    // one is limited by `workViewBarSearchWidth`.
    const int s = compact ? std::max(0, width - c - a) : int(workViewBarSearchWidth(width, c, a));
    _overflowing = !compact && s + c + a > width + 0.5;

    const int h = height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Takes `x` as if the row ran left to right and mirrors it for right-to-left, so the code
    // below needs one set of sums. In a bar 400 wide, a search field of 306 at 0 lands at 94. Each
    // child keeps its hinted height, cut to the bar's, and is centred.
    auto place = [&](QWidget *w, int x, int wWidth) {
        const int wh = std::min(h, w->sizeHint().height());
        w->setGeometry(QStyle::visualRect(rtl ? Qt::RightToLeft : Qt::LeftToRight, rect(),
                                          QRect(x, (h - wh) / 2, wWidth, wh)));
        w->show();
    };
    place(_search, 0, s);
    int x = s + (compact ? kCompactGap : kGap);
    for (QWidget *w : controls) {
        place(w, x, hintWidth(w));
        x += hintWidth(w) + kButtonSpacing;
    }
    // Actions are counted back from the end of the bar, so spare width falls between the controls
    // and the actions.
    x = width - a;
    for (QWidget *w : _shownActions) {
        place(w, x, hintWidth(w));
        x += hintWidth(w) + kButtonSpacing;
    }
    // Tab goes as the row reads, the search first and the actions last: the caller made its
    // actions before the bar, so in the order of making they would come first.
    QWidget *previous = _search;
    for (const QList<QWidget *> *row : {&controls, &_shownActions})
        for (QWidget *w : *row) {
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
    // A wide row whose search came out too narrow turns compact at this width and below.
    if (!compact && width > 0 && s < kWorkViewBarSqueezed) {
        // Remembered so that the form does not flip back and forth: if 700 leaves the search 110,
        // the bar is compact up to 700 and tries the wide form again from 701. The new layout is
        // queued so that this pass can finish first; it then runs compact and does not come back
        // to this branch.
        _squeezedAt = width;
        QMetaObject::invokeMethod(this, [self = QPointer<WorkViewBar>(this)] {
            if (self) self->relayout();
        }, Qt::QueuedConnection);
    }
    // Button styles may have changed above, and the size hints with them, so the parent layout is
    // told to ask again.
    updateGeometry();
}

// The result comes back through `done`, possibly much later, so the lambda holds a `QPointer` and
// drops the edit if the bar is gone by then.
void WorkViewBar::editFilter() {
    const WorkFilter current = _state->state().filter;
    QPointer<WorkViewBar> self(this);
    auto done = [self](WorkFilter edited) {
        if (self) self->_state->setFilter(std::move(edited));
    };
    // The caller's editor comes first and works without a project too. With neither an editor nor
    // a project, the press does nothing.
    if (_options.editFilter) return _options.editFilter(this, current, done);
    if (!_options.viewKey.projectId) return;
    const QString projectId = *_options.viewKey.projectId;
    WorkFilterEditorInputs in;
    in.filter = current;
    in.config = config();
    in.project = project();
    in.currentUserId = _container.read(currentUserIdProvider);
    // Without a current organisation the editor still opens, with members, sprints and releases
    // left at their defaults.
    if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
        if (const auto members = _container.read(orgMembersProvider(*org)); members && members->state().value)
            in.members = *members->state().value;
        in.sprints = _container.read(workSprintsProvider(projectId))->state();
        in.releases = _container.read(workReleasesProvider(projectId))->state();
    }
    WorkFilterEditor *editor = showWorkFilterEditor(this, std::move(in), done);
    traceKeyedLater(editor, QStringLiteral("work-filter"));
}

// Builds a menu for a single showing. It deletes itself on close, so callers must not hold on to
// the returned pointer. It is filled before it is placed, since its size depends on its entries.
QMenu *WorkViewBar::popup(QToolButton *under, const std::function<void(QMenu *)> &fill) {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(menu);
    popupUnder(menu, under);
    traceMenuLater(menu, menuTrace());
    Q_EMIT menuShown(menu);
    return menu;
}

QMenu *WorkViewBar::showGroupMenu() { return popup(_group, [this](QMenu *m) { fillGroupMenu(m); }); }
QMenu *WorkViewBar::showSortMenu() { return popup(_sort, [this](QMenu *m) { fillSortMenu(m); }); }
QMenu *WorkViewBar::showColumnsMenu() { return popup(_columns, [this](QMenu *m) { fillColumnsMenu(m); }); }
QMenu *WorkViewBar::showViewsMenu() { return popup(_views, [this](QMenu *m) { _saved->fillMenu(m); }); }

QMenu *WorkViewBar::showOptionsMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    // `l` is captured by reference, which works because `popup` calls the fill before it returns.
    return popup(_optionsButton, [this, &l](QMenu *menu) {
        menu->setObjectName(key(QStringLiteral("-options-menu")));
        auto sub = [&](const QString &part, const QString &title, const std::function<void(QMenu *)> &fill) {
            QMenu *m = menu->addMenu(barMenuText(title));
            // The submenu's entry gets the same name as the button it stands in for, such as
            // "work-view-group". The submenus are filled at once, not when they open;
            // `aboutToShow` only traces them.
            m->menuAction()->setObjectName(key(part));
            fill(m);
            connect(m, &QMenu::aboutToShow, m, [this, m] { traceMenuLater(m, menuTrace()); });
        };
        if (_options.allowUngrouped || !_options.groupings.isEmpty())
            sub(QStringLiteral("-group"), _group->text(), [this](QMenu *m) { fillGroupMenu(m); });
        if (!_options.sortFields.isEmpty())
            sub(QStringLiteral("-sort"), _sort->text(), [this](QMenu *m) { fillSortMenu(m); });
        if (!_options.columnChoices.isEmpty())
            sub(QStringLiteral("-columns"), l.workViewBarColumns(), [this](QMenu *m) { fillColumnsMenu(m); });
        sub(QStringLiteral("-views"), l.workViewBarViews(), [this](QMenu *m) { _saved->fillMenu(m); });
    });
}

void WorkViewBar::fillGroupMenu(QMenu *menu) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> cfg = config();
    const std::optional<QString> current = _state->state().layout.groupBy;
    // The "none" entry appears only where the view may go ungrouped, and is checked when no
    // grouping is set.
    if (_options.allowUngrouped) {
        QAction *none = menu->addAction(l.workViewBarGroupNone(), this, [this] { _state->setGroupBy(std::nullopt); });
        none->setObjectName(key(QStringLiteral("-group-none")));
        none->setCheckable(true);
        none->setChecked(!current);
    }
    for (const QString &g : _options.groupings) {
        QAction *a = menu->addAction(barMenuText(workGroupByName(l, g, cfg)), this, [this, g] { _state->setGroupBy(g); });
        a->setObjectName(key(QStringLiteral("-group-")) + g);
        a->setCheckable(true);
        a->setChecked(current == g);
    }
}

void WorkViewBar::fillSortMenu(QMenu *menu) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> cfg = config();
    const WorkSort current = _state->state().layout.sort;
    for (const QString &f : _options.sortFields) {
        QString name = f == QLatin1String("rank") ? l.workViewBarSortRank() : workSortFieldName(l, f, cfg);
        // The first sort key shows its direction.
        const bool first = !current.keys.isEmpty() && current.keys.first().field == f;
        if (first) name += current.keys.first().descending ? QStringLiteral("  \u2193") : QStringLiteral("  \u2191");
        QAction *a = menu->addAction(barMenuText(name), this, [this, f] {
            // Reads the sort at the moment of the click instead of using `current`, so the flip
            // starts from the sort then in force: choosing the first field while it is ascending
            // makes it descending.
            _state->setSort(workSortChoice(_state->state().layout.sort, f, _options.descendingSorts));
        });
        a->setObjectName(key(QStringLiteral("-sort-")) + f);
        a->setCheckable(true);
        // Only the field of the first key is checked; with no sort keys, no entry is.
        a->setChecked(first);
    }
}

void WorkViewBar::fillColumnsMenu(QMenu *menu) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> cfg = config();
    // A view that keeps its own columns should give both `shownColumns` and `toggleColumn`: the
    // check marks come from the first and clicks go to the second, and each falls back to the view
    // state by itself.
    const QStringList shown = _options.shownColumns ? _options.shownColumns() : _state->state().layout.columns;
    for (const QString &column : _options.columnChoices) {
        QAction *a = menu->addAction(barMenuText(workColumnName(l, column, cfg)), this, [this, column] {
            if (_options.toggleColumn) return _options.toggleColumn(column);
            _state->setColumns(workToggledColumns(_options.columnChoices, _state->state().layout.columns, column));
        });
        a->setObjectName(key(QStringLiteral("-column-")) + column);
        a->setCheckable(true);
        a->setChecked(shown.contains(column));
    }
}

QToolButton *workViewNewItemButton(QWidget *parent, const QString &key) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(l.workCreateNewItem());
    b->setToolTip(l.workCreateNewItem());
    b->setAccessibleName(l.workCreateNewItem());
    setThemedKitIcon(b, KitGlyph::add, ColorRole::primary, 18);
    b->setIconSize(QSize(18, 18));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Having the property at all is what lets `relayout` switch this button's style. The value 0
    // means a label at any width of the wide form; the compact form shows the icon alone.
    b->setProperty(kWorkBarLabelFrom, 0);
    return b;
}

}  // namespace vantery::projects
