#include "vantery/features/work_hub/presentation/work_search_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/search/highlighted_text.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/search/presentation/search_panel.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_hub/presentation/saved_filter_screen.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

namespace {
constexpr int kSavedIdRole = Qt::UserRole + 1;
constexpr int kSavedKeyRole = Qt::UserRole + 2;
}  // namespace

WorkSearchScreen::WorkSearchScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-search-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("work-search-field"));
    _field->setPlaceholderText(l.workHubNavSearch());
    _field->setClearButtonEnabled(true);
    column->addWidget(_field);
    _progress = new SearchProgress(this);
    column->addWidget(_progress);
    _prompt = bodyText(QString(), this, false, true);
    _prompt->setObjectName(QStringLiteral("work-search-prompt"));
    _prompt->setForegroundRole(QPalette::PlaceholderText);
    _prompt->setWordWrap(true);
    column->addWidget(_prompt);
    _start = new QListView(this);
    _start->setObjectName(QStringLiteral("work-search-start"));
    _start->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _start->setFrameShape(QFrame::NoFrame);
    _startModel = new QStandardItemModel(_start);
    _start->setModel(_startModel);
    column->addWidget(_start, 1);
    _results = new SearchResultsView(this);
    _results->setObjectName(QStringLiteral("work-search-hits"));
    column->addWidget(_results, 1);
    _filterBar = new QWidget(this);
    auto *filterRow = new QHBoxLayout(_filterBar);
    filterRow->setContentsMargins(0, 0, 0, 0);
    _filterName = titleText(QString(), _filterBar, 16);
    _filterName->setObjectName(QStringLiteral("work-search-filter-name"));
    filterRow->addWidget(_filterName, 1);
    auto *open = new QPushButton(l.workCommonOpen(), _filterBar);
    open->setObjectName(QStringLiteral("work-search-open-filter"));
    filterRow->addWidget(open);
    connect(open, &QPushButton::clicked, this, [this] {
        if (_applied && _go) _go(QStringLiteral("/work/filters/") + _applied->id);
    });
    auto *clear = new QPushButton(l.workFilterClear(), _filterBar);
    clear->setObjectName(QStringLiteral("work-search-clear-filter"));
    filterRow->addWidget(clear);
    column->addWidget(_filterBar);
    _items = new WorkHubItemResults(container, this);
    column->addWidget(_items, 1);
    connect(clear, &QPushButton::clicked, this, [this] { apply(std::nullopt); });

    _debounce.setSingleShot(true);
    _debounce.setInterval(kDebounceMs);
    connect(_field, &QLineEdit::textChanged, this, [this] { _debounce.start(); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { setText(_field->text()); });
    connect(&_debounce, &QTimer::timeout, this, [this] { setText(_field->text()); });
    connect(_start, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(kSavedIdRole).toString();
        for (const work::SavedFilter &f : _saved) {
            if (f.id == id) apply(f);
        }
    });
    _subs.push_back(container.listen<std::optional<QString>>(
        currentOrgIdProvider,
        [this](const std::optional<QString> &org) {
            _orgId = org;
            _savedSubs.clear();
            _saved.clear();
            if (org) {
                _savedSubs.push_back(followController<work::WorkListController<work::SavedFilter>>(
                    _container, work::workSavedViewsProvider(work::WorkSavedViewsKey{*org, std::nullopt}), this,
                    [this](const work::WorkListController<work::SavedFilter> &c) {
                        _saved = c.state();
                        rebuildStart();
                    }));
            }
            restart();
        },
        true));
}

WorkSearchScreen::~WorkSearchScreen() = default;

void WorkSearchScreen::apply(const std::optional<work::SavedFilter> &saved) {
    _applied = saved;
    if (saved) _items->setFilter(saved->filter);
    rebuild();
}

WorkSearchMode WorkSearchScreen::mode() const {
    if (_applied && workSearchHasConditions(_applied->filter)) return WorkSearchMode::filter;
    work::WorkFilter filter;
    if (!_text.isEmpty()) filter.text = _text;
    return workSearchModeOf(filter);
}

void WorkSearchScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuildStart();
}

void WorkSearchScreen::setText(const QString &text) {
    _debounce.stop();
    const QString trimmed = text.trimmed();
    if (_field->text() != text) _field->setText(text);
    if (trimmed == _text) return;
    _text = trimmed;
    if (!_text.isEmpty()) _applied.reset();
    restart();
}

void WorkSearchScreen::restart() {
    ++_generation;
    _hits.clear();
    _done = true;
    _failed = false;
    if (_orgId && mode() == WorkSearchMode::text) {
        _done = false;
        std::shared_ptr<work::LocalWorkSearchRepository> repo = _container.read(work::workSearchRepositoryProvider);
        const int generation = _generation;
        QPointer<WorkSearchScreen> self(this);
        auto emit = [self, generation](const work::WorkSearchResults &results) {
            if (!self || self->_generation != generation) return false;
            self->_hits = results.hits;
            self->_done = results.complete;
            self->rebuild();
            return true;
        };
        auto failed = [self, generation] {
            if (!self || self->_generation != generation) return;
            self->_done = true;
            self->_failed = true;
            self->rebuild();
        };
        runWorkSearch(self.data(), repo, _text, emit, failed);
    }
    rebuild();
}

void WorkSearchScreen::rebuildStart() {
    projects::traceKeyedLater(this, QStringLiteral("work-search"));
    const AppLocalizations l = AppLocalizations::of(this);
    const bool isWide = window() && window()->width() >= 760;
    _prompt->setText(isWide ? l.workSearchPrompt() : l.workSearchPromptPhone());
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    _startModel->clear();
    QList<work::SavedFilter> mine;
    QList<work::SavedFilter> others;
    for (const work::SavedFilter &f : _saved) (me && f.ownerId == *me ? mine : others) << f;
    const auto header = [&](const QString &text, const QString &key) {
        auto *h = new QStandardItem(text);
        QFont bold = font();
        bold.setBold(true);
        h->setFont(bold);
        h->setSelectable(false);
        h->setData(key, kSavedKeyRole);
        _startModel->appendRow(h);
    };
    const auto tile = [&](const work::SavedFilter &f) {
        auto *row = new QStandardItem(f.shared ? f.name + QStringLiteral("  · ") + l.workFilterSharedLabel() : f.name);
        row->setData(f.id, kSavedIdRole);
        row->setData(QStringLiteral("work-saved-") + f.id, kSavedKeyRole);
        _startModel->appendRow(row);
    };
    header(l.workFilterMine(), QStringLiteral("work-saved-mine"));
    if (mine.isEmpty()) {
        auto *none = new QStandardItem(l.workFilterNoneMine());
        none->setSelectable(false);
        none->setForeground(palette().color(QPalette::PlaceholderText));
        _startModel->appendRow(none);
    }
    for (const work::SavedFilter &f : mine) tile(f);
    if (!others.isEmpty()) {
        header(l.workFilterShared(), QStringLiteral("work-saved-shared"));
        for (const work::SavedFilter &f : others) tile(f);
    }
    QPointer<WorkSearchScreen> self(this);
    // After the views' own layout has run.
    QTimer::singleShot(
        100, this,
        [self] {
            if (self) traceListRows(self->_start, QStringLiteral("work-search-start-rows"), kSavedKeyRole, &self->_tracedStart);
        });
}

void WorkSearchScreen::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const WorkSearchMode current = mode();
    const bool text = current == WorkSearchMode::text;
    const bool filtered = current == WorkSearchMode::filter;
    _prompt->setVisible(current == WorkSearchMode::start);
    _start->setVisible(current == WorkSearchMode::start);
    _results->setVisible(text);
    _filterBar->setVisible(filtered);
    _items->setVisible(filtered);
    _filterName->setText(_applied ? _applied->name : QString());
    _progress->setActive(text && !_done);
    if (!text) {
        _results->setRows({});
        if (!filtered) rebuildStart();
        projects::traceKeyedLater(this, QStringLiteral("work-search"));
        return;
    }
    QList<SearchRow> rows;
    const bool partial = !_done;
    rows.append({SearchRow::Kind::header, QStringLiteral("work-search-items"), l.searchGroupItems(), {}, {}, {}, {}, {},
                 partial});
    QPointer<WorkSearchScreen> self(this);
    for (const work::WorkSearchHit &hit : _hits) {
        SearchRow row;
        row.kind = SearchRow::Kind::work;
        row.key = QStringLiteral("work-hit-") + hit.id;
        const bool initiative = hit.kind == work::WorkRefKind::initiative;
        const QString key = !hit.key.isEmpty() && hit.number ? hit.key + u'-' + QString::number(*hit.number) : QString();
        row.leading = initiative ? QStringLiteral("⚑") : (key.isEmpty() ? QStringLiteral("•") : key);
        row.heading = search::HighlightedText::parse(hit.titleHighlight.value_or(hit.title));
        row.place = initiative ? l.searchItemsInitiative() : key;
        row.muted = hit.statusCategory == work::WorkStatusCategory::done ||
                    hit.statusCategory == work::WorkStatusCategory::canceled;
        row.sectionOnDevice = partial;
        const work::WorkSearchHit target = hit;
        row.open = [self, target] {
            if (!self) return;
            openSearchTarget(self->_container, self->_results, SearchWorkTarget{target}, self->_go);
        };
        rows.append(row);
    }
    if (_done && _hits.isEmpty()) {
        rows.append({SearchRow::Kind::empty, QStringLiteral("work-search-none"),
                     l.searchItemsNone()});
    }
    _results->setRows(std::move(rows));
    projects::traceKeyedLater(this, QStringLiteral("work-search"));
    QPointer<WorkSearchScreen> traced(this);
    // After the views' own layout has run.
    QTimer::singleShot(
        100, this,
        [traced] {
            if (!traced || !traced->_results->isVisible()) return;
            QList<std::pair<QString, QRect>> keyed;
            for (const SearchRow &r : traced->_results->rows()) {
                const QRect rect = traced->_results->rectOfKey(r.key);
                if (!rect.isEmpty()) keyed.push_back({r.key, rect});
            }
            traceWorkRows(traced->_results->viewport(), QStringLiteral("work-search-rows"), keyed, {}, &traced->_traced);
        });
}

}  // namespace vantery::work_hub
