/*
 * Shows the pages linked to one work item and lets a member who may edit link, create or unlink
 * them. The linked ids come from a repository watch, while titles and locations come from the page
 * tree, so a row joins the two by page id. A change in the watch, the tree, the connectivity, the
 * context or the language leads to one full rebuild, which hides the section while no context is
 * set. The three edits are coroutines started by buttons; they write through the repository and
 * leave the linked list to the watch. Because the section can be destroyed while they wait, they
 * check a guarded pointer before touching it again.
 */
#include "vantery/features/work_item/presentation/item_docs_section.h"

#include <QtCore/QPointer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

// Pages the picker may offer: those already linked are dropped, then pages of the project's own
// channel come first, and each group is ordered by title without regard to case. With channel c1
// and the pages "beta" (c2), "Zeta" (c1) and "Alpha" (c2), the result is Zeta, Alpha, beta. The
// stable sort keeps the incoming order for equal titles.
QList<pages::PageSummary> linkableDocs(const QList<pages::PageSummary> &all, const QSet<QString> &linked,
                                       const QString &channelId) {
    QList<pages::PageSummary> out;
    for (const pages::PageSummary &p : all)
        if (!linked.contains(p.id)) out.append(p);
    std::stable_sort(out.begin(), out.end(), [&channelId](const pages::PageSummary &a, const pages::PageSummary &b) {
        const bool ownA = a.conversationId == channelId, ownB = b.conversationId == channelId;
        // Only when exactly one of the two is in the channel does this decide, and ownA then puts
        // that one first. Two pages on the same side must fall through to the title, or the
        // comparison would no longer be a valid ordering.
        if (ownA != ownB) return ownA;
        return a.title.written().toLower() < b.title.written().toLower();
    });
    return out;
}

// Case-insensitive substring match on the title that keeps the order of the input, so the picker
// stays sorted while typing. Blank or all-space text returns the whole list; " PLAN " matches
// "Release plan" because the text is trimmed and lowered first.
QList<pages::PageSummary> filterDocs(const QList<pages::PageSummary> &all, const QString &text) {
    const QString needle = text.trimmed().toLower();
    if (needle.isEmpty()) return all;
    QList<pages::PageSummary> out;
    for (const pages::PageSummary &p : all)
        if (p.title.written().toLower().contains(needle)) out.append(p);
    return out;
}

ItemDocsSection::ItemDocsSection(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _frame = new ItemSectionFrame(QStringLiteral("item-section-docs"), this);
    column->addWidget(_frame);
    if (std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider)) {
        _watch = repository->watchDocs(_itemId);
        // Each change replaces the whole list before the rebuild, so rows are always drawn from
        // the latest value.
        connect(_watch->relay(), &WorkWatchBase::changed, this, [this] {
            _docs = _watch->value();
            rebuild();
        });
        // A value that is already there is taken at once instead of waiting for the next change.
        // No rebuild is needed here, as the section stays hidden until setContext supplies a
        // context.
        if (_watch->hasValue()) _docs = _watch->value();
    }
    try {
        _subs.push_back(container.listen<std::shared_ptr<pages::PageTreeController>>(
            pages::pageTreeProvider,
            [this](const std::shared_ptr<pages::PageTreeController> &tree) {
                _tree = tree;
                // The same controller can be delivered more than once; the unique connection keeps
                // one change from causing several rebuilds. Qt supports this flag only for member
                // function slots, so a lambda would not do here.
                if (tree) connect(tree.get(), &ControllerBase::changed, this, &ItemDocsSection::rebuild, Qt::UniqueConnection);
                rebuild();
            },
            true));
    } catch (...) {
        // Without the pages feature every linked page reads as not accessible.
    }
    // The edit buttons are enabled or disabled while the rows are built, so a change of
    // connectivity has to build them again.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState) { rebuild(); }));
    hide();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

ItemDocsSection::~ItemDocsSection() = default;

bool ItemDocsSection::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

// An empty context hides the section; a set one shows it, even with no linked pages.
void ItemDocsSection::setContext(const std::optional<ItemSectionContext> &context) {
    _context = context;
    rebuild();
}

// Looks a page up in the loaded tree. No tree, a tree without a value yet and a page the tree does
// not list all give an empty result, which rebuild shows as a locked row.
std::optional<pages::PageSummary> ItemDocsSection::summaryOf(const QString &pageId) const {
    if (!_tree || !_tree->state().value) return std::nullopt;
    for (const pages::PageSummary &p : _tree->state().value->summaries())
        if (p.id == pageId) return p;
    return std::nullopt;
}

// Builds title, actions and rows from the current state each time and keeps nothing from the
// previous run, so it can be called at any moment and in any order by the listeners.
void ItemDocsSection::rebuild() {
    if (!_context) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    _frame->clear();
    _frame->setTitle(l.workItemSectionDocs());
    const bool off = offline();
    // A project with a channel is required as well as the right to work: newDoc creates the page
    // in that channel, and linkDoc sorts its offers by it.
    const bool mayEdit = _context->canWork() && _context->project && !_context->project->channelId.isEmpty();
    // Makes a button that works only online. It captures locals of this call by reference, so it
    // must not outlive rebuild; the click handler it is given is moved into the connection and has
    // to own what it needs. When offline the tooltip gives the reason, while the accessible name
    // still names the action.
    const auto onlineButton = [&](const QString &key, KitGlyph glyph, const QString &tip, std::function<void()> run) {
        auto *b = new QToolButton(_frame);
        b->setObjectName(key);
        b->setIcon(themedKitIcon(b, glyph, ColorRole::onSurfaceVariant, 18));
        b->setAutoRaise(true);
        b->setEnabled(!off);
        b->setToolTip(off ? l.localDataNeedsConnection() : tip);
        b->setAccessibleName(tip);
        connect(b, &QToolButton::clicked, this, std::move(run));
        return b;
    };
    if (mayEdit) {
        _frame->actions()->addWidget(onlineButton(QStringLiteral("item-doc-link"), KitGlyph::document,
                                                  l.workItemSectionDocLink(), [this] {
                                                      // The task is not awaited. Dropping a QCoro task
                                                      // does not cancel its coroutine, which runs on after
                                                      // the click handler returns.
                                                      auto linking = linkDoc();
                                                      Q_UNUSED(linking);
                                                  }));
        // Creating goes through the tree controller, so the button exists only when there is one.
        if (_tree) {
            _frame->actions()->addWidget(onlineButton(QStringLiteral("item-doc-new"), KitGlyph::add,
                                                      l.workItemSectionDocNew(), [this] {
                                                          auto creating = newDoc();
                                                          Q_UNUSED(creating);
                                                      }));
        }
    }
    if (_docs.isEmpty()) {
        auto *empty = new QLabel(l.workItemSectionDocsEmpty(), _frame);
        empty->setObjectName(QStringLiteral("item-doc-empty"));
        QPalette pal = empty->palette();
        pal.setColor(QPalette::WindowText, muted);
        empty->setPalette(pal);
        _frame->body()->addWidget(empty);
    }
    for (const WorkItemPage &doc : _docs) {
        auto *row = new QWidget(_frame);
        row->setObjectName(QStringLiteral("item-doc-") + doc.pageId);
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 6, 0, 6);
        box->setSpacing(8);
        // Decides the look of the row: a known page gets its title and can be opened, an unknown
        // one gets the lock icon, the no-access text and a disabled button.
        const std::optional<pages::PageSummary> page = summaryOf(doc.pageId);
        auto *open = new QToolButton(row);
        open->setObjectName(QStringLiteral("item-doc-open-") + doc.pageId);
        open->setAutoRaise(true);
        open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        open->setIcon(themedKitIcon(open, page ? KitGlyph::document : KitGlyph::lock, ColorRole::onSurfaceVariant, 18));
        // A page title is someone's text: isolated so it cannot reorder the row.
        open->setText(page ? isolatedName(page->title.written(), l.pagesUntitled()) : l.workAccessNoAccess());
        open->setEnabled(page.has_value());
        if (page) {
            // The location is computed now and captured by value, since the summary is a local of
            // this loop and is gone by the time of the click.
            const QString location = Routes::conversationDocsPage(page->conversationId, page->id);
            connect(open, &QToolButton::clicked, this, [this, location] {
                if (const auto go = _container.read(channels::channelGoProvider)) go(location);
            });
        }
        box->addWidget(open, 1, Qt::AlignLeft);
        // This does not depend on the page being known: unlinking needs only the id, so a locked
        // row can be unlinked too.
        if (mayEdit) {
            // A copy for the handler, because doc refers into the list that the watch may replace
            // before the click.
            const QString pageId = doc.pageId;
            box->addWidget(onlineButton(QStringLiteral("item-doc-unlink-") + pageId, KitGlyph::close,
                                        l.workItemSectionDocUnlink(), [this, pageId] {
                                            auto unlinking = unlinkDoc(pageId);
                                            Q_UNUSED(unlinking);
                                        }));
        }
        _frame->body()->addWidget(row);
    }
    show();
    traceItemScreenLater(this);
}

// Opens a picker over the pages not yet linked and links the one clicked. Without a project or a
// loaded tree it ends before showing anything. The offer is computed once, so changes to the tree
// while the dialog is open do not alter it.
QCoro::Task<void> ItemDocsSection::linkDoc() {
    if (!_context || !_context->project || !_tree || !_tree->state().value) co_return;
    // Becomes null if the section is destroyed during a wait. After each co_await members are
    // reached through it, not through this.
    QPointer<ItemDocsSection> self(this);
    QSet<QString> linked;
    for (const WorkItemPage &d : _docs) linked.insert(d.pageId);
    const QList<pages::PageSummary> offered =
        linkableDocs(_tree->state().value->summaries(), linked, _context->project->channelId);
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> dialog = pages::makePageDialog(this, QStringLiteral("item-doc-picker"), l.workItemSectionDocLink());
    auto *content = new QWidget(dialog);
    content->setFixedSize(480, 360);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto *query = new QLineEdit(content);
    fieldNeedNotKeep(query, "a search box: what it looks for is typed again, nothing written is lost");
    query->setObjectName(QStringLiteral("item-doc-picker-query"));
    query->setPlaceholderText(l.workItemSectionDocPickerHint());
    v->addWidget(query);
    auto *list = new QListView(content);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *model = new QStandardItemModel(list);
    list->setModel(model);
    v->addWidget(list, 1);
    auto *empty = new QLabel(l.workItemSectionDocPickerEmpty(), content);
    empty->setAlignment(Qt::AlignCenter);
    v->addWidget(empty, 1);
    dialog->layout()->addWidget(content);
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->layout()->addWidget(cancel);
    // Holds the pages now in the list, with row i of the model matching element i. It is shared
    // because fill is copied into a connection while the click handler reads the same list.
    auto shown = std::make_shared<QList<pages::PageSummary>>();
    const auto fill = [model, list, empty, offered, shown](const QString &text) {
        *shown = filterDocs(offered, text);
        model->clear();
        for (const pages::PageSummary &p : *shown) {
            auto *item = new QStandardItem(isolatedName(p.title.written()));
            item->setData(QStringLiteral("item-doc-pick-") + p.id, Qt::UserRole + 1);
            model->appendRow(item);
        }
        // Exactly one of the two is visible: the list when something matches, otherwise the label
        // in its place.
        list->setVisible(!shown->isEmpty());
        empty->setVisible(shown->isEmpty());
        traceItemRowsLater(list, Qt::UserRole + 1, QStringLiteral("work-item-picker"));
    };
    // Fills the list before any typing; the empty text passes the filter and shows the full offer.
    fill({});
    connect(query, &QLineEdit::textChanged, dialog, fill);
    // Stays empty when the dialog is cancelled or closed, which ends the coroutine below without
    // linking. It is shared so that the value outlives the dialog's handlers.
    auto chosen = std::make_shared<std::optional<QString>>();
    connect(list, &QListView::clicked, dialog, [dialog, shown, chosen](const QModelIndex &index) {
        if (index.row() < 0 || index.row() >= shown->size()) return;
        *chosen = shown->at(index.row()).id;
        dialog->accept();
    });
    auto running = pages::runPageDialog(dialog);
    co_await std::move(running);
    if (!self || !*chosen) co_return;
    std::shared_ptr<WorkItemRepository> repository = self->_container.read(workItemRepositoryProvider);
    try {
        auto linking = repository->linkDoc(self->_itemId, **chosen);
        co_await std::move(linking);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Asks for a title, starting from the item's own, creates the page in the project's channel and
// then links it. The order is fixed, as the link needs the id that creation returns. If linking
// fails, the page still exists and the error is shown in a toast.
QCoro::Task<void> ItemDocsSection::newDoc() {
    if (!_context || !_context->project || !_tree) co_return;
    QPointer<ItemDocsSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    // Channel and tree are copied before the wait: setContext or the tree listener may replace the
    // members while the title is being asked, and the shared pointer keeps this controller alive
    // until creation ends.
    const QString channelId = _context->project->channelId;
    std::shared_ptr<pages::PageTreeController> tree = _tree;
    auto asking = pages::askPageTitle(this, &_container, QStringLiteral("item-doc.") + _itemId,
                                      l.workItemSectionDocNewTitle(), l.workItemSectionDocCreate(),
                                      _context->item.title.written());  // the field's first text, to edit
    const std::optional<QString> title = co_await std::move(asking);
    if (!self || !title) co_return;
    try {
        auto creating = tree->create(channelId, *title);
        const pages::WikiPage page = co_await std::move(creating);
        if (!self) co_return;
        std::shared_ptr<WorkItemRepository> repository = self->_container.read(workItemRepositoryProvider);
        auto linking = repository->linkDoc(self->_itemId, page.summary.id);
        co_await std::move(linking);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Removes only the link and asks for no confirmation. The id is taken by value so that it lives in
// the coroutine's frame, since the handler that passed it may be destroyed by a rebuild during the
// wait.
QCoro::Task<void> ItemDocsSection::unlinkDoc(QString pageId) {
    QPointer<ItemDocsSection> self(this);
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    try {
        auto unlinking = repository->unlinkDoc(_itemId, pageId);
        co_await std::move(unlinking);
    } catch (...) {
        // The section may have gone while the request ran; the error then has nowhere to be shown
        // and is dropped.
        if (self) showErrorToast(self, std::current_exception());
    }
}

}  // namespace vantery::work
