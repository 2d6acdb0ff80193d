/*
 * Runs the searches behind the search panel and draws their answers as one list of rows. The
 * controller holds the query, the scope and the highlight; when it changes, restartSearches()
 * starts what the new query needs and rebuild() then replaces the whole list. Answers arriving
 * later go straight to a rebuild, and a generation number drops work answers that belong to an
 * older query. Each rebuild hands its row targets back to the controller in the order the rows
 * were made, so a row's index must mean the same in both places. The free functions turn a chosen
 * target into a location or an opened item and remember the typed query.
 */
#include "vantery/features/search/presentation/search_panel.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QVBoxLayout>
#include <tuple>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/search/application/message_search.h"
#include "vantery/features/search/application/recent_searches.h"
#include "vantery/features/search/data/message_search_repository.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The limit is for channels and direct messages together, not for each.
constexpr int kJumpRows = 3;

QFont sized(const QFont &base, int points, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPointSize(points);
    f.setWeight(weight);
    return f;
}

// A key cap: the text in a small bordered box, for the keyboard hints.
class KeyCap final : public QWidget {
public:
    KeyCap(QString text, QWidget *parent) : QWidget(parent), _text(std::move(text)) {
        // Measured in the same 8 point font that paintEvent draws with; the two must change
        // together or the text no longer fits its fixed box.
        const QFontMetrics m(sized(font(), 8));
        setFixedSize(m.horizontalAdvance(_text) + 12, 18);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto theme = AppTheme::resolve(this);
        p.setPen(theme->color(ColorRole::outlineVariant));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the one pixel outline on pixel centres, so it is drawn sharp
        // and is not cut at the widget's edge. The Enter box in PanelRow does the same.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        p.setFont(sized(font(), 8));
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

// One row: a leading mark, the title with its matches in bold, a meta line below.
class PanelRow final : public QWidget {
public:
    PanelRow(QString key, QString leading, search::HighlightedText title, ShownText meta, bool highlighted,
             bool keyboard, QWidget *parent)
        : QWidget(parent),
          _leading(std::move(leading)),
          _title(std::move(title)),
          _meta(std::move(meta)),
          _highlighted(highlighted),
          _keyboard(keyboard) {
        setObjectName(key);
        setMinimumHeight(48);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        // Titles are others' texts: one line as the helper makes it, matches kept apart (the meta
        // line comes made).
        QStringList pieces;
        // The segments go through the helper together and come back as a list matched by index, so
        // it has to return one piece per segment in the same order. Pieces that end up empty are
        // dropped, and the others keep their match flag.
        for (const auto &segment : _title.segments) pieces << segment.text;
        pieces = shownPieces(pieces);
        search::HighlightedText shown;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (!pieces.at(i).isEmpty()) shown.segments.append({_title.segments.at(i).match, pieces.at(i)});
        }
        _title = std::move(shown);
        setAccessibleName(
            readerName(_title.plain() + (_meta.isEmpty() ? QString() : QStringLiteral(", ") + _meta.line())));
    }
    // Both callbacks are set after construction and may be empty; the handlers below test them
    // first.
    std::function<void()> onHover;
    std::function<void()> onClick;
    // The leading text is a work item's key: bold, left to right, in a filled box, scaled down
    // to fit.
    bool keyBox = false;

protected:
    void enterEvent(QEnterEvent *) override {
        if (onHover) onHover();
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release counts as a click when it is inside the row, so dragging off the row before
        // letting go cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto theme = AppTheme::resolve(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (_highlighted) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::surfaceContainerHighest));
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 8, 8);
        }
        const int lead = 44;
        // The leading mark sits 12 pixels from the edge where reading starts, so it moves to the
        // right side in a right-to-left layout.
        const QRect leadBox = rtl ? QRect(width() - 12 - lead, 0, lead, height()) : QRect(12, 0, lead, height());
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        if (keyBox) {
            const QRect box(leadBox.left(), (height() - 22) / 2, lead, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::surfaceContainerHighest));
            p.drawRoundedRect(QRectF(box), 4, 4);
            QFont keyFont = sized(font(), 11, QFont::Bold);
            const int room = box.width() - 6;
            const int natural = QFontMetrics(keyFont).horizontalAdvance(_leading);
            // The box is 44 wide and leaves 38 for the text. A key that needs 76 pixels at 11
            // points is drawn at 11 * 38 / 76 = 5.5 points. Below 5 points it shrinks no further,
            // so a very long key can be wider than its room.
            if (natural > room) keyFont.setPointSizeF(std::max(5.0, keyFont.pointSizeF() * room / natural));
            p.setFont(keyFont);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.save();
            // In a right-to-left layout the parts of a key such as AB-12 could otherwise change
            // places. The save and restore around it keep the direction from reaching the title
            // and the meta line.
            p.setLayoutDirection(Qt::LeftToRight);
            p.drawText(box, Qt::AlignCenter, _leading);
            p.restore();
        } else {
            p.setFont(sized(font(), 13));
            p.drawText(leadBox, Qt::AlignCenter, _leading);
        }
        int end = width() - 12;
        if (_highlighted && _keyboard) end -= 50;
        const int textLeft = rtl ? 12 : leadBox.right() + 12;
        const int textRight = rtl ? leadBox.left() - 12 : end;
        // The floor of 10 keeps the width positive for eliding and for the text line when the row
        // is very narrow.
        const int textWidth = std::max(10, textRight - textLeft);
        // Title: one line, matches in bold.
        const QFont titleFont = sized(font(), 10);
        QString text = _title.plain();
        QList<QTextLayout::FormatRange> ranges;
        // Counts the position in the joined text, since a format range is given by start and
        // length. For a plain "re" followed by a matching "port", the range starts at 2 and is 4
        // long.
        int at = 0;
        for (const auto &segment : _title.segments) {
            if (segment.match) {
                QTextCharFormat bold;
                bold.setFontWeight(QFont::Bold);
                ranges.append({at, int(segment.text.size()), bold});
            }
            at += int(segment.text.size());
        }
        const QFontMetrics tm(titleFont);
        const bool twoLines = !_meta.isEmpty();
        // With a meta line the title ends at the row's middle and the meta line starts just below
        // it; alone, the title is centred. In a 48 pixel row with a 16 pixel font the top is 24 -
        // 16 = 8 or (48 - 16) / 2 = 16.
        const int titleTop = twoLines ? height() / 2 - tm.height() : (height() - tm.height()) / 2;
        // The cut is made at the end of the text, so ranges counted in the full title still point
        // at the same characters in the part that is kept.
        const QString shown = tm.elidedText(text, Qt::ElideRight, textWidth);
        QTextLayout layout(shown, titleFont);
        layout.setTextOption(QTextOption(rtl ? Qt::AlignRight : Qt::AlignLeft));
        layout.setFormats(ranges);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(textWidth);
        layout.endLayout();
        p.setPen(theme->color(ColorRole::onSurface));
        layout.draw(&p, QPointF(textLeft, titleTop));
        if (twoLines) {
            const QFont metaFont = sized(font(), 9);
            p.setFont(metaFont);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            const QFontMetrics mm(metaFont);
            drawShown(p, QRect(textLeft, height() / 2 + 1, textWidth, mm.height()),
                      (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, elidedShown(mm, _meta, textWidth));
        }
        if (_highlighted && _keyboard) {
            const QString cap = QStringLiteral("Enter");
            const QFont capFont = sized(font(), 8);
            const int w = QFontMetrics(capFont).horizontalAdvance(cap) + 12;
            const QRect box(rtl ? 12 : width() - 12 - w, (height() - 18) / 2, w, 18);
            p.setPen(theme->color(ColorRole::outlineVariant));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.setFont(capFont);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.drawText(box, Qt::AlignCenter, cap);
        }
    }

private:
    QString _leading;
    search::HighlightedText _title;
    ShownText _meta;
    bool _highlighted;
    bool _keyboard;
};

// A flat button whose text is cut with an ellipsis when the footer is short of room, so a
// long query never widens the panel or pushes the key hints out.
class ElidingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Lets the layout squeeze the button to about five characters plus padding. A text shorter
    // than that keeps its own smaller minimum.
    QSize minimumSizeHint() const override {
        const QSize full = QPushButton::minimumSizeHint();
        return QSize(std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("Wwww…")) + 16), full.height());
    }
    QSize sizeHint() const override { return QPushButton::sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const int room = std::max(0, width() - 16);
        // The cut text goes into the style option alone. text() stays whole, so the next paint at
        // another width cuts from the full text again.
        option.text = fontMetrics().elidedText(text(), Qt::ElideRight, room);
        p.drawControl(QStyle::CE_PushButton, option);
    }
};

// A provider that fails gives its default: a section without its source has no rows.
template <class F>
auto orDefault(F read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        // For the reads in this code that means a null pointer, an empty optional or false, so
        // callers test the result and need no handler of their own. The type read must be default
        // constructible.
        return {};
    }
}

search::HighlightedText plainText(const QString &text) {
    search::HighlightedText h;
    // An empty text gives no segments at all, not one empty segment.
    if (!text.isEmpty()) h.segments.append({false, text});
    return h;
}

// The caller does not wait for this coroutine, so it takes its arguments by value: the store and
// the query must live until the add has finished. For the same reason an exception has to end
// here, as nobody is there to receive it.
QCoro::Task<void> rememberSearch(std::shared_ptr<RecentSearchStore> store, QString query) {
    try {
        auto adding = store->add(query);
        co_await std::move(adding);
    } catch (...) {
        // Only the list of recent searches misses it.
    }
}

// An item without a category gives an empty text, and its row is then laid out with the title
// alone.
QString categoryName(const AppLocalizations &t, std::optional<work::WorkStatusCategory> category) {
    if (!category) return {};
    switch (*category) {
    case work::WorkStatusCategory::notStarted: return t.workCategoryNotStarted();
    case work::WorkStatusCategory::started: return t.workCategoryStarted();
    case work::WorkStatusCategory::done: return t.workCategoryDone();
    case work::WorkStatusCategory::canceled: return t.workCategoryCanceled();
    }
    return {};
}

}  // namespace

// Returns null when there is no finder, when reading or starting fails, or when the finder itself
// gives null, so callers must test the result. The callback is tied to `owner` and stops when that
// object is destroyed, even if the search lives on.
std::shared_ptr<FoundPages> startPageSearch(ProviderContainer &container, const QString &query, QObject *owner,
                                            std::function<void()> changed) {
    std::shared_ptr<FoundPages> search;
    try {
        if (const PageFinder find = container.read(pageFinderProvider)) search = find(container, query);
    } catch (...) {
        // No page area (signed out meanwhile): the section shows no rows.
        return nullptr;
    }
    if (search) QObject::connect(search.get(), &FoundPages::changed, owner, std::move(changed));
    return search;
}

// The repository is held by value so that it survives until the search ends, even if the panel
// goes first. Answers travel through `emit`, which checks for itself whether the panel is still
// there; `failed` is called after the owner has been checked here.
QCoro::Task<void> runWorkSearch(QPointer<QObject> owner, std::shared_ptr<work::LocalWorkSearchRepository> repo,
                                QString query, std::function<bool(const work::WorkSearchResults &)> emit,
                                std::function<void()> failed) {
    try {
        auto searching = repo->search(query, emit);
        co_await std::move(searching);
    } catch (...) {
        if (owner) failed();
    }
}

QString searchPanelHint(const AppLocalizations &l10n, bool projectsOn) {
    return projectsOn ? l10n.searchPanelHintWork() : l10n.searchFieldHint();
}

// The alternatives are tried one by one, and whatever is left is taken to be a work target. A new
// alternative needs its own branch before the last lines, because std::get throws when the variant
// holds something else.
QString searchTargetLocation(const SearchTarget &target) {
    if (const auto *all = std::get_if<SearchAllTarget>(&target)) return searchLocation(all->query, all->conversationId);
    if (const auto *c = std::get_if<SearchConversationTarget>(&target)) return Routes::chat(c->conversationId, c->isDirect);
    if (const auto *m = std::get_if<SearchMessageTarget>(&target)) {
        // A message that belongs to an item opens at that item, not at its place in the
        // conversation.
        if (m->hit.itemRootId) return Routes::conversationItem(m->hit.conversationId, *m->hit.itemRootId);
        Routes::ChatOptions options;
        options.message = m->hit.id;
        return Routes::conversation(m->hit.conversationId, options);
    }
    if (const auto *page = std::get_if<SearchPageTarget>(&target)) return Routes::page(page->pageId);
    const auto &work = std::get<SearchWorkTarget>(target);
    return work.hit.kind == work::WorkRefKind::initiative ? Routes::workInitiative(work.hit.id) : Routes::workItem(work.hit.id);
}

void openSearchTarget(ProviderContainer &container, const QWidget *context, const SearchTarget &target,
                      const std::function<void(const QString &)> &go) {
    // Work items other than initiatives are opened by the item opener and never reach `go`. All
    // other targets, initiatives included, become a location, and without a `go` callback nothing
    // happens for them.
    if (const auto *work = std::get_if<SearchWorkTarget>(&target); work && work->hit.kind != work::WorkRefKind::initiative) {
        container.read(work::itemOpenerProvider)->open(context, work->hit.id);
        return;
    }
    if (go) go(searchTargetLocation(target));
}

void openFromSearch(ProviderContainer &container, const QString &typed, const SearchTarget &target,
                    const std::function<void(const QString &)> &go, const QWidget *context) {
    const QString text = typed.trimmed();
    // What is remembered is the trimmed text the user typed, not the title of what was opened.
    // Jumping to a conversation is not counted as a search, and blank text is not stored.
    if (!text.isEmpty() && !std::holds_alternative<SearchConversationTarget>(target)) {
        if (std::shared_ptr<RecentSearchStore> store =
                orDefault([&container] { return container.read(recentSearchStoreProvider); })) {
            // Not waited for: the search opens at once.
            rememberSearch(store, text);
        }
    }
    openSearchTarget(container, context, target, go);
}

SearchPanel::SearchPanel(ProviderContainer &container, SearchPanelController *controller,
                         std::function<void(const SearchTarget &)> open, Options options, QWidget *parent)
    : QWidget(parent), _container(container), _controller(controller), _open(std::move(open)), _options(options) {
    setObjectName(QStringLiteral("search-panel-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 4);
    column->setSpacing(0);
    // While the server part runs, a thin strip; when only the device could be searched, the note.
    std::tie(_progress, _note) = addSearchStatus(column, this);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("search-panel"));
    _list = new QVBoxLayout(_body);
    _list->setContentsMargins(0, 0, 0, 4);
    _list->setSpacing(0);
    column->addWidget(_body);
    connect(_controller, &SearchPanelController::changed, this, [this] {
        // Before start() the panel neither searches nor builds rows; start() then picks up
        // whatever the controller holds by that time.
        if (!_started) return;
        restartSearches();
        rebuild();
    });
    // What the last account typed is not the next one's: the field empties, the lists are theirs
    // (read once the providers the account change moves have moved).
    _userWatch = std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(currentUserIdProvider, [this](const std::optional<QString> &user) {
            // _searchedUser is the account restartSearches() last worked for, so a notification
            // that names the same user changes nothing.
            if (user == _searchedUser) return;
            _controller->clear();
            QTimer::singleShot(0, this, [this] {
                // Without _recent, restartSearches() reads everything that belongs to the account
                // again, even if a run in between has already stored the new user's id but read
                // the other providers too early.
                _recent.reset();
                if (!_started) return;
                restartSearches();
                rebuild();
            });
        }));
    if (_options.startNow) start();
}

// Can be called more than once; calls after the first do nothing. The searches come before the
// rebuild so that the first list already knows what is running.
void SearchPanel::start() {
    if (_started) return;
    _started = true;
    restartSearches();
    rebuild();
}

SearchPanel::~SearchPanel() { *_alive = false; }

// The scope goes back to everywhere because the narrower choice was made for the previous
// conversation. The new id is stored before that, so a rebuild caused by the scope change already
// sees it. The rebuild at the end is needed even if the scope stays the same, since the scope row
// names the conversation.
void SearchPanel::setConversation(std::optional<QString> conversationId) {
    if (conversationId == _options.conversationId) return;
    _options.conversationId = std::move(conversationId);
    _controller->setScope(SearchPanelScope::everywhere);
    if (!_started) return;
    restartSearches();
    rebuild();
}

QLayout *SearchPanel::rowsLayout() const { return _list; }

// Tells whether an answer may still come, which keeps the progress strip active and holds back the
// no-results text. A search that was not started counts as finished. Pages count as running while
// they are at the device stage.
bool SearchPanel::searching() const {
    if (_messages && !_messages->done()) return true;
    const bool pagesRunning = _pageSearch && _pageSearch->stage() == FoundPagesStage::device;
    return pagesRunning || !_itemsDone;
}

// Works in two steps. The first runs when the account or organisation differs from the last run
// and renews what depends on them: recent searches, item keys, and the watched conversation list
// and members. The second compares the query and scope with the last ones and, if they differ,
// drops the old searches and starts new ones. It does not draw; its callers rebuild afterwards.
void SearchPanel::restartSearches() {
    const std::optional<QString> org = orDefault([this] { return _container.read(currentOrgIdProvider); });
    const std::optional<QString> user = orDefault([this] { return _container.read(currentUserIdProvider); });
    const bool scoped = _options.conversationId && _controller->scope() == SearchPanelScope::conversation;
    if (org != _searchedOrg || user != _searchedUser || !_recent) {
        _searchedOrg = org;
        _searchedUser = user;
        _recent =
            std::make_unique<RecentSearches>(orDefault([this] { return _container.read(recentSearchStoreProvider); }));
        connect(_recent.get(), &RecentSearches::changed, this, [this] { rebuild(); });
        // Makes a query that is still in the field look new to the comparison below, so it is
        // searched again for the new account.
        _searched.clear();
        // Made once and then pointed at another database on each change; with no organisation it
        // gets none.
        if (!_itemKeys) {
            _itemKeys = new SearchItemKeys(this);
            connect(_itemKeys, &SearchItemKeys::changed, this, [this] { rebuildSoon(); });
        }
        _itemKeys->setDatabase(org ? orDefault([this, &org] { return _container.read(local_db::orgDbProvider(*org)); })
                                   : nullptr);
        // The old watches end before new ones are made, otherwise a change in the previous
        // account's lists would go on rebuilding this panel.
        disconnect(_listWatch);
        disconnect(_membersWatch);
        _listHeld.reset();
        _membersHeld.reset();
        if (org) {
            // Either may be unavailable while the app starts; the rows then go without it.
            try {
                if (auto list = _container.read(conversations::conversationListProvider)) {
                    _listWatch = connect(list.get(), &ControllerBase::changed, this, [this] { rebuildSoon(); });
                    _listHeld = list;
                }
            } catch (...) {
            }
            try {
                if (auto members = _container.read(orgMembersProvider(*org))) {
                    _membersWatch = connect(members.get(), &ControllerBase::changed, this, [this] { rebuildSoon(); });
                    _membersHeld = members;
                }
            } catch (...) {
            }
        }
    }
    const QString query = _controller->query();
    const SearchPanelScope scope = scoped ? SearchPanelScope::conversation : SearchPanelScope::everywhere;
    // The controller may report changes that leave the query as it was, and those must not start
    // the searches again. The test for _messages lets the same query through when its message
    // search could not be started, so it is tried once more.
    if (query == _searched && scope == _searchedScope && (_messages || query.isEmpty())) return;
    _searched = query;
    _searchedScope = scope;
    // Work answers carry the number that was current when they were asked for. If "re" was asked
    // under 4 and "rep" under 5, an answer for 4 no longer matches and changes nothing.
    ++_generation;
    _messages.reset();
    // The old query's search may live on for others: its answers no longer reach this panel.
    if (_pageSearch) disconnect(_pageSearch.get(), nullptr, this, nullptr);
    _pageSearch.reset();
    _items.clear();
    // Stays true unless a work search is really started below; otherwise searching() would report
    // a running search that never ends.
    _itemsDone = true;
    _itemsDeviceOnly = false;
    if (!org || !isSearchableQuery(query)) return;
    try {
        _messages = startMessageSearch(_container, *org, query, scoped ? _options.conversationId : std::nullopt);
        connect(_messages.get(), &MessageSearch::changed, this, [this] { rebuild(); });
    } catch (...) {
        // No backend client (signed out meanwhile): the device and the server give nothing.
    }
    // Inside one conversation messages alone are searched, so pages and work items stay empty.
    if (scoped) return;
    const int generation = _generation;
    QPointer<SearchPanel> self(this);
    _pageSearch = startPageSearch(_container, query, this, [self] {
        if (self) self->rebuild();
    });

    std::shared_ptr<work::LocalWorkSearchRepository> repo;
    // With the feature off, or its state unreadable, there is no repository and the items section
    // stays empty.
    if (orDefault([this] { return _container.read(work::projectsFeatureOnProvider); })) {
        repo = orDefault([this] { return _container.read(work::workSearchRepositoryProvider); });
    }
    if (repo) {
        // Has to be set before the search starts: the coroutine runs at once and could deliver a
        // complete answer before the call returns, which a later assignment would overwrite.
        _itemsDone = false;
        // Each answer replaces the whole item list instead of adding to it, so a later and fuller
        // answer causes no duplicates. The result tells the search whether the answer was still
        // wanted.
        auto emit = [self, generation](const work::WorkSearchResults &results) {
            if (!self || self->_generation != generation) return false;
            self->_items = results.hits;
            self->_itemsDone = results.complete;
            self->_itemsDeviceOnly = results.deviceOnly;
            self->rebuild();
            return true;
        };
        // Ends the waiting but keeps the items that had already arrived.
        auto failed = [self, generation] {
            if (!self || self->_generation != generation) return;
            self->_itemsDone = true;
            self->rebuild();
        };
        runWorkSearch(self.data(), repo, query, emit, failed);
    }
}

// Lists the named, visible children of the body, which takes in group titles, the scope row and
// the footer as well as result rows. Rows replaced by a rebuild are hidden at once and so are left
// out while they wait for deletion. The order is that of creation, which can differ from the order
// on screen.
QStringList SearchPanel::rowKeys() const {
    QStringList keys;
    for (QWidget *w : _body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->objectName().isEmpty() && !w->isHidden()) keys << w->objectName();
    }
    return keys;
}

// Merges several requests made in the same turn of the event loop into one rebuild. The flag is
// cleared before rebuilding, so a request that comes up during the rebuild queues another one and
// is not lost.
void SearchPanel::rebuildSoon() {
    if (_rebuildQueued) return;
    _rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildQueued = false;
        rebuild();
    });
}

// Throws the list away and builds it anew from the controller, the running searches and the
// current account. The order matters: rows are made first and numbered as they are made, groups
// then go into the layout, and at the end the controller gets the targets, the size is settled and
// the highlighted row is announced.
void SearchPanel::rebuild() {
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once: until it is deleted an old row would still paint under the new ones.
            w->hide();
            // A rebuild may start inside the click of a row or chip that is being replaced, so its
            // deletion waits for the event loop.
            w->deleteLater();
        }
        // takeAt() gives up the layout item, which is separate from its widget and can go at once.
        delete item;
    }
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    const std::optional<QString> org = orDefault([this] { return _container.read(currentOrgIdProvider); });
    const QString userId = orDefault([this] { return _container.read(currentUserIdProvider); }).value_or(QString());
    const QString query = _controller->query();
    const bool scoped = _options.conversationId && _controller->scope() == SearchPanelScope::conversation;
    const bool searches = org && isSearchableQuery(query);
    conversations::Members members;
    conversations::ConversationListPtr list;
    AppDirectory apps;
    // They may be unavailable while the app starts: rows then show without names.
    if (org) {
        try {
            if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value) {
                members = *controller->state().value;
            }
        } catch (...) {
        }
        try {
            if (auto controller = _container.read(conversations::conversationListProvider)) list = controller->current();
        } catch (...) {
        }
        try {
            apps = _container.read(appsProvider);
        } catch (...) {
        }
    }
    auto titleOf = [&](const conversations::ConversationSummary &s) { return conversations::summaryTitle(formats, s, members, userId); };

    QList<SearchPanelController::Row> rows;
    struct Built {
        QString group;
        QString groupKey;
        QWidget *row;
    };
    QList<QPair<QString, QList<QWidget *>>> groups;  // built in keyboard order, shown in display order
    const bool keyboard = _options.keyboard;
    const int highlight = _controller->highlight();
    QWidget *currentRow = nullptr;
    QPointer<SearchPanel> self(this);
    // Makes a row and appends its target, which keeps the row's index equal to the target's
    // position in `rows`. Hover and highlight depend on that, so every row that can be chosen has
    // to be made through this function, once and in keyboard order.
    auto addRow = [&](const QString &key, const QString &leading, const search::HighlightedText &title,
                      const ShownText &meta, SearchPanelController::Row target) {
        const int index = int(rows.size());
        auto *row = new PanelRow(key, leading, title, meta, keyboard && index == highlight, keyboard, _body);
        // The field keeps the focus: the highlighted row is the selected one a reader hears.
        if (keyboard) setAccessibleCurrent(row, false);
        if (keyboard && index == highlight) currentRow = row;
        row->onHover = [self, index] {
            if (self) self->_controller->setHighlight(index);
        };
        row->onClick = [self, target] {
            if (!self) return;
            // A target is computed when the row is chosen. An empty one means the row has done its
            // work itself and there is nothing to open.
            if (const std::optional<SearchTarget> chosen = target(); chosen && self->_open) self->_open(*chosen);
        };
        // A reader presses a row as a click does.
        setAccessiblePress(row, [row] {
            if (row->onClick) row->onClick();
        });
        rows.append(target);
        return static_cast<QWidget *>(row);
    };

    // Jump to: always first in keyboard order.
    QList<QWidget *> jump;
    if (!scoped && list && org) {
        std::vector<conversations::ConversationSummary> all(list->channels.begin(), list->channels.end());
        all.insert(all.end(), list->dms.begin(), list->dms.end());
        std::vector<conversations::ConversationSummary> picked;
        // A conversation with notifications set to none does not count as unread, however many
        // messages wait in it. For the others, unread thread replies count too.
        const auto unread = [](const conversations::ConversationSummary &s) {
            return s.notifyLevel != conversations::NotifyLevel::none && s.unreadCount + s.threadUnreadCount >= 1;
        };
        if (query.isEmpty()) {
            for (const auto &s : all) {
                // The conversation on screen is left out, as there is no point in jumping to it.
                // With no conversation set the comparison is true for each one, and none is
                // dropped.
                if (s.id() != _options.conversationId) picked.push_back(s);
            }
            // Unread conversations come first even if a read one was active later; within each
            // half the latest activity leads. The sort is stable, so on a tie channels stay before
            // direct messages.
            std::stable_sort(picked.begin(), picked.end(), [&](const auto &a, const auto &b) {
                if (unread(a) != unread(b)) return unread(a);
                return a.activityAt() > b.activityAt();
            });
        } else if (const QString folded = search::normalizeForSearch(query); !folded.isEmpty()) {
            for (const auto &s : all) {
                if (search::normalizeForSearch(titleOf(s)).contains(folded)) picked.push_back(s);
            }
        }
        for (size_t i = 0; i < picked.size() && int(i) < kJumpRows; ++i) {
            const conversations::ConversationSummary s = picked.at(i);
            const bool dm = s.conversation.isDm();
            // The unread number adds both counters: 2 messages and 1 thread reply give 3. Direct
            // messages carry the same text whether unread or not.
            QString meta = dm ? t.searchPanelJumpDm()
                              : (unread(s) ? t.searchPanelJumpChannelUnread(int(s.unreadCount + s.threadUnreadCount))
                                           : t.searchPanelJumpChannel());
            const QString title = titleOf(s);
            const QString leading = dm ? title.left(1).toUpper() : QStringLiteral("#");
            const QString id = s.id();
            jump << addRow(QStringLiteral("search-panel-jump-") + id, leading, plainText(title),
                           ShownText::appWords(meta), [id, dm]() -> std::optional<SearchTarget> {
                               return SearchConversationTarget{id, dm};
                           });
        }
    }

    auto groupTitle = [&](const QString &text, const QString &key) {
        auto *label = new QLabel(text, _body);
        label->setObjectName(key);
        label->setTextFormat(Qt::PlainText);
        label->setContentsMargins(16, 8, 16, 2);
        label->setFont(sized(font(), 9, QFont::Medium));
        setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
        label->setAccessibleDescription(QStringLiteral("header"));
        return label;
    };
    auto addGroup = [&](const QString &title, const QString &key, const QList<QWidget *> &groupRows) {
        // A section without rows gets no title either.
        if (groupRows.isEmpty()) return;
        _list->addWidget(groupTitle(title, key));
        for (QWidget *w : groupRows) _list->addWidget(w);
    };

    if (_options.conversationId) {
        auto *scopeRow = new QWidget(_body);
        scopeRow->setObjectName(QStringLiteral("search-panel-scope"));
        auto *h = new QHBoxLayout(scopeRow);
        h->setContentsMargins(16, 4, 16, 4);
        h->setSpacing(8);
        auto *label = new QLabel(t.searchPanelScopeLabel(), scopeRow);
        label->setTextFormat(Qt::PlainText);
        h->addWidget(label);
        const conversations::ConversationSummary *here = list ? list->byId(*_options.conversationId) : nullptr;
        const QString hereTitle = here ? titleOf(*here) : QString();
        for (const auto &[scope, text, key] : {std::tuple{SearchPanelScope::everywhere, t.searchPanelScopeEverywhere(),
                                                          QStringLiteral("search-panel-scope-everywhere")},
                                               std::tuple{SearchPanelScope::conversation, t.searchScope(hereTitle),
                                                          QStringLiteral("search-panel-scope-conversation")}}) {
            // A button takes a single & as the mark of a shortcut letter and does not show it, so
            // a title like R&D is passed as R&&D. The see-all button below does the same with the
            // query.
            auto *chip = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), scopeRow);
            chip->setObjectName(key);
            chip->setCheckable(true);
            chip->setChecked(_controller->scope() == scope);
            // A chip that took the focus on a click would take it away from the search field.
            chip->setFocusPolicy(Qt::NoFocus);
            chip->setMinimumHeight(28);
            const SearchPanelScope chosen = scope;
            connect(chip, &QPushButton::clicked, this, [self, chosen] {
                if (self) self->_controller->setScope(chosen);
            });
            h->addWidget(chip);
        }
        h->addStretch(1);
        _list->addWidget(scopeRow);
    }

    if (!searches) {
        QList<QWidget *> recentRows;
        const QStringList recent = _recent ? _recent->queries() : QStringList();
        for (qsizetype i = 0; i < recent.size(); ++i) {
            const QString text = recent.at(i);
            // Choosing a recent search puts its text in the field and returns no target, so the
            // panel searches for it and nothing is opened. The row is named by its position in the
            // list.
            recentRows << addRow(QStringLiteral("search-panel-recent-") + QString::number(i), QStringLiteral("↺"),
                                 plainText(text), ShownText(), [self, text]() -> std::optional<SearchTarget> {
                                     if (self) self->_controller->fill(text);
                                     return std::nullopt;
                                 });
        }
        // Recent searches are shown above the jump rows but were made after them. With three jump
        // rows, the first recent search has index 3 although it is at the top.
        addGroup(t.searchPanelRecent(), QStringLiteral("search-panel-recent"), recentRows);
        addGroup(t.searchPanelJumpTo(), QStringLiteral("search-panel-jump"), jump);
    } else {
        addGroup(t.searchPanelJumpTo(), QStringLiteral("search-panel-jump"), jump);
        QList<QWidget *> messageRows;
        if (_messages && _messages->value()) {
            const QList<MessageSearchHit> hits = _messages->value()->hits();
            for (qsizetype i = 0; i < hits.size() && i < _options.perSection; ++i) {
                const MessageSearchHit hit = hits.at(i);
                // Joined with the place and the time: isolated, so it cannot turn them around.
                const QString shownSender = searchSenderName(t, hit, members, apps).line();
                const QString sender = isolatedName(shownSender);
                QString place;
                // In a search within one conversation the name of the place is left out, since
                // each hit would repeat it.
                const conversations::ConversationSummary *c = !scoped && list ? list->byId(hit.conversationId) : nullptr;
                const std::optional<QString> title = c ? std::optional<QString>(titleOf(*c)) : std::nullopt;
                // An item's comment is tested before a thread reply, so a hit that is both is
                // described as a comment.
                if (hit.itemRootId) {
                    // A key that is not known yet gives the wording without it; when the keys
                    // change, a queued rebuild fills it in.
                    const std::optional<QString> key = _itemKeys ? _itemKeys->keyOf(*hit.itemRootId) : std::nullopt;
                    place = key ? t.searchItemsCommentOn(*key) : t.searchItemsComment();
                } else if (hit.parentId) {
                    place = title ? t.searchThreadReplyIn(*title) : t.searchThreadReply();
                } else if (title) {
                    place = *title;
                }
                const QString time = hit.createdAt ? formats.listTime(*hit.createdAt) : QString();
                // The sender alone is the fallback when neither place nor time is known. The other
                // cases each have a text of their own, so that no separator is left with nothing
                // beside it.
                QString meta = sender;
                if (!place.isEmpty() && !time.isEmpty()) {
                    meta = t.searchPanelMessageMetaPlace(sender, place, time);
                } else if (!place.isEmpty()) {
                    meta = t.searchPanelMessageMetaPlaceOnly(sender, place);
                } else if (!time.isEmpty()) {
                    meta = t.searchPanelMessageMetaTime(sender, time);
                }
                // The letter comes from the name before it was isolated, as the isolated form may
                // begin with an invisible mark.
                messageRows << addRow(QStringLiteral("search-panel-message-") + hit.id, shownSender.left(1).toUpper(),
                                      hit.snippet, ShownText::appWords(meta),
                                      [hit]() -> std::optional<SearchTarget> { return SearchMessageTarget{hit}; });
            }
        }
        addGroup(t.searchGroupMessages(), QStringLiteral("search-panel-messages"), messageRows);
        QList<QWidget *> pageRows;
        if (!scoped) {
            const QList<FoundPage> found = _pageSearch ? _pageSearch->hits() : QList<FoundPage>();
            for (qsizetype i = 0; i < found.size() && i < _options.perSection; ++i) {
                const FoundPage page = found.at(i);
                const conversations::ConversationSummary *c = list ? list->byId(page.conversationId) : nullptr;
                // A channel missing from the list, or one without a name, is shown with the text
                // for unnamed channels.
                const QString channel = t.conversationsChannelName(isolatedName(
                    c ? c->conversation.name.value_or(QString()) : QString(), t.conversationsUnnamedChannel()));
                const QString id = page.id;
                pageRows << addRow(QStringLiteral("search-panel-page-") + id, QStringLiteral("▤"), page.title,
                                   ShownText::appWords(channel),
                                   [id]() -> std::optional<SearchTarget> { return SearchPageTarget{id}; });
            }
        }
        addGroup(t.searchGroupPages(), QStringLiteral("search-panel-pages"), pageRows);
        QList<QWidget *> itemRows;
        if (!scoped) {
            for (qsizetype i = 0; i < _items.size() && i < _options.perSection; ++i) {
                const work::WorkSearchHit item = _items.at(i);
                const bool initiative = item.kind == work::WorkRefKind::initiative;
                const QString meta = initiative ? t.searchItemsInitiative() : categoryName(t, item.statusCategory);
                // Needs both parts: the key AB with number 12 gives AB-12. If either is missing
                // the text is empty, and the row gets a bullet with no box around it.
                const QString key = !item.key.isEmpty() && item.number
                                        ? item.key + u'-' + QString::number(*item.number)
                                        : QString();
                QWidget *row = addRow(QStringLiteral("search-panel-item-") + item.id,
                                      initiative ? QStringLiteral("⚑") : (key.isEmpty() ? QStringLiteral("•") : key),
                                      hitTitle(item.titleHighlight, item.title, query), ShownText::appWords(meta),
                                      [item]() -> std::optional<SearchTarget> { return SearchWorkTarget{item}; });
                // The cast holds because addRow makes nothing but PanelRow. The flag is set before
                // the row is first painted.
                static_cast<PanelRow *>(row)->keyBox = !initiative && !key.isEmpty();
                itemRows << row;
            }
        }
        addGroup(t.searchGroupItems(), QStringLiteral("search-panel-items"), itemRows);
        // Said once nothing is running any more, so it does not flash up before a slow answer.
        // Jump rows count as results too, because they are in `rows`.
        if (rows.isEmpty() && !searching()) {
            auto *none = new QLabel(t.searchPanelNoResults(query), _body);
            none->setObjectName(QStringLiteral("search-panel-none"));
            none->setTextFormat(Qt::PlainText);
            none->setWordWrap(true);
            none->setContentsMargins(16, 12, 16, 12);
            _list->addWidget(none);
        }
    }

    // A panel without keyboard hints has no footer until there is something to search for.
    if (searches || keyboard) {
        auto *footer = new QWidget(_body);
        footer->setObjectName(QStringLiteral("search-panel-footer"));
        auto *h = new QHBoxLayout(footer);
        h->setContentsMargins(12, 4, 12, 0);
        h->setSpacing(6);
        if (searches) {
            auto *all = new ElidingButton(QString(t.searchPanelSeeAll(query)).replace(u'&', QStringLiteral("&&")), footer);
            all->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            all->setToolTip(t.searchPanelSeeAll(query));
            all->setObjectName(QStringLiteral("search-panel-see-all"));
            all->setFlat(true);
            all->setFocusPolicy(Qt::NoFocus);
            // A search narrowed to the conversation stays narrowed on the full search screen.
            const std::optional<QString> conversation = scoped ? _options.conversationId : std::nullopt;
            connect(all, &QPushButton::clicked, this, [self, query, conversation] {
                if (self && self->_open) self->_open(SearchAllTarget{query, conversation});
            });
            h->addWidget(all);
        } else {
            h->addSpacing(36);
        }
        h->addStretch(1);
        if (keyboard) {
            for (const auto &[cap, text] : {std::pair{QStringLiteral("↑ ↓"), t.searchPanelKeyMove()},
                                            std::pair{QStringLiteral("Enter"), t.searchPanelKeyOpen()},
                                            std::pair{QStringLiteral("Esc"), t.searchPanelKeyClose()}}) {
                h->addWidget(new KeyCap(cap, footer));
                auto *label = new QLabel(text, footer);
                label->setTextFormat(Qt::PlainText);
                label->setFont(sized(font(), 8));
                h->addWidget(label);
            }
        }
        _list->addWidget(footer);
    }
    // One source that could reach no further than the device is enough for the note, even if the
    // others got full answers.
    const bool deviceOnly = (_messages && _messages->value() && _messages->value()->stage == SearchStage::deviceOnly) ||
                            _itemsDeviceOnly ||
                            (_pageSearch && _pageSearch->stage() == FoundPagesStage::deviceOnly);
    _progress->setActive(searches && searching());
    _note->setVisible(searches && deviceOnly);
    if (searches && deviceOnly && org) {
        const QString sinceFor = _searchedUser.value_or(QString()) + QLatin1Char('/') + *org;
        // Made when the note is first needed and kept while user and organisation stay the same,
        // so ordinary rebuilds do not start over. The current value is set right away, and a later
        // change reaches the note through the signal.
        if (!_since || _sinceFor != sinceFor) {
            _sinceFor = sinceFor;
            _since = std::make_unique<DeviceCopySince>(
                orDefault([this, &org] { return _container.read(local_db::orgDbProvider(*org)); }));
            connect(_since.get(), &DeviceCopySince::changed, this, [this] { _note->setSince(_since->value()); });
        }
        _note->setSince(_since->value());
    }
    // Replaces the controller's rows together with the callback that opens them, so the keyboard
    // acts on the same targets as a click.
    _controller->setRows(rows, _open);
    // Runs the layout now and not at the next event, so that adjustSize() works with the new rows
    // and the announcement below finds its row in place.
    if (QLayout *l = layout()) l->activate();
    adjustSize();
    // Told once it is in its place; a rebuild for the same row (an answer coming in) tells nothing.
    if (currentRow) {
        // Compared by name, because each rebuild makes new widgets and a pointer would look
        // different every time.
        const bool moved = currentRow->objectName() != _announced;
        _announced = currentRow->objectName();
        setAccessibleCurrent(currentRow, true, moved);
    }
    // Sent last, when size, rows and announcement are settled, so a listener can measure the
    // panel.
    Q_EMIT rebuilt();
}

}  // namespace vantery
