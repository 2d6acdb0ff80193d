#include "vantery/features/pages/presentation/pages_screen.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/providers/provider_container.h"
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
    if (Breakpoints::isListDetail(w && w != this ? w->width() : width()) != listDetail_)
        relayoutForWidth(this, [this] { build(); });
}

void PagesScreen::build() {
    const QWidget *w = window();
    const bool listDetail = Breakpoints::isListDetail(w && w != this ? w->width() : width());
    listDetail_ = listDetail;
    // A page being edited stays open in the new layout, with what is typed and the keys.
    WikiPageView *editing = page_ && page_->editing() ? keepAcrossLayouts(page_, this) : nullptr;
    clearLayout(layout());
    pane_ = nullptr;
    page_ = nullptr;
    if (!listDetail) {
        // Narrow: the tree alone, or the page alone on its own route.
        if (editing) {
            page_ = editing;
            page_->setStandalone(true);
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
    pane_ = new PageTreePane(container_, PageHost{}, go_, editing ? std::optional(editing->pageId()) : selectedId_, this);
    QWidget *detail = nullptr;
    if (editing) {
        page_ = editing;
        page_->setStandalone(false);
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
        if (selectedId_ || !split_ || !*split_) return;
        const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
        std::optional<QString> home;
        if (forest.value)
            if (const auto page = forest.value->homeOf(conversationId_)) home = page->id;
        if (home != shownId_) build();
    });
    if (!selectedId_) refresh_->controller(container_, pageTreeProvider);
    build();
}

void ChannelDocsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if ((width() >= kSplitWidth) != split_) relayoutForWidth(this, [this] { build(); });
}

void ChannelDocsView::build() {
    const bool split = width() >= kSplitWidth;
    split_ = split;
    // A page being edited stays open in the new layout, with what is typed and the keys.
    WikiPageView *editing = page_ && page_->editing() ? keepAcrossLayouts(page_, this) : nullptr;
    clearLayout(layout());
    pane_ = nullptr;
    page_ = nullptr;
    const PageHost host{conversationId_};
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
            page_->setStandalone(true);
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
        page_->setStandalone(false);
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
