/*
 * Runs a work search page on top of an organisation's shared view state and shows one of three
 * faces: a start list of saved filters, text hits, or the items a filter selects. User actions
 * write to the view controller, not to the widgets; the controller's state comes back through
 * followView, which stores the text and filter and then calls restart or rebuild. restart drops
 * the hits and starts a new text search where one is due; rebuild redraws from the stored fields.
 * A generation number keeps late answers of an earlier search away from the current one. Without
 * an organisation there is no controller, and edits do nothing.
 */
#include "vantery/features/work_hub/presentation/work_search_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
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
#include "vantery/features/work_transfer/application/work_export.h"
#include "vantery/features/work_hub/presentation/work_filter_builder.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

namespace {
// The saved filter's id on a start list row, read back on a click. Headings and the "none" note
// carry no id, so a click on them yields an empty string.
constexpr int kSavedIdRole = Qt::UserRole + 1;
// The key a row is traced under; the "none" note has none.
constexpr int kSavedKeyRole = Qt::UserRole + 2;
}  // namespace

// Builds the widgets once; rebuild later shows and hides them by mode. The organisation listener
// comes last because its callback runs makeBar and restart, which touch nearly every widget made
// above it.
WorkSearchScreen::WorkSearchScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-search-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    // The view bar comes with the organisation (its view state is the organisation's search).
    _barRow = new QHBoxLayout;
    _barRow->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_barRow);
    _progress = new SearchProgress(this);
    column->addWidget(_progress);
    _prompt = bodyText(QString(), this, false, true);
    _prompt->setObjectName(QStringLiteral("work-search-prompt"));
    setColorRole(_prompt, RolePart::text, ColorRole::onSurfaceVariant);
    _prompt->setWordWrap(true);
    column->addWidget(_prompt);
    _start = new QListView(this);
    _start->setObjectName(QStringLiteral("work-search-start"));
    _start->setAccessibleName(l.workSearchSavedFilters());
    _start->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _start->setFrameShape(QFrame::NoFrame);
    _startModel = new QStandardItemModel(_start);
    _start->setModel(_startModel);
    column->addWidget(_start, 1);
    _results = new SearchResultsView(this);
    _results->setObjectName(QStringLiteral("work-search-hits"));
    _results->setAccessibleName(l.workSearchResults());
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
    // An unsaved filter reaches this route with an empty id, as its id is what marks it as
    // unsaved.
    connect(open, &QPushButton::clicked, this, [this] {
        if (_applied && _go) _go(QStringLiteral("/work/filters/") + _applied->id);
    });
    _layout = new QToolButton(this);
    _layout->setObjectName(QStringLiteral("work-search-layout"));
    _layout->setAutoRaise(true);
    // Toggles from what the results show now, not from the stored wish: in a narrow window they
    // list even when the view asks for a table. The new kind goes to the view and returns through
    // followView.
    connect(_layout, &QToolButton::clicked, this, [this] {
        if (const auto v = view()) v->setKind(_items->table() ? work::WorkViewKind::list : work::WorkViewKind::table);
    });
    _save = new QPushButton(l.workViewBarSaveView(), _filterBar);
    _save->setObjectName(QStringLiteral("work-search-save"));
    // The wrapper, not the button inside it, is what rebuild shows and hides, so the connection
    // hint goes away together with the button.
    _saveGuard = new NeedsConnection(_save, NeedsConnectionHint::tooltip, _filterBar);
    filterRow->addWidget(_saveGuard);
    connect(_save, &QPushButton::clicked, this, [this] { saveFilter(); });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _saveGuard->setConnectivity(s); }, true));
    auto *exportCsv = _export = new QPushButton(l.workSearchExport(), this);
    exportCsv->setObjectName(QStringLiteral("work-search-export"));
    exportCsv->setToolTip(l.workExportFilterTooltip());
    exportCsv->setFlat(true);
    // Exports the items the filter results hold on the device at the moment of the click.
    connect(exportCsv, &QPushButton::clicked, this, [this] {
        auto exporting = work_transfer::exportWorkHubResults(this, &_container, AppLocalizations::of(this).workHubNavSearch(),
                                                             _items->deviceItems());
        Q_UNUSED(exporting);
    });
    auto *clear = new QPushButton(l.workFilterClear(), _filterBar);
    clear->setObjectName(QStringLiteral("work-search-clear-filter"));
    filterRow->addWidget(clear);
    column->addWidget(_filterBar);
    _items = new WorkHubItemResults(container, this);
    column->addWidget(_items, 1);
    // Clearing goes through the view as well; _applied becomes empty when followView sees a state
    // without conditions.
    connect(clear, &QPushButton::clicked, this, [this] { apply(std::nullopt); });
    // A header or the results' sort bar sorts the search's view.
    connect(_items, &WorkHubItemResults::sortChosen, this, [this](const work::WorkSort &sort) {
        if (const auto v = view()) v->setSort(sort);
    });
    // The row gives only an id; the filter itself is taken from _saved, so the list and the model
    // have to be refilled together, as the saved views listener does.
    connect(_start, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(kSavedIdRole).toString();
        for (const work::SavedFilter &f : _saved) {
            if (f.id == id) apply(f);
        }
    });
    _subs.push_back(container.listen<std::optional<QString>>(
        currentOrgIdProvider,
        [this](const std::optional<QString> &org) {
            // The order matters here. The old organisation's subscriptions go first so that they
            // cannot write into the new state, and the bar is made before the view is followed
            // because followView sets the bar's sort fields.
            _orgId = org;
            _savedSubs.clear();
            _saved.clear();
            makeBar();
            if (org) {
                // The organisation's search view: a filter opened elsewhere ("Open in search") lands here.
                _savedSubs.push_back(followController<work::WorkViewController>(
                    _container, work::workViewStateProvider(work::WorkViewKey{std::nullopt, work::WorkViewKind::list, *org}),
                    this, [this](const work::WorkViewController &c) { followView(c.state()); }));
                // Filters saved for the organisation as a whole: the second part of the key, the
                // project, is empty.
                _savedSubs.push_back(followController<work::WorkListController<work::SavedFilter>>(
                    _container, work::workSavedViewsProvider(work::WorkSavedViewsKey{*org, std::nullopt}), this,
                    [this](const work::WorkListController<work::SavedFilter> &c) {
                        _saved = c.state();
                        rebuildStart();
                    }));
            }
            // Raises the generation, so a search still running for the previous organisation can
            // no longer deliver hits.
            restart();
        },
        true));
}

WorkSearchScreen::~WorkSearchScreen() = default;

// The controller of the organisation's search view, or null without an organisation, which callers
// must check. The kind in the key stays list even while a table is shown: it is part of the view's
// identity, and the shown form lives in the state's layout.
std::shared_ptr<work::WorkViewController> WorkSearchScreen::view() const {
    if (!_orgId) return {};
    return _container.read(work::workViewStateProvider(work::WorkViewKey{std::nullopt, work::WorkViewKind::list, *_orgId}));
}

// Replaces the view bar for the current organisation, or leaves none. Without an organisation both
// _bar and _field are null, so code that uses them needs a check or a reason why one exists.
void WorkSearchScreen::makeBar() {
    // Its actions outlive an organisation's bar.
    for (QWidget *w : {static_cast<QWidget *>(_layout), static_cast<QWidget *>(_export)}) {
        // A QWidget deletes its children, so the two buttons must be back under the screen before
        // the bar goes. rebuild decides later whether they show.
        w->hide();
        w->setParent(this);
    }
    delete _bar;
    _bar = nullptr;
    _field = nullptr;
    if (!_orgId) return;
    projects::WorkViewBarOptions options;
    // The same key as in view() and in the organisation listener. With another key the bar would
    // edit a state that this screen does not follow.
    options.viewKey = work::WorkViewKey{std::nullopt, work::WorkViewKind::list, *_orgId};
    options.keyPrefix = QStringLiteral("work-search");
    options.searchKey = QStringLiteral("work-search-field");
    options.sortFields = workHubSortFieldsFor({}, {});
    // Choosing one of these starts newest (or most urgent) first.
    options.descendingSorts = {QStringLiteral("updated_at"), QStringLiteral("created_at"), QStringLiteral("priority")};
    options.actions = {_layout, _export};
    // The callback the bar offers is not used: buildFilter applies its result through the view,
    // and the bar learns of it from there.
    options.editFilter = [this](QWidget *, const work::WorkFilter &, std::function<void(work::WorkFilter)>) {
        buildFilter();
    };
    _bar = new projects::WorkViewBar(_container, std::move(options), this);
    // Owned by the bar, so it is valid only until the next makeBar.
    _field = _bar->searchField();
    _barRow->addWidget(_bar);
}

// Mode, text, filter, sort and table form all follow the organisation's search view, so the
// bar, a start page tile, "Open in search" and leaving and coming back all agree.
void WorkSearchScreen::followView(const work::WorkViewState &state) {
    // Trimmed, so that typing "login " after "login" counts as the same text and starts no new
    // search.
    const QString text = state.filter.text.value_or(QString()).trimmed();
    std::optional<work::SavedFilter> applied;
    // Words alone do not count as an applied filter; they leave _applied empty and the page in
    // text mode.
    if (workSearchHasConditions(state.filter)) {
        work::SavedFilter shown;
        // Starts without an id and with a general title. That empty id is what later makes rebuild
        // offer to save the filter.
        shown.filter = state.filter;
        shown.view = state.layout;
        shown.name = AppLocalizations::of(this).workFilterTitle();
        // The linked saved filter only while the view still runs its conditions; else a filter
        // of its own, to be saved anew.
        if (state.savedViewId) {
            // _named covers a filter the list may not hold yet, such as one just stored; a match
            // in _saved comes second and wins. If a saved filter is opened and one condition is
            // then changed, neither comparison holds, the id stays empty and the filter can be
            // saved anew.
            if (_named && _named->id == *state.savedViewId && _named->filter == state.filter) shown = *_named;
            for (const work::SavedFilter &f : _saved)
                if (f.id == *state.savedViewId && f.filter == state.filter) shown = f;
        }
        applied = shown;
    }
    // Both flags compare with the previous state, so they must be worked out before _text and
    // _applied are overwritten below.
    const bool entered = applied.has_value() && !_applied.has_value();
    // A new sort, layout or name alone is no change here: the hits stay and only the drawing is
    // renewed.
    const bool changed = text != _text || applied.has_value() != _applied.has_value() ||
                         (applied && !(applied->filter == _applied->filter));
    _text = text;
    _applied = applied;
    // Coming back into filter mode shows the results afresh, even for the filter of last time.
    if (_applied && (entered || !(_items->filter() == _applied->filter))) _items->setFilter(_applied->filter);
    // Set only when it differs, so a state change for another reason does not sort the results
    // again.
    if (const work::WorkSort sort = workHubSortOf(state.layout.sort); !(sort == _items->sort())) _items->setSort(sort);
    // Any other layout kind leaves the last choice between list and table as it was.
    if (state.layout.kind == work::WorkViewKind::table || state.layout.kind == work::WorkViewKind::list)
        _table = state.layout.kind == work::WorkViewKind::table;
    if (_bar) {
        QHash<QString, work::Project> projects;
        // The sort fields take a project into account only when the filter names exactly one. With
        // two, or with one that is not loaded, the map stays empty.
        if (state.filter.projects.size() == 1)
            if (const auto p = _container.read(work::workProjectProvider(state.filter.projects.first())); p && p->state())
                projects.insert(p->state()->id, *p->state());
        _bar->setSortFields(workHubSortFieldsFor(state.filter, projects));
    }
    if (changed) restart();
    else rebuild();
}

// Opens the filter builder on the view's present filter and applies what it returns as an unsaved
// filter.
void WorkSearchScreen::buildFilter() {
    if (!_orgId) return;
    const std::shared_ptr<work::WorkViewController> v = view();
    const work::WorkFilter start = v ? v->state().filter : work::WorkFilter{};
    QPointer<WorkSearchScreen> self(this);
    // The lambda captures nothing and gets everything as parameters: a coroutine copies its
    // parameters into its own frame, while captures would die with the lambda object when this
    // method returns.
    auto task = [](QPointer<WorkSearchScreen> self, ProviderContainer *container, work::WorkFilter start,
                   QString orgId) -> QCoro::Task<void> {
        auto asking = showWorkFilterBuilder(self, container, start, orgId);
        const std::optional<work::WorkFilter> built = co_await std::move(asking);
        // The screen may have closed while the builder was open, and an empty result means that no
        // filter was built; either way the view stays as it is.
        if (!self || !built) co_return;
        // Only words: the text search; conditions: a filter of its own, to be saved.
        work::SavedFilter unsaved;
        // No id is given, so apply takes its unsaved branch and unlinks the view from any saved
        // filter.
        unsaved.filter = *built;
        unsaved.name = AppLocalizations::of(self).workFilterTitle();
        self->apply(unsaved);
    };
    auto running = task(self, &_container, start, *_orgId);
    Q_UNUSED(running);
}

void WorkSearchScreen::saveFilter() {
    if (!_applied || !_orgId) return;
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // An organisation that is not known yet counts as allowing sharing; only a known guest role
    // rules it out.
    const bool canShare = !org || org->role != OrgRole::guest;
    // Copied before the dialog opens, so what gets saved is the filter the user chose to save,
    // even if the view changes meanwhile.
    work::SavedFilter draft = *_applied;
    const QString orgId = *_orgId;
    QPointer<WorkSearchScreen> self(this);
    projects::showSaveViewDialog(this, canShare, true, QString(), false, false,
                                 [self, draft, orgId](const QString &name, bool shared) {
                                     if (!self) return;
                                     work::SavedFilter next = draft;
                                     // A new id makes this a separate saved filter. Project and
                                     // timestamps are cleared below, so nothing of a former record
                                     // is carried along.
                                     next.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                                     next.orgId = orgId;
                                     next.ownerId = self->_container.read(currentUserIdProvider).value_or(QString());
                                     next.name = name.trimmed();
                                     next.projectId.reset();
                                     next.shared = shared;
                                     next.createdAt.reset();
                                     next.updatedAt.reset();
                                     self->storeFilter(next);
                                 });
}

// Writes the filter and, on success, links the view to the stored copy. After a failure it shows
// the error and leaves the view unlinked, so the filter can still be saved.
void WorkSearchScreen::storeFilter(const work::SavedFilter &next) {
    QPointer<WorkSearchScreen> self(this);
    // await-safe: `container` is read after the wait only once `self`, a screen within it, says it lives
    auto task = [](QPointer<WorkSearchScreen> self, ProviderContainer *container,
                   work::SavedFilter next) -> QCoro::Task<void> {
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        std::exception_ptr error;
        std::optional<work::SavedFilter> stored;
        try {
            auto saving = writeSavedFilter(container, next);
            stored = co_await std::move(saving);
        } catch (...) {
            // Kept for after the try block, so that one check of self covers both the error and
            // the success path.
            error = std::current_exception();
        }
        if (!self) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        if (error) {
            if (toaster) toaster->show(L10nContext(l, container).errorText(error));
            co_return;
        }
        if (toaster) toaster->show(l.workFilterSaved());
        // Set before savedAs: the view's new state can reach followView before the saved list has
        // the filter, and _named then supplies its name and id.
        self->_named = *stored;
        if (const auto view = self->view()) view->savedAs(stored->id);
        self->rebuild();
    };
    auto running = task(self, &_container, next);
    Q_UNUSED(running);
}

// Hands a filter to the view, or clears the current one when given none. It changes no field but
// _named; the rest follows from the view's state.
void WorkSearchScreen::apply(const std::optional<work::SavedFilter> &saved) {
    const std::shared_ptr<work::WorkViewController> v = view();
    if (!v) return;
    if (!saved) {
        // A plain text search has no conditions, so clearing leaves its words alone.
        if (workSearchHasConditions(v->state().filter)) v->setFilter(work::WorkFilter{});
        return;
    }
    // Named as given while the view runs it.
    if (!saved->id.isEmpty()) _named = saved;
    // Without an id only the conditions are handed over, and the link to a saved view is cut. A
    // stored filter goes over whole, as a view.
    if (saved->id.isEmpty()) {
        v->setFilter(saved->filter);
        v->unlinkSavedView();
    } else {
        v->apply(saved->asView());
    }
}

// Conditions win over words: "login" alone gives text mode, while "login" with a condition gives
// filter mode.
WorkSearchMode WorkSearchScreen::mode() const {
    if (_applied && workSearchHasConditions(_applied->filter)) return WorkSearchMode::filter;
    work::WorkFilter filter;
    if (!_text.isEmpty()) filter.text = _text;
    return workSearchModeOf(filter);
}

void WorkSearchScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    projects::traceKeyedLater(this, QStringLiteral("work-search"));
}

void WorkSearchScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The window's width decides between table and list and picks the prompt's wording. rebuild is
    // enough for that: the hits are kept and no search runs again.
    relayoutForWidth(this, [&] { rebuild(); });
}

// Goes to the view instead of to _text, so that followView notices the difference and restarts the
// search. Writing _text here would hide the change from it.
void WorkSearchScreen::setText(const QString &text) {
    if (const auto v = view()) v->setText(text);
}

void WorkSearchScreen::restart() {
    // Makes callbacks of earlier searches stale. If "log" runs as generation 4 and "login" as 5,
    // an answer for "log" compares 4 with 5 and is dropped.
    ++_generation;
    _hits.clear();
    // Done is the resting state, so the progress bar stays off in the modes that search nothing
    // here.
    _done = true;
    _failed = false;
    if (_orgId && mode() == WorkSearchMode::text) {
        _done = false;
        std::shared_ptr<work::LocalWorkSearchRepository> repo = _container.read(work::workSearchRepositoryProvider);
        const int generation = _generation;
        QPointer<WorkSearchScreen> self(this);
        // Can be called more than once for one search: each call replaces the hits, and complete
        // tells whether more are to come. False is returned when the screen is gone or a newer
        // search has begun.
        auto emit = [self, generation](const work::WorkSearchResults &results) {
            if (!self || self->_generation != generation) return false;
            self->_hits = results.hits;
            self->_done = results.complete;
            self->rebuild();
            return true;
        };
        // Ends the progress but keeps the hits that arrived before the failure.
        auto failed = [self, generation] {
            if (!self || self->_generation != generation) return;
            self->_done = true;
            self->_failed = true;
            self->rebuild();
        };
        runWorkSearch(self.data(), repo, _text, emit, failed);
    }
    // Draws the waiting state at once: the heading without hits, and the progress bar running in
    // text mode.
    rebuild();
}

// Fills the start list from _saved. It also runs when the saved filters change, whatever the mode,
// so the list is current when the page returns to it.
void WorkSearchScreen::rebuildStart() {
    projects::traceKeyedLater(this, QStringLiteral("work-search"));
    const AppLocalizations l = AppLocalizations::of(this);
    const bool isWide = window() && window()->width() >= 760;
    _prompt->setText(isWide ? l.workSearchPrompt() : l.workSearchPromptPhone());
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    _startModel->clear();
    QList<work::SavedFilter> mine;
    QList<work::SavedFilter> others;
    // While the user is not known, every filter lands among the others.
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
        // The shared label stays outside the isolated name, so a name written right to left does
        // not reorder it.
        auto *row =
            new QStandardItem(f.shared ? isolatedName(f.name) + QStringLiteral("  · ") + l.workFilterSharedLabel()
                                       : isolatedName(f.name));
        row->setData(f.id, kSavedIdRole);
        row->setData(QStringLiteral("work-saved-") + f.id, kSavedKeyRole);
        _startModel->appendRow(row);
    };
    header(l.workFilterMine(), QStringLiteral("work-saved-mine"));
    // The user's own group keeps its heading and a note even when empty, while the shared group
    // appears only with content. No own filters and two shared ones give five rows: heading, note,
    // heading and two tiles.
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

// Redraws from the stored fields and starts no search, so it can be called freely. Exactly the
// parts of the current mode are shown.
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
    _filterName->setText(_applied ? shownLine(_applied->name, kLongestShownColumns) : QString());
    // The layout belongs to a wide window in filter mode (a narrow one lists); the export to
    // every width.
    const bool wide = window() && window()->width() >= 760;
    // Hidden by a property that the bar reads in relayout, which therefore has to follow both
    // calls.
    _layout->setProperty(projects::kWorkBarHidden, !(wide && filtered));
    _export->setProperty(projects::kWorkBarHidden, !filtered);
    if (_bar) _bar->relayout();
    // A built filter not saved yet can be saved.
    _saveGuard->setVisible(filtered && _applied && _applied->id.isEmpty());
    // The wish for a table is kept apart from what is shown. With _table set, a window 700 wide
    // lists, and at 800 the table is back. The button's text and tooltip below read the shown
    // form, so they come after this line.
    _items->setTable(wide && _table);
    _layout->setText(_items->table() ? QStringLiteral("☰") : QStringLiteral("▦"));
    _layout->setToolTip(_items->table() ? l.workSearchShowList() : l.workSearchShowTable());
    _layout->setAccessibleName(_layout->toolTip());
    _progress->setActive(text && !_done);
    if (!text) {
        // Emptied so that no hits of an earlier text search remain behind the other modes.
        _results->setRows({});
        if (!filtered) rebuildStart();
        projects::traceKeyedLater(this, QStringLiteral("work-search"));
        return;
    }
    QList<SearchRow> rows;
    // Marks the heading and the hits while the search is incomplete.
    const bool partial = !_done;
    rows.append({SearchRow::Kind::header, QStringLiteral("work-search-items"), l.searchGroupItems(), {}, {}, {}, {}, {},
                 partial});
    QPointer<WorkSearchScreen> self(this);
    for (const work::WorkSearchHit &hit : _hits) {
        SearchRow row;
        row.kind = SearchRow::Kind::work;
        row.key = QStringLiteral("work-hit-") + hit.id;
        const bool initiative = hit.kind == work::WorkRefKind::initiative;
        // Needs both parts: key "APP" with number 12 gives "APP-12", and if either is missing no
        // key is shown.
        const QString key = !hit.key.isEmpty() && hit.number ? hit.key + u'-' + QString::number(*hit.number) : QString();
        row.leading = initiative ? QStringLiteral("⚑") : QString();
        // A hit without a status category takes the colour of one not started. Initiatives get a
        // flag instead of a dot.
        if (!initiative) row.dot = work::workCategoryColor(hit.statusCategory.value_or(work::WorkStatusCategory::notStarted)).rgb();
        row.keyText = key;
        // _field is not null here: hits come only from a search begun with an organisation, and
        // the bar exists as long as there is one.
        row.heading = hitTitle(hit.titleHighlight, hit.title, _field->text());
        row.place = initiative ? l.searchItemsInitiative() : QString();
        row.muted = hit.statusCategory == work::WorkStatusCategory::done ||
                    hit.statusCategory == work::WorkStatusCategory::canceled;
        row.sectionOnDevice = partial;
        // A copy of its own, because _hits is replaced by the next results while the row's action
        // may still be waiting for a click.
        const work::WorkSearchHit target = hit;
        row.open = [self, target] {
            if (!self) return;
            openSearchTarget(self->_container, self->_results, SearchWorkTarget{target}, self->_go);
        };
        rows.append(row);
    }
    // Said only once the search has ended; until then an empty list shows just its heading.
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
            // In the 100 ms since the rebuild the screen may have closed or left text mode.
            if (!traced || !traced->_results->isVisible()) return;
            // The rows of a finished search are always traced, also when the server's answer
            // changed nothing, so that a test knows what the final list is.
            if (traced->_done) traced->_traced = {};
            QList<std::pair<QString, QRect>> keyed;
            for (const SearchRow &r : traced->_results->rows()) {
                const QRect rect = traced->_results->rectOfKey(r.key);
                if (!rect.isEmpty()) keyed.push_back({r.key, rect});
            }
            traceWorkRows(traced->_results->viewport(), QStringLiteral("work-search-rows"), keyed, {}, &traced->_traced);
        });
}

}  // namespace vantery::work_hub
