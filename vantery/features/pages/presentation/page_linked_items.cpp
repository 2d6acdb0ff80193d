#include "vantery/features/pages/presentation/page_linked_items.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_search.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {

QToolButton *compactButton(const QString &key, KitGlyph glyph, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    const QColor primary = AppTheme::resolve(parent)->color(ColorRole::primary);
    b->setIcon(kitIcon(glyph, primary, 18));
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, primary);
    b->setPalette(p);
    return b;
}

QCoro::Task<void> linkRun(QPointer<QWidget> context, ProviderContainer *container, QString itemId, QString pageId) {
    try {
        auto linking = container->read(work::workItemRepositoryProvider)->linkDoc(itemId, pageId);
        co_await std::move(linking);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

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
    connect(countButton_, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildList();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(countButton_->mapToGlobal(QPoint(0, countButton_->height())));
        traceMenuLater(menu, QStringLiteral("linked"));
    });
    connect(linkButton_, &QToolButton::clicked, this, [this] { link(); });
    links_ = container_.read(work::workItemRepositoryProvider)->watchLinkedItemsByPage(pageId_);
    connect(links_.get(), &work::WorkWatchBase::changed, this, [this] {
        refs_ = links_->value().value_or(QList<work::WorkRef>());
        followItems();
        refresh();
    });
    if (links_->hasValue()) refs_ = links_->value().value_or(QList<work::WorkRef>());
    followItems();
    refresh();
}

PageLinkedItemsButton::~PageLinkedItemsButton() = default;

void PageLinkedItemsButton::followItems() {
    QStringList ids;
    for (const work::WorkRef &r : refs_)
        if (r.id) ids << *r.id;
    items_ = container_.read(work::workItemRepositoryProvider)->watchItemsByIds(ids, true);
    connect(items_.get(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
}

void PageLinkedItemsButton::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    countButton_->setText(l.pagesWorkLinkedItemCount(int(refs_.size())));
    countButton_->setVisible(!refs_.isEmpty());
    // Without links, an editor is offered "Link item"; a reader sees nothing.
    linkWrap_->setVisible(refs_.isEmpty() && canEdit_);
    setVisible(!refs_.isEmpty() || canEdit_);
}

QMenu *PageLinkedItemsButton::buildList() {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool offline = container_.read(connectivityProvider) == ConnectivityState::offline;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("page-linked-items-list"));
    menu->setMinimumWidth(280);
    menu->setMaximumWidth(420);
    menu->setMaximumHeight(420);
    QHash<QString, const work::WorkItemSummary *> byId;
    if (items_)
        for (const work::WorkItemSummary &item : items_->items()) byId.insert(item.id, &item);
    for (const work::WorkRef &ref : refs_) {
        const work::WorkItemSummary *item = ref.id ? byId.value(*ref.id) : nullptr;
        const bool deleted = item && item->deletedAt.has_value();
        QString title = !item ? l.workAccessNoAccess() : deleted ? l.workAccessDeleted() : item->title;
        auto *rowWidget = new QWidget(menu);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(12, 0, 4, 0);
        auto *open = new QToolButton(rowWidget);
        open->setObjectName(QStringLiteral("page-linked-item-") + ref.id.value_or(ref.text()));
        open->setAutoRaise(true);
        open->setMinimumHeight(48);
        open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        if (!item) open->setIcon(kitIcon(KitGlyph::lock, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant), 16));
        // The key only when the item can be seen; a deleted one shows it struck through.
        const QString key = item ? ref.text() + QStringLiteral("  ") : QString();
        open->setText(QFontMetrics(open->font()).elidedText(key + title, Qt::ElideRight, 320));
        if (deleted) {
            QFont f = open->font();
            f.setStrikeOut(true);
            open->setFont(f);
        }
        const work::WorkRef target = ref;
        connect(open, &QToolButton::clicked, menu, [this, menu, target, item] {
            menu->close();
            if (!item) {
                showToast(this, AppLocalizations::of(this).workAccessNoAccess());
                return;
            }
            go_(Routes::workItem(target.text()));
        });
        row->addWidget(open, 1);
        if (canEdit_ && !offline && ref.id) {
            auto *unlinkButton = new QToolButton(rowWidget);
            unlinkButton->setObjectName(QStringLiteral("page-unlink-") + *ref.id);
            unlinkButton->setIcon(kitIcon(KitGlyph::close, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant), 16));
            unlinkButton->setToolTip(l.pagesWorkUnlink(item ? ref.text() : ref.text()));
            unlinkButton->setAutoRaise(true);
            const QString id = *ref.id;
            connect(unlinkButton, &QToolButton::clicked, menu, [this, menu, id] {
                menu->close();
                unlink(id);
            });
            row->addWidget(unlinkButton);
        }
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(rowWidget);
        menu->addAction(action);
    }
    if (canEdit_) {
        QAction *linkEntry = menu->addAction(l.pagesWorkLinkItem());
        linkEntry->setObjectName(QStringLiteral("page-link-item"));
        linkEntry->setEnabled(!offline);
        if (offline) linkEntry->setToolTip(l.localDataNeedsConnection());
        connect(linkEntry, &QAction::triggered, this, [this] { link(); });
    }
    return menu;
}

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
    if (!self || !chosen) co_return;
    auto linking = linkRun(self.data(), &container_, *chosen, pageId_);
    co_await std::move(linking);
}

QCoro::Task<void> PageLinkedItemsButton::unlink(QString itemId) {
    QPointer<PageLinkedItemsButton> self(this);
    try {
        auto unlinking = container_.read(work::workItemRepositoryProvider)->unlinkDoc(itemId, pageId_);
        co_await std::move(unlinking);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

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
    connect(field_, &QLineEdit::textChanged, this, [this] { debounce_.start(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        debounce_.stop();
        runSearch();
    });
    connect(hits_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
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
    const int generation = ++generation_;
    query_ = field_->text().trimmed();
    hits_->clear();
    empty_->hide();
    if (query_.isEmpty()) return;
    QPointer<WorkItemSearchDialog> self(this);
    std::function<bool(const work::WorkSearchResults &)> emit = [self, generation](const work::WorkSearchResults &r) {
        if (!self || self->generation_ != generation) return false;
        self->hits_->clear();
        int shown = 0;
        for (const work::WorkSearchHit &hit : r.hits) {
            if (hit.kind != work::WorkRefKind::item || self->excluded_.contains(hit.id)) continue;
            if (++shown > kMaxHits) break;
            const QString key = hit.number ? hit.key + QLatin1Char('-') + QString::number(*hit.number) : QString();
            auto *item = new QListWidgetItem(key.isEmpty() ? hit.title : hit.title + QStringLiteral("\n") + key,
                                             self->hits_);
            item->setData(Qt::UserRole, hit.id);
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("page-link-item-") + hit.id);
        }
        self->empty_->setVisible(self->hits_->count() == 0);
        return true;
    };
    searchRun(self, container_.read(work::workSearchRepositoryProvider), query_, std::move(emit));
}

}  // namespace vantery::pages
