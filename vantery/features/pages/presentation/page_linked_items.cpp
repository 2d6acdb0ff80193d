/*
 * Shows the work items linked to a page as a count button that opens a menu or a bottom sheet, and
 * lets an editor link and unlink them. The watched link list feeds refs_, from which the button,
 * the menu and the sheet are filled; the lookup resolves a ref to its target, and linkedItemLook
 * decides what of that target is shown. Linking runs through WorkItemSearchDialog, whose choice
 * goes to the repository. Neither linking nor unlinking edits refs_ directly: the change appears
 * once the watched list reports it.
 */
#include "vantery/features/pages/presentation/page_linked_items.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_search.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery::pages {

namespace {

QToolButton *compactButton(const QString &key, KitGlyph glyph, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    const QColor primary = AppTheme::resolve(parent)->color(ColorRole::primary);
    b->setIcon(themedKitIcon(b, glyph, ColorRole::primary, 18));
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, primary);
    b->setPalette(p);
    return b;
}

// The container is used before the suspension only. The context is held weakly because its widget
// may be gone when the failure arrives, and then there is nobody to tell. The strings are taken by
// value so the coroutine keeps its own.
QCoro::Task<void> linkRun(QPointer<QWidget> context, ProviderContainer *container, QString itemId, QString pageId) {
    try {
        auto linking = container->read(work::workItemRepositoryProvider)->linkDoc(itemId, pageId);
        co_await std::move(linking);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// Results do not come back from here: they reach the dialog through emit, which also tells by its
// return value whether they were still wanted.
QCoro::Task<void> searchRun(QPointer<WorkItemSearchDialog> dialog, std::shared_ptr<work::LocalWorkSearchRepository> repo,
                            QString query, std::function<bool(const work::WorkSearchResults &)> emit) {
    try {
        auto running = repo->search(query, std::move(emit));
        co_await std::move(running);
    } catch (...) {
        // Search errors leave the current hits.
    }
    Q_UNUSED(dialog);
}

}  // namespace

// Breaks the text into at most the given number of lines, joined by line feeds, for a button that
// does not wrap by itself. With lines = 2 and a long title, the first pass adds the first wrapped
// line; in the second pass out.size() is 1, so everything from that line's start is elided into
// one line and the loop ends. Empty text gives an empty result or an empty line, never an
// ellipsis.
QString linkedItemLines(const QFont &font, const QString &text, int width, int lines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (out.size() == lines - 1) {
            // The last line takes the rest, ended with an ellipsis when it does not fit.
            out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out.join(QLatin1Char('\n'));
}

// Empty by default, which sends openPageWorkRef on to its own routing. An override takes over the
// opening completely.
const Provider<PageWorkRefOpener> pageWorkRefOpenerProvider(QStringLiteral("pageWorkRefOpenerProvider"),
                                                            [](Ref &) -> PageWorkRefOpener { return {}; });

// Opens a ref in a fixed order of preference. An installed opener comes first and receives even
// unresolved or locked targets, so it has to deal with those itself. Otherwise a target that
// cannot be read ends in a toast, and the rest go to the item's route.
void openPageWorkRef(QWidget *context, ProviderContainer &container, const PageGo &go, const work::WorkRef &ref,
                     const std::optional<work::WorkRefTarget> &target) {
    if (!context) return;
    if (const PageWorkRefOpener open = container.read(pageWorkRefOpenerProvider)) {
        open(context, ref, target);
        return;
    }
    // An unresolved ref is treated like one without access. A deleted target is not stopped here
    // and still navigates.
    if (!target || target->access == work::WorkRefAccess::noAccess || target->access == work::WorkRefAccess::joinable) {
        showToast(context, AppLocalizations::of(context).workChatNoAccessKey(ref.text()));
        return;
    }
    // The target's current key is used rather than the ref's text, which may have been written
    // before the key changed.
    if (go) go(Routes::workItem(target->currentKey()));
}

// Decides what a row may reveal, from least to most access. The early returns matter: a locked row
// leaves before the code that reads the item, the initiative or the status.
LinkedItemLook linkedItemLook(const AppLocalizations &l, const work::WorkRef &ref,
                              const std::optional<work::WorkRefTarget> &target) {
    LinkedItemLook look;
    // A ref not resolved yet looks the same as one without access: a lock and no key, so nothing
    // is given away until the lookup answers.
    const work::WorkRefAccess access = target ? target->access : work::WorkRefAccess::noAccess;
    if (access == work::WorkRefAccess::noAccess) {
        look.lock = true;
        look.title = l.workAccessNoAccess();
        return look;
    }
    if (access == work::WorkRefAccess::joinable) {
        look.lock = true;
        look.key = target->currentKey();
        // The title and the channel come from the peek alone; without one the row shows just the
        // lock and the key.
        if (target->peek) {
            look.title = isolatedName(target->peek->title);
            look.channel = l.workAccessInChannel(isolatedName(target->peek->channelName));
        }
        return look;
    }
    look.key = target->currentKey();
    // A target without a key falls back to the text of the ref, so the row still names something.
    if (look.key.isEmpty()) look.key = ref.text();
    if (access == work::WorkRefAccess::deleted) {
        look.struck = true;
        look.title = l.workAccessDeleted();
    } else if (target->item) {
        look.title = isolatedName(target->item->title, l.workItemUntitled());
    } else if (target->initiative) {
        look.title = isolatedName(target->initiative->name.written(), l.initiativeUntitled());
    }
    // The status's colour, else the item's category's; grey when neither is known.
    look.dot = target->status ? work::workStatusColor(&*target->status, target->status->category)
               : target->item ? work::workCategoryColor(target->item->statusCategory)
                              : QColor(0x9E, 0x9E, 0x9E);
    return look;
}

PageLinkedItemsButton::PageLinkedItemsButton(ProviderContainer &container, QString pageId, bool canEdit, PageGo go,
                                             QWidget *parent)
    : QWidget(parent), container_(container), pageId_(std::move(pageId)), canEdit_(canEdit), go_(std::move(go)) {
    setObjectName(QStringLiteral("page-linked-items"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    countButton_ = compactButton(QStringLiteral("page-linked-items-button"), KitGlyph::openInNew, this);
    row->addWidget(countButton_);
    linkButton_ = compactButton(QStringLiteral("page-link-item"), KitGlyph::add, this);
    linkButton_->setText(l.pagesWorkLinkItem());
    linkWrap_ = new NeedsConnection(linkButton_, NeedsConnectionHint::tooltip, this);
    row->addWidget(linkWrap_);
    linkWrap_->setConnectivity(container_.read(connectivityProvider));
    // Going offline disables linking and hides the unlink buttons at once, the open list too.
    connectivity_ = container_.listen<ConnectivityState>(connectivityProvider, [self = QPointer(this)](const ConnectivityState &s) {
        if (!self) return;
        self->linkWrap_->setConnectivity(s);
        self->refillOpen();
    });
    connect(countButton_, &QToolButton::clicked, this, [this] { showList(); });
    connect(linkButton_, &QToolButton::clicked, this, [this] { link(); });
    // Must be read before follow() below. That call reaches holdRefs(), which returns at once
    // while lookup_ is null, and the first list would then stay unregistered.
    lookup_ = container_.read(work::workRefLookupProvider);
    if (lookup_) {
        lookupChanged_ = connect(lookup_.get(), &work::WorkRefLookup::changed, this, [this] { refillOpen(); });
    }
    linksFollowed_ = container_.listen<std::shared_ptr<PageLinkedItems>>(
        pageLinkedItemsProvider(pageId_), [self = QPointer(this)](const std::shared_ptr<PageLinkedItems> &links) {
            if (self) self->follow(links);
        });
    // Takes the value that is already there. Should the listener deliver the same object as well,
    // follow() returns at its first test.
    follow(container_.read(pageLinkedItemsProvider(pageId_)));
}

void PageLinkedItemsButton::follow(std::shared_ptr<PageLinkedItems> links) {
    // The same object again is ignored, but null after null goes on: a first value of null still
    // has to reach takeLinks(), which sets the texts and the visibility.
    if (links == links_ && links_) return;
    // Without this the previous list would keep calling takeLinks() for as long as it lives.
    if (links_) disconnect(links_.get(), nullptr, this, nullptr);
    links_ = std::move(links);
    if (links_) connect(links_.get(), &work::WorkWatchBase::changed, this, [this] { takeLinks(); });
    takeLinks();
}

// The order counts: refs_ is replaced first because the later steps read it, and the refs are
// registered with the lookup before refillOpen() builds rows that ask it for targets.
void PageLinkedItemsButton::takeLinks() {
    // Until the first value the list is empty.
    refs_ = links_ && links_->hasValue() ? links_->value().value_or(QList<work::WorkRef>()) : QList<work::WorkRef>();
    holdRefs();
    refresh();
    refillOpen();
    traceKeyedLater(this, QStringLiteral("page"));
}

PageLinkedItemsButton::~PageLinkedItemsButton() {
    if (lookup_) {
        // Cut before the release, so that a change signalled by it cannot reach refillOpen() on a
        // widget being destroyed.
        disconnect(lookupChanged_);
        lookup_->release(this);
    }
}

void PageLinkedItemsButton::holdRefs() {
    // Registered with the lookup only when the list changes; an empty list releases it.
    if (!lookup_ || refs_ == held_) return;
    held_ = refs_;
    lookup_->hold(this, held_);
}

// None both without a lookup and for a ref it does not know; the row then looks locked.
std::optional<work::WorkRefTarget> PageLinkedItemsButton::targetOf(const work::WorkRef &ref) const {
    return lookup_ ? lookup_->target(ref.target()) : std::nullopt;
}

// With 3 links even an editor sees just the count button, and adds a fourth through the entry at
// the end of the list. With 0 links an editor sees the link button, while for a reader the whole
// widget is hidden and takes no room in the layout.
void PageLinkedItemsButton::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    countButton_->setText(l.pagesWorkLinkedItemCount(int(refs_.size())));
    countButton_->setVisible(!refs_.isEmpty());
    // Without links, an editor is offered "Link item"; a reader sees nothing.
    linkWrap_->setVisible(refs_.isEmpty() && canEdit_);
    setVisible(!refs_.isEmpty() || canEdit_);
}

QMenu *PageLinkedItemsButton::buildList() {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("page-linked-items-list"));
    menu->setMinimumWidth(280);
    menu->setMaximumWidth(420);
    menu->setMaximumHeight(420);
    // A popup is a window of its own: it takes the theme of the page it opens from.
    if (const ThemePtr theme = AppTheme::of(this)) AppTheme::applyTo(menu, theme);
    // Remembered so that refillOpen() can rebuild the rows while the menu is showing.
    list_ = menu;
    fillList(menu);
    return menu;
}

// Builds one row for either the menu or the sheet; asSheet changes only the text's width and
// number of lines. The caller passes in how its container closes, and both buttons call that
// before they act, so that a toast or a new page does not appear behind an open list.
QWidget *PageLinkedItemsButton::itemRow(QWidget *parent, const work::WorkRef &ref, bool asSheet, bool offline,
                                        std::function<void()> close) {
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const std::optional<work::WorkRefTarget> target = targetOf(ref);
    const LinkedItemLook look = linkedItemLook(l, ref, target);
    auto *rowWidget = new QWidget(parent);
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(12, 0, 4, 0);
    auto *open = new QToolButton(rowWidget);
    open->setObjectName(QStringLiteral("page-linked-item-") + ref.id.value_or(ref.text()));
    open->setAutoRaise(true);
    open->setMinimumHeight(48);
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QPalette ink = open->palette();
    ink.setColor(QPalette::ButtonText, theme->color(ColorRole::onSurface));
    ink.setColor(QPalette::WindowText, theme->color(ColorRole::onSurface));
    open->setPalette(ink);
    if (look.lock) {
        open->setIcon(themedKitIcon(open, KitGlyph::lock, ColorRole::onSurfaceVariant, 16));
    } else {
        QPixmap dot(16, 16);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.dot);
        painter.drawEllipse(QRectF(4, 4, 8, 8));
        painter.end();
        open->setIcon(QIcon(dot));
    }
    // Left to right: the key reads the same in every language.
    const QString key = look.key.isEmpty() ? QString() : isolatedKey(look.key) + QStringLiteral("  ");
    QString text = key + look.title;
    if (!look.channel.isEmpty()) text += QStringLiteral("  ") + look.channel;
    // One line in the menu; two in the sheet, which is as wide as the window.
    const int width = asSheet ? std::max(200, window()->width() - 120) : 320;
    // In a sheet the width follows the window with a floor of 200: a window 500 wide leaves 380,
    // one 300 wide gives 200 instead of 180. Text cut here stays readable in full in the tooltip.
    open->setText(asSheet ? linkedItemLines(open->font(), text, width, 2)
                          : QFontMetrics(open->font()).elidedText(text, Qt::ElideRight, width));
    open->setToolTip(text);
    if (look.struck) {
        QFont f = open->font();
        f.setStrikeOut(true);
        open->setFont(f);
    }
    // The handler needs a copy of its own: ref points into refs_, which takeLinks() can replace
    // while the row is on screen.
    const work::WorkRef picked = ref;
    connect(open, &QToolButton::clicked, this, [this, close, picked] {
        close();
        // The target is looked up again at the click, so access learned since the row was built
        // counts.
        openPageWorkRef(this, container_, go_, picked, targetOf(picked));
    });
    row->addWidget(open);
    row->addStretch(1);
    // Unlinking goes by id, so a ref known only by its text gets no button. The offline state is
    // the one at the time of filling; a change of connectivity fills the list again.
    if (canEdit_ && !offline && ref.id) {
        auto *unlinkButton = new QToolButton(rowWidget);
        unlinkButton->setObjectName(QStringLiteral("page-unlink-") + *ref.id);
        unlinkButton->setIcon(themedKitIcon(unlinkButton, KitGlyph::close, ColorRole::onSurfaceVariant, 16));
        unlinkButton->setToolTip(l.pagesWorkUnlink(look.key.isEmpty() ? ref.text() : look.key));
        unlinkButton->setAutoRaise(true);
        const QString id = *ref.id;
        connect(unlinkButton, &QToolButton::clicked, this, [this, close, id] {
            close();
            unlink(id);
        });
        row->addWidget(unlinkButton);
    }
    return rowWidget;
}

// Empties and rebuilds the menu, which makes it fit both for the first filling and for a refresh
// while open. The connectivity is read once, so the rows and the link entry agree on it.
void PageLinkedItemsButton::fillList(QMenu *menu) {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool offline = container_.read(connectivityProvider) == ConnectivityState::offline;
    // Deletes the actions the menu owns, and a widget action takes its row along, so refills do
    // not pile up.
    menu->clear();
    // The row handlers share this weak pointer: closing a menu that has already gone does nothing.
    QPointer<QMenu> guard(menu);
    const auto close = [guard] {
        if (guard) guard->close();
    };
    for (const work::WorkRef &ref : refs_) {
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(itemRow(menu, ref, false, offline, close));
        menu->addAction(action);
    }
    if (canEdit_) {
        QAction *linkEntry = menu->addAction(l.pagesWorkLinkItem());
        linkEntry->setObjectName(QStringLiteral("page-link-item"));
        linkEntry->setEnabled(!offline);
        if (offline) linkEntry->setToolTip(l.localDataNeedsConnection());
        connect(linkEntry, &QAction::triggered, this, [this] { link(); });
    }
}

// Builds the frame once and leaves the changing part to fillSheet(), which is why the header
// starts empty. fillSheet() finds the header and the scroll area by object name, so these names
// have to match in both places.
QDialog *PageLinkedItemsButton::buildSheet() {
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("page-linked-items-sheet"));
    sheet->setModal(true);
    if (const ThemePtr theme = AppTheme::of(this)) AppTheme::applyTo(sheet, theme);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 12);
    auto *header = titleText(QString(), sheet);
    header->setObjectName(QStringLiteral("page-linked-items-sheet-header"));
    column->addWidget(header);
    auto *scroll = new QScrollArea(sheet);
    scroll->setObjectName(QStringLiteral("page-linked-items-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows sit on the sheet's own surface, in light and dark.
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    // Set so that changes to the links, their targets or the connection reach the sheet while it
    // is open.
    sheet_ = sheet;
    fillSheet(sheet);
    return sheet;
}

void PageLinkedItemsButton::fillSheet(QDialog *sheet) {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool offline = container_.read(connectivityProvider) == ConnectivityState::offline;
    auto *header = sheet->findChild<QLabel *>(QStringLiteral("page-linked-items-sheet-header"));
    header->setText(l.pagesWorkLinkedItemCount(int(refs_.size())));
    // Announced as the sheet's heading.
    header->setAccessibleName(header->text());
    sheet->setAccessibleName(header->text());
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("page-linked-items-list"));
    // The rows are built in a new widget rather than changed in place, so no row of an earlier
    // filling can remain.
    auto *content = new QWidget(scroll);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<QDialog> guard(sheet);
    const auto close = [guard] {
        if (guard) guard->close();
    };
    for (const work::WorkRef &ref : refs_) rows->addWidget(itemRow(content, ref, true, offline, close));
    if (canEdit_) {
        auto *linkRow = compactButton(QStringLiteral("page-link-item"), KitGlyph::add, content);
        linkRow->setText(l.pagesWorkLinkItem());
        linkRow->setMinimumHeight(48);
        auto *wrap = new NeedsConnection(linkRow, NeedsConnectionHint::tooltip, content);
        wrap->setConnectivity(container_.read(connectivityProvider));
        if (offline) {
            // Dimmed to 38 % of the text colour while it cannot be used.
            linkRow->setIcon(themedKitIcon(linkRow, KitGlyph::add, [](const QWidget &w) {
                QColor dim = AppTheme::resolve(&w)->color(ColorRole::onSurface);
                dim.setAlphaF(0.38f);
                return dim;
            }, 18));
        }
        connect(linkRow, &QToolButton::clicked, this, [this, close] {
            close();
            link();
        });
        rows->addWidget(wrap, 0, Qt::AlignLeft);
    }
    rows->addStretch(1);
    // Deletes the previous content widget together with its rows and their connections.
    scroll->setWidget(content);
    // The scroll area fills its widget with the plain window colour; the sheet's shows through instead.
    content->setAutoFillBackground(false);
}

// Called when the links, the resolved targets or the connection change. With neither list open it
// does nothing, and the next opening reads the current state anyway.
void PageLinkedItemsButton::refillOpen() {
    if (list_) fillList(list_);
    if (sheet_) fillSheet(sheet_);
}

// Builds a new menu or sheet at every opening and lets it be deleted on closing. The width of the
// window at that moment picks the form; resizing an open list does not switch it.
void PageLinkedItemsButton::showList() {
    QWidget *top = window();
    if (!top || Breakpoints::isWide(top->width())) {
        QMenu *menu = buildList();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupUnder(menu, countButton_);
        traceMenuLater(menu, QStringLiteral("linked"));
        return;
    }
    // A narrow window: a sheet along its bottom, as wide as it, at most 70 % of its height.
    QDialog *sheet = buildSheet();
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const QRect area = top->geometry();
    // In a window 800 high the limit is 560: a sheet that wants 300 gets 300, one that wants 900
    // gets 560 and scrolls its rows.
    const int height = std::min(sheet->sizeHint().height(), area.height() * 7 / 10);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the window at y =
    // 100 and 800 high, bottom is 899; a sheet of 560 starts at 340 and ends at 899 too.
    sheet->setGeometry(area.x(), area.bottom() - height + 1, area.width(), height);
    sheet->open();
    traceKeyedLater(sheet, QStringLiteral("linked-sheet"));
}

// Asks for an item and links it to the page. The ids already linked are collected when the dialog
// opens, to keep them out of its hits; a ref without an id cannot be kept out this way.
QCoro::Task<void> PageLinkedItemsButton::link() {
    QPointer<PageLinkedItemsButton> self(this);
    QSet<QString> linked;
    for (const work::WorkRef &r : refs_)
        if (r.id) linked.insert(*r.id);
    QPointer<WorkItemSearchDialog> dialog = new WorkItemSearchDialog(container_, linked, window());
    auto run = runPageDialog(dialog.data());
    co_await std::move(run);
    // The dialog is deleted later; its answer is read now.
    const std::optional<QString> chosen = dialog ? dialog->chosen() : std::nullopt;
    // The button may be destroyed while the dialog is open, so self is tested before container_
    // and pageId_ are read. No choice means the dialog was cancelled.
    if (!self || !chosen) co_return;
    auto linking = linkRun(self.data(), &container_, *chosen, pageId_);
    co_await std::move(linking);
}

QCoro::Task<void> PageLinkedItemsButton::unlink(QString itemId) {
    QPointer<PageLinkedItemsButton> self(this);
    try {
        // The members are read before the suspension; afterwards only self is used, and only once
        // it is tested.
        auto unlinking = container_.read(work::workItemRepositoryProvider)->unlinkDoc(itemId, pageId_);
        co_await std::move(unlinking);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Sets up the search as a small loop: typing starts the timer, the timer or Enter runs the search,
// and a click on a hit stores its id and accepts. The caller reads the id once the dialog has
// finished.
WorkItemSearchDialog::WorkItemSearchDialog(ProviderContainer &container, QSet<QString> excludedIds, QWidget *parent)
    : QDialog(parent), container_(container), excluded_(std::move(excludedIds)) {
    setObjectName(QStringLiteral("page-link-item-dialog"));
    setModal(true);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(l.pagesWorkLinkItemTitle());
    if (parent)
        if (const ThemePtr theme = AppTheme::of(parent)) AppTheme::applyTo(this, theme);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    auto *heading = titleText(l.pagesWorkLinkItemTitle(), this);
    column->addWidget(heading);
    field_ = new QLineEdit(this);
    fieldNeedNotKeep(field_, "a search box: what it looks for is typed again, nothing written is lost");
    field_->setObjectName(QStringLiteral("page-link-item-query"));
    field_->setPlaceholderText(l.workItemSectionLinkSearchHint());
    column->addWidget(field_);
    hits_ = new QListWidget(this);
    hits_->setObjectName(QStringLiteral("page-link-item-hits"));
    hits_->setFixedSize(480, 360);
    hits_->setFrameShape(QFrame::NoFrame);
    column->addWidget(hits_);
    empty_ = new QLabel(l.workItemSectionLinkSearchEmpty(), this);
    empty_->setObjectName(QStringLiteral("page-link-item-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();
    column->addWidget(empty_);
    auto *cancel = textButton(l.commonCancel(), this, QStringLiteral("page-link-item-cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] { runSearch(); });
    // Every change of the text restarts the single-shot timer, so a search runs when typing has
    // paused for kDebounceMs, not at each letter.
    connect(field_, &QLineEdit::textChanged, this, [this] { debounce_.start(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Without the stop, the pending timer would search the same text a second time.
        debounce_.stop();
        runSearch();
    });
    connect(hits_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // Stored before accept(), because that ends the dialog and link() then reads the choice.
        chosen_ = item->data(Qt::UserRole).toString();
        accept();
    });
    field_->setFocus();
}

WorkItemSearchDialog::~WorkItemSearchDialog() {
    *alive_ = false;
    debounce_.stop();
}

void WorkItemSearchDialog::runSearch() {
    // Raised before the test for an empty query, so clearing the field also retires the search
    // still running. If search 4 is under way and the text changes, the new search gets 5, and
    // results arriving for 4 no longer match.
    const int generation = ++generation_;
    query_ = field_->text().trimmed();
    hits_->clear();
    empty_->hide();
    if (query_.isEmpty()) return;
    QPointer<WorkItemSearchDialog> self(this);
    std::function<bool(const work::WorkSearchResults &)> emit = [self, generation](const work::WorkSearchResults &r) {
        // False tells the repository that these results are not wanted; the list, which by now
        // belongs to a newer search, is left alone.
        if (!self || self->generation_ != generation) return false;
        // Results may arrive more than once for a query, and each delivery replaces the one before
        // instead of adding to it.
        self->hits_->clear();
        int shown = 0;
        for (const work::WorkSearchHit &hit : r.hits) {
            // Hits that are not items or are already linked are skipped before the count, so they
            // do not use up places under kMaxHits.
            if (hit.kind != work::WorkRefKind::item || self->excluded_.contains(hit.id)) continue;
            if (++shown > kMaxHits) break;
            // A key of AB with number 12 gives AB-12 on a second line; without a number the row is
            // the title alone.
            const QString key = hit.number ? hit.key + QLatin1Char('-') + QString::number(*hit.number) : QString();
            auto *item = new QListWidgetItem(key.isEmpty() ? hit.title : isolatedName(hit.title) + QStringLiteral("\n") + key,
                                             self->hits_);
            // The id travels with the row, since the click handler gets nothing but the list item.
            item->setData(Qt::UserRole, hit.id);
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("page-link-item-") + hit.id);
        }
        // Counts the rows, not the hits received: if all of them were skipped, the note appears as
        // well, and a later delivery with rows hides it again.
        self->empty_->setVisible(self->hits_->count() == 0);
        return true;
    };
    searchRun(self, container_.read(work::workSearchRepositoryProvider), query_, std::move(emit));
}

}  // namespace vantery::pages
