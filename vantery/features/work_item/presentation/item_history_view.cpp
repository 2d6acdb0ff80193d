/*
 * Shows one work item's change history as a painted list, loaded page by page. Showing the view, a
 * changed item or a retry leads to reload(), which starts a read of the first page; loadMore()
 * reads on from the last row held. A serial number ties a reply to the load that asked for it, so
 * late replies are dropped. After a read the view starts watching the records its events refer to,
 * and refresh() rebuilds the notes, buttons and rows from the state held. Controllers that deliver
 * names later call refresh() again, so rows gain names without a new read.
 */
#include "vantery/features/work_item/presentation/item_history_view.h"

#include <QtCore/QDateTime>
#include <cmath>
#include <QtCore/QPointer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtGui/QPainter>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work/presentation/work_components.h"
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
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/features/work/data/planning_repository.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

namespace {
constexpr int kHistoryKeyRole = Qt::UserRole + 1;
// Set just for merged pull request rows that have a page address. Other rows yield an empty string
// here, which the click handler ignores.
constexpr int kHistoryLinkRole = Qt::UserRole + 2;
constexpr int kHistoryWhoRole = Qt::UserRole + 3;   // a person's name; none for a system event
constexpr int kHistoryGlyphRole = Qt::UserRole + 4; // the system event's KitGlyph
constexpr int kHistoryTimeRole = Qt::UserRole + 5;
constexpr int kHistoryWhoIdRole = Qt::UserRole + 6;  // the person's user id, their avatar's colour
constexpr int kHistoryMark = 20;  // icon or avatar, points across
constexpr int kHistoryGap = 8;
constexpr int kHistoryPad = 6;    // above and below a row

// A row: the actor's avatar (or the system's icon), the sentence wrapped in the width left, and
// the time in a small muted style at the end.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    // The view is also the delegate's parent, so the raw pointer kept here stays valid for as long
    // as the delegate lives. It supplies the theme and the viewport width.
    explicit HistoryRowDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), _view(view) {}

    // Whether the who role is set at all decides between avatar and glyph; refresh() sets it
    // exactly when the event has an actor. The time is measured before the sentence is drawn
    // because its width fixes where the sentence has to wrap.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const ThemePtr theme = AppTheme::resolve(_view);
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF mark(r.left(), r.top() + kHistoryPad, kHistoryMark, kHistoryMark);
        const QVariant who = index.data(kHistoryWhoRole);
        if (who.isValid())
            paintWorkAvatar(*p, mark, who.toString(), false, *theme, index.data(kHistoryWhoIdRole).toString());
        else paintKitGlyph(*p, mark, KitGlyph(index.data(kHistoryGlyphRole).toInt()), theme->color(ColorRole::onSurfaceVariant));
        const QString time = index.data(kHistoryTimeRole).toString();
        const QFont small = smallFont(option.font);
        const int timeWidth = QFontMetrics(small).horizontalAdvance(time);
        p->setFont(small);
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(QRect(r.right() - timeWidth, r.top() + kHistoryPad, timeWidth, kHistoryMark),
                    Qt::AlignVCenter | Qt::AlignRight, time);
        const QVariant colour = index.data(Qt::ForegroundRole);
        // refresh() sets a foreground brush on rows that open a link; the others fall back to the
        // normal text colour.
        p->setPen(colour.isValid() ? colour.value<QBrush>().color() : theme->color(ColorRole::onSurface));
        p->setFont(option.font);
        p->drawText(textRect(r, timeWidth), Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }

    // Measures the sentence with the same textRect() that paint() draws into, so a change to the
    // columns must stay in that helper or rows get the wrong height. One 16-point line gives
    // max(20, 16) + 12 = 32, three such lines give 48 + 12 = 60.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The floor of 200 keeps a viewport that is still narrow, as before its first layout, from
        // wrapping the text into very tall rows.
        const int width = std::max(200, _view->viewport()->width());
        const int timeWidth = QFontMetrics(smallFont(option.font)).horizontalAdvance(index.data(kHistoryTimeRole).toString());
        // The height of 100000 is just room to wrap in; the bounding rectangle returned has the
        // height the text really takes.
        const QRect text = QFontMetrics(option.font).boundingRect(textRect(QRect(0, 0, width, 100000), timeWidth),
                                                                  Qt::TextWordWrap, index.data(Qt::DisplayRole).toString());
        return {width, std::max(kHistoryMark, text.height()) + 2 * kHistoryPad};
    }

private:
    // A font sized in pixels reports a point size of -1, so 9 points stand in for it. Otherwise
    // the size is scaled, for example 10 to 8.5.
    static QFont smallFont(QFont f) {
        f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 0.85 : 9);
        return f;
    }
    // The column between mark and time. For a row 300 wide starting at 0 with a time 40 wide, left
    // is 20 + 8 = 28, right is 299 - 40 - 8 = 251, so the text gets 223. The width never drops
    // below 40, even if it then runs under the time.
    static QRect textRect(const QRect &row, int timeWidth) {
        const int left = row.left() + kHistoryMark + kHistoryGap;
        const int right = row.right() - timeWidth - kHistoryGap;
        return QRect(left, row.top() + kHistoryPad, std::max(40, right - left), row.height() - 2 * kHistoryPad);
    }
    QAbstractItemView *_view;
};

// A pull request number: an integer, a number without a fraction or numeric text.
std::optional<qint64> pullRequestNumber(const Json &value) {
    // The sign is not checked here; gitMergeNote() rejects zero and negative numbers.
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 9e15 a double still holds every whole number exactly, so the cast loses nothing.
        // 42.0 becomes 42, while 42.5, infinity and NaN give no number.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return qint64(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Spaces around the digits are accepted, so " 42 " reads as 42; text such as "42a" leaves
        // ok false and falls through to no number.
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// A missing key and a value that is not a string both give an empty string, so callers need one
// check for either case.
QString textOf(const Json &details, const char *key) {
    const auto it = details.find(key);
    return it != details.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
}  // namespace

// Recognises a merged pull request among the events: no actor, written via GitHub, and details
// that name the provider and a positive number. Anything else gives no note, and the row keeps its
// plain sentence. The login and the address are optional extras; without an address the row still
// shows the label but does not open anything.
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
    // Trimming comes after the removal, so a login made up of nothing but markers and spaces
    // counts as absent and the text without a name is used.
    login = login.trimmed();
    if (!login.isEmpty()) note.mergedBy = login;
    note.url = gitPullRequestUrl(textOf(details, "repo"), *number);
    return note;
}

// The text returned may still hold the marker character U+E000; historyRowText() puts the label in
// its place.
QString gitMergeNoteText(const AppLocalizations &l10n, const GitMergeNote &note) {
    return note.mergedBy ? l10n.gitHistoryMergedBy(isolatedName(*note.mergedBy)) : l10n.gitHistoryMerged();
}

// Joins the event's sentence and the merge text with a middle dot. With the label #42 and a merge
// text of the marker followed by " merged", the marker is at 0, so the part shown is "" + "#42" +
// " merged". Only the first marker is replaced, which is why gitMergeNote() strips it from logins.
QString historyRowText(const QString &sentence, const AppLocalizations &l10n, const std::optional<GitMergeNote> &note) {
    if (!note) return sentence;
    const QString merged = gitMergeNoteText(l10n, *note);
    const qsizetype marker = merged.indexOf(QChar(0xE000));
    // A text without the marker is appended whole, without the label.
    const QString shown = marker < 0 ? merged : merged.left(marker) + note->label + merged.mid(marker + 1);
    return sentence + QStringLiteral(" \u00B7 ") + shown;
}

// Widgets and model are built before the subscriptions, since a listener may call refresh(), which
// touches all of them. No page is read here; that waits until the view is shown or told to reload.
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
    _list->setAccessibleName(AppLocalizations::of(this).workItemTabHistory());
    _list->setWordWrap(true);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSpacing(2);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    _list->setItemDelegate(new HistoryRowDelegate(_list));
    // Row heights differ with the wrapped text, so the list must ask the delegate for each one.
    // Adjust lays the rows out again on a resize, when the wrap width changes.
    _list->setUniformItemSizes(false);
    _list->setResizeMode(QListView::Adjust);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows sit on the section's own surface, in light and dark.
    _list->viewport()->setAutoFillBackground(false);
    QPalette clear = _list->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    _list->setPalette(clear);
    // The stored address is checked again at the click, and one that gitSafeUri() does not accept
    // ends in an error toast instead of being opened.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString link = index.data(kHistoryLinkRole).toString();
        if (link.isEmpty()) return;
        if (const std::optional<QUrl> safe = gitSafeUri(link)) openExternalLink(this, *safe);
        else showErrorToast(this, std::make_exception_ptr(gitUnsafeLink()));
    });
    column->addWidget(_list, 1);
    _moreNote = new QLabel(this);
    _moreNote->setObjectName(QStringLiteral("item-history-more-error"));
    _moreNote->setWordWrap(true);
    column->addWidget(_moreNote);
    _retry = new QPushButton(AppLocalizations::of(this).commonTryAgain(), this);
    _retry->setObjectName(QStringLiteral("item-history-retry"));
    connect(_retry, &QPushButton::clicked, this, [this] { reload(); });
    column->addWidget(_retry, 0, Qt::AlignCenter);
    _more = new QPushButton(AppLocalizations::of(this).workItemSectionHistoryMore(), this);
    _more->setObjectName(QStringLiteral("item-history-more"));
    _more->setFlat(true);
    connect(_more, &QPushButton::clicked, this, [this] {
        // The task starts running when called, and dropping its handle does not cancel it; the
        // results reach the view through its members.
        auto loading = loadMore();
        Q_UNUSED(loading);
    });
    column->addWidget(_more, 0, Qt::AlignLeft);
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState state) {
        // Offline the history is the server's alone: its rows give way to the needs-connection
        // note. Back online: read again.
        if (state == ConnectivityState::offline) {
            // A reply still on its way from before the connection was lost now carries an old
            // serial and cannot bring the cleared rows back.
            ++_serial;
            _events.clear();
            _hasMore = false;
            _loaded = false;
        } else if (isVisible() && (!_loaded || _error)) {
            // Rows already loaded without an error are kept as they are. A hidden view does
            // nothing here, because showEvent() reads when it is next opened.
            reload();
        }
        refresh();
    }));
    // Names are a nicety: without a member directory (no backend client) the rows still show.
    try {
        if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
            _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(*orgId),
                [this](const std::shared_ptr<OrgMembersController> &c) {
                    // The listener can be handed the same controller more than once.
                    // Qt::UniqueConnection prevents a second connection, and it works with a
                    // member function pointer but not with a lambda.
                    if (c) connect(c.get(), &ControllerBase::changed, this, &ItemHistoryView::refresh, Qt::UniqueConnection);
                    refresh();
                },
                true));
        }
    } catch (...) {
    }
    refresh();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { refresh(); });
}

ItemHistoryView::~ItemHistoryView() { *_alive = false; }

void ItemHistoryView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Opening the tab reads the newest page: links and other rows change no update time.
    reload();
}

bool ItemHistoryView::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

// A changed update time means there may be new events, so a visible view reads again. With the
// same time just the names can have changed, and a refresh() is enough. A hidden view records the
// time and leaves the reading to showEvent().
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

// Starts over from the newest page. Raising the serial first makes any read under way stale, so
// this may be called while one is running. Online, the old rows stay on screen until the reply
// replaces them.
void ItemHistoryView::reload() {
    ++_serial;
    _error = nullptr;
    _moreError = nullptr;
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
    // The _loading check matters because loadMore() keeps the current serial: two overlapping
    // calls would both be accepted and append the same page twice.
    if (!_hasMore || _loading || _events.isEmpty()) co_return;
    _moreError = nullptr;
    // The id of the last row held is the cursor, so the next page continues where the list ends.
    auto reading = read(_serial, _events.last().id);
    co_await std::move(reading);
}

// Reads one page: the first without a cursor, an older one with it. The serial is passed by value
// and compared after the wait, when _serial may have moved on. Errors are kept as exception
// pointers and turned into text by refresh().
QCoro::Task<void> ItemHistoryView::read(int serial, std::optional<qint64> before) {
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    if (!repository) co_return;
    // The widget can be destroyed while the coroutine waits, so after the wait members are reached
    // through this guarded pointer.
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
    // A stale reply leaves _loading alone, since the flag may by now belong to a newer read.
    if (!self || self->_serial != serial) co_return;
    self->_loading = false;
    if (error && before) {
        // The rows stay; the note below them says why, and the button stays for another try.
        self->_moreError = error;
    } else if (error) {
        // Rows from an earlier successful read are not cleared, so the error note can stand above
        // them.
        self->_error = error;
    } else {
        if (before) self->_events.append(page);
        else self->_events = page;
        self->_hasMore = historyHasMore(page.size());
        self->_loaded = true;
        self->_error = nullptr;
        self->_moreError = nullptr;
    }
    self->watchReferences();
    self->refresh();
}

// Built at the first need and then reused, with the database of the organisation that was current
// at that moment.
std::shared_ptr<LocalInitiativeRepository> ItemHistoryView::initiatives() {
    if (!_initiatives) {
        const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
        _initiatives = std::make_shared<LocalInitiativeRepository>(orgId ? _container.read(local_db::orgDbProvider(*orgId))
                                                                         : nullptr);
    }
    return _initiatives;
}

template <class C>
std::shared_ptr<C> ItemHistoryView::named(const QString &key, const std::function<std::shared_ptr<C>()> &make) {
    if (const auto held = _named.constFind(key); held != _named.constEnd()) return std::static_pointer_cast<C>(*held);
    std::shared_ptr<C> made;
    // Names are a nicety: a table that cannot be read (no organisation database) names nothing.
    try {
        made = make();
    } catch (...) {
    }
    if (!made) return nullptr;
    _named.insert(key, made);
    connect(made.get(), &ControllerBase::changed, this, [this] { refresh(); });
    return made;
}

// Follows the records the loaded events mention. Projects and initiatives get one held controller
// each, while the items share a single watch that is replaced when the set of ids changes.
void ItemHistoryView::watchReferences() {
    const HistoryReferences refs = historyReferences(_events);
    QStringList ids(refs.items.begin(), refs.items.end());
    // Sorting makes the comparison below independent of the order in which ids are collected: b, a
    // and a, b both become a, b and keep the running watch.
    ids.sort();
    for (const QString &id : refs.projects) {
        named<WorkProjectController>(QStringLiteral("project:") + id,
                                     [&] { return _container.read(workProjectProvider(id)); });
    }
    for (const QString &id : refs.initiatives) {
        named<WorkRecordController<Initiative>>(QStringLiteral("initiative:") + id, [&] {
            return std::make_shared<WorkRecordController<Initiative>>(initiatives()->watchInitiative(id));
        });
    }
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

// Rebuilds everything visible from the state held and starts no history read, so it can be called
// at any time, also with no events or context. Names that cannot be found yet stay out of the
// lookup tables; the controllers asked for here call back when their data arrives.
void ItemHistoryView::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const AppFormats formats = AppFormats::of(this);
    HistoryNames names{l, _context ? _context->config : std::nullopt, {}, {}, {}};
    names.formats = formats;
    std::optional<QString> orgId;
    try {
        orgId = _container.read(currentOrgIdProvider);
        if (orgId) {
            const std::shared_ptr<OrgMembersController> c = _container.read(orgMembersProvider(*orgId));
            if (c && c->state().value) names.members = *c->state().value;
        }
        names.apps = _container.read(appsProvider);
    } catch (...) {
    }
    const std::optional<Project> project = _context ? _context->project : std::nullopt;
    if (project) {
        names.estimateScale = project->estimateScale;
        names.projectKeys.insert(project->id, project->key);
        if (orgId) {
            if (const auto sprints = named<WorkListController<Sprint>>(
                    QStringLiteral("sprints:") + project->id, [&] { return _container.read(workSprintsProvider(project->id)); }))
                for (const Sprint &s : sprints->state()) names.sprints.insert(s.id, s);
            if (const auto releases = named<WorkListController<Release>>(
                    QStringLiteral("releases:") + project->id, [&] { return _container.read(workReleasesProvider(project->id)); }))
                for (const Release &r : releases->state()) names.releases.insert(r.id, r);
        }
    }
    // This loop must only read _named. Calls to named() can insert and so invalidate the iterator,
    // which is why they stand before and after it.
    for (auto it = _named.constBegin(); it != _named.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("project:"))) {
            const auto c = std::static_pointer_cast<WorkProjectController>(*it);
            if (c->state()) names.projectKeys.insert(c->state()->id, c->state()->key);
        } else if (it.key().startsWith(QLatin1String("initiative:"))) {
            const auto c = std::static_pointer_cast<WorkRecordController<Initiative>>(*it);
            if (c->state()) names.initiatives.insert(c->state()->id, *c->state());
        }
    }
    // The prefix is read only once an initiative is named.
    if (orgId && !historyReferences(_events).initiatives.isEmpty()) {
        if (const auto prefix = named<WorkRecordController<QString>>(
                QStringLiteral("prefix:") + *orgId,
                [&] { return std::make_shared<WorkRecordController<QString>>(initiatives()->watchPrefix(*orgId)); }))
            names.initiativePrefix = prefix->state();
    }
    // Items are named by their own project's key, when the device knows that project.
    if (_referenced && _referenced->hasItems())
        for (const WorkItemSummary &item : _referenced->items()) {
            if (!names.projectKeys.contains(item.projectId)) {
                const auto c = named<WorkProjectController>(
                    QStringLiteral("project:") + item.projectId, [&] { return _container.read(workProjectProvider(item.projectId)); });
                // The project's key has not arrived yet. The item is passed over for now and
                // picked up by the refresh() that the controller's change signal triggers.
                if (!c || !c->state()) continue;
                names.projectKeys.insert(item.projectId, c->state()->key);
            }
            if (const std::optional<QString> key = formatWorkKey(names.projectKeys.value(item.projectId), item.number))
                names.itemKeys.insert(item.id, *key);
        }
    const bool off = offline();
    // The first case that fits wins: offline before an error, an error before an empty history.
    // While a first read is running none applies and the note is hidden.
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
    // A needs-connection error is a note only; any other failed first page can be tried again.
    _retry->setVisible(_error && !isNeedsConnection(_error) && !_loading);
    _moreNote->setText(_moreError ? L10nContext(l, &_container).errorText(_moreError) : QString());
    _moreNote->setVisible(_moreError != nullptr);
    // The rows are made anew each time, so no model index or item pointer may be kept across a
    // refresh().
    _model->clear();
    for (const WorkEvent &e : _events) {
        // Event times count microseconds and Qt wants milliseconds: 1500000 becomes 1500.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(e.at / 1000).toLocalTime();
        const std::optional<GitMergeNote> merge = gitMergeNote(e);
        auto *row = new QStandardItem(historyRowText(historyEventText(names, e), l, merge));
        row->setToolTip(formats.dateTimeShort(at));
        row->setData(QStringLiteral("item-history-") + QString::number(e.id), kHistoryKeyRole);
        row->setData(formats.listTime(at), kHistoryTimeRole);
        if (e.actorId) {
            const auto member = names.members.constFind(*e.actorId);
            // An actor who is not in the member list, or a list not loaded yet, shows as "?". The
            // id is stored all the same for the avatar.
            row->setData(member == names.members.constEnd() ? QStringLiteral("?") : member->displayName, kHistoryWhoRole);
            row->setData(*e.actorId, kHistoryWhoIdRole);
        } else {
            const KitGlyph glyph = e.viaAgent == QStringLiteral("GitHub")     ? KitGlyph::merge
                                   : e.viaAgent == QStringLiteral("Feedback") ? KitGlyph::chatBubble
                                                                              : KitGlyph::robot;
            row->setData(int(glyph), kHistoryGlyphRole);
        }
        if (merge && merge->url) {
            // The row of a merged pull request opens its page.
            row->setData(merge->url->toString(), kHistoryLinkRole);
            row->setData(QBrush(theme->color(ColorRole::primary)), Qt::ForegroundRole);
            // Replaces the tooltip set above, adding the address on a second line so it can be
            // seen before the click.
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
