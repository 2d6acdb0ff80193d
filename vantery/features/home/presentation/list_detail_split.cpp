/*
 * Places a list, a gap and a detail pane side by side, and lets the user resize or hide the list
 * when the window is wide. Lasting changes go through setLayout, which stores them and then calls
 * relayout; relayout derives all geometry from the stored layout, the split's width, the window's
 * width and any drag in progress. A drag lives apart in `_dragWidth` and becomes a layout only
 * when it ends. The collapse button in the list's header finds its split by walking up the
 * parents.
 */
#include "vantery/features/home/presentation/list_detail_split.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>

#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/pane_resize_handle.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// The layout is shown at once; a failed write is logged and the next change writes again.
QCoro::Task<void> storeLayout(std::shared_ptr<PrefsStore> prefs, QString key, ListPaneLayout layout) {
    // The parameters are taken by value, so the coroutine holds its own store pointer, key and
    // layout and can finish a write after the split is gone.
    try {
        // The default layout is stored as no entry at all, so a missing key and a reset pane read
        // the same.
        if (layout.isDefault()) {
            auto task = prefs->remove(key);
            co_await std::move(task);
        } else {
            auto task = prefs->setString(key, layout.toJson());
            co_await std::move(task);
        }
    } catch (...) {
        logSafe(QStringLiteral("home: the list pane layout could not be stored"), std::current_exception());
    }
}
}  // namespace

// The list goes into a box of its own, so the box can shrink to nothing while the list inside
// keeps its width. The stored layout is assigned directly and not through setLayout, so opening a
// screen writes nothing back.
ListDetailSplit::ListDetailSplit(const QString &id, double preferredWidth, QWidget *list, QWidget *detail,
                                 std::shared_ptr<PrefsStore> prefs, QWidget *parent)
    : QWidget(parent), _id(id), _preferred(preferredWidth), _list(list), _detail(detail), _prefs(std::move(prefs)) {
    setObjectName(QStringLiteral("list-detail-split"));
    _listBox = new QWidget(this);
    _listBox->setObjectName(QStringLiteral("list-detail-list"));
    list->setParent(_listBox);
    _gapWidget = new QWidget(this);
    _gapWidget->setObjectName(QStringLiteral("list-detail-gap"));
    _gapWidget->setAutoFillBackground(true);
    // Only paint: the handle drawn over it takes the drags.
    _gapWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    detail->setParent(this);
    detail->setObjectName(detail->objectName().isEmpty() ? QStringLiteral("list-detail-detail") : detail->objectName());
    _handle = new PaneResizeHandle(PaneEdge::end, QStringLiteral("list-pane"), this);
    // Its Return hides the list: a view shown in its place gives the keys to the list or the
    // detail, never to it, or a line typed next would take the list away.
    markHidesAPart(_handle);
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    _handle->setTexts(l10n.homeListResize(), l10n.homeListResizeHint(), l10n.homeListShow());
    _handle->setLimits(ListPaneSizing::kMinWidth, std::nullopt);
    _handle->setEdgeOffset(3);
    _handle->onDragStart = [this] { dragStart(); };
    _handle->onDragUpdate = [this](double d) { dragUpdate(d); };
    _handle->onDragEnd = [this] { dragEnd(); };
    _handle->onReset = [this] { reset(); };
    _handle->onStep = [this](double d) { step(d); };
    _handle->onToggle = [this] { toggle(); };
    _handle->onShow = [this] { expand(true); };
    if (_prefs) _layout = ListPaneLayout::parse(_prefs->getString(ListPaneLayout::prefsKey(_id)));
    relayout();
}

ListDetailSplit::~ListDetailSplit() = default;

// The search starts at the parent, so a split passed in finds the one around it and not itself.
// The nearest match wins.
ListDetailSplit *ListDetailSplit::around(const QWidget *widget) {
    for (QObject *o = widget ? widget->parent() : nullptr; o; o = o->parent()) {
        if (auto *split = qobject_cast<ListDetailSplit *>(o)) return split;
    }
    return nullptr;
}

void ListDetailSplit::setWindowWidthOverride(std::optional<double> width) {
    _windowWidth = width;
    relayout();
}

double ListDetailSplit::windowWidth() const { return _windowWidth.value_or(window()->width()); }

// An equal layout returns early, with neither a write nor a relayout. A caller that changed other
// state first has to call relayout itself, as dragEnd does.
void ListDetailSplit::setLayout(const ListPaneLayout &layout) {
    if (layout == _layout) return;
    _layout = layout;
    if (_prefs) storeLayout(_prefs, ListPaneLayout::prefsKey(_id), layout);
    relayout();
}

void ListDetailSplit::relayout() {
    const double W = width();
    const double windowW = windowWidth();
    const bool wide = Breakpoints::isWide(windowW);
    const double w = Breakpoints::listPaneWidth(W, _preferred, windowW);
    _resizable = wide;
    // A narrow window uses a default layout but leaves `_layout` alone, so the user's width and
    // collapsed state return once the window is wide again.
    const ListPaneLayout layout = wide ? _layout : ListPaneLayout{};
    if (_resizable) {
        _maxListWidth = ListPaneSizing::maxListWidth(W);
        // During a drag the live width decides, so the list hides and reappears under the pointer
        // before anything is stored.
        _collapsed = _dragWidth ? *_dragWidth < ListPaneSizing::kCollapseBelow : layout.collapsed;
        double base = layout.width.value_or(_preferred);
        // While a drag is below the collapse limit, the width from its start is kept as the
        // current one. Starting at 320 and moving by -220 gives 100, under the limit of 120: the
        // list takes 0, but `_currentWidth` stays 320 for the next opening.
        if (_dragWidth) base = _collapsed ? _dragStartWidth : *_dragWidth;
        _currentWidth = std::clamp(base, ListPaneSizing::kMinWidth, _maxListWidth);
        _listWidth = _collapsed ? 0 : _currentWidth;
        _gap = _collapsed ? ListPaneSizing::kCollapsedGap : 1;
    } else {
        _collapsed = false;
        _listWidth = w;
        _gap = 1;
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int H = height();
    const int a = int(std::lround(_listWidth));
    const int g = int(std::lround(_gap));
    // Positions are worked out left to right and mirrored here. In a split 1000 wide, a gap at 320
    // with width 1 lands at 1000 - 320 - 1 = 679 when the direction is right to left.
    auto place = [&](QWidget *widget, int x, int width) {
        widget->setGeometry(rtl ? int(W) - x - width : x, 0, width, H);
    };
    place(_listBox, 0, a);
    // A collapsed list keeps its open width inside the empty box, so its content is not laid out
    // again at zero width. Right to left, the negative offset keeps its right edge on the box's
    // right edge.
    const int inner = _resizable ? int(std::lround(std::max(_listWidth, _currentWidth))) : a;
    _list->setGeometry(rtl ? a - inner : 0, 0, inner, H);
    const bool hideList = _resizable && _collapsed && _listWidth < 0.5;
    _listBox->setVisible(!hideList);
    place(_gapWidget, a, g);
    const Theme &theme = *AppTheme::resolve(this);
    QPalette p = _gapWidget->palette();
    // The gap is a hairline of 1 when the list is open and a wider strip when collapsed; the 1.5
    // limit tells the two apart for the colour.
    p.setColor(QPalette::Window,
               theme.color(_resizable && _gap > 1.5 ? ColorRole::surfaceContainerLow : ColorRole::outlineVariant));
    _gapWidget->setPalette(p);
    place(_detail, a + g, std::max(0, int(W) - a - g));
    _handle->setVisible(_resizable);
    if (_resizable) {
        if (_collapsed) {
            place(_handle, a, g);
        } else {
            // The grab area reaches past the hairline on both sides: with the list at 320 it
            // covers 317 to 325. The 3 matches the edge offset given to the handle in the
            // constructor, so the two must change together.
            place(_handle, a - 3, 8);
        }
        _handle->raise();
        _handle->setWidthValue(_currentWidth);
        _handle->setCollapsed(_collapsed);
        _handle->setActive(_dragWidth.has_value());
    }
    // Sent after every pass, even if nothing moved, so listeners must tolerate repeats.
    Q_EMIT layoutChanged();
}

void ListDetailSplit::expand(bool focusHandle) {
    if (!_resizable || !_collapsed) return;
    ListPaneLayout next = _layout;
    next.collapsed = false;
    setLayout(next);
    if (focusHandle) {
        QPointer<PaneResizeHandle> handle(_handle);
        // Focus waits for the next turn of the event loop, and visibility is checked again then
        // because the layout may have changed in between. The QPointer covers a handle deleted
        // before that.
        QTimer::singleShot(0, this, [handle] {
            if (handle && handle->isVisible()) handle->setFocus(Qt::OtherFocusReason);
        });
    }
}

void ListDetailSplit::collapse(bool focusShow) {
    if (!_resizable || _collapsed) return;
    ListPaneLayout next = _layout;
    next.collapsed = true;
    setLayout(next);
    if (focusShow) {
        QPointer<PaneResizeHandle> handle(_handle);
        QTimer::singleShot(0, this, [handle] {
            if (handle && handle->showButton()->isVisible()) handle->showButton()->setFocus(Qt::OtherFocusReason);
        });
    }
}

void ListDetailSplit::toggle() {
    if (_collapsed) {
        expand();
    } else {
        collapse();
    }
}

void ListDetailSplit::reset() { setLayout({}); }

// Moves an open list within its limits and never collapses it. On a collapsed list a positive step
// only reopens it at the kept width, without adding the delta; a negative one does nothing.
void ListDetailSplit::step(double delta) {
    if (!_resizable) return;
    if (_collapsed) {
        if (delta > 0) expand();
        return;
    }
    _currentWidth = std::clamp(_currentWidth + delta, ListPaneSizing::kMinWidth, _maxListWidth);
    ListPaneLayout next = _layout;
    next.width = _currentWidth;
    setLayout(next);
}

void ListDetailSplit::dragStart() {
    _dragStartWidth = _currentWidth;
    // A drag from the collapsed strip starts at 0, so the pointer has to cover the whole collapse
    // limit before the list opens.
    _dragWidth = _collapsed ? 0 : _currentWidth;
    relayout();
}

void ListDetailSplit::dragUpdate(double delta) {
    // The sum is not clamped here; relayout clamps what is shown. A pointer that went past a limit
    // must therefore come back the same distance before the edge moves again.
    _dragWidth = _dragWidth.value_or(_currentWidth) + delta;
    relayout();
}

void ListDetailSplit::dragEnd() {
    if (!_dragWidth) return;
    const double last = *_dragWidth;
    // Cleared before the layout is applied, or relayout would go on using the drag's width instead
    // of the stored one.
    _dragWidth.reset();
    const ListPaneLayout next = ListPaneSizing::afterDrag(last, _dragStartWidth, _preferred, width());
    if (next == _layout) {
        relayout();
    } else {
        setLayout(next);
    }
}

void ListDetailSplit::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { relayout(); });
}

bool ListDetailSplit::event(QEvent *event) {
    // The mirrored positions and the gap's colour are set by hand in relayout, so a change of
    // direction or palette has to run it again.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) relayout();
    return QWidget::event(event);
}

ListPaneCollapseButton::ListPaneCollapseButton(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("list-pane-collapse"));
    _button->setArrowType(Qt::LeftArrow);
    _button->setAutoRaise(true);
    const QString tip = AppFormats::of(this).l10n().homeListHide();
    _button->setToolTip(tip);
    _button->setAccessibleName(tip);
    markHidesAPart(_button);  // as the handle: never handed the keys on a view change
    row->addWidget(_button);
    connect(_button, &QToolButton::clicked, this, [this] {
        if (auto *split = ListDetailSplit::around(this)) split->collapse(true);
    });
}

void ListPaneCollapseButton::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refresh();
    // The split is looked up on show because the button may be built before its list is put into
    // one. The unique connection keeps repeated shows from adding further refreshes.
    if (auto *split = ListDetailSplit::around(this)) {
        connect(split, &ListDetailSplit::layoutChanged, this, &ListPaneCollapseButton::refresh, Qt::UniqueConnection);
    }
}

void ListPaneCollapseButton::refresh() {
    const auto *split = ListDetailSplit::around(this);
    // Only the inner button is hidden; this widget stays shown, so it still gets the show events
    // that connect it.
    _button->setVisible(split && split->canCollapse());
}

}  // namespace vantery
