/*
 * Shows the settings area from a route match: SettingsShell::follow() stores it, and relayout()
 * picks the wide or narrow layout, builds or reuses one SettingsPageView and puts it in the
 * matching stack. Rows never switch pages themselves; they call SettingsEnv::go with a path, and
 * the screen changes when follow() is called with the new match. The sidebar and the narrow list
 * both stay alive, and their search fields copy each other's text. The groups and the open page
 * listen to providers, so a changed role or organisation redraws the list or moves the user off a
 * page now hidden from them.
 */
#include "vantery/features/settings/presentation/settings_screens.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/router/location.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/list_detail_split.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// A key that occurs twice keeps its later value, because QHash::insert replaces. relayout()
// compares this hash with the open page's query to decide whether the page can stay.
QHash<QString, QString> queryOf(const RouteMatch &match) {
    QHash<QString, QString> query;
    for (const auto &[key, value] : match.parsed.query) query.insert(key, value);
    return query;
}

// Gives the form that relayout() and goBack() compare with "/settings": "/settings/" becomes
// "/settings". The size check keeps a bare "/" from turning into an empty path, and one slash at
// most is removed.
QString shownPath(const QString &location) {
    QString path = Location::parse(location).path;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The scroll area takes ownership of `content`, so callers may create it without a parent. Being
// resizable, the content follows the viewport's width, which matters because there is no
// horizontal bar to reach anything wider.
QScrollArea *scrolled(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return scroll;
}

// The small rounded "Admin" label of admin pages.
QLabel *adminBadge(const AppLocalizations &t, QWidget *parent) {
    auto *badge = new QLabel(t.settingsAdminBadge(), parent);
    badge->setObjectName(QStringLiteral("settings-admin-badge"));
    QFont f = badge->font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    badge->setFont(f);
    setKitLook(badge, "badge");
    return badge;
}

QLabel *groupHeader(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(parent);
    if (!key.isEmpty()) label->setObjectName(key);
    QFont f = label->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setContentsMargins(16, 12, 16, 4);
    // The cut is at a fixed 260 px, measured with the font set above, and does not follow the
    // width of the pane. The tooltip keeps the full text, so a long organisation name can still be
    // read.
    label->setText(QFontMetrics(f).elidedText(text, Qt::ElideRight, 260));
    label->setToolTip(text);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

QFrame *sectionDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("settings-divider"));
    line->setFixedHeight(1);
    setKitLook(line, "divider");
    return line;
}

}  // namespace

// ---- Scope ------------------------------------------------------------------------------

SettingsPageScope::SettingsPageScope(const SettingsPageSpec *page, QHash<QString, QString> query, QWidget *owner)
    : QObject(owner), _page(page), _query(std::move(query)) {
    setObjectName(QStringLiteral("settings-page-scope"));
}

// A scope is a plain QObject child of the page view, not an ancestor of the rows, so each step up
// looks among the direct children of that widget. The nearest scope wins. Searching deeper would
// also find scopes that belong to other branches. A null widget, or one outside any page, gives
// nullptr.
const SettingsPageScope *SettingsPageScope::maybeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = w->findChild<SettingsPageScope *>(QString(), Qt::FindDirectChildrenOnly)) return scope;
    }
    return nullptr;
}

// Tells a missing key from an empty one: no "focus" key gives nullopt, a key with an empty value
// gives an empty string.
std::optional<QString> SettingsPageScope::focus() const {
    const auto it = _query.constFind(QStringLiteral("focus"));
    if (it == _query.constEnd()) return std::nullopt;
    return *it;
}

void SettingsPageScope::update(const SettingsPageSpec *page, const QHash<QString, QString> &query) {
    if (page == _page && query == _query) return;
    // Both fields are stored before the signal goes out, so a slot that reads page(), query() or
    // focus() already gets the new values.
    _page = page;
    _query = query;
    Q_EMIT changed();
}

// ---- Search -----------------------------------------------------------------------------

SettingsSearchField::SettingsSearchField(QWidget *parent) : QWidget(parent) {
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _edit = new QLineEdit(this);
    fieldNeedNotKeep(_edit, "a search box: what it looks for is typed again, nothing written is lost");
    _edit->setObjectName(QStringLiteral("settings-search"));
    // The wide sidebar's and the narrow list's search are one field across a width change.
    setFieldIdentity(_edit, QStringLiteral("settings.search"));
    _edit->setPlaceholderText(t.settingsSearchHint());
    _edit->setAccessibleName(t.settingsSearchHint());
    _edit->setMinimumHeight(40);
    // In a left-to-right layout this keeps typed text from running under the clear button: 24 px
    // of button plus the 4 px inset used in placeClear(). Change the three numbers together.
    _edit->setTextMargins(0, 0, 28, 0);
    row->addWidget(_edit, 1);
    // The search mark at the field's start, the clear button inside its end.
    _searchIcon = _edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    _searchIcon->setObjectName(QStringLiteral("settings-search-icon"));
    // The mark is a button to a reader: it names the field and takes the focus there.
    _searchIcon->setText(t.settingsSearchHint());
    connect(_searchIcon, &QAction::triggered, _edit, [edit = _edit] { edit->setFocus(Qt::OtherFocusReason); });
    _clear = new QToolButton(_edit);
    _clear->setObjectName(QStringLiteral("settings-search-clear"));
    _clear->setToolTip(t.settingsSearchClear());
    _clear->setAccessibleName(t.settingsSearchClear());
    _clear->setAutoRaise(true);
    _clear->setCursor(Qt::PointingHandCursor);
    _clear->setFixedSize(24, 24);
    _clear->hide();
    _searchIcon->setIcon(themedKitIcon(_edit, KitGlyph::search, ColorRole::onSurfaceVariant, 18));
    setThemedKitIcon(_clear, KitGlyph::close, ColorRole::onSurfaceVariant, 18);
    // The clear button is a child of the edit and sits in no layout, so nothing moves it unless
    // this filter calls placeClear().
    _edit->installEventFilter(this);
    // textChanged also fires for setText() and clear(), unlike textEdited. The button therefore
    // stays right when the shell copies text over from the other search field.
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        _clear->setVisible(!text.isEmpty());
        placeClear();
    });
    connect(_clear, &QToolButton::clicked, _edit, &QLineEdit::clear);
}

bool SettingsSearchField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _edit && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange)) {
        // The filter runs before the edit handles the event, but a resize event arrives with the
        // new size already set, so placeClear() measures the right width. The event is then passed
        // on and not swallowed.
        placeClear();
    }
    return QWidget::eventFilter(watched, event);
}

// With an edit of 300 x 40 and the 24 px button, y is (40 - 24) / 2 = 8 and x is 300 - 24 - 4 =
// 272. Right to left, x is just the inset, 4.
void SettingsSearchField::placeClear() {
    const int y = (_edit->height() - _clear->height()) / 2;
    const int inset = 4;
    const bool rtl = _edit->layoutDirection() == Qt::RightToLeft;
    _clear->move(rtl ? inset : _edit->width() - _clear->width() - inset, y);
}

SettingsSearchResults::SettingsSearchResults(const SettingsEnv &env, const QString &query,
                                             std::function<void()> onSelected, QWidget *parent)
    : QWidget(parent) {
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = formColumn(this, 2);
    // The hits are worked out once, here. A results widget never updates itself; both
    // followSearch() methods make a new one for each change of the text.
    const auto hits = searchSettings(t, env.container->read(settingsContextProvider), query);
    if (hits.empty()) {
        auto *empty = bodyText(t.settingsSearchEmpty(), this, true);
        empty->setObjectName(QStringLiteral("settings-search-empty"));
        empty->setContentsMargins(16, 24, 16, 24);
        column->addWidget(empty);
        return;
    }
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("settings-search-results"));
    auto *rows = formColumn(list, 2);
    for (const SettingsSearchHit &hit : hits) {
        auto *row = new SettingsRow(hit.key(), hit.text(t), list);
        row->setIcon(hit.page->icon);
        const QString location = hit.location();
        auto go = env.go;
        // Captures copies, because `env` and `hit` are references that need not outlive the
        // constructor. onSelected runs first: it clears the search field, which brings the normal
        // list back before the location changes.
        row->setAction([onSelected, go, location] {
            if (onSelected) onSelected();
            if (go) go(location);
        });
        rows->addWidget(row);
    }
    column->addWidget(list);
}

// ---- Groups -----------------------------------------------------------------------------

namespace {
// One page of the list ("settings-page-" + id): title, admin badge, selection.
SettingsRow *pageTile(const SettingsEnv &env, const SettingsPageSpec &page, bool selected, bool dense,
                      const AppLocalizations &t, QWidget *parent) {
    auto *tile = new SettingsRow(QStringLiteral("settings-page-") + page.id, page.title(t), parent);
    tile->setIcon(page.icon);
    tile->setProperty("selected", selected);
    if (dense) tile->setContentsMargins(0, -4, 0, -4);
    if (page.adminOnly) tile->setTitleBadge(adminBadge(t, tile));
    auto go = env.go;
    const QString path = page.path;
    // Only the callback and the path are captured, by value, so a click does not depend on the
    // `env` reference passed in.
    tile->setAction([go, path] {
        if (go) go(path);
    });
    tile->setSelected(selected);
    return tile;
}
}  // namespace

SettingsGroups::SettingsGroups(const SettingsEnv &env, const SettingsPageSpec *selected, bool dense, bool hideProfile,
                               QWidget *parent)
    : QWidget(parent), _env(env), _selected(selected), _dense(dense), _hideProfile(hideProfile) {
    setObjectName(QStringLiteral("settings-groups"));
    formColumn(this);
    // rebuild() reads these three providers, so each of them has to trigger it. A provider newly
    // read there needs a subscription here as well, or the list goes stale.
    auto again = [this](const auto &) { rebuild(); };
    _subs.push_back(env.container->listen<SettingsContext>(settingsContextProvider, again));
    _subs.push_back(env.container->listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    _subs.push_back(env.container->listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider, again));
    rebuild();
}

void SettingsGroups::setSelected(const SettingsPageSpec *selected) {
    // relayout() passes the selection on every run, so this check spares a full rebuild when
    // nothing moved. Specs are compared by address, which works because the registry hands out
    // pointers to its own entries.
    if (selected == _selected) return;
    _selected = selected;
    rebuild();
}

// Replaces the whole body instead of patching rows. The outer layout made in the constructor stays
// and holds just the current `_body`, so the widget itself keeps its place in the sidebar or list.
void SettingsGroups::rebuild() {
    if (_body) discardLater(_body);
    const AppLocalizations t = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    const SettingsContext context = _env.container->read(settingsContextProvider);
    const std::optional<OrgMembership> org = _env.container->read(currentOrgProvider);
    // While the controller's state has no value this counts 0. The switcher below needs at least
    // 2, so it stays away until the organisations are known, and also for a user with a single
    // one.
    const int orgCount =
        int(_env.container->read(myOrgsProvider)->state().value.value_or(QList<OrgMembership>()).size());
    _body = new QWidget(this);
    auto *column = formColumn(_body, 2);
    column->addWidget(groupHeader(t.settingsGroupYou(), _body));
    for (const SettingsPageSpec *page : SettingsPages::listed(SettingsGroup::you, context)) {
        if (_hideProfile && page == &SettingsPages::profile()) continue;
        column->addWidget(pageTile(_env, *page, page == _selected, _dense, t, _body));
    }
    const auto orgPages = SettingsPages::listed(SettingsGroup::org, context);
    // Needs both a current organisation, whose name heads the section, and at least one listed
    // page; otherwise the section is left out along with its divider and no heading stands over
    // nothing.
    if (org && !orgPages.empty()) {
        column->addWidget(sectionDivider(_body));
        if (orgCount >= 2 && _env.orgSwitcher) {
            column->addWidget(groupHeader(t.settingsOrganizations(), _body));
            column->addWidget(_env.orgSwitcher(_body));
            column->addWidget(sectionDivider(_body));
        }
        column->addWidget(groupHeader(org->name, _body, QStringLiteral("settings-org-group")));
        for (const SettingsPageSpec *page : orgPages) {
            column->addWidget(pageTile(_env, *page, page == _selected, _dense, t, _body));
        }
    }
    column->addWidget(sectionDivider(_body));
    for (const SettingsPageSpec *page : SettingsPages::listed(SettingsGroup::about, context)) {
        column->addWidget(pageTile(_env, *page, page == _selected, _dense, t, _body));
    }
    layout()->addWidget(_body);
}

// ---- Sidebar ----------------------------------------------------------------------------

SettingsSidebar::SettingsSidebar(const SettingsEnv &env, QWidget *parent) : QWidget(parent), _env(env) {
    setObjectName(QStringLiteral("settings-sidebar"));
    auto *column = formColumn(this, 8);
    column->setContentsMargins(12, 12, 12, 0);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    _search = new SettingsSearchField(this);
    top->addWidget(_search, 1);
    top->addWidget(new ListPaneCollapseButton(this));
    column->addLayout(top);
    // followSearch() selects by number, so the order of adding matters: index 0 is the grouped
    // pages, index 1 the results.
    _stack = new QStackedWidget(this);
    auto *groupsBox = new QWidget;
    auto *groupsColumn = formColumn(groupsBox);
    _groups = new SettingsGroups(env, nullptr, true, false, groupsBox);
    groupsColumn->addWidget(_groups);
    groupsColumn->addStretch(1);
    _stack->addWidget(scrolled(groupsBox, _stack));
    // The empty widget is a placeholder that the first search takes out and replaces.
    _resultsScroll = scrolled(new QWidget, _stack);
    _stack->addWidget(_resultsScroll);
    column->addWidget(_stack, 1);
    connect(_search->edit(), &QLineEdit::textChanged, this, &SettingsSidebar::followSearch);
}

void SettingsSidebar::setSelected(const SettingsPageSpec *selected) { _groups->setSelected(selected); }

void SettingsSidebar::followSearch() {
    const QString text = _search->edit()->text();
    // Spaces alone count as no search, but the text is handed to the search untrimmed. The old
    // results box stays in the hidden stack page until the next search replaces it.
    if (text.trimmed().isEmpty()) {
        _stack->setCurrentIndex(0);
        return;
    }
    QPointer<QLineEdit> edit = _search->edit();
    auto *box = new QWidget;
    auto *column = formColumn(box);
    column->addWidget(new SettingsSearchResults(
        _env, text,
        [edit] {
            if (edit) edit->clear();
        },
        box));
    column->addStretch(1);
    // setWidget() would delete the previous box at once. Taking it out first and deleting it later
    // lets any handler still running inside it return.
    if (QWidget *old = _resultsScroll->takeWidget()) old->deleteLater();
    _resultsScroll->setWidget(box);
    // A widget given to a scroll area that is already visible stays hidden until it is shown
    // explicitly.
    box->show();
    _stack->setCurrentIndex(1);
}

// ---- Narrow list --------------------------------------------------------------------------

SettingsListScreen::SettingsListScreen(const SettingsEnv &env, QWidget *parent) : QWidget(parent), _env(env) {
    setObjectName(QStringLiteral("settings-list-screen"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = formColumn(this);
    auto *bar = new ShellAppBar(t.settingsTitle(), this);
    if (env.leave) bar->setBackButton(env.leave, true, QStringLiteral("settings-close"));
    column->addWidget(bar);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settings-list"));
    auto *list = formColumn(content, 8);
    list->setContentsMargins(12, 8, 12, 24);
    _search = new SettingsSearchField(content);
    list->addWidget(_search);
    _listBody = new QWidget(content);
    auto *body = formColumn(_listBody, 4);
    // The user's own row stands in for the profile page.
    const AuthSnapshot auth = env.container->read(authControllerProvider)->state();
    const std::optional<MemberProfile> me = env.container->read(myMemberProfileProvider);
    const QString email = auth.user ? auth.user->email : QString();
    // Without a member profile the e-mail stands in as title and as the avatar's text; without a
    // signed-in user both are empty and the avatar gets no colour key.
    auto *meRow = new SettingsRow(QStringLiteral("settings-me"), me ? me->displayName : email, _listBody);
    meRow->setSubtitle(email);
    auto *avatar = new InitialsAvatar(me ? me->displayName : email, 20);
    if (auth.user) avatar->setColorKey(auth.user->id);
    meRow->setLeading(avatar);
    meRow->setChevron(true);
    auto go = env.go;
    meRow->setAction([go] {
        if (go) go(QStringLiteral("/settings/profile"));
    });
    body->addWidget(meRow);
    body->addWidget(new SettingsGroups(env, nullptr, false, true, _listBody));
    list->addWidget(_listBody);
    // This holder lies in the same scrolled column as `_listBody`, and followSearch() fills it
    // while hiding the list. The search field is outside both, so it keeps the focus while the
    // content below it is swapped.
    auto *results = new QWidget(content);
    _resultsBox = formColumn(results);
    list->addWidget(results);
    list->addStretch(1);
    column->addWidget(scrolled(content, this), 1);
    connect(_search->edit(), &QLineEdit::textChanged, this, &SettingsListScreen::followSearch);
}

void SettingsListScreen::followSearch() {
    const QString text = _search->edit()->text();
    // The old results go first in every case, so clearing the text leaves none behind and a new
    // query never stacks a second set under the first.
    if (_results) {
        discardLater(_results);
        _results = nullptr;
    }
    const bool searching = !text.trimmed().isEmpty();
    _listBody->setVisible(!searching);
    if (!searching) return;
    QPointer<QLineEdit> edit = _search->edit();
    _results = new SettingsSearchResults(
        _env, text,
        [edit] {
            if (edit) edit->clear();
        },
        _resultsBox->parentWidget());
    _resultsBox->addWidget(_results);
    _results->show();
}

// ---- Page view --------------------------------------------------------------------------

SettingsPageView::SettingsPageView(const SettingsEnv &env, const SettingsPageSpec &page, const RouteMatch &match,
                                   QWidget *parent)
    : QWidget(parent), _env(env), _page(&page) {
    setObjectName(QStringLiteral("settings-page-view"));
    setProperty("pageId", page.id);
    // The scope must exist before buildPage runs: content built under this view can then find it
    // with SettingsPageScope::maybeOf() already in its constructor.
    _scope = new SettingsPageScope(&page, queryOf(match), this);
    auto *column = formColumn(this);
    const SettingsContext context = env.container->read(settingsContextProvider);
    if (SettingsPages::isVisible(page, context.assumingFlagsOn()) && env.buildPage) {
        _content = env.buildPage(match, this);
    }
    // Covers a page the user may not see, an empty buildPage and a builder that returned null.
    // After this `_content` is never null.
    if (!_content) {
        _content = new QWidget(this);
        _content->setObjectName(QStringLiteral("settings-empty-page"));
    }
    column->addWidget(_content);
    _subs.push_back(env.container->listen<SettingsContext>(settingsContextProvider, [this](const auto &) { check(); }));
    // The subscription covers later changes; this call covers a page that was already hidden when
    // it was opened.
    check();
}

void SettingsPageView::setQuery(const QHash<QString, QString> &query) { _scope->update(_page, query); }

// Sets where Back leads. A sub-page goes to its parent's path in both layouts. A top page goes to
// "/settings" when narrow and has no back button when wide, where the sidebar is beside it.
// Content that is not a SettingsPageScaffold is left alone.
void SettingsPageView::setWide(bool wide) {
    _wide = wide;
    auto *scaffold = qobject_cast<SettingsPageScaffold *>(_content);
    if (!scaffold) return;
    const SettingsPageSpec *parent = SettingsPages::parentOf(*_page);
    if (wide && !parent) {
        scaffold->setBack({});
        return;
    }
    const QString to = parent ? parent->path : QStringLiteral("/settings");
    auto go = _env.go;
    scaffold->setBack([go, to] {
        if (go) go(to);
    });
}

void SettingsPageView::setBack(std::function<void()> back) {
    if (auto *scaffold = qobject_cast<SettingsPageScaffold *>(_content)) scaffold->setBack(std::move(back));
}

void SettingsPageView::check() {
    const SettingsContext context = _env.container->read(settingsContextProvider);
    // Uses the same visibility test as the constructor, so the two agree. Without a role nothing
    // is decided yet: the view stays, and the subscription runs this again when the context
    // changes. `_leaving` stops further changes from sending the user off a second time.
    if (SettingsPages::isVisible(*_page, context.assumingFlagsOn()) || !context.role || _leaving) return;
    // Hidden while shown (a lost role, a feature turned off): go to the fallback once.
    _leaving = true;
    QPointer<SettingsPageView> self(this);
    const QString to = settingsFallbackFor(*_page);
    // Waits for the event loop because check() can run inside the constructor, before the shell
    // has placed this view, or in the middle of a provider's notification. Visibility is tested
    // when the timer fires, so a view no longer on screen does not navigate.
    QTimer::singleShot(0, this, [self, to] {
        if (self && self->isVisible() && self->_env.go) self->_env.go(to);
    });
}

// ---- Shell ------------------------------------------------------------------------------

SettingsShell::SettingsShell(const SettingsEnv &env, QWidget *parent) : QWidget(parent), _env(env) {
    setObjectName(QStringLiteral("settings-shell"));
    // Escape works wherever the focus is in the window while settings are on screen.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &SettingsShell::goBack);
    installLocaleScope(this, *env.container);
    auto *column = formColumn(this);
    // The stacks are nested: `_layouts` switches between `_narrow` (the list or a page) and
    // `_wideBox` (the sidebar beside `_detail`). There is one page view at a time, and relayout()
    // moves it between `_narrow` and `_detail`.
    _layouts = new QStackedWidget(this);
    column->addWidget(_layouts);
    _narrow = new QStackedWidget(_layouts);
    _list = new SettingsListScreen(env, _narrow);
    _narrow->addWidget(_list);
    _layouts->addWidget(_narrow);
    _wideBox = new QWidget(_layouts);
    auto *wideColumn = formColumn(_wideBox);
    _sidebar = new SettingsSidebar(env, _wideBox);
    _detail = new QStackedWidget(_wideBox);
    _split = new ListDetailSplit(QStringLiteral("settings"), 300, _sidebar, _detail,
                                 env.container->read(prefsStoreProvider), _wideBox);
    wideColumn->addWidget(_split);
    _layouts->addWidget(_wideBox);
    // The two searches are one: what is typed in the one shown is in the other when it shows.
    for (auto [from, to] : {std::pair{_list->search()->edit(), _sidebar->search()->edit()},
                            std::pair{_sidebar->search()->edit(), _list->search()->edit()}}) {
        connect(from, &QLineEdit::textChanged, to, [to](const QString &text) {
            // The comparison ends the echo: typing in one field sets the other, whose own signal
            // then finds equal text. It also protects the caret, since setText() would put it at
            // the end while the user types in the middle.
            if (to->text() != text) to->setText(text);
        });
    }
}

// Measures the whole window, not this widget, unless an override is set.
int SettingsShell::windowWidth() const { return _windowWidth.value_or(window()->width()); }

void SettingsShell::setWindowWidthOverride(std::optional<int> width) {
    _windowWidth = width;
    // The split gets the same override, so both judge the layout by one width.
    if (_split) _split->setWindowWidthOverride(width ? std::optional<double>(*width) : std::nullopt);
    relayout();
}

void SettingsShell::follow(const RouteMatch &match) {
    // Must compare before `_match` is overwritten. Following the same location again keeps the
    // profile on screen; any other location drops it.
    if (match.location != _match.location) _profileKept = false;
    _match = match;
    relayout();
}

// Can be run again at any time for the stored match. The order counts: layout and `_profileKept`
// first, then which page, then its place in a stack, and its back button last. Before the first
// follow() the location is empty and nothing is done.
void SettingsShell::relayout() {
    if (_match.location.isEmpty()) return;
    // Read before `_wide` changes, as it is how a narrowing is recognised below.
    const bool wasWide = _wide;
    _wide = Breakpoints::isWide(windowWidth());
    const QString path = shownPath(_match.location);
    const bool index = path == QLatin1String("/settings");
    // The index shows the profile page beside the sidebar, and the list alone when narrow; a
    // profile being worked in as the window narrows stays, with what is typed and the keys. Only a
    // narrowing keeps it: the profile's own page left for the index (its Back) shows the list.
    const QWidget *focus = QApplication::focusWidget();
    const bool profileShown = index && _page && &_page->page() == &SettingsPages::profile();
    // Say "/settings" is shown wide with the focus in a profile field, and the window shrinks past
    // the breakpoint: `wasWide` is true, `_wide` false, the focus is inside `_page`, so the flag
    // goes up. On the next narrow run `wasWide` is false and the flag's own old value keeps it up.
    // Widening always takes it down, as the profile is then shown anyway.
    _profileKept = !_wide && profileShown && (_profileKept || (wasWide && focus && _page->isAncestorOf(focus)));
    const SettingsPageSpec *pageSpec =
        index ? (_wide || _profileKept ? &SettingsPages::profile() : nullptr) : SettingsPages::byPath(path);
    const bool appPage = !index && !pageSpec;  // "/settings/org/apps/<id>" and the like
    if (!pageSpec && !appPage) {
        // The narrow index shows no page, so the open one is dropped; the null pointer makes the
        // steps below choose the list.
        if (_page) {
            discardLater(_page);
            _page = nullptr;
        }
    } else if (!_page || (pageSpec && &_page->page() != pageSpec) || appPage || _page->query() != queryOf(_match)) {
        // A page is reused only for the same spec and the same query, which lets it survive a
        // change of layout with its content. An app's page is built anew on every run, because all
        // of them are framed with one spec and comparing specs cannot tell one app from another.
        if (_page) discardLater(_page);
        // An app's own page has no registry entry; it is framed as an integrations page,
        // which asks for the same role.
        const SettingsPageSpec &shown = pageSpec ? *pageSpec : *SettingsPages::byId(QStringLiteral("org-integrations"));
        RouteMatch build = _match;
        // On the index the match names "/settings" while the profile is shown, so the screen to
        // build comes from the spec. An app's page keeps the match's own screen; only its frame is
        // borrowed.
        if (pageSpec) build.screen = pageSpec->screen;
        _page = new SettingsPageView(_env, shown, build, this);
    }
    _sidebar->setSelected(settingsSelectedPage(_match.location));
    if (_wide) {
        if (_page && _page->parentWidget() != _detail) {
            // Adding the page to this stack reparents it and so takes it out of the other one; the
            // same instance moves across.
            _detail->addWidget(_page);
        }
        if (_page) _detail->setCurrentWidget(_page);
        _layouts->setCurrentWidget(_wideBox);
    } else {
        if (_page && _page->parentWidget() != _narrow) _narrow->addWidget(_page);
        QWidget *before = _narrow->currentWidget();
        QWidget *shown = _page ? static_cast<QWidget *>(_page) : _list;
        // The focus is moved only if nothing had it or it was inside the view being replaced. A
        // field focused elsewhere in the window keeps it.
        const bool keysIn = !focus || (before && before->isAncestorOf(focus));
        _narrow->setCurrentWidget(shown);
        _layouts->setCurrentWidget(_narrow);
        // A page opened from the list (or the list back from a page) takes the keys, on its first
        // control rather than the frame the toolkit passes them to.
        if (before != shown && keysIn && _layouts->isVisible()) focusShownView(shown);
    }
    if (_page) _page->setWide(_wide);
    if (_page && _profileKept) {
        QPointer<SettingsShell> self(this);
        // Has to follow setWide(), which sets the back action on every run. Its narrow default
        // would go to "/settings", which is already the location here, so Back is sent through
        // goBack() instead.
        _page->setBack([self] {
            if (self) self->goBack();
        });
    }
}

void SettingsShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Works only when the breakpoint is crossed. Other resizes are left to the layouts, so
    // dragging the window edge does not rebuild pages.
    if (Breakpoints::isWide(windowWidth()) != _wide) relayoutForWidth(this, [&] { relayout(); });
}

// Shared by Escape and the kept profile's back button; the first case that fits wins. A sub-page
// goes to its parent, any other narrow page to "/settings", a kept profile to the list, and
// whatever remains, such as the narrow list or a wide top page, leaves settings if `leave` is set.
void SettingsShell::goBack() {
    const QString path = shownPath(_match.location);
    const SettingsPageSpec *page = SettingsPages::byPath(path);
    if (page && page->parentId && _env.go) {
        _env.go(SettingsPages::parentOf(*page)->path);
    } else if (!_wide && path != QLatin1String("/settings") && _env.go) {
        _env.go(QStringLiteral("/settings"));
    } else if (!_wide && _profileKept && _page) {
        // The profile kept from the wide index: back to the list.
        _profileKept = false;
        discardLater(_page);
        _page = nullptr;
        relayout();
    } else if (_env.leave) {
        _env.leave();
    }
}


}  // namespace vantery
