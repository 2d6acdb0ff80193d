/*
 * Builds the GIF search panel, the overlay it opens in and the composer button that asks for it.
 * The trending tab doubles as the search result: typing or a chip ends in show(), which starts a
 * new list, and loadMore() with loadPage() appends pages to it. The other two tabs are drawn by
 * resolve() from the saved GIFs, with unknown ones fetched and drawn on a second pass. Answers
 * arrive in coroutines that can outlive the widget, so they check that it still lives before they
 * touch it. showGifPickerAt() turns a pick, a dismissal or the overlay's destruction into one
 * awaited result.
 */
#include "vantery/features/gifs/presentation/gif_picker.h"

#include <QCoroFuture>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/presentation/gif_grid_view.h"
#include "vantery/features/gifs/presentation/gif_paint.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::gifs {

namespace {

// A provider that throws and one that yields null end the same way, with the system's timers, so
// the waits in onTyped() have a factory to come from.
std::shared_ptr<TimerFactory> timersOf(ProviderContainer &container) {
    try {
        if (auto t = container.read(timerFactoryProvider)) return t;
    } catch (...) {
    }
    return systemTimerFactory();
}

}  // namespace

// The widgets are built first and the signals connected after them, because refreshSaved() at the
// end already writes to all three grids and to the clear-recent button. The saved tabs may ask for
// their items here; the first trending page waits for the event loop.
GifPicker::GifPicker(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("gif-picker"));
    _repo = container.read(gifRepositoryProvider);
    _saved = container.read(savedGifsProvider);
    std::shared_ptr<GifPlayers> players = container.read(gifPlayersProvider);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : static_cast<QWidget *>(this));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 0);
    column->setSpacing(6);

    _searchRow = new QHBoxLayout;
    _searchRow->setSpacing(10);
    _field = new QLineEdit(this);
    fieldNeedNotKeep(_field, "a search box: what it looks for is typed again, nothing written is lost");
    _field->setObjectName(QStringLiteral("gif-search"));
    _field->setPlaceholderText(t.gifsSearchHint());
    _field->setAccessibleName(t.gifsSearchHint());
    // The search mark is a button to a reader: it names the field and takes the focus there.
    QAction *mark =
        _field->addAction(themedKitIcon(_field, KitGlyph::search, ColorRole::onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    mark->setText(t.gifsSearchHint());
    connect(mark, &QAction::triggered, _field, [field = _field] { field->setFocus(Qt::OtherFocusReason); });
    // A child of the field that sits in no layout, so resizeEvent() and onTyped() put it at the
    // field's right edge by hand.
    _clear = new QToolButton(_field);
    _clear->setObjectName(QStringLiteral("gif-search-clear"));
    _clear->setToolTip(t.settingsSearchClear());
    _clear->setAccessibleName(t.settingsSearchClear());
    _clear->setIcon(themedKitIcon(_clear, KitGlyph::close, ColorRole::onSurfaceVariant, 16));
    _clear->setAutoRaise(true);
    _clear->setCursor(Qt::ArrowCursor);
    _clear->hide();
    // Clearing the field raises textChanged, and onTyped() then drops the waits and goes back to
    // trending; nothing else is needed here.
    connect(_clear, &QToolButton::clicked, this, [this] {
        _field->clear();
        _field->setFocus();
    });
    _searchRow->addWidget(_field, 1);
    // The label goes into no layout yet. placeAttribution() decides between the search row and the
    // row below once the width is known.
    _attribution = new QLabel(t.gifsPoweredByKlipy(), this);
    _attribution->setObjectName(QStringLiteral("gif-powered-by-klipy"));
    _attribution->setAccessibleName(t.gifsPoweredByKlipy());
    QFont small = _attribution->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setBold(true);
    _attribution->setFont(small);
    setColorRole(_attribution, RolePart::text, ColorRole::onSurfaceVariant);
    _attribution->setFixedHeight(22);
    column->addLayout(_searchRow);
    _attributionRow = new QWidget(this);
    auto *attributionLine = new QHBoxLayout(_attributionRow);
    attributionLine->setContentsMargins(0, 0, 0, 0);
    attributionLine->addStretch(1);
    column->addWidget(_attributionRow);
    _attributionRow->hide();

    _suggestionRow = new QWidget(this);
    _suggestionRow->setObjectName(QStringLiteral("gif-suggestions"));
    // The layout installs itself on the row. setChips() later casts the row's layout to
    // QHBoxLayout, so the chip rows must keep this type.
    new QHBoxLayout(_suggestionRow);
    _suggestionRow->layout()->setContentsMargins(0, 0, 0, 0);
    _suggestionRow->hide();
    column->addWidget(_suggestionRow);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("gif-tabs"));
    _tabs->setAccessibleName(t.projectEnableConfirmTabs());
    // The order of the tabs must match the order in which the pages are added below: the tab index
    // is passed straight to the stack, and show() takes index 0 for trending.
    _tabs->addTab(t.gifsTabTrending());
    _tabs->addTab(t.gifsTabRecent());
    _tabs->addTab(t.gifsTabFavorites());
    _tabs->setExpanding(true);
    _tabs->setDrawBase(false);
    setKitLook(_tabs, "underline-tabs");
    column->addWidget(_tabs);

    _pages = new QStackedWidget(this);
    auto *trendingPage = new QWidget(_pages);
    auto *trendingColumn = new QVBoxLayout(trendingPage);
    trendingColumn->setContentsMargins(0, 0, 0, 0);
    _categoryRow = new QWidget(trendingPage);
    _categoryRow->setObjectName(QStringLiteral("gif-categories"));
    new QHBoxLayout(_categoryRow);
    _categoryRow->layout()->setContentsMargins(0, 0, 0, 0);
    _categoryRow->hide();
    trendingColumn->addWidget(_categoryRow);
    _trending = new GifGridView(players, trendingPage);
    trendingColumn->addWidget(_trending, 1);
    _pages->addWidget(trendingPage);

    auto *recentPage = new QWidget(_pages);
    auto *recentColumn = new QVBoxLayout(recentPage);
    recentColumn->setContentsMargins(0, 0, 0, 0);
    _clearRecent = new QPushButton(t.gifsClearRecent(), recentPage);
    _clearRecent->setObjectName(QStringLiteral("gif-clear-recent"));
    _clearRecent->setFlat(true);
    recentColumn->addWidget(_clearRecent, 0, Qt::AlignRight);
    _recent = new GifGridView(players, recentPage);
    _recent->setObjectName(QStringLiteral("gif-grid-recent"));
    recentColumn->addWidget(_recent, 1);
    _pages->addWidget(recentPage);
    _favorites = new GifGridView(players, _pages);
    _favorites->setObjectName(QStringLiteral("gif-grid-favorites"));
    _pages->addWidget(_favorites);
    column->addWidget(_pages, 1);

    // Each grid is read by its tab's name.
    _trending->setAccessibleName(t.gifsTabTrending());
    _recent->setAccessibleName(t.gifsTabRecent());
    _favorites->setAccessibleName(t.gifsTabFavorites());
    connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);
    connect(_field, &QLineEdit::textChanged, this, [this] { onTyped(); });
    // Return skips the typing delay. A text of fewer than two characters after trimming is
    // ignored, as it is in onTyped().
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        const QString text = _field->text().trimmed();
        if (text.size() >= 2) searchNow(text);
    });
    _field->installEventFilter(this);
    // A pick is only passed on as the picker's own signal; closing the overlay is left to whoever
    // listens.
    for (GifGridView *grid : {_trending, _recent, _favorites}) {
        connect(grid, &GifGridView::picked, this, &GifPicker::picked);
        connect(grid, &GifGridView::favoriteToggled, this, [this](const GifItem &item) { toggleFavorite(item); });
    }
    connect(_trending, &GifGridView::retryRequested, this, &GifPicker::retry);
    for (SavedGifKind kind : {SavedGifKind::recent, SavedGifKind::favorite}) {
        GifGridView *grid = savedGrid(kind);
        connect(grid, &GifGridView::retryRequested, this, [this, kind] {
            // The old failure has to go first: resolve() asks for nothing while a failure is set,
            // so the retry would only redraw it.
            _savedTabs[int(kind)].failure.reset();
            resolve(kind);
        });
        connect(grid, &GifGridView::removeMissing, this, [this, kind](const QString &id) {
            // The grid knows just the id, while remove() wants the whole saved entry, so it is
            // looked up in the current state. The list is a copy, so a change of the state during
            // the removal does not disturb the loop.
            const QList<SavedGif> list = kind == SavedGifKind::recent ? _saved->state().recent : _saved->state().favorites;
            for (const SavedGif &g : list) {
                if (g.id != id) continue;
                // The lambda captures nothing and takes all it needs as parameters. Parameters are
                // copied into the coroutine and live as long as it does, while captures would die
                // with the lambda object at the first suspension. The other coroutine lambdas here
                // keep the same rule.
                auto run = [](QPointer<GifPicker> self, std::shared_ptr<SavedGifsController> saved, SavedGifKind kind,
                              SavedGif gif) -> QCoro::Task<void> {
                    try {
                        auto removing = saved->remove(kind, gif);
                        co_await std::move(removing);
                    } catch (...) {
                        if (self) showErrorToast(self, std::current_exception());
                    }
                };
                run(QPointer<GifPicker>(this), _saved, kind, g);
                break;
            }
        });
    }
    connect(_clearRecent, &QPushButton::clicked, this, [this] {
        auto run = [](QPointer<GifPicker> self, std::shared_ptr<SavedGifsController> saved) -> QCoro::Task<void> {
            try {
                auto clearing = saved->clearRecent();
                co_await std::move(clearing);
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
        };
        run(QPointer<GifPicker>(this), _saved);
    });
    // Any change of the saved GIFs redraws the stars and both saved tabs, so code that changes
    // them has no need to update the grids itself.
    if (_saved) {
        connect(_saved.get(), &ControllerBase::changed, this, [this] { refreshSaved(); });
    }
    _trending->setEmptyText(t.gifsTrendingEmpty());
    _recent->setEmptyText(t.gifsRecentEmpty());
    _favorites->setEmptyText(t.gifsFavoritesEmpty());
    // Gives the label its first place; without this it would sit unplaced until the first resize.
    placeAttribution();
    refreshSaved();

    // After the first frame: the first page, the categories and a refresh of the saved GIFs.
    QPointer<GifPicker> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->loadMore();
        self->loadCategories();
        if (self->_saved) self->_saved->refresh(30);
    });
}

// loadPage() holds a share of this flag. A request still waiting reads it after the picker has
// gone and stops before it touches a member.
GifPicker::~GifPicker() { *_alive = false; }

int GifPicker::currentTab() const { return _tabs->currentIndex(); }

// Built anew for each request, so a changed rating or locale counts from the next request on. If
// the rating can't be read, the default of GifQuery stays.
GifQuery GifPicker::query() const {
    GifQuery q;
    try {
        q.rating = _container.read(gifRatingProvider);
    } catch (...) {
    }
    q.locale = klipyLocaleOf(locale());
    return q;
}

// An unreadable connectivity state counts as online: the request is then tried and shows its own
// failure, instead of being held back on a guess.
bool GifPicker::offline() const {
    try {
        return _container.read(connectivityProvider) == ConnectivityState::offline;
    } catch (...) {
        return false;
    }
}

void GifPicker::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeAttribution();
    // With a field 300 by 30 and a button hint of 20 by 20, the button lands at x = 300 - 20 - 4 =
    // 276 and y = (30 - 20) / 2 = 5.
    _clear->move(_field->width() - _clear->sizeHint().width() - 4, (_field->height() - _clear->sizeHint().height()) / 2);
}

// Moves one label between two layouts. It runs on every resize, so each step must do no harm when
// the label is already in place.
void GifPicker::placeAttribution() {
    // Beside the field from 480 px; under it at the end side when narrower.
    const bool wide = width() >= 480;
    // Only a label coming back from the lower row has another parent; it has to leave that row's
    // layout before it changes parents.
    if (wide && _attribution->parentWidget() != this) {
        _attributionRow->layout()->removeWidget(_attribution);
        _attribution->setParent(this);
    }
    if (wide) {
        // A resize from 600 to 700 px finds the label already in the row and must not add it
        // again.
        if (_searchRow->indexOf(_attribution) < 0) _searchRow->addWidget(_attribution);
        _attributionRow->hide();
    } else {
        _searchRow->removeWidget(_attribution);
        _attribution->setParent(_attributionRow);
        if (static_cast<QHBoxLayout *>(_attributionRow->layout())->indexOf(_attribution) < 0) {
            _attributionRow->layout()->addWidget(_attribution);
        }
        _attributionRow->show();
    }
    // Changing a widget's parent hides it, so it has to be shown again after either move.
    _attribution->show();
}

bool GifPicker::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down) {
        // Down leaves the field for the next widget in the tab order. Returning true keeps the key
        // from the line edit as well.
        focusNextChild();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Decides what an edit leads to. Two or more characters start a delayed search and a later
// completion; fewer go back to trending. For "cat" typed without a pause, the search runs 400 ms
// after the "t" and the completion at 800 ms.
void GifPicker::onTyped() {
    const QString trimmed = _field->text().trimmed();
    _clear->setVisible(!_field->text().isEmpty());
    _clear->move(_field->width() - _clear->sizeHint().width() - 4, (_field->height() - _clear->sizeHint().height()) / 2);
    // Each edit gives up the waits of the edit before it, so the words half typed on the way are
    // not searched for.
    _searchTimer.reset();
    _suggestTimer.reset();
    if (trimmed.size() >= 2) {
        // A blank added after "cat" trims to the text already shown, so the list is left as it is
        // instead of being loaded again.
        if (trimmed == _shown) return;
        std::shared_ptr<TimerFactory> timers = timersOf(_container);
        QPointer<GifPicker> self(this);
        // The trimmed text is captured by value: the timer searches for what stood in the field
        // when it was set.
        _searchTimer = timers->oneShot(std::chrono::milliseconds(400), [self, trimmed] {
            if (self) self->show(trimmed);
        });
        _suggestTimer = timers->oneShot(std::chrono::milliseconds(800), [self, trimmed] {
            if (self) self->complete(trimmed);
        });
        return;
    }
    if (!_suggestions.isEmpty()) {
        _suggestions.clear();
        setChips(_suggestionRow, {}, true);
    }
    // The test keeps a first single letter from reloading a trending list that is already there;
    // only a shown search has to be undone.
    if (!_shown.isEmpty()) show(QString());
}

// Searches at once, for Return and for the chips. Unlike onTyped() it also runs when the text is
// already shown, so Return repeats a search.
void GifPicker::searchNow(const QString &text) {
    _searchTimer.reset();
    _suggestTimer.reset();
    {
        // With its signals blocked, the field does not reach onTyped(), which would start the
        // delayed search and completion for a text that is searched right here. The clear button
        // is therefore updated by hand below.
        const QSignalBlocker quiet(_field);
        _field->setText(text);
        _field->setCursorPosition(int(text.size()));
    }
    _clear->setVisible(!text.isEmpty());
    _searchTimer.reset();
    _suggestTimer.reset();
    _suggestions.clear();
    setChips(_suggestionRow, {}, true);
    // Trimmed, because onTyped() compares the trimmed field with _shown.
    show(text.trimmed());
}

// Starts a new list, with an empty text standing for trending. Raising the generation disowns a
// request under way, and that is why _loading may be cleared while one still runs: if a request of
// generation 4 answers after this made it 5, loadPage() drops the answer.
void GifPicker::show(const QString &text) {
    ++_generation;
    _shown = text;
    _items.clear();
    _page = 0;
    _hasMore = true;
    _failure.reset();
    _loading = false;
    const AppLocalizations t = AppLocalizations::of(this);
    _trending->setItems({});
    _trending->setFailure(std::nullopt);
    _trending->setEmptyText(_shown.isEmpty() ? t.gifsTrendingEmpty() : t.gifsSearchEmpty(_shown));
    _categoryRow->setVisible(_shown.isEmpty() && !_categories.isEmpty());
    // Results appear only in the first tab, so a search begun from a saved tab switches to it.
    if (_tabs->currentIndex() != 0) _tabs->setCurrentIndex(0);
    loadMore();
}

// Asks for the page after the last one that arrived. Calls during a load or after the last page do
// nothing, so the grid may call it freely while scrolling.
void GifPicker::loadMore() {
    if (_loading || !_hasMore) return;
    if (offline() || !_repo) {
        // No repository is reported as a plain failure, a missing connection as offline. The
        // near-end callback is taken away too, so scrolling does not ask again; retry() goes on
        // from here.
        _failure = _repo ? GifFailure::offline : GifFailure::failed;
        _trending->setFailure(_failure);
        _trending->setNearEnd(nullptr);
        return;
    }
    const int generation = _generation;
    // _page moves only when a page has arrived. If page 3 fails, _page stays 2 and the next call
    // asks for 3 again, without a gap or a page twice.
    const int page = _page + 1;
    _loading = true;
    _failure.reset();
    _trending->setFailure(std::nullopt);
    _trending->setLoading(true);
    loadPage(generation, page, _shown);
}

// The text comes by value, since _shown can change during the wait. The flag and the repository
// are held as shared copies, so both outlast the picker if it is closed meanwhile.
QCoro::Task<void> GifPicker::loadPage(int generation, int page, QString text) {
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<GifRepository> repo = _repo;
    const GifQuery q = query();
    GifPage result;
    std::optional<GifFailure> failure;
    try {
        if (text.isEmpty()) {
            auto asking = repo->trending(q, page);
            result = co_await std::move(asking);
        } else {
            auto asking = repo->search(q, text, page);
            result = co_await std::move(asking);
        }
    } catch (const GifException &e) {
        failure = e.failure();
    } catch (...) {
        failure = GifFailure::failed;
    }
    // The flag must be tested first, because _generation is a member and can't be read once the
    // picker is gone. An outdated answer also leaves _loading alone: by then it belongs to the
    // newer request.
    if (!*alive || generation != _generation) co_return;  // a late answer of an older list
    _loading = false;
    _trending->setLoading(false);
    if (failure) {
        _failure = failure;
        _trending->setFailure(failure);
        _trending->setNearEnd(nullptr);
        co_return;
    }
    _items.append(result.items);
    _page = page;
    // An empty page ends the list even if the answer promises more; otherwise the near-end
    // callback could ask for page after page without the list growing.
    _hasMore = result.hasNext && !result.items.isEmpty();
    _trending->setItems(_items);
    QPointer<GifPicker> self(this);
    if (_hasMore) {
        _trending->setNearEnd([self] {
            if (self) self->loadMore();
        });
    } else {
        _trending->setNearEnd(nullptr);
    }
}

// The items and _page are kept, so a list that failed on its third page goes on there. Categories
// are asked for again only if none have arrived.
void GifPicker::retry() {
    _failure.reset();
    _hasMore = true;
    _trending->setFailure(std::nullopt);
    loadMore();
    if (_categories.isEmpty()) loadCategories();
}

// Categories are an extra: a failure is logged and the row stays hidden, while the trending list
// carries its own failure.
void GifPicker::loadCategories() {
    if (offline() || !_repo) return;
    auto run = [](QPointer<GifPicker> self, std::shared_ptr<GifRepository> repo, GifQuery q) -> QCoro::Task<void> {
        try {
            auto asking = repo->categories(q);
            const QList<GifCategory> categories = co_await std::move(asking);
            // Only the picker's life is checked, not the generation, because the categories do not
            // depend on the search text. The text decides just whether their row is visible.
            if (!self) co_return;
            self->_categories = categories;
            QStringList names;
            for (const GifCategory &c : categories) names.append(c.name);
            self->setChips(self->_categoryRow, names, false);
            self->_categoryRow->setVisible(self->_shown.isEmpty() && !categories.isEmpty());
        } catch (...) {
            logSafe(QStringLiteral("gifs: categories failed"), std::current_exception());
        }
    };
    run(QPointer<GifPicker>(this), _repo, query());
}

void GifPicker::complete(const QString &text) {
    if (offline() || !_repo) return;
    auto run = [](QPointer<GifPicker> self, std::shared_ptr<GifRepository> repo, GifQuery q,
                  QString text) -> QCoro::Task<void> {
        try {
            auto asking = repo->autocomplete(q, text);
            const QStringList answer = co_await std::move(asking);
            // Completions for "ca" that arrive when the field already reads "cat" are dropped, as
            // they would offer chips for an older text.
            if (!self || self->_field->text().trimmed() != text) co_return;
            QStringList kept;
            for (const QString &s : answer) {
                // What is already typed is no suggestion, whatever its case: for "cat", an answer
                // of "Cat" and "cats" keeps only "cats". At most five are kept.
                if (s.toLower() != text.toLower() && kept.size() < 5) kept.append(s);
            }
            self->_suggestions = kept;
            self->setChips(self->_suggestionRow, kept, true);
        } catch (...) {
            logSafe(QStringLiteral("gifs: autocomplete failed"), std::current_exception());
        }
    };
    run(QPointer<GifPicker>(this), _repo, query(), text);
}

// Replaces all chips of a row. _suggestionRow and _categoryRow share it, and the row passed in
// also decides what a click does.
void GifPicker::setChips(QWidget *row, const QStringList &texts, bool searchIcon) {
    auto *line = static_cast<QHBoxLayout *>(row->layout());
    // takeAt() hands over the layout item but not its widget, so each is deleted on its own. The
    // stretch added at the end of the last call comes out here too, as an item without a widget.
    while (QLayoutItem *item = line->takeAt(0)) {
        // A chip's own click sets the chips anew (a search clears the suggestions): it goes once
        // that click returns.
        if (QWidget *chip = item->widget()) {
            chip->hide();
            // The old chip lives on until the event loop deletes it. Without a name it can't be
            // found in place of a new chip with the same text.
            chip->setObjectName(QString());
            chip->deleteLater();
        }
        delete item;
    }
    line->setSpacing(6);
    for (const QString &text : texts) {
        auto *chip = new QPushButton(text, row);
        chip->setObjectName(QStringLiteral("gif-chip-") + text);
        if (searchIcon) chip->setIcon(themedKitIcon(chip, KitGlyph::search, ColorRole::onSurfaceVariant, 16));
        setKitLook(chip, "chip");
        const bool isCategory = row == _categoryRow;
        // A suggestion searches for its own label. A category is looked up by name at the click,
        // since the query it stands for can differ from the name shown.
        connect(chip, &QPushButton::clicked, this, [this, text, isCategory] {
            if (!isCategory) {
                searchNow(text);
                return;
            }
            for (const GifCategory &c : _categories) {
                if (c.name == text) {
                    searchNow(c.query);
                    return;
                }
            }
        });
        line->addWidget(chip);
    }
    line->addStretch(1);
    // Categories stay hidden during a search even when there are some; suggestions show whenever
    // there are any.
    row->setVisible(!texts.isEmpty() && (row != _categoryRow || _shown.isEmpty()));
}

void GifPicker::toggleFavorite(const GifItem &item) {
    if (!_saved) return;
    // The wanted state is fixed before the wait, so the message afterwards names what was asked
    // for even if the state has changed again.
    const bool on = !_saved->state().isFavorite(item.id);
    auto run = [](QPointer<GifPicker> self, std::shared_ptr<SavedGifsController> saved, SavedGif gif,
                  bool on) -> QCoro::Task<void> {
        try {
            auto setting = saved->setFavorite(gif, on);
            co_await std::move(setting);
            if (self) {
                const AppLocalizations t = AppLocalizations::of(self);
                // Where no toaster is found for the widget, the confirmation is left out.
                if (Toaster::maybeOf(self)) showToast(self, on ? t.gifsFavoriteAdded() : t.gifsFavoriteRemoved());
            }
        } catch (...) {
            if (self) showErrorToast(self, std::current_exception());
        }
    };
    run(QPointer<GifPicker>(this), _saved, SavedGif::ofItem(item), on);
}

// Without a saved-GIFs controller the grids get an empty set of favorites, and resolve() returns
// at once.
void GifPicker::refreshSaved() {
    QSet<QString> favorites;
    if (_saved) {
        for (const SavedGif &g : _saved->state().favorites) favorites.insert(g.id);
    }
    for (GifGridView *grid : {_trending, _recent, _favorites}) grid->setFavoriteIds(favorites);
    resolve(SavedGifKind::recent);
    resolve(SavedGifKind::favorite);
}

// Sorts the saved GIFs in view into cached, missing and unknown, draws the first two and fetches
// the unknown ones. When the answer is in, it calls itself to draw the tab again. It relies on
// items() leaving each id either cached or marked missing; an id that is neither would be asked
// for again.
void GifPicker::resolve(SavedGifKind kind) {
    if (!_saved) return;
    SavedTab &tab = _savedTabs[int(kind)];
    GifGridView *grid = savedGrid(kind);
    const QList<SavedGif> list = kind == SavedGifKind::recent ? _saved->state().recent : _saved->state().favorites;
    if (kind == SavedGifKind::recent) _clearRecent->setVisible(!list.isEmpty());
    const GifQuery q = query();
    QList<GifItem> items;
    QList<GifGridView::MissingRow> missing;
    QStringList unknown;
    for (const SavedGif &g : list.mid(0, tab.shown)) {
        // Without a repository the loop leaves nothing unknown, so the function returns before the
        // request that would need one.
        if (!_repo) break;
        if (std::optional<GifItem> item = _repo->cachedItem(g.id)) {
            items.append(*item);
        } else if (_repo->isMissing(q, g.id)) {
            missing.append({g.id, g.title});
        } else {
            unknown.append(g.id);
        }
    }
    grid->setItems(items);
    grid->setMissing(missing);
    grid->setFailure(tab.failure);
    grid->setLoading(tab.loading);
    QPointer<GifPicker> self(this);
    // A long list is opened in steps. If 50 of 120 were in view, the next steps give 100 and then
    // 150; mid() stops at the end of the list, and the callback is then removed.
    if (tab.shown < list.size()) {
        grid->setNearEnd([self, kind] {
            if (!self) return;
            self->_savedTabs[int(kind)].shown += 50;
            self->resolve(kind);
        });
    } else {
        grid->setNearEnd(nullptr);
    }
    // The redraw above happens each time, but a request starts only if none is running and no
    // failure stands. Without this, each change of the saved GIFs would repeat a failed request.
    // Ids that come into view during a load are picked up by the call that follows it.
    if (tab.loading || tab.failure || unknown.isEmpty()) return;
    if (offline()) {
        tab.failure = GifFailure::offline;
        grid->setFailure(tab.failure);
        return;
    }
    const int generation = ++tab.generation;
    tab.loading = true;
    grid->setLoading(true);
    auto run = [](QPointer<GifPicker> self, std::shared_ptr<GifRepository> repo, GifQuery q, QStringList ids,
                  SavedGifKind kind, int generation) -> QCoro::Task<void> {
        std::optional<GifFailure> failure;
        try {
            auto asking = repo->items(q, ids);
            co_await std::move(asking);
        } catch (const GifException &e) {
            failure = e.failure();
        } catch (...) {
            failure = GifFailure::failed;
        }
        if (!self) co_return;
        // The tab is looked up anew after the wait and the check of self; a reference kept from
        // before could point into a picker already deleted.
        SavedTab &tab = self->_savedTabs[int(kind)];
        if (tab.generation != generation) co_return;
        tab.loading = false;
        tab.failure = failure;
        // Runs on failure too: the call then shows the failure and stops before asking again.
        self->resolve(kind);
    };
    run(self, _repo, q, unknown, kind, generation);
}

// ---- Opening ------------------------------------------------------------------------------

namespace {

// The frame the picker opens in: a popover card above the anchor, or a sheet at the bottom of
// the window over a scrim. A press outside closes it.
class PickerFrame : public QWidget {
public:
    // The frame covers the whole window in both forms and places its card at the given rectangle.
    // It must be a child of that window, because the card's position is in window coordinates.
    PickerFrame(QWidget *window, ProviderContainer &container, const GifPickerPlacement &placement)
        : QWidget(window), _placement(placement) {
        setObjectName(placement.popover ? QStringLiteral("gif-popover-scrim") : QStringLiteral("gif-sheet-scrim"));
        setGeometry(window->rect());
        _card = new QFrame(this);
        _card->setObjectName(placement.popover ? QStringLiteral("gif-popover") : QStringLiteral("gif-sheet"));
        ThemePtr theme = AppTheme::of(window);
        const QString surface = theme ? theme->color(ColorRole::surfaceContainerLow).name() : QStringLiteral("#f7f2fa");
        const QString outline = theme ? theme->color(ColorRole::outlineVariant).name() : QStringLiteral("#cac4d0");
        setKitLook(_card, placement.popover ? "popover" : "sheet");
        auto *column = new QVBoxLayout(_card);
        column->setContentsMargins(2, placement.popover ? 2 : 12, 2, 2);
        picker = new GifPicker(container, _card);
        column->addWidget(picker);
        _card->setGeometry(placement.rect.toRect());
        // No layout of the window manages the frame, so it watches the window's resizes to keep
        // covering it.
        window->installEventFilter(this);
        // Over the whole window, popover or sheet: what it lies over takes no keys and no reader's
        // action until it goes, and then the focus returns where it was.
        makeCover(this, CoverOptions{CoverKind::modal, {}, [this]() -> QWidget * { return picker->searchField(); }});
        raise();
        show();
        picker->searchField()->setFocus();
    }
    GifPicker *picker = nullptr;
    // Set by showGifPickerAt() once the frame exists, so it can be empty; the handlers below test
    // it before the call.
    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent *) override {
        // The popover form paints no scrim, yet still covers the window and so still receives the
        // press outside the card that closes it.
        if (_placement.popover) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 82));
    }
    void mousePressEvent(QMouseEvent *event) override {
        // A press on the card that no widget there takes climbs up to the frame as well. The test
        // of the card's area keeps such a press from closing the picker.
        if (!_card->geometry().contains(event->position().toPoint()) && onDismiss) onDismiss();
    }
    void keyPressEvent(QKeyEvent *event) override {
        // Escape gets here when the focused widget inside the card does not use it, so it closes
        // the picker from the search field too.
        if (event->key() == Qt::Key_Escape && onDismiss) {
            onDismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

private:
    GifPickerPlacement _placement;
    QFrame *_card = nullptr;
};

}  // namespace

QCoro::Task<std::optional<GifItem>> showGifPicker(QPointer<QWidget> anchor, ProviderContainer *container) {
    if (!anchor) co_return std::nullopt;
    // The position is taken before the wait, while the anchor is known to exist.
    const QRect global(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    auto opening = showGifPickerAt(anchor, global, container);
    std::optional<GifItem> out = co_await std::move(opening);
    co_return out;
}

// Opens the picker and waits until it closes. The result is empty if the context is gone, if the
// user dismisses the picker or if the window takes the frame down with it. The container must not
// be null.
QCoro::Task<std::optional<GifItem>> showGifPickerAt(QPointer<QWidget> context, std::optional<QRect> globalAnchor,
                                                    ProviderContainer *container) {
    if (!context) co_return std::nullopt;
    QWidget *window = context->window();
    std::optional<QRectF> anchorRect;
    if (globalAnchor) {
        // The frame lies at the window's origin, so the anchor is brought into window coordinates:
        // with the window's content at (100, 50) on screen, an anchor at (400, 650) becomes (300,
        // 600).
        anchorRect = QRectF(QRect(window->mapFromGlobal(globalAnchor->topLeft()), globalAnchor->size()));
    }
    const GifPickerPlacement placement =
        gifPickerPlacement(QSizeF(window->size()), anchorRect, TopBarInset::paddingOf(context));
    QPointer<PickerFrame> frame = new PickerFrame(window, *container, placement);
    auto result = std::make_shared<std::optional<GifItem>>();
    // A QPromise can't be copied, and several handlers need it, so they share it. Each share also
    // keeps it valid for a handler that runs after this coroutine has ended.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> closed = promise->future();
    promise->start();
    // Can be called more than once: after a pick, the deletion of the frame calls it again through
    // destroyed. The test lets only the first call finish the promise.
    auto finish = [promise] {
        if (!promise->future().isFinished()) promise->finish();
    };
    QObject::connect(frame->picker, &GifPicker::picked, frame, [frame, result, finish](const GifItem &item) {
        *result = item;
        if (frame) frame->hide();
        // Comes last, since the waiting coroutine reads the result once the promise is finished.
        // The frame is hidden before that, so it vanishes at once although it is deleted later.
        finish();
    });
    frame->onDismiss = [frame, finish] {
        if (frame) frame->hide();
        finish();
    };
    // If the window is destroyed with the picker open, neither a pick nor a dismissal will come.
    // This ends the wait, with an empty result.
    QObject::connect(frame.data(), &QObject::destroyed, [finish] { finish(); });
    co_await closed;
    // Left to the event loop, so that a handler of the frame or the picker still at work is not
    // cut off. The result is held outside the frame and stays readable.
    if (frame) frame->deleteLater();
    std::optional<GifItem> out = *result;
    co_return out;
}

QCoro::Task<std::optional<MessageGif>> pickMessageGifAt(QPointer<QWidget> context, std::optional<QRect> globalAnchor,
                                                        ProviderContainer *container) {
    auto picking = showGifPickerAt(context, globalAnchor, container);
    const std::optional<GifItem> item = co_await std::move(picking);
    if (!item) co_return std::nullopt;
    co_return toMessageGif(*item);
}

// Picking a GIF notes nothing here; the caller reports it once it counts as sent. Without a
// saved-GIFs controller the call does nothing.
void noteGifSent(ProviderContainer &container, const MessageGif &gif) {
    if (std::shared_ptr<SavedGifsController> saved = container.read(savedGifsProvider)) saved->noteSent(gif);
}

QCoro::Task<std::optional<MessageGif>> pickMessageGif(QPointer<QWidget> anchor, ProviderContainer *container) {
    auto picking = showGifPicker(anchor, container);
    const std::optional<GifItem> item = co_await std::move(picking);
    if (!item) co_return std::nullopt;
    co_return toMessageGif(*item);
}

// ---- Composer button ----------------------------------------------------------------------

ComposerGifButton::ComposerGifButton(QWidget *parent) : QWidget(parent) {
    // A reader finds a button it presses as a click does, not a filler that only takes the focus;
    // registered before the name is given, which would make the toolkit's own reading first.
    static const bool readable = [] {
        // The static initializer runs once per process, at the first button. The registration goes
        // by class name and so serves later buttons too, which is why the functions take the
        // widget as an argument and capture nothing.
        PaintedParts parts;
        parts.role = QAccessible::Button;
        // No parts inside: the button as a whole is what a reader finds and presses.
        parts.count = [](const QWidget &) { return 0; };
        parts.actions = [](const QWidget &w) {
            return w.isEnabled() ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList();
        };
        parts.runAction = [](QWidget &w, const QString &) {
            // Tested again although a disabled button offers no action, because it may have been
            // disabled after the reader asked for its actions.
            if (w.isEnabled()) Q_EMIT static_cast<ComposerGifButton &>(w).pressed();
        };
        registerPaintedParts("vantery::gifs::ComposerGifButton", std::move(parts));
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("composer-gif-button"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : static_cast<QWidget *>(this));
    setToolTip(t.gifsComposerButtonTooltip());
    setAccessibleName(t.gifsComposerButtonTooltip());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

// Draws the label in a rounded box centered in the button, with fixed colors where no theme is
// found.
void ComposerGifButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ThemePtr theme = AppTheme::of(this);
    const QColor color = isEnabled() ? (theme ? theme->color(ColorRole::onSurfaceVariant) : QColor(0x49, 0x45, 0x4f))
                                     : QColor(0x9e, 0x9e, 0x9e);
    QFont font;
    font.setPixelSize(10);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    // Measured with the font the text is drawn in, letter spacing included; with another font the
    // box would not fit the label.
    const QFontMetricsF fm(font);
    const QString text = AppLocalizations::of(this).gifsComposerButtonLabel();
    // The box follows the translated label: a text 18 px wide gives 27 by 20, which in a button of
    // 40 by 40 starts at x = 6.5 and y = 10.
    const QSizeF box(fm.horizontalAdvance(text) + 6 + 3, 20);
    const QRectF r(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 4, 4);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
    if (hasFocus()) {
        p.setPen(QPen(theme ? theme->color(ColorRole::primary) : QColor(0x67, 0x50, 0xa4), 2));
        // The pen is 2 px wide and runs half outside its line, so the ring is moved in by 1 px to
        // stay whole at the button's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void ComposerGifButton::mouseReleaseEvent(QMouseEvent *event) {
    // Despite its name, the signal goes out on release, and only with the pointer still over the
    // button; moving off before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) Q_EMIT pressed();
}

void ComposerGifButton::keyPressEvent(QKeyEvent *event) {
    // The keyboard acts on the key press itself. Other keys, and these two while the button is
    // disabled, go to QWidget so that a parent can use them.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && isEnabled()) {
        Q_EMIT pressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vantery::gifs
