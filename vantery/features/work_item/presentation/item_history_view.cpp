#include "vantery/features/work_item/presentation/item_history_view.h"

#include <QtCore/QDateTime>
#include <cmath>
#include <QtCore/QPointer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work/data/git_refs.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_item/application/item_history.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {
constexpr int kHistoryKeyRole = Qt::UserRole + 1;
constexpr int kHistoryLinkRole = Qt::UserRole + 2;

// A pull request number: an integer, a number without a fraction or numeric text.
std::optional<qint64> pullRequestNumber(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return qint64(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

QString textOf(const Json &details, const char *key) {
    const auto it = details.find(key);
    return it != details.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
}  // namespace

std::optional<GitMergeNote> gitMergeNote(const WorkEvent &event) {
    if (event.actorId || event.viaAgent != QStringLiteral("GitHub") || !event.details || !event.details->is_object())
        return std::nullopt;
    const Json &details = *event.details;
    if (textOf(details, "provider") != QLatin1String("github")) return std::nullopt;
    const auto pr = details.find("pr");
    const std::optional<qint64> number = pr == details.end() ? std::nullopt : pullRequestNumber(*pr);
    if (!number || *number <= 0) return std::nullopt;
    GitMergeNote note;
    note.label = QLatin1Char('#') + QString::number(*number);
    // The marker character would split the text where the login stands.
    QString login = textOf(details, "merged_by");
    login.remove(QChar(0xE000));
    login = login.trimmed();
    if (!login.isEmpty()) note.mergedBy = login;
    note.url = gitPullRequestUrl(textOf(details, "repo"), *number);
    return note;
}

QString gitMergeNoteText(const AppLocalizations &l10n, const GitMergeNote &note) {
    return note.mergedBy ? l10n.gitHistoryMergedBy(QChar(0x2068) + *note.mergedBy + QChar(0x2069)) : l10n.gitHistoryMerged();
}

QString historyRowText(const QString &sentence, const AppLocalizations &l10n, const std::optional<GitMergeNote> &note) {
    if (!note) return sentence;
    const QString merged = gitMergeNoteText(l10n, *note);
    const qsizetype marker = merged.indexOf(QChar(0xE000));
    // A text without the marker is appended whole, without the label.
    const QString shown = marker < 0 ? merged : merged.left(marker) + note->label + merged.mid(marker + 1);
    return sentence + QStringLiteral(" \u00B7 ") + shown;
}

ItemHistoryView::ItemHistoryView(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    setObjectName(QStringLiteral("item-history"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    _note = new QLabel(this);
    _note->setObjectName(QStringLiteral("item-history-note"));
    _note->setWordWrap(true);
    _note->setAlignment(Qt::AlignCenter);
    column->addWidget(_note);
    // Hundreds of events: one painted list.
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("item-history-list"));
    _list->setWordWrap(true);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSpacing(2);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString link = index.data(kHistoryLinkRole).toString();
        if (link.isEmpty()) return;
        if (const std::optional<QUrl> safe = gitSafeUri(link)) openExternalLink(this, *safe);
        else showErrorToast(this, std::make_exception_ptr(gitUnsafeLink()));
    });
    column->addWidget(_list, 1);
    _more = new QPushButton(AppLocalizations::of(this).workItemSectionHistoryMore(), this);
    _more->setObjectName(QStringLiteral("item-history-more"));
    _more->setFlat(true);
    connect(_more, &QPushButton::clicked, this, [this] {
        auto loading = loadMore();
        Q_UNUSED(loading);
    });
    column->addWidget(_more, 0, Qt::AlignLeft);
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState state) {
        // Back online: read again.
        if (isVisible() && state != ConnectivityState::offline && (!_loaded || _error)) reload();
        refresh();
    }));
    // Names are a nicety: without a member directory (no backend client) the rows still show.
    try {
        if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
            _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(*orgId),
                [this](const std::shared_ptr<OrgMembersController> &c) {
                    if (c) connect(c.get(), &ControllerBase::changed, this, [this] { refresh(); }, Qt::UniqueConnection);
                    refresh();
                },
                true));
        }
    } catch (...) {
    }
    refresh();
}

ItemHistoryView::~ItemHistoryView() { *_alive = false; }

void ItemHistoryView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Opening the tab reads the newest page: links and other rows change no update time.
    reload();
}

bool ItemHistoryView::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

void ItemHistoryView::setContext(const std::optional<ItemSectionContext> &context) {
    _context = context;
    const std::optional<WorkTime> updated = context ? context->item.updatedAt : std::nullopt;
    if (!_updatedAt) {
        _updatedAt = updated;
        if (isVisible()) reload();
        return;
    }
    if (*_updatedAt != updated) {
        _updatedAt = updated;
        if (isVisible()) reload();
        return;
    }
    refresh();
}

void ItemHistoryView::reload() {
    ++_serial;
    _error = nullptr;
    if (offline()) {
        _events.clear();
        _hasMore = false;
        _loaded = false;
        refresh();
        return;
    }
    auto reading = read(_serial, std::nullopt);
    Q_UNUSED(reading);
}

QCoro::Task<void> ItemHistoryView::loadMore() {
    if (!_hasMore || _loading || _events.isEmpty()) co_return;
    auto reading = read(_serial, _events.last().id);
    co_await std::move(reading);
}

QCoro::Task<void> ItemHistoryView::read(int serial, std::optional<qint64> before) {
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    if (!repository) co_return;
    QPointer<ItemHistoryView> self(this);
    _loading = true;
    refresh();
    QList<WorkEvent> page;
    std::exception_ptr error;
    try {
        auto reading = repository->history(_itemId, before);
        page = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || self->_serial != serial) co_return;
    self->_loading = false;
    if (error) {
        self->_error = error;
    } else {
        if (before) self->_events.append(page);
        else self->_events = page;
        self->_hasMore = historyHasMore(page.size());
        self->_loaded = true;
        self->_error = nullptr;
    }
    self->watchReferences();
    self->refresh();
}

void ItemHistoryView::watchReferences() {
    QStringList ids;
    for (const WorkEvent &e : _events) {
        for (const Json *v : {&e.oldValue, &e.newValue}) {
            if ((e.kind == WorkEventKind::linked || e.kind == WorkEventKind::unlinked) && v->is_object() &&
                v->contains("item") && (*v)["item"].is_string())
                ids.append(QString::fromStdString((*v)["item"].get<std::string>()));
            if (e.kind == WorkEventKind::changed && e.field == QStringLiteral("parent_id") && v->is_string())
                ids.append(QString::fromStdString(v->get<std::string>()));
        }
    }
    ids.removeDuplicates();
    ids.sort();
    if (ids == _referencedIds) return;
    _referencedIds = ids;
    _referenced.reset();
    if (ids.isEmpty()) return;
    if (std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider)) {
        _referenced = repository->watchItemsByIds(ids);
        connect(_referenced.get(), &WorkWatchBase::changed, this, [this] { refresh(); });
    }
}

QStringList ItemHistoryView::sentences() const {
    QStringList out;
    for (int i = 0; i < _model->rowCount(); ++i) out.append(_model->item(i)->text());
    return out;
}

void ItemHistoryView::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const AppFormats formats = AppFormats::of(this);
    HistoryNames names{l, _context ? _context->config : std::nullopt, {}, {}, {}};
    try {
        if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
            const std::shared_ptr<OrgMembersController> c = _container.read(orgMembersProvider(*orgId));
            if (c && c->state().value) names.members = *c->state().value;
        }
    } catch (...) {
    }
    if (_context && _context->project) {
        names.projectKeys.insert(_context->project->id, _context->project->key);
        // Items of other projects the device holds are named by their own project's key when known.
        if (_referenced && _referenced->hasItems())
            for (const WorkItemSummary &item : _referenced->items())
                if (item.number && item.projectId == _context->project->id)
                    names.itemKeys.insert(item.id, _context->project->key + QLatin1Char('-') + QString::number(*item.number));
    }
    const bool off = offline();
    if (off && !_loaded) {
        _note->setText(l.localDataNeedsConnection());
    } else if (_error) {
        _note->setText(L10nContext(l, &_container).errorText(_error));
    } else if (_loaded && _events.isEmpty()) {
        _note->setText(l.workItemSectionHistoryEmpty());
    } else {
        _note->clear();
    }
    _note->setVisible(!_note->text().isEmpty());
    _model->clear();
    for (const WorkEvent &e : _events) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(e.at / 1000).toLocalTime();
        const std::optional<GitMergeNote> merge = gitMergeNote(e);
        auto *row = new QStandardItem(historyRowText(historySentence(names, e), l, merge));
        row->setToolTip(formats.dateTimeShort(at));
        row->setData(QStringLiteral("item-history-") + QString::number(e.id), kHistoryKeyRole);
        if (merge && merge->url) {
            // The row of a merged pull request opens its page.
            row->setData(merge->url->toString(), kHistoryLinkRole);
            row->setData(QBrush(theme->color(ColorRole::primary)), Qt::ForegroundRole);
            row->setToolTip(formats.dateTimeShort(at) + QLatin1Char('\n') + merge->url->toString());
        }
        _model->appendRow(row);
    }
    _list->setVisible(!_events.isEmpty());
    _more->setVisible(_hasMore);
    _more->setEnabled(!off && !_loading);
    _more->setToolTip(off ? l.localDataNeedsConnection() : QString());
    traceItemRowsLater(_list, kHistoryKeyRole, QStringLiteral("work-item-history"));
}

}  // namespace vantery::work
