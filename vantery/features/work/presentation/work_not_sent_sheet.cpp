/*
 * Shows refused outbox entries in a bottom sheet and lets the user retry or discard them one by
 * one. The list's controller drives the display: a change in it, in the watched items or in a
 * project's data runs a full rebuild, which makes a new body but carries surviving lines over by
 * seq. A button press goes through act() into a coroutine that awaits the queue action; the row
 * itself goes only when a later rebuild no longer finds its entry. Each rebuild lets a visible
 * sheet resize, and losing the last entry closes it. The follower tracks the same provider with no
 * sheet open.
 */
#include "vantery/features/work/presentation/work_not_sent_sheet.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

using outbox::OutboxEntry;

namespace {

// One observer for the whole process, held in a function-local static so that it exists before its
// first use. It is empty until one is installed, so callers test it before calling.
std::function<void(QWidget *)> &sheetObserver() {
    static std::function<void(QWidget *)> observer;
    return observer;
}

// Runs one action to its end, independent of the widget that started it. All parameters are taken
// by value because the coroutine frame outlives the call: references would dangle at the first
// suspension. The shared pointer keeps the actions object alive even if the line is destroyed
// meanwhile.
QCoro::Task<void> runNotSentAction(QPointer<WorkNotSentLine> line, std::shared_ptr<WorkNotSentActions> actions,
                                   OutboxEntry entry, bool discarding, std::function<void(bool)> finished) {
    bool ok = true;
    try {
        if (discarding) {
            auto dropping = actions->discard(entry);
            co_await std::move(dropping);
        } else {
            auto retrying = actions->retry(entry);
            co_await std::move(retrying);
        }
    } catch (...) {
        // Not shown to the user: it goes to the log like any other unexpected failure.
        ok = false;
        logSafe(QStringLiteral("work: a refused change could not be retried or discarded"), std::current_exception());
    }
    // The line may have been destroyed while the action was awaited, for instance by closing the
    // sheet; the result is then dropped.
    if (line) finished(ok);
}

// The header of one item's group: type, key, title and a chevron; a click opens the item.
class NotSentItemHeader final : public QWidget {
public:
    NotSentItemHeader(WorkItemSummary item, QString projectKey, std::optional<ProjectConfig> config,
                      std::function<void()> open, QWidget *parent)
        : QWidget(parent),
          _item(std::move(item)),
          _projectKey(std::move(projectKey)),
          _config(std::move(config)),
          _open(std::move(open)) {
        setObjectName(QStringLiteral("work-not-sent-open-") + _item.id);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
        // The spoken name falls back to the untitled text when the title leaves nothing to read,
        // so the header is never announced without a name.
        const QString name = readerName(_item.title);
        setAccessibleName(name.isEmpty() ? AppLocalizations::of(parent).workItemUntitled() : name);
        // A reader opens the item as a click does.
        if (_open) setAccessiblePress(this, _open);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme &theme = *AppTheme::resolve(this);
        const AppLocalizations l = AppLocalizations::of(this);
        const qreal mid = height() / 2.0;
        qreal x = 0;
        // The config may not have arrived yet, in which case the icon is painted with a null type.
        // The list builds a new header once the config changes.
        const WorkItemType *type = _config ? _config->type(_item.typeId) : nullptr;
        // x is a running left edge: each paint call returns the width it used, and 8 pixels of gap
        // follow it.
        x += paintWorkTypeIcon(&p, QPointF(x, mid), type, 16) + 8;
        QFont keyFont = font();
        keyFont.setPixelSize(12);
        x += paintWorkKeyLabel(&p, QPointF(x, mid), workKeyLabelText(l, _projectKey, _item.number),
                               theme.color(ColorRole::onSurfaceVariant), keyFont) +
             8;
        QFont titleFont = font();
        titleFont.setPixelSize(14);
        titleFont.setWeight(QFont::Medium);
        p.setFont(titleFont);
        p.setPen(theme.color(ColorRole::onSurface));
        // The title ends 26 pixels before the right edge and the chevron starts 20 before it,
        // which leaves a gap of 6. At a width of 400 the title stops at 374 and the chevron covers
        // 380 to 398. The lower bound of 0 keeps the box from getting a negative width in a very
        // narrow sheet.
        const QRectF titleBox(x, 0, std::max(0.0, width() - x - 26), height());
        const QString title = QFontMetricsF(titleFont).elidedText(isolatedName(_item.title, l.workItemUntitled()),
                                                                  Qt::ElideRight, titleBox.width());
        p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, title);
        const QIcon chevron = kitIcon(KitGlyph::chevron, theme.color(ColorRole::onSurfaceVariant), 18);
        chevron.paint(&p, QRect(width() - 20, int(mid) - 9, 18, 18));
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must fall inside the header, so dragging off it before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && _open) _open();
    }

private:
    WorkItemSummary _item;
    QString _projectKey;
    // Empty while the project's config is not known.
    std::optional<ProjectConfig> _config;
    std::function<void()> _open;
};

}  // namespace

// --- line --------------------------------------------------------------------------------------

WorkNotSentLine::WorkNotSentLine(ProviderContainer &container, OutboxEntry entry, std::optional<ProjectConfig> config,
                                 std::function<void(const OutboxEntry &)> discarded, QWidget *parent)
    : QWidget(parent),
      _container(container),
      _entry(std::move(entry)),
      _config(std::move(config)),
      _discarded(std::move(discarded)) {
    // The seq goes into the object names of the row, its labels and its buttons, so one entry's
    // widgets can be found among many; the tests look them up this way.
    setObjectName(QStringLiteral("work-not-sent-entry-") + QString::number(_entry.seq));
    const AppLocalizations l = AppLocalizations::of(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto *icon = new QLabel(this);
    setThemedKitIcon(icon, KitGlyph::warning, ColorRole::error, 18);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    _what = new QLabel(this);
    _what->setObjectName(QStringLiteral("work-not-sent-what-") + QString::number(_entry.seq));
    // Plain text switches off QLabel's detection of rich text, so characters that look like markup
    // are shown as they are.
    _what->setTextFormat(Qt::PlainText);
    _what->setWordWrap(true);
    _reason = new QLabel(this);
    _reason->setTextFormat(Qt::PlainText);
    _reason->setWordWrap(true);
    _reason->setObjectName(QStringLiteral("work-not-sent-reason-") + QString::number(_entry.seq));
    QFont small = _reason->font();
    small.setPixelSize(12);
    _reason->setFont(small);
    setColorRole(_reason, RolePart::text, ColorRole::error);
    column->addWidget(_what);
    column->addWidget(_reason);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    _retry = new QPushButton(l.messagesNotSentRetry(), this);
    _retry->setObjectName(QStringLiteral("work-not-sent-retry-") + QString::number(_entry.seq));
    _retry->setProperty("variant", QStringLiteral("text"));
    _discard = new QPushButton(l.messagesNotSentDiscard(), this);
    _discard->setObjectName(QStringLiteral("work-not-sent-discard-") + QString::number(_entry.seq));
    _discard->setProperty("variant", QStringLiteral("text"));
    buttons->addWidget(_retry);
    buttons->addWidget(_discard);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    connect(_retry, &QPushButton::clicked, this, &WorkNotSentLine::retry);
    connect(_discard, &QPushButton::clicked, this, &WorkNotSentLine::discard);
    refreshTexts();
}

// Called by the list on each rebuild for a line it keeps. The busy state is left alone, so an
// action under way still has its buttons off afterwards.
void WorkNotSentLine::setEntry(OutboxEntry entry, std::optional<ProjectConfig> config) {
    _entry = std::move(entry);
    _config = std::move(config);
    refreshTexts();
}

// Both texts depend on the config as well as the entry, so they are worked out again whenever
// either is replaced. Without a config the helpers get a null pointer. The pointer refers into
// _config and must not be kept beyond this call.
void WorkNotSentLine::refreshTexts() {
    const AppFormats formats = AppFormats::of(this);
    const ProjectConfig *config = _config ? &*_config : nullptr;
    _what->setText(workNotSentWhat(formats, _entry, config));
    _reason->setText(workNotSentReason(formats.l10n(), _entry.errorCode, config));
}

void WorkNotSentLine::retry() { act(false); }
void WorkNotSentLine::discard() { act(true); }

void WorkNotSentLine::setBusy(bool busy) {
    _busy = busy;
    _retry->setEnabled(!busy);
    _discard->setEnabled(!busy);
}

// Shared path of both buttons. One flag covers retry and discard, so neither can start while the
// other runs on the same entry. After a failure the buttons come back on and the row stays, ready
// for another try.
void WorkNotSentLine::act(bool discarding) {
    if (_busy) return;
    // Set before the coroutine starts: it runs at once up to its first suspension and may even
    // finish there, and turning busy on after that would leave the buttons off for good.
    setBusy(true);
    QPointer<WorkNotSentLine> self(this);
    // A copy, because a rebuild can replace _entry while the action runs; the callback must name
    // the entry that was acted on.
    const OutboxEntry entry = _entry;
    std::function<void(bool)> finished = [self, discarding, entry](bool ok) {
        if (!self) return;
        self->setBusy(false);
        // Told only after a discard that succeeded. The list passes no callback here, as its own
        // controller tells it when an entry is gone.
        if (ok && discarding && self->_discarded) self->_discarded(entry);
    };
    runNotSentAction(self, _container.read(workNotSentActionsProvider), entry, discarding, std::move(finished));
}

// --- list --------------------------------------------------------------------------------------

WorkNotSentList::WorkNotSentList(ProviderContainer &container, std::function<void(const QString &)> open,
                                 QWidget *parent)
    : QWidget(parent), _container(container), _open(std::move(open)) {
    setObjectName(QStringLiteral("work-not-sent-list"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Held as a shared pointer, so the controller lives at least as long as the list that reads
    // its state.
    _entries = container.read(workNotSentProvider);
    connect(_entries.get(), &ControllerBase::changed, this, [this] {
        // An empty state counts only once the controller has loaded; before that it merely means
        // that nothing has been read yet.
        const bool empty = _entries->loaded() && _entries->state().empty();
        rebuild();
        // Sent after the rebuild, so listeners find the lines already dropped. Going from one
        // entry to none sends it; loading an empty list does not, because _hadEntries is still
        // false.
        if (empty && _hadEntries) Q_EMIT emptied();
        _hadEntries = !_entries->state().empty();
    });
    _hadEntries = !_entries->state().empty();
    // The first build runs before anyone can connect to the signals, so the sheet does not hear
    // this one and places itself when shown instead.
    rebuild();
}

WorkNotSentList::~WorkNotSentList() = default;

// Keeps a single watch on the items that have entries. Every rebuild calls this, and the watch
// itself triggers rebuilds, so an unchanged id list must return early or each change would start a
// fresh watch. The comparison includes the order of the ids. Assigning a new watch destroys the
// previous one and its connection with it.
void WorkNotSentList::watchItems(const QStringList &ids) {
    if (ids == _itemIds && _items) return;
    _itemIds = ids;
    _items = _container.read(workItemRepositoryProvider)->watchItemsByIds(ids);
    connect(_items.get(), &WorkItemsWatch::changed, this, [this] { rebuild(); });
}

// Rebuilds the whole body from the current state. Headers, groups and dividers are made anew each
// time, while lines are moved into the new groups so that a running action keeps its row. The old
// body is removed only after the surviving lines have left it.
void WorkNotSentList::rebuild() {
    const WorkNotSentEntries &entries = _entries->state();
    // Groups in the order of their oldest entry, each in seq order.
    QStringList order;
    QHash<QString, WorkNotSentEntries> byItem;
    // Nothing is sorted here; the order is that of the controller's state. Entries 1 for w1, 2 for
    // w2 and 3 for w1 give the order w1, w2, with 1 and 3 together under w1.
    for (const OutboxEntry &e : entries) {
        if (!byItem.contains(e.entityId)) order.append(e.entityId);
        byItem[e.entityId].push_back(e);
    }
    watchItems(order);
    QHash<QString, WorkItemSummary> known;
    // Until the watch has items, known stays empty and the groups appear without a header; the
    // watch's change signal then brings another rebuild.
    if (_items && _items->hasItems()) {
        for (const WorkItemSummary &item : _items->items()) known.insert(item.id, item);
    }

    // Lines that stay keep their busy state; the rest go.
    QHash<qint64, QPointer<WorkNotSentLine>> kept;
    QWidget *body = new QWidget(this);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    for (const QString &itemId : order) {
        auto *group = new QWidget(body);
        group->setObjectName(QStringLiteral("work-not-sent-item-") + itemId);
        auto *groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 4, 0, 4);
        groupColumn->setSpacing(0);
        std::optional<ProjectConfig> config;
        if (known.contains(itemId)) {
            const WorkItemSummary &item = known[itemId];
            // Project and config are read and connected once per project and then kept. Connecting
            // on every rebuild would pile up connections, and each change would run the rebuild
            // several times.
            if (!_projects.contains(item.projectId)) {
                auto project = _container.read(workProjectProvider(item.projectId));
                auto configs = _container.read(workProjectConfigProvider(item.projectId));
                connect(project.get(), &ControllerBase::changed, this, [this] { rebuild(); });
                connect(configs.get(), &ControllerBase::changed, this, [this] { rebuild(); });
                _projects.insert(item.projectId, project);
                _configs.insert(item.projectId, configs);
            }
            const auto &project = _projects[item.projectId]->state();
            config = _configs[item.projectId]->state();
            QPointer<WorkNotSentList> self(this);
            const QString id = itemId;
            // The project's state may still be empty; the header then gets an empty key until a
            // change of the project rebuilds it.
            groupColumn->addWidget(new NotSentItemHeader(item, project ? project->key : QString(), config,
                                                         [self, id] {
                                                             if (self && self->_open) self->_open(id);
                                                         },
                                                         group));
        }
        for (const OutboxEntry &e : byItem[itemId]) {
            // Null when the seq is new or its line has been destroyed, since the map holds guarded
            // pointers; both cases make a new line.
            WorkNotSentLine *line = _lines.value(e.seq);
            if (line) {
                // Moves the line out of the old body, which is deleted below and would otherwise
                // take it along.
                line->setParent(group);
                line->setEntry(e, config);
            } else {
                line = new WorkNotSentLine(_container, e, config, {}, group);
            }
            line->setObjectName(QStringLiteral("work-not-sent-entry-") + QString::number(e.seq));
            groupColumn->addWidget(line);
            kept.insert(e.seq, line);
        }
        auto *divider = new QWidget(group);
        setKitLook(divider, "divider");
        divider->setFixedHeight(1);
        groupColumn->addWidget(divider);
        bodyColumn->addWidget(group);
    }
    bodyColumn->addStretch(1);
    // Must run before _lines is replaced, as the old map is the only record of lines whose entries
    // are gone. Deletion is deferred because such a line may still be on the call stack.
    for (auto it = _lines.begin(); it != _lines.end(); ++it) {
        if (!kept.contains(it.key()) && it.value()) it.value()->deleteLater();
    }
    _lines = kept;
    if (_body) {
        // Taken out of the layout and hidden at once, since deferred deletion leaves the old body
        // alive until the event loop runs; otherwise both bodies would count towards the size for
        // a moment.
        _column->removeWidget(_body);
        _body->hide();
        _body->deleteLater();
    }
    _body = body;
    _column->addWidget(_body);
    // Shown now, so that the sheet measures it before the layout's own turn.
    _body->show();
    updateGeometry();
    // Comes before the observer call, so a visible sheet has already taken its new size when the
    // observer looks at it.
    Q_EMIT rebuilt();
    if (sheetObserver() && isVisible()) sheetObserver()(window());
}

// --- sheet -------------------------------------------------------------------------------------

WorkNotSentSheet::WorkNotSentSheet(ProviderContainer &container, QWidget *context) : QDialog(context) {
    setObjectName(QStringLiteral("work-not-sent-sheet"));
    // Closing also deletes the sheet, but through the event loop, so code that calls close() can
    // still finish its work on it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    const AppLocalizations l = AppLocalizations::of(this);
    setWindowTitle(l.workOutboxSheetTitle());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);
    auto *title = _title = new QLabel(l.workOutboxSheetTitle(), this);
    title->setObjectName(QStringLiteral("work-not-sent-title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    column->addWidget(title);
    // Guarded, because the widget that opened the sheet may be gone by the time an item is
    // clicked. The container is captured as a plain pointer and must outlive the sheet.
    QPointer<QWidget> opener(context);
    ProviderContainer *c = &container;
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    _list = new WorkNotSentList(
        container,
        [this, opener, c](const QString &itemId) {
            // The sheet closes first, so the item does not open beneath a modal dialog. An opener
            // that is gone or hidden means that nothing is opened.
            close();
            if (opener && opener->isVisible()) {
                if (std::shared_ptr<ItemOpener> items = c->read(itemOpenerProvider)) items->open(opener, itemId);
            }
        },
        scroll);
    scroll->setWidget(_list);
    column->addWidget(scroll, 1);
    // Closes once its last entry is gone; a sheet opened on an empty list stays.
    connect(_list, &WorkNotSentList::emptied, this, &QDialog::close);
    connect(_list, &WorkNotSentList::rebuilt, this, [this] {
        // A hidden sheet needs no placing here, as showEvent does it.
        if (isVisible()) place();
    });
}

void WorkNotSentSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Placed before the observer is told, so the observer sees the final geometry.
    place();
    if (sheetObserver()) sheetObserver()(this);
}

void setWorkNotSentSheetObserver(std::function<void(QWidget *)> observer) { sheetObserver() = std::move(observer); }

void WorkNotSentSheet::place() {
    // Along the bottom of the window, as wide as it (at most 640) and at most 80% of its height.
    const QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = host ? host->geometry()
                            : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                 : QRect(0, 0, 800, 600));
    const int width = std::min(area.width(), 640);
    const QMargins m = layout()->contentsMargins();
    // Built from the list's own size hint, because a scroll area limits its hint and would not
    // follow a long list. One spacing is enough for the two items in the column.
    const int wanted = m.top() + m.bottom() + _title->sizeHint().height() + layout()->spacing() +
                       _list->sizeHint().height() + 4;
    // The upper bound is never below 160, as std::clamp needs ordered bounds: a window 150 high
    // gives 120, raised to 160.
    const int height = std::clamp(wanted, 160, std::max(160, int(area.height() * 0.8)));
    // Centred across the window and flush with its bottom edge. For a window at (100, 50) of 1200
    // by 900 and a height of 300, x is 100 + 280 = 380; bottom() is 949, so y is 949 - 300 + 1 =
    // 650. The 1 is there because QRect's bottom() is the last row inside the rectangle.
    setGeometry(area.x() + (area.width() - width) / 2, area.bottom() - height + 1, width, height);
}

// Returns at once, as open() does not block. The sheet deletes itself on closing, so a caller that
// keeps the pointer should hold it in a QPointer.
WorkNotSentSheet *showWorkNotSentSheet(QWidget *context, ProviderContainer &container) {
    auto *sheet = new WorkNotSentSheet(container, context);
    sheet->open();
    return sheet;
}

WorkNotSentFollower::WorkNotSentFollower(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container) {
    // Takes the current list first; the subscription then hands over each list that replaces it.
    follow(container.read(workNotSentProvider));
    _subscription = std::make_unique<ProviderSubscription>(container.listen<std::shared_ptr<WorkNotSentController>>(
        workNotSentProvider, [this](const std::shared_ptr<WorkNotSentController> &list) { follow(list); }));
}

WorkNotSentFollower::~WorkNotSentFollower() = default;

// Switches to another list, which may be null. The old connection is cut first, so a former list
// that someone else keeps alive can no longer signal through this object. The signal is sent even
// without entries, because the answer of hasEntries() may have changed with the switch.
void WorkNotSentFollower::follow(std::shared_ptr<WorkNotSentController> list) {
    disconnect(_listChanged);
    _list = std::move(list);
    if (_list) _listChanged = connect(_list.get(), &ControllerBase::changed, this, &WorkNotSentFollower::changed);
    Q_EMIT changed();
}

bool WorkNotSentFollower::hasEntries() const { return _list && !_list->state().empty(); }

void WorkNotSentFollower::showSheet(QWidget *context) { showWorkNotSentSheet(context, _container); }

}  // namespace vantery::work
