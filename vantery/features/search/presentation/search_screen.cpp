/*
 * Runs a full-page search over messages and, where allowed, pages and work items, and shows the
 * results as one list. The field's text is committed to a query after a pause or on Return; a new
 * query or scope goes through restart, which drops the old searches and starts new ones. Those
 * searches report back in stages, and each report calls rebuild, which builds the whole row list
 * again from the current state. A generation counter keeps late work item results of an older
 * search out of the list. The constructor creates the widgets before its first restart, because
 * rebuild uses them without checking most of them.
 */
#include "vantery/features/search/presentation/search_screen.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/paths/is_uuid.h"
#include "vantery/core/models/work/work_category_colors.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/search/application/message_search.h"
#include "vantery/features/search/data/message_search_repository.h"
#include "vantery/features/search/presentation/search_panel.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The trimmed form is both tested and returned, so surrounding spaces do not reject an id. Text
// that is not a UUID counts as absent.
std::optional<QString> screenUuidOrNull(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (!isUuid(QStringView(trimmed))) return std::nullopt;
    return trimmed;
}


// A missing category gives an empty name. The switch has no default, so a compiler can warn when a
// category is added without a name here.
QString screenCategoryName(const AppLocalizations &t, std::optional<work::WorkStatusCategory> category) {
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

// Unknown keys are ignored, and a repeated key overwrites the earlier value, even with nothing if
// the later one is invalid. A `q` of "  plan " becomes "plan", and one of spaces alone counts as
// no query.
SearchScreenArgs SearchScreenArgs::fromQuery(const std::vector<std::pair<QString, QString>> &query) {
    SearchScreenArgs args;
    for (const auto &[key, value] : query) {
        if (key == QLatin1String("org")) args.orgId = screenUuidOrNull(value);
        if (key == QLatin1String("conversation")) args.conversationId = screenUuidOrNull(value);
        if (key == QLatin1String("q")) {
            const QString q = value.trimmed();
            args.query = q.isEmpty() ? std::nullopt : std::optional<QString>(q);
        }
    }
    return args;
}

SearchScreen::SearchScreen(ProviderContainer &container, SearchScreenArgs args, Go go, std::function<bool()> back,
                           QWidget *parent)
    : QWidget(parent),
      _container(container),
      _args(std::move(args)),
      _go(std::move(go)),
      _back(std::move(back)),
      _query(_args.query.value_or(QString())),
      _conversationId(_args.conversationId) {
    setObjectName(QStringLiteral("search-screen"));
    const AppLocalizations t = AppFormats::of(parent ? parent : this).l10n();
    _debounce.setSingleShot(true);
    _debounce.setInterval(kDebounceMs);
    // The timer reads the field when it fires, so it commits the latest text rather than the text
    // at the keystroke that started it.
    connect(&_debounce, &QTimer::timeout, this, [this] { setQuery(_field->text()); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const SearchFieldBar bar = makeSearchFieldBar(this, QStringLiteral("search"), t);
    connect(bar.back, &QToolButton::clicked, this, [this] { close(); });
    _field = bar.field;
    // setText does not emit textEdited, so filling in the first query starts no timer; the restart
    // at the end of the constructor searches it.
    _field->setText(_query);
    _field->installEventFilter(this);
    // Each keystroke starts the pause again and rebuilds at once, because the clear button depends
    // on the field's text. The results still belong to the committed query until the timer fires.
    connect(_field, &QLineEdit::textEdited, this, [this] {
        _debounce.start();
        rebuild();
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] { setQuery(_field->text()); });
    _clear = bar.clear;
    connect(_clear, &QToolButton::clicked, this, [this] { clear(); });
    column->addWidget(bar.bar);

    _scope = new QWidget(this);
    _scope->setObjectName(QStringLiteral("search-scope"));
    auto *scopeRow = new QHBoxLayout(_scope);
    scopeRow->setContentsMargins(16, 4, 12, 4);
    _scopeLabel = new QLabel(_scope);
    // Plain text keeps a conversation name that contains markup from being rendered as rich text.
    _scopeLabel->setTextFormat(Qt::PlainText);
    _scopeLabel->setWordWrap(true);
    // Room for two lines of text plus 2 pixels, so a long conversation name cannot push the
    // results far down.
    _scopeLabel->setMaximumHeight(2 * _scopeLabel->fontMetrics().lineSpacing() + 2);
    scopeRow->addWidget(_scopeLabel, 1);
    // A button reads a single & as a shortcut marker, so it is doubled to show as a plain
    // character.
    auto *everywhere = new QPushButton(QString(t.searchEverywhere()).replace(u'&', QStringLiteral("&&")), _scope);
    everywhere->setObjectName(QStringLiteral("search-everywhere"));
    everywhere->setFlat(true);
    // Dropping the scope changes what is searched but not the query, so restart is called
    // directly: setQuery would see the same text and merely rebuild.
    connect(everywhere, &QPushButton::clicked, this, [this] {
        _conversationId.reset();
        restart();
    });
    scopeRow->addWidget(everywhere);
    column->addWidget(_scope);

    _progress = new SearchProgress(this);
    column->addWidget(_progress);
    _note = new SearchDeviceNote(this);
    column->addWidget(_note);
    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("search-hint"));
    _hint->setTextFormat(Qt::PlainText);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    setColorRole(_hint, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_hint, 1);
    _results = new SearchResultsView(this);
    column->addWidget(_results, 1);

    // These helpers are tied to the organisation known at construction. Without one they stay
    // null, which is why rebuild checks `_itemKeys` before asking it for a key.
    if (const std::optional<QString> org = orgId()) {
        std::shared_ptr<local_db::OrgDatabase> db;
        // Reading the database provider may throw. The screen is still built then, with `db` left
        // null.
        try {
            db = _container.read(local_db::orgDbProvider(*org));
        } catch (...) {
        }
        _since = std::make_unique<DeviceCopySince>(db);
        _itemKeys = new SearchItemKeys(this);
        _itemKeys->setDatabase(db);
        connect(_itemKeys, &SearchItemKeys::changed, this, [this] { rebuild(); });
        connect(_since.get(), &DeviceCopySince::changed, this, [this] { _note->setSince(_since->value()); });
        // Rows and the scope label take conversation names from this list when they are built, so
        // a change to it needs a rebuild but no new search.
        if (auto list = _container.read(conversations::conversationListProvider)) {
            connect(list.get(), &ControllerBase::changed, this, [this] { rebuild(); });
        }
    }
    restart();
}

SearchScreen::~SearchScreen() { _debounce.stop(); }

void SearchScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _field->setFocus(Qt::OtherFocusReason);
}

// The field has the focus and gets the key first, so Escape is caught here by a filter. Returning
// true keeps it from going further.
bool SearchScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// An organisation given in the arguments wins over the current one, so the screen can search an
// organisation other than the one in use.
std::optional<QString> SearchScreen::orgId() const {
    if (_args.orgId) return _args.orgId;
    return _container.read(currentOrgIdProvider);
}

// Pages and work items are left out when the search is limited to one conversation, or when its
// organisation is not the current one. With organisation A in the arguments and B current,
// messages alone are searched.
bool SearchScreen::pagesSearched() const {
    return !_conversationId && orgId() && orgId() == _container.read(currentOrgIdProvider);
}

// A message search without a value has not reported yet and counts as running, as does one whose
// results so far come from the device stage. The deviceOnly stage is different: it is a final
// state and does not keep the progress going.
bool SearchScreen::searching() const {
    if (_messages && _messages->value() && _messages->value()->stage == SearchStage::device) return true;
    if (_messages && !_messages->value()) return true;
    const bool pagesRunning = _pageSearch && _pageSearch->stage() == FoundPagesStage::device;
    return pagesRunning || !_itemsDone;
}

void SearchScreen::setQuery(const QString &text) {
    _debounce.stop();
    const QString trimmed = text.trimmed();
    // Going from "plan" to "plan " trims to the same query, so the running searches and their
    // results are kept. The rebuild still brings the parts that depend on the raw field text up to
    // date.
    if (trimmed == _query) {
        rebuild();
        return;
    }
    _query = trimmed;
    restart();
}

// Clearing the field in code does not emit textEdited, so the empty query is committed here by
// hand.
void SearchScreen::clear() {
    _field->clear();
    setQuery(QString());
    _field->setFocus(Qt::OtherFocusReason);
}

// `_back` returns true when it has handled the step back. If it is unset or returns false, the
// conversations page is opened instead.
void SearchScreen::close() {
    if (_back && _back()) return;
    if (_go) _go(QStringLiteral("/conversations"));
}

void SearchScreen::restart() {
    // The work search is not held in a member that could be reset, so its callbacks compare this
    // number with the one they captured. If a new query raises it from 4 to 5, results from search
    // 4 are dropped.
    ++_generation;
    _messages.reset();
    // The page search is shared and may live on after the reset below. Disconnecting it first
    // stops an old search from rebuilding this screen.
    if (_pageSearch) disconnect(_pageSearch.get(), nullptr, this, nullptr);
    _pageSearch.reset();
    // These values mean that no work search is running and nothing was found, which is the right
    // state when the query is too short or items are not searched.
    _items.clear();
    _itemsDone = true;
    _itemsDeviceOnly = false;
    const std::optional<QString> org = orgId();
    if (org && isSearchableQuery(_query)) {
        _messages = startMessageSearch(_container, *org, _query, _conversationId);
        connect(_messages.get(), &MessageSearch::changed, this, [this] { rebuild(); });
        const int generation = _generation;
        QPointer<SearchScreen> self(this);
        if (pagesSearched()) {
            _pageSearch = startPageSearch(_container, _query, this, [self] {
                if (self) self->rebuild();
            });
            if (_container.read(work::projectsFeatureOnProvider)) {
                // Set before the search starts, since a QCoro task begins running at the call and
                // could report before it returns. Set afterwards, it could overwrite a finished
                // state and leave the progress running.
                _itemsDone = false;
                std::shared_ptr<work::LocalWorkSearchRepository> repo = _container.read(work::workSearchRepositoryProvider);
                // Each report replaces the earlier hits rather than adding to them. False tells
                // the caller that the screen is gone or has moved on to a newer search.
                auto emit = [self, generation](const work::WorkSearchResults &results) {
                    if (!self || self->_generation != generation) return false;
                    self->_items = results.hits;
                    self->_itemsDone = results.complete;
                    self->_itemsDeviceOnly = results.deviceOnly;
                    self->rebuild();
                    return true;
                };
                // A failure ends the progress but leaves `_items` alone, so hits reported before
                // it stay in the list.
                auto failed = [self, generation] {
                    if (!self || self->_generation != generation) return;
                    self->_itemsDone = true;
                    self->rebuild();
                };
                runWorkSearch(self.data(), repo, _query, emit, failed);
            }
        }
    }
    rebuild();
}

// Derives the whole visible state from the members and starts no search, so it can be called as
// often as needed. Rows come in a fixed order: messages, then pages, then work items.
void SearchScreen::rebuild() {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    const bool scoped = _conversationId.has_value();
    const std::optional<QString> org = orgId();
    const std::optional<QString> current = _container.read(currentOrgIdProvider);
    _field->setPlaceholderText(scoped ? t.searchFieldHintConversation() : t.searchFieldHint());
    _field->setAccessibleName(_field->placeholderText());
    // The results are what the field searches: a reader hears them under its name.
    if (_results) _results->setAccessibleName(_field->placeholderText());
    _clear->setVisible(!_field->text().isEmpty());

    conversations::Members members;
    conversations::ConversationListPtr list;
    AppDirectory apps;  // may be unavailable while the app starts
    const QString userId = _container.read(currentUserIdProvider).value_or(QString());
    // Members, conversation names and apps are read for the current organisation alone. For
    // another one they stay empty, and the lookups below have to cope with unknown names.
    if (org && org == current) {
        if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value) {
            members = *controller->state().value;
        }
        if (auto controller = _container.read(conversations::conversationListProvider)) list = controller->current();
        try {
            apps = _container.read(appsProvider);
        } catch (...) {
        }
    }
    // Gives nothing when the list is not loaded or lacks the conversation, and the callers then
    // leave the place out or use an empty name.
    auto nameOf = [&](const QString &conversationId) -> std::optional<QString> {
        const conversations::ConversationSummary *c = list ? list->byId(conversationId) : nullptr;
        if (!c) return std::nullopt;
        return conversations::summaryTitle(formats, *c, members, userId);
    };

    _scope->setVisible(scoped);
    if (scoped) _scopeLabel->setText(t.searchScope(isolatedName(nameOf(*_conversationId).value_or(QString()))));

    // This tests the committed query, not the field. While someone types on, the earlier results
    // stay visible instead of giving way to the hint.
    const bool searches = org && isSearchableQuery(_query);
    _hint->setVisible(!searches);
    _results->setVisible(searches);
    _hint->setText(scoped ? t.searchPromptConversation() : t.searchPrompt());
    if (!searches) {
        _progress->setActive(false);
        _note->setVisible(false);
        // Emptying the list keeps rows of an earlier query from coming back when the view is next
        // shown.
        _results->setRows({});
        return;
    }

    // The conditional makes a temporary, which the const reference keeps alive to the end of this
    // function. It is therefore a copy, and holds still while the rows are built.
    const std::optional<MessageSearchResults> &messages =
        _messages ? _messages->value() : std::optional<MessageSearchResults>();
    // One source that could answer from the device alone is enough to show the note.
    const bool deviceOnly = (messages && messages->stage == SearchStage::deviceOnly) || _itemsDeviceOnly ||
                            (_pageSearch && _pageSearch->stage() == FoundPagesStage::deviceOnly);
    _progress->setActive(searching());
    _note->setVisible(deviceOnly);

    QList<SearchRow> rows;
    QPointer<SearchScreen> self(this);
    // Wraps a target in a callback that a row can keep. The target is copied in, and the guarded
    // pointer turns a call after the screen is gone into a no-op.
    auto open = [self](SearchTarget target) {
        return [self, target] {
            if (!self) return;
            // A comment on a work item opens the item over the results (a card where one fits),
            // so the query and its rows stay.
            if (const auto *m = std::get_if<SearchMessageTarget>(&target); m && m->hit.itemRootId) {
                self->_container.read(work::itemOpenerProvider)
                    ->open(self->_results, *m->hit.itemRootId, m->hit.conversationId, m->hit.id);
                return;
            }
            openSearchTarget(self->_container, self->_results, target, self->_go);
        };
    };
    const bool messagesOnDevice =
        messages && (messages->stage == SearchStage::device || messages->stage == SearchStage::deviceOnly);
    // The header is added before the search has reported, so the section is already in place when
    // its rows arrive.
    rows.append({SearchRow::Kind::header, QStringLiteral("search-messages"), t.searchGroupMessages(), {}, {}, {}, {}, {},
                 messagesOnDevice});
    if (messages) {
        for (const auto &result : messages->results) {
            const MessageSearchHit &hit = result.hit;
            SearchRow row;
            row.kind = SearchRow::Kind::message;
            row.key = QStringLiteral("message-hit-") + hit.id;
            const QString sender = searchSenderName(t, hit, members, apps).line();
            row.title = sender;
            row.leading = sender.left(1).toUpper();
            // Within one conversation the hits would repeat the same name, so it is left out.
            const std::optional<QString> place = scoped ? std::nullopt : nameOf(hit.conversationId);
            // The item test comes first, so a comment that is also a reply is labelled by its work
            // item. Then come thread replies, then the plain conversation name; with none of these
            // the place stays empty.
            if (hit.itemRootId) {
                const std::optional<QString> key = _itemKeys ? _itemKeys->keyOf(*hit.itemRootId) : std::nullopt;
                row.place = key ? t.searchItemsCommentOn(*key) : t.searchItemsComment();
            } else if (hit.parentId) {
                row.place = place ? t.searchThreadReplyIn(*place) : t.searchThreadReply();
            } else if (place) {
                row.place = *place;
            }
            row.snippet = hit.snippet;
            row.time = hit.createdAt ? formats.listTime(*hit.createdAt) : QString();
            row.sectionOnDevice = messagesOnDevice;
            row.fromDevice = result.fromDevice;
            row.pending = result.pending;
            row.open = open(SearchMessageTarget{hit});
            rows.append(row);
        }
        // The device stage may still be followed by more results, so "no messages" waits until
        // that stage is over.
        if (messages->results.isEmpty() && messages->stage != SearchStage::device) {
            rows.append({SearchRow::Kind::empty, QStringLiteral("search-messages-none"), t.searchNoMessages()});
        }
    }
    if (pagesSearched()) {
        // When pages cannot be searched there is no search object. The stage then counts as
        // server, so the header carries no device mark.
        const FoundPagesStage pageStage = _pageSearch ? _pageSearch->stage() : FoundPagesStage::server;
        const bool pagesOnDevice = pageStage != FoundPagesStage::server;
        rows.append({SearchRow::Kind::header, QStringLiteral("search-pages"), t.searchGroupPages(), {}, {}, {}, {}, {},
                     pagesOnDevice});
        const QList<FoundPage> found = _pageSearch ? _pageSearch->hits() : QList<FoundPage>();
        for (const FoundPage &page : found) {
            SearchRow row;
            row.kind = SearchRow::Kind::page;
            row.key = QStringLiteral("search-hit-") + page.id;
            row.heading = page.title;
            row.leading = QStringLiteral("▤");
            const conversations::ConversationSummary *c = list ? list->byId(page.conversationId) : nullptr;
            row.place = QStringLiteral("# ") + isolatedName(c ? c->conversation.name.value_or(QString()) : QString());
            // A snippet of nothing but spaces is dropped, so the row does not show a blank line.
            if (!page.snippet.plain().trimmed().isEmpty()) row.snippet = page.snippet;
            row.sectionOnDevice = pagesOnDevice;
            row.open = open(SearchPageTarget{page.id});
            rows.append(row);
        }
        // Without a search object nothing was looked up, so the section does not claim that there
        // are no pages.
        if (_pageSearch && found.isEmpty() && pageStage != FoundPagesStage::device) {
            rows.append({SearchRow::Kind::empty, QStringLiteral("search-pages-none"), t.searchNoPages()});
        }
        if (_container.read(work::projectsFeatureOnProvider)) {
            // The mark needs at least one hit, and either a device-only answer or a search that is
            // not complete. An empty section is never marked.
            const bool itemsOnDevice = !_items.isEmpty() && (_itemsDeviceOnly || !_itemsDone);
            rows.append({SearchRow::Kind::header, QStringLiteral("search-items"), t.searchGroupItems(), {}, {}, {}, {},
                         {}, itemsOnDevice});
            for (const work::WorkSearchHit &item : _items) {
                SearchRow row;
                row.kind = SearchRow::Kind::work;
                row.key = QStringLiteral("work-hit-") + item.id;
                const bool initiative = item.kind == work::WorkRefKind::initiative;
                // A key "ABC" with number 12 gives "ABC-12". If either part is missing, no key is
                // shown.
                const QString key =
                    !item.key.isEmpty() && item.number ? item.key + u'-' + QString::number(*item.number) : QString();
                row.leading = initiative ? QStringLiteral("⚑") : QString();
                // Initiatives carry a flag instead of a status dot. Other items without a category
                // get the colour for not started, although their place text stays empty.
                if (!initiative) {
                    row.dot = work::workCategoryColor(item.statusCategory.value_or(work::WorkStatusCategory::notStarted));
                }
                row.keyText = key;
                row.heading = hitTitle(item.titleHighlight, item.title, _query);
                row.place = initiative ? t.searchItemsInitiative() : screenCategoryName(t, item.statusCategory);
                // A missing category compares unequal to both values, so such an item is not
                // muted.
                row.muted = item.statusCategory == work::WorkStatusCategory::done ||
                            item.statusCategory == work::WorkStatusCategory::canceled;
                row.sectionOnDevice = itemsOnDevice;
                row.open = open(SearchWorkTarget{item});
                rows.append(row);
            }
            // While the search runs, the header stands alone; the empty line appears once it has
            // ended without hits.
            if (_itemsDone && _items.isEmpty()) {
                rows.append({SearchRow::Kind::empty, QStringLiteral("search-items-none"), t.searchItemsNone()});
            }
        }
    }
    // The view gets the full list each time, so rows left out of this build disappear.
    _results->setRows(std::move(rows));
}

}  // namespace vantery
