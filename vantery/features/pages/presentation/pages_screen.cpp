/*
 * Lays out the pages screen and a channel's docs view as a tree beside a page or as one of the
 * two, and lays them out again when the width crosses the limit. Both build() methods keep one
 * order: note the new width class, rescue a page being edited through editedPage(), clear the old
 * layout, then fill it around the rescued page or a fresh one. A docs view that is destroyed
 * passes its open edit to another view of the same conversation, found in the list behind
 * docsViews().
 */
#include "vantery/features/pages/presentation/pages_screen.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/key_hold.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/list_detail_split.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/page_tree_pane.h"
#include "vantery/features/pages/presentation/page_watch.h"
#include "vantery/features/pages/presentation/wiki_page_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {
// The page being edited that this view shows again: its own, or one another view of the same
// place left hidden (the conversation shown on its own page at a narrower width, and back), taken
// over with its text and the keys. `conversationId` empty: only its own.
WikiPageView *editedPage(QWidget *view, WikiPageView *own, const QString &conversationId,
                         const std::optional<QString> &pageId) {
    // The view's own page wins; the hidden editors are searched when it has none open.
    WikiPageView *found = own && own->editing() ? own : nullptr;
    if (!found && !conversationId.isEmpty()) {
        for (QWidget *w : openEditorsNow()) {
            auto *page = qobject_cast<WikiPageView *>(w);
            // A visible page is in use in its own view and is left there. When the route names a
            // page, an editor on another one does not match: asked for p1, a hidden editor on p2
            // is passed over.
            if (!page || !page->editing() || page->isVisible() || (pageId && page->pageId() != *pageId)) continue;
            if (page->conversationId() != conversationId) continue;
            found = page;
        }
    }
    if (!found) return nullptr;
    const bool adopted = found != own;
    keepAcrossLayouts(found, view);
    if (adopted) {
        // Typed into a moment ago in the view it leaves: the keys come with it.
        QPointer<WikiPageView> page = found;
        // Waits a turn, because the caller places and shows the page after this function returns,
        // and a widget that is not visible cannot take the keys. The page may be gone by then,
        // hence the guarded pointer.
        QTimer::singleShot(0, page, [page] {
            if (page && page->isVisible() && focusWithinOrLost(page->window())) page->focusEditor();
        });
    }
    return found;
}

// The Docs views alive now, for one going to hand its open edit to another of the same channel.
QList<QPointer<ChannelDocsView>> &docsViews() {
    static QList<QPointer<ChannelDocsView>> views;
    return views;
}

// Takes out the widgets held directly by the layout. deleteLater() leaves them alive until the
// event loop comes round, in case one is still handling an event. What is inside them goes too, so
// editedPage() has to run before this.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}
}  // namespace

PagesNothingSelected::PagesNothingSelected(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pages-nothing-selected"));
    auto *column = new QVBoxLayout(this);
    auto *text = new QLabel(AppLocalizations::of(parent ? parent : this).pagesPickPage(), this);
    text->setObjectName(QStringLiteral("pages-pick-page"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
}

// page_ receives nothing but WikiPageView objects in this file, so the cast holds. The pointer
// turns null by itself when the page is destroyed.
WikiPageView *PagesScreen::page() const { return static_cast<WikiPageView *>(page_.data()); }
WikiPageView *ChannelDocsView::page() const { return static_cast<WikiPageView *>(page_.data()); }

PagesScreen::PagesScreen(ProviderContainer &container, PageGo go, std::shared_ptr<PrefsStore> prefs,
                         std::optional<QString> selectedId, bool edit, QWidget *parent)
    : QWidget(parent), container_(container), go_(std::move(go)), prefs_(std::move(prefs)),
      selectedId_(std::move(selectedId)), edit_(edit) {
    setObjectName(QStringLiteral("pages-screen"));
    setPageHostScope(this, PageHost{}, go_);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    build();
}

void PagesScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const QWidget *w = window();
    // The window's width decides, not this widget's, unless the widget is itself the window. A
    // resize within the same width class does nothing.
    if (Breakpoints::isListDetail(w && w != this ? w->width() : width()) != listDetail_)
        relayoutForWidth(this, [this] { build(); });
}

void PagesScreen::build() {
    const QWidget *w = window();
    const bool listDetail = Breakpoints::isListDetail(w && w != this ? w->width() : width());
    listDetail_ = listDetail;
    // A page being edited stays open in the new layout, with what is typed and the keys.
    WikiPageView *editing = editedPage(this, page(), QString(), selectedId_);
    clearLayout(layout());
    pane_ = nullptr;
    page_ = nullptr;
    if (!listDetail) {
        // Narrow: the tree alone, or the page alone on its own route.
        if (editing) {
            page_ = editing;
            editing->setStandalone(true);
            layout()->addWidget(page_);
            page_->show();
        } else if (selectedId_) {
            page_ = new WikiPageView(container_, *selectedId_, true, edit_, this);
            layout()->addWidget(page_);
        } else {
            pane_ = new PageTreePane(container_, PageHost{}, go_, std::nullopt, this);
            layout()->addWidget(pane_);
        }
        return;
    }
    pane_ =
        new PageTreePane(container_, PageHost{}, go_, editing ? std::optional(editing->pageId()) : selectedId_, this);
    QWidget *detail = nullptr;
    if (editing) {
        page_ = editing;
        editing->setStandalone(false);
        detail = page_;
    } else if (selectedId_) {
        page_ = new WikiPageView(container_, *selectedId_, false, edit_, this);
        detail = page_;
    } else {
        detail = new PagesNothingSelected(this);
    }
    auto *split = new ListDetailSplit(QStringLiteral("pages"), 300, pane_, detail, prefs_, this);
    split->setObjectName(QStringLiteral("pages-split"));
    layout()->addWidget(split);
    // Qt hides a widget whose parent changes, so the kept page has to be shown by hand.
    if (editing) page_->show();
}

ChannelDocsView::ChannelDocsView(ProviderContainer &container, QString conversationId,
                                 std::optional<QString> selectedPageId, bool editRequested, PageGo go, QWidget *parent)
    : QWidget(parent), container_(container), conversationId_(std::move(conversationId)),
      selectedId_(std::move(selectedPageId)), editRequested_(editRequested), go_(std::move(go)) {
    setObjectName(QStringLiteral("channel-docs-view"));
    setPageHostScope(this, PageHost{conversationId_}, go_);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Without a page in the route, the home page follows the tree.
    refresh_ = new PageRefresh(this, [this] {
        // There is no home page to follow while the route names a page, before the first build, or
        // when the view is narrow.
        if (selectedId_ || !split_ || !*split_) return;
        const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
        std::optional<QString> home;
        if (forest.value)
            if (const auto page = forest.value->homeOf(conversationId_)) home = page->id;
        // Rebuilds just for a different page: with a shown, a tree change that keeps a as home
        // leaves the view as it is, while b as the new home replaces it.
        if (home != shownId_) build();
    });
    if (!selectedId_) refresh_->controller(container_, pageTreeProvider);
    docsViews().removeIf([](const QPointer<ChannelDocsView> &v) { return !v; });
    docsViews().append(this);
    build();
}

ChannelDocsView::~ChannelDocsView() {
    // A QPointer to this view is not yet null inside its destructor, so the view removes itself by
    // comparison; otherwise the loop below could pick it as the receiver.
    docsViews().removeIf([this](const QPointer<ChannelDocsView> &v) { return !v || v == this; });
    // A page that another view has taken over is no longer a descendant of this one, and stays
    // where it is.
    WikiPageView *editing = page() && page()->editing() && isAncestorOf(page()) ? page() : nullptr;
    if (!editing) return;
    for (const QPointer<ChannelDocsView> &other : std::as_const(docsViews())) {
        if (!other || other->conversationId_ != conversationId_) continue;
        // Shown again in the other view a turn later: what is typed meanwhile waits for it.
        holdKeysAcrossMove(editing);
        // Moved out before the QWidget destructor runs, which deletes the children. Setting page_
        // makes build() find the page as the other view's own, so editedPage() queues no focus
        // step and the lambda below gives the keys back.
        keepAcrossLayouts(editing, other.data());
        other->page_ = editing;
        QPointer<ChannelDocsView> next = other;
        QPointer<WikiPageView> page = editing;
        QTimer::singleShot(0, next, [next, page] {
            if (!next || !page) return;
            next->build();
            if (page->isVisible() && focusWithinOrLost(page->window())) page->focusEditor();
        });
        return;
    }
}

void ChannelDocsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The limit itself counts as wide: going from 700 to 640 changes nothing, going on to 639 lays
    // out again.
    if ((width() >= kSplitWidth) != split_) relayoutForWidth(this, [this] { build(); });
}

void ChannelDocsView::build() {
    const bool split = width() >= kSplitWidth;
    split_ = split;
    // A page being edited stays open in the new layout, with what is typed and the keys.
    WikiPageView *editing = editedPage(this, page(), conversationId_, selectedId_);
    clearLayout(layout());
    pane_ = nullptr;
    page_ = nullptr;
    const PageHost host{conversationId_};
    // The edited page comes first, then the route's page, then, when split, the channel's home
    // page. If none applies this stays empty: a narrow view shows the tree, a split one the hint
    // to pick a page.
    std::optional<QString> shown = editing ? std::optional(editing->pageId()) : selectedId_;
    if (!shown && split) {
        const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
        if (forest.value)
            if (const auto page = forest.value->homeOf(conversationId_)) shown = page->id;
    }
    shownId_ = shown;
    if (!split) {
        if (editing) {
            page_ = editing;
            editing->setStandalone(true);
            layout()->addWidget(page_);
            page_->show();
        } else if (selectedId_) {
            page_ = new WikiPageView(container_, *selectedId_, true, editRequested_, this);
            layout()->addWidget(page_);
        } else {
            pane_ = new PageTreePane(container_, host, go_, std::nullopt, this);
            layout()->addWidget(pane_);
        }
        return;
    }
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("docs-split"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    setPageHostScope(row, host, go_);
    pane_ = new PageTreePane(container_, host, go_, shown, row);
    pane_->setFixedWidth(kTreeWidth);
    line->addWidget(pane_);
    auto *divider = new QFrame(row);
    divider->setObjectName(QStringLiteral("docs-divider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    line->addWidget(divider);
    if (editing) {
        page_ = editing;
        page_->setParent(row);
        editing->setStandalone(false);
        line->addWidget(page_, 1);
        page_->show();
    } else if (shown) {
        // The home page shown by default never opens in the editor.
        page_ = new WikiPageView(container_, *shown, false, editRequested_ && shown == selectedId_, row);
        line->addWidget(page_, 1);
    } else {
        line->addWidget(new PagesNothingSelected(row), 1);
    }
    layout()->addWidget(row);
}

}  // namespace vantery::pages
