/*
 * Paints a scrollable list of the organisation's projects, the public ones that can be joined and
 * the archived ones, with no widget per row. Project watches, the conversation list, connectivity,
 * the role and the directory's answer feed refresh(), which has projectsLines() turn them into
 * lines and then computes the top of each. Painting, mouse, keyboard and screen readers work from
 * those two lists, so they must keep the same length and order. fetchDirectory() only clears and
 * requests the directory; the lines change with the next refresh(). The coroutines at work here
 * can outlast the widget and check for it before they report back.
 */
#include "vantery/features/work_hub/presentation/work_projects_section.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using Kind = ProjectsLine::Kind;

namespace {
constexpr int kProjectsPad = 16;

// For lines that carry neither a project nor a directory entry. An empty key, as the headings
// have, keeps the line out of visibleKeys().
ProjectsLine line(Kind kind, QString text, QString key) {
    ProjectsLine l;
    l.kind = kind;
    l.text = std::move(text);
    l.key = std::move(key);
    return l;
}
}  // namespace

// The order is fixed and empty facts drop out, so no separator is left hanging. The painted tile
// and the reader's text both use this list.
QStringList ProjectsLine::facts() const {
    QStringList out;
    for (const QString &fact : {templateFact, openFact, sprintFact, archivedFact})
        if (!fact.isEmpty()) out << fact;
    return out;
}

// Works from its arguments alone. The sections come in a fixed order: own projects, public ones
// unless the user is a guest, then archived ones if there are some.
QList<ProjectsLine> projectsLines(const AppLocalizations &l, const ProjectsInput &in) {
    QList<ProjectsLine> out;
    QList<work::Project> active, archived;
    QSet<QString> onDevice;
    for (const work::Project &p : in.projects) {
        // Archived projects count too, so one that sits archived on the device is not offered for
        // joining further down.
        onDevice.insert(p.id);
        (p.archivedAt ? archived : active).push_back(p);
    }
    const auto tile = [&in, &l](const work::Project &p) {
        ProjectsLine t;
        t.kind = Kind::project;
        t.project = p;
        const QString name = in.channelName ? in.channelName(p) : QString();
        // Until the channel's name is known the tile shows the project key. paintEvent()
        // recognises this case by comparing the text with the key.
        t.text = name.isEmpty() ? p.key : QStringLiteral("#") + name;
        t.key = QStringLiteral("work-projects-project-") + p.id;
        if (p.templateKey) t.templateFact = projects::projectTemplateName(l, p.templateKey);
        // An archived project says so in place of its counts. For the others the counts stay away
        // until the facts have been read.
        if (p.archivedAt) {
            t.archivedFact = l.workHubProjectsArchived();
        } else if (in.facts) {
            // value() gives a default-constructed entry for a project without facts, so the tile
            // still gets its count text.
            const work::ProjectTileFacts facts = in.facts->value(p.id);
            t.openFact = l.workHubProjectsOpenCount(facts.openCount);
            if (p.sprintsEnabled && facts.activeSprint)
                t.sprintFact = l.workHubProjectsActiveSprint(appLabel(*facts.activeSprint));
        }
        return t;
    };
    out.push_back(line(Kind::heading, l.workHubProjectsMine(), QString()));
    if (active.isEmpty())
        out.push_back(line(Kind::note, l.workHubProjectsEmpty(), QStringLiteral("work-projects-empty")));
    for (const work::Project &p : active) out.push_back(tile(p));
    if (!in.guest) {
        out.push_back(line(Kind::heading, l.workHubProjectsPublic(), QString()));
        // The first case that holds wins: offline hides an earlier error, and an error hides the
        // loading state. No directory and no error means that an answer is still awaited.
        if (in.offline) {
            out.push_back(
                line(Kind::note, l.workHubProjectsPublicOffline(), QStringLiteral("work-projects-public-offline")));
        } else if (!in.directoryError.isEmpty()) {
            out.push_back(line(Kind::note, in.directoryError, QStringLiteral("work-projects-public-error")));
        } else if (!in.directory) {
            // The text is empty on purpose of the key alone: the line takes up its height and can
            // be found by key, but paints nothing and is left out for readers.
            out.push_back(line(Kind::note, QString(), QStringLiteral("work-projects-public-loading")));
        } else {
            int offered = 0;
            for (const work::ProjectDirectoryEntry &e : *in.directory) {
                // Of three entries, one archived and one already on the device, a single join line
                // remains. If the third is on the device as well, `offered` stays 0 and the note
                // below takes its place.
                if (e.archivedAt || onDevice.contains(e.id)) continue;
                ProjectsLine j;
                j.kind = Kind::join;
                j.entry = e;
                j.text = QStringLiteral("#") + isolatedName(e.channelName);
                j.key = QStringLiteral("work-projects-public-") + e.id;
                out.push_back(j);
                ++offered;
            }
            if (offered == 0)
                out.push_back(
                    line(Kind::note, l.workHubProjectsPublicNone(), QStringLiteral("work-projects-public-none")));
        }
    }
    if (!archived.isEmpty()) {
        out.push_back(line(Kind::heading, l.workHubProjectsArchived(), QString()));
        for (const work::Project &p : archived) out.push_back(tile(p));
    }
    return out;
}

namespace {

// A reader meets the section's lines on screen: headings, notes, a project that opens its board
// and each "Join channel", pressed as they are clicked.
void registerProjectsForReaders() {
    // The callbacks are registered for the class and not for one widget, so they capture no
    // section and get the widget with each call. The casts rely on the class name given at
    // registration.
    const auto section = [](const QWidget &w) -> const WorkProjectsSection & {
        return static_cast<const WorkProjectsSection &>(w);
    };
    // The list is worked out afresh on each call, so an index is good only for the present lines
    // and scroll position. An index past the end yields a default part, which is why the callbacks
    // below check the line again.
    const auto part = [section](const QWidget &w, int i) { return section(w).readerParts().value(i); };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [section](const QWidget &w) { return int(section(w).readerParts().size()); };
    parts.name = [section, part](const QWidget &w, int i) { return section(w).readerText(part(w, i)); };
    parts.rect = [section, part](const QWidget &w, int i) {
        const QRect r = part(w, i).rect;
        // Parts are measured in the viewport, while the reader's interface asks for positions in
        // the widget itself.
        return QRect(section(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [section, part](const QWidget &w, int i) {
        const WorkProjectsSection::ReaderPart p = part(w, i);
        // Tested before the line's kind, since a join line yields two parts: its text, which is
        // static, and its button.
        if (p.join) return QAccessible::Button;
        if (p.line < 0 || p.line >= section(w).lines().size()) return QAccessible::StaticText;
        switch (section(w).lines()[p.line].kind) {
            case Kind::heading:
                return QAccessible::Heading;
            case Kind::project:
                return QAccessible::ListItem;
            case Kind::join:
            case Kind::note:
                return QAccessible::StaticText;
        }
        return QAccessible::StaticText;
    };
    // A project is pressed as a whole row, a channel to join only through its button part.
    parts.pressable = [section, part](const QWidget &w, int i) {
        const WorkProjectsSection::ReaderPart p = part(w, i);
        return p.line >= 0 && p.line < section(w).lines().size() &&
               (p.join || section(w).lines()[p.line].kind == Kind::project);
    };
    parts.press = [part](QWidget &w, int i) { static_cast<WorkProjectsSection &>(w).pressPart(part(w, i)); };
    // Without focus the line is -1, which no part carries, so the result is -1. For a join line
    // the index of its text part is returned, and a current line scrolled out of view has no part
    // at all.
    parts.current = [section](const QWidget &w) {
        const int line = w.hasFocus() ? section(w).keyLine() : -1;
        const QList<WorkProjectsSection::ReaderPart> all = section(w).readerParts();
        for (int i = 0; i < all.size(); ++i)
            if (all[i].line == line && !all[i].join) return i;
        return -1;
    };
    registerPaintedParts("vantery::work_hub::WorkProjectsSection", std::move(parts));
}

}  // namespace

// With a heading at 8 and a project at 48, a scroll of 60 puts the heading at -52 to -12, out of
// view and skipped. The project starts at -12 and is 56 high, so it still shows and is listed.
QList<WorkProjectsSection::ReaderPart> WorkProjectsSection::readerParts() const {
    QList<ReaderPart> out;
    const int scroll = verticalScrollBar()->value();
    const QRect area = viewport()->rect();
    for (int i = 0; i < _lines.size() && i < _tops.size(); ++i) {
        const QRect r(0, _tops[i] - scroll, viewport()->width(), heightOf(_lines[i]));
        if (!r.intersects(area) || _lines[i].text.isEmpty()) continue;
        out.push_back({i, false, r});
        // Both parts carry the same line index; the flag tells the button from the text.
        if (_lines[i].kind == Kind::join) out.push_back({i, true, joinRect(r.top())});
    }
    return out;
}

QString WorkProjectsSection::readerText(const ReaderPart &part) const {
    if (part.line < 0 || part.line >= _lines.size()) return {};
    const ProjectsLine &line = _lines[part.line];
    // The channel is named with the action, because several buttons in the list would otherwise
    // read alike.
    if (part.join) return AppLocalizations::of(this).workHubProjectsJoin() + QStringLiteral(", ") + line.text;
    return (QStringList{line.text} + line.facts()).join(QStringLiteral(", "));
}

// Serves both readers and the keyboard. The lines may have changed since the part was handed out,
// so its index is checked first.
void WorkProjectsSection::pressPart(const ReaderPart &part) {
    if (part.line < 0 || part.line >= _lines.size()) return;
    // A copy, because join() takes the entry by reference and a refresh set off on the way
    // replaces _lines.
    const ProjectsLine line = _lines[part.line];
    if (line.kind == Kind::project) {
        if (_go) _go(projects::channelTab::location(projects::ChannelTab::board, line.project.channelId));
    } else if (part.join && line.kind == Kind::join && !_offline) {
        join(line.entry);
    }
}

WorkProjectsSection::WorkProjectsSection(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QAbstractScrollArea(parent), _container(container), _go(std::move(go)) {
    // A static initialiser runs once per process, so the first section registers the callbacks for
    // all later ones.
    static const bool readable = [] {
        registerProjectsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("work-projects-list"));
    setAccessibleName(AppLocalizations::of(parent ? parent : this).workFilterProjects());
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are painted and not child widgets, so scrolling moves nothing by itself and the
    // viewport has to be drawn again.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    _loading = new ProgressRing(36, 4, viewport());
    _loading->setObjectName(QStringLiteral("work-projects-loading"));
    _loading->hide();
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    _guest = org && org->role == OrgRole::guest;
    // Without an organisation there are no watches, and refresh() then goes straight to the lines
    // instead of waiting behind the spinner.
    if (org) {
        _projects = container.read(work::projectRepositoryProvider)->watchProjects(org->orgId);
        connect(_projects->relay(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
        // A failure has to refresh as well: the spinner gives way to the error text there.
        connect(_projects->relay(), &work::WorkWatchBase::failed, this, [this] { refresh(); });
        _facts = container.read(work::projectRepositoryProvider)->watchProjectFacts(org->orgId);
        connect(_facts->relay(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
    }
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &state) {
            const bool offline = state == ConnectivityState::offline;
            // Only crossing the offline boundary matters; changes between other connectivity
            // states would cause needless requests.
            if (offline == _offline) return;
            _offline = offline;
            // Nothing is asked while offline, so the directory is fetched on return. The fetch
            // comes before the refresh, so that the lines are built from the cleared directory.
            if (!offline) fetchDirectory();
            refresh();
        },
        false));
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider,
        [this](const std::shared_ptr<conversations::ConversationListController> &list) {
            // Drops the link to an earlier controller before the new one is connected. The list
            // matters here because the tiles take their channel names from it.
            disconnect(_listChanged);
            if (list) _listChanged = connect(list.get(), &ControllerBase::changed, this, [this] { refresh(); });
            refresh();
        },
        true));
    // A new role changes what the directory offers (guests get none): ask again.
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider,
        [this](const std::optional<OrgMembership> &now) {
            const bool guest = now && now->role == OrgRole::guest;
            if (guest == _guest) return;
            _guest = guest;
            fetchDirectory();
            refresh();
        },
        false));
    // fetchDirectory() looks at _offline and _guest, so both have to be set before it runs.
    _offline = container.read(connectivityProvider) == ConnectivityState::offline;
    fetchDirectory();
    refresh();
}

void WorkProjectsSection::showEvent(QShowEvent *e) {
    QAbstractScrollArea::showEvent(e);
    // The first show is skipped because the constructor has just fetched. Spontaneous events come
    // from the window system, such as restoring a minimised window, and do not ask again either.
    if (_shownOnce && !e->spontaneous()) {
        fetchDirectory();
        refresh();
    }
    _shownOnce = true;
}

WorkProjectsSection::~WorkProjectsSection() { *_alive = false; }

namespace {
// All arguments are values: they are copied into the coroutine and remain valid after the caller
// has returned. The shared pointer keeps the remote alive during the request.
QCoro::Task<void> readDirectory(
    QPointer<WorkProjectsSection> self, std::weak_ptr<bool> alive, std::shared_ptr<work::WorkRemote> remote,
    QString orgId, std::function<void(std::optional<QList<work::ProjectDirectoryEntry>>, std::exception_ptr)> done) {
    std::optional<QList<work::ProjectDirectoryEntry>> rows;
    std::exception_ptr error;
    try {
        auto reading = remote->projectDirectory(orgId);
        rows = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    // Two guards, because they end at different moments: the token goes with the section's own
    // members, the QPointer is cleared later, in the base class's destructor.
    if (self && !alive.expired()) done(rows, error);
}

// Takes the entry by value, since the line it came from may be replaced while the join is under
// way. `done` gets a null pointer on success.
QCoro::Task<void> joinChannel(QPointer<WorkProjectsSection> self,
                              std::shared_ptr<conversations::ConversationListController> list,
                              work::ProjectDirectoryEntry entry, std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        auto joining = list->join(entry.channelId);
        co_await std::move(joining);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) done(error);
}
}  // namespace

void WorkProjectsSection::fetchDirectory() {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Earlier results go even when no request follows, so rows fetched before do not linger for a
    // guest or an offline device.
    _directory.reset();
    _directoryError.clear();
    // Guests and offline devices never ask.
    const std::shared_ptr<work::WorkRemote> remote = _container.read(work::workRemoteProvider);
    if (!org || _guest || _offline || !remote) return;
    // Numbers the request. If request 5 starts while 4 is waiting, answer 4 finds _fetch at 5 and
    // is dropped, so a slow old answer cannot overwrite a newer one.
    const int fetch = ++_fetch;
    QPointer<WorkProjectsSection> self(this);
    auto reading =
        readDirectory(self, _alive, remote, org->orgId,
                      [self, fetch](std::optional<QList<work::ProjectDirectoryEntry>> rows, std::exception_ptr error) {
                          if (!self || fetch != self->_fetch) return;
                          // On failure this is empty, and together with the error text it makes
                          // projectsLines() choose the error note.
                          self->_directory = rows;
                          if (error) {
                              const AppLocalizations l = AppLocalizations::of(self);
                              self->_directoryError = L10nContext(l, &self->_container).errorText(error);
                          }
                          self->refresh();
                      });
    Q_UNUSED(reading);
}

void WorkProjectsSection::join(const work::ProjectDirectoryEntry &entry) {
    // An entry already being joined is ignored, so a second press does not send a second request.
    if (_offline || _joining.contains(entry.id)) return;
    const auto list = _container.read(conversations::conversationListProvider);
    if (!list) return;
    // Marked before the request starts and after the last early return; an id inserted sooner
    // would stay in the set and block the entry for good.
    _joining.insert(entry.id);
    viewport()->update();
    QPointer<WorkProjectsSection> self(this);
    auto joining = joinChannel(self, list, entry, [self, entry](std::exception_ptr error) {
        if (!self) return;
        // Removed on success and on failure alike, so that a failed join can be tried again.
        self->_joining.remove(entry.id);
        if (error) {
            showErrorToast(self, error);
        } else {
            self->fetchDirectory();
            const AppLocalizations l = AppLocalizations::of(self);
            // The toast's action holds copies and not the section, as it may be pressed after the
            // section is gone.
            std::function<void(QString)> go = self->_go;
            const QString channel = entry.channelId;
            showToast(self, l.workAccessJoined(appLabel(entry.channelName)),
                      ToastAction{l.searchPanelKeyOpen(),
                                  [go, channel] {
                                      if (go) go(QStringLiteral("/conversations/") + channel);
                                  },
                                  QStringLiteral("work-projects-joined-open")},
                      QStringLiteral("work-projects-joined"));
        }
        self->viewport()->update();
    });
    Q_UNUSED(joining);
}

// Layout, hit testing and painting share these heights, and the fixed offsets elsewhere depend on
// them. A join button takes 12 above, 32 itself and 12 below, which makes 56; a tile's facts line
// ends at 30 + 18 = 48, inside its 56.
int WorkProjectsSection::heightOf(const ProjectsLine &l) const {
    switch (l.kind) {
        case Kind::heading:
            return 40;
        case Kind::note:
            return 48;
        case Kind::project:
        case Kind::join:
            return 56;
    }
    return 48;
}

void WorkProjectsSection::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    // Until the device's projects are read: a spinner, or the read's error alone.
    const bool unread = _projects && !_projects->hasValue();
    _loading->setVisible(unread && !_projects->error());
    if (unread) {
        _lines.clear();
        if (_projects->error())
            _lines.push_back(line(Kind::note, L10nContext(l, &_container).errorText(_projects->error()),
                                  QStringLiteral("work-projects-error")));
        _tops.clear();
        // Keeps one top per line even for the lone error note, since lineAt() and paintEvent()
        // index both lists together.
        if (!_lines.isEmpty()) _tops.push_back(8);
        _content = _lines.isEmpty() ? 0 : 8 + heightOf(_lines.front());
        verticalScrollBar()->setRange(0, 0);
        viewport()->update();
        return;
    }
    ProjectsInput in;
    if (_projects && _projects->hasValue()) in.projects = _projects->value();
    in.guest = _guest;
    in.offline = _offline;
    in.directory = _directory;
    in.directoryError = _directoryError;
    if (_facts && _facts->hasValue()) {
        // The facts arrive as a list; keyed by project id, each tile finds its own without a
        // search.
        QHash<QString, work::ProjectTileFacts> facts;
        for (const work::ProjectTileFacts &f : _facts->value()) facts.insert(f.projectId, f);
        in.facts = std::move(facts);
    }
    const auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    // The lambda holds its own copy of the list pointer. A channel missing from the list gives an
    // empty name, and the tile falls back to the project key.
    in.channelName = [data](const work::Project &p) {
        const conversations::ConversationSummary *c = data ? data->byId(p.channelId) : nullptr;
        return c ? c->conversation.name.value_or(QString()) : QString();
    };
    _lines = projectsLines(l, in);
    _tops.clear();
    // Tops are in content coordinates, before scrolling. A heading and two projects get 8, 48 and
    // 104, with a content height of 160.
    int y = 8;
    for (const ProjectsLine &line : _lines) {
        _tops.push_back(y);
        y += heightOf(line);
    }
    _content = y;
    // With 160 of content in a viewport of 100 the range is 0 to 60. If the content fits, it is 0
    // to 0; a scroll value beyond the new range is pulled back by Qt.
    verticalScrollBar()->setRange(0, std::max(0, _content - viewport()->height()));
    viewport()->update();
}

void WorkProjectsSection::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    _loading->move((viewport()->width() - _loading->width()) / 2, (viewport()->height() - _loading->height()) / 2);
    // Line heights do not depend on the width, so a resize needs a new range but no new tops.
    verticalScrollBar()->setRange(0, std::max(0, _content - viewport()->height()));
}

int WorkProjectsSection::lineAt(int y) const {
    const int at = y + verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        if (at >= _tops[i] && at < _tops[i] + heightOf(_lines[i])) return i;
    }
    return -1;
}

// `top` is the row's top with the scroll already taken off. At a width of 600 the button is 160
// wide and starts at 424; at 360 it is a third, 120, and starts at 224.
QRect WorkProjectsSection::joinRect(int top) const {
    const int w = std::min(160, viewport()->width() / 3);
    return QRect(viewport()->width() - kProjectsPad - w, top + 12, w, 32);
}

// Lines scrolled out of view are included, with rectangles that lie outside the viewport. A tile
// can give up to three entries: its own key, its open count and its sprint.
QList<std::pair<QString, QRect>> WorkProjectsSection::visibleKeys() const {
    QList<std::pair<QString, QRect>> out;
    const int scroll = verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        const QRect r(0, _tops[i] - scroll, viewport()->width(), heightOf(_lines[i]));
        if (!_lines[i].key.isEmpty()) out.push_back({_lines[i].key, r});
        // The facts line under a tile's title.
        const QRect facts(r.left(), r.top() + 30, r.width(), 18);
        if (!_lines[i].openFact.isEmpty())
            out.push_back({QStringLiteral("work-projects-open-") + _lines[i].project.id, facts});
        if (!_lines[i].sprintFact.isEmpty())
            out.push_back({QStringLiteral("work-projects-sprint-") + _lines[i].project.id, facts});
        if (_lines[i].kind == Kind::join)
            out.push_back({QStringLiteral("work-projects-join-") + _lines[i].entry.id, joinRect(r.top())});
    }
    return out;
}

void WorkProjectsSection::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const int width = viewport()->width();
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int scroll = verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        const ProjectsLine &line = _lines[i];
        const int top = _tops[i] - scroll;
        const int h = heightOf(line);
        if (top + h < 0) continue;
        // Tops only grow, so the first row below the viewport ends the loop, while rows above it
        // are merely skipped.
        if (top > viewport()->height()) break;
        const QRect r(kProjectsPad, top, width - 2 * kProjectsPad, h);
        if (line.kind == Kind::heading || line.kind == Kind::note) {
            QFont f = font();
            if (line.kind == Kind::heading) f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, line.text);
            continue;
        }
        // The key badge: at least 56 wide, always left to right.
        const QString key = line.kind == Kind::project ? line.project.key : line.entry.key;
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        p.setFont(bold);
        // A key 30 pixels wide would need 46 and gets 56; one of 50 gets 66, and the title then
        // starts at 16 + 66 + 12 = 94.
        const int badgeW = std::max(56, p.fontMetrics().horizontalAdvance(key) + 16);
        const QRectF badge(r.left(), top + 14, badgeW, 28);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::secondaryContainer));
        p.drawRoundedRect(badge, 8, 8);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(theme->color(ColorRole::onSecondaryContainer));
        p.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, isolatedKey(key));
        const int textX = r.left() + badgeW + 12;
        // On a join line the title stops 8 pixels before the button, so a long channel name is cut
        // short and does not run under it.
        const int textRight = line.kind == Kind::join ? joinRect(top).left() - 8 : r.right();
        p.setFont(font());
        p.setPen(theme->color(ColorRole::onSurface));
        const QString title =
            line.kind == Kind::project && line.text == line.project.key ? line.text : appLabel(line.text);
        // A project's title takes 8 to 30 of its row to leave room for the facts; a join line has
        // none and centres its title over the full height.
        const QRect titleRect(textX, top + (line.kind == Kind::project ? 8 : 0), std::max(0, textRight - textX),
                              line.kind == Kind::project ? 22 : h);
        p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
        if (line.kind == Kind::project) {
            QFont small = font();
            small.setPixelSize(12);
            p.setFont(small);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            const QStringList facts = line.facts();
            p.drawText(QRect(textX, top + 30, std::max(0, textRight - textX), 18),
                       Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(facts.join(QStringLiteral(" · ")), Qt::ElideRight,
                                                  std::max(0, textRight - textX)));
            continue;
        }
        const QRect button = joinRect(top);
        // The same conditions as in join(), so a dimmed button is one that would not react.
        const bool enabled = !_offline && !_joining.contains(line.entry.id);
        p.setOpacity(enabled ? 1.0 : 0.38);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::secondaryContainer));
        p.drawRoundedRect(QRectF(button), 16, 16);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(theme->color(ColorRole::onSecondaryContainer));
        p.drawText(button, Qt::AlignCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(l.workHubProjectsJoin(), Qt::ElideRight, button.width() - 12));
        // Opacity is painter state: left at 0.38 it would fade the rows that follow and the focus
        // ring.
        p.setOpacity(1.0);
    }
    // Drawn after all rows, so that no row paints over the ring.
    if (const int k = keyLine(); k >= 0) {
        const QRect row(kProjectsPad / 2, _tops[k] - scroll + 2, width - kProjectsPad, heightOf(_lines[k]) - 4);
        // On a channel to join the keyboard presses its button: the ring is there.
        const QRect ring = _lines[k].kind == Kind::join ? joinRect(_tops[k] - scroll).adjusted(-3, -3, 3, 3) : row;
        paintPartFocusRing(p, this, QRectF(ring), _lines[k].kind == Kind::join ? 18 : 8);
    }
    // The first value of each pair is false only for a join button that is offline or already
    // joining; the second is the text that belongs to the key.
    traceWorkRows(
        viewport(), QStringLiteral("work-projects-rows"), visibleKeys(),
        [this](const QString &key) -> std::pair<bool, QString> {
            for (const ProjectsLine &line : _lines) {
                if (key == QStringLiteral("work-projects-join-") + line.entry.id && line.kind == Kind::join)
                    return {!_offline && !_joining.contains(line.entry.id), line.text};
                if (key == line.key) return {true, line.text};
                if (line.kind == Kind::project && key == QStringLiteral("work-projects-open-") + line.project.id)
                    return {true, line.openFact};
                if (line.kind == Kind::project && key == QStringLiteral("work-projects-sprint-") + line.project.id)
                    return {true, line.sprintFact};
            }
            return {true, QString()};
        },
        &_traced);
}

void WorkProjectsSection::mousePressEvent(QMouseEvent *e) {
    const QPoint at = e->position().toPoint();
    const int i = lineAt(at.y());
    if (i < 0) return;
    // Copied for the same reason as in pressPart(): what follows may replace _lines.
    const ProjectsLine line = _lines[i];
    if (line.kind == Kind::project) {
        // A project opens on its channel's board.
        if (_go) _go(projects::channelTab::location(projects::ChannelTab::board, line.project.channelId));
    } else if (line.kind == Kind::join && joinRect(_tops[i] - verticalScrollBar()->value()).contains(at)) {
        join(line.entry);
    }
}

// Headings and notes are passed over by the arrow keys.
bool WorkProjectsSection::takesKeys(const ProjectsLine &line) {
    return line.kind == Kind::project || line.kind == Kind::join;
}

int WorkProjectsSection::keyLine() const {
    if (_keyed.isEmpty()) return -1;
    for (int i = 0; i < _lines.size() && i < _tops.size(); ++i)
        if (_lines[i].key == _keyed && takesKeys(_lines[i])) return i;
    return -1;
}

void WorkProjectsSection::setKeyLine(int line) {
    // Also takes the -1 that a search without a hit returns, which leaves the current line as it
    // is.
    if (line < 0 || line >= _lines.size() || line >= _tops.size()) return;
    _keyed = _lines[line].key;
    // In view, scrolled no more than it takes.
    QScrollBar *bar = verticalScrollBar();
    const int top = _tops[line];
    const int bottom = top + heightOf(_lines[line]);
    // With a viewport of 300 at scroll 0, a line from 280 to 336 moves the scroll to 36, just
    // enough to show its lower edge.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
    viewport()->update();
    // Follows both the new key and the scrolling, because the reader's current part is looked up
    // among the parts on screen.
    paintedPartFocused(this);
}

void WorkProjectsSection::focusInEvent(QFocusEvent *e) {
    // A line chosen earlier is kept when focus returns; otherwise the first one that takes keys
    // becomes current.
    if (keyLine() < 0) {
        for (int i = 0; i < _lines.size(); ++i)
            if (takesKeys(_lines[i])) {
                _keyed = _lines[i].key;
                break;
            }
    }
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void WorkProjectsSection::focusOutEvent(QFocusEvent *e) {
    // The repaint brings the drawn ring in line with the changed focus.
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

void WorkProjectsSection::keyPressEvent(QKeyEvent *e) {
    // Combinations with Shift, Ctrl or Alt go to the base class; the keypad flag alone is
    // accepted, so that the keypad's arrows and Enter work.
    if (e->modifiers() & ~Qt::KeypadModifier) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    const int at = keyLine();
    // Looks from the line after `from` in the direction of `by`. In heading, project, heading,
    // join, a step down from 1 gives 3, and a step down from 3 gives -1, so the current line stays
    // put at either end.
    const auto step = [this](int from, int by) {
        for (int i = from + by; i >= 0 && i < _lines.size(); i += by)
            if (takesKeys(_lines[i])) return i;
        return -1;
    };
    switch (e->key()) {
        case Qt::Key_Down:
            setKeyLine(step(at, 1));
            break;
        case Qt::Key_Up:
            // With no current line a search upwards from -1 would find nothing, so Up starts at
            // the first line instead.
            setKeyLine(at < 0 ? step(-1, 1) : step(at, -1));
            break;
        case Qt::Key_Home:
            setKeyLine(step(-1, 1));
            break;
        case Qt::Key_End:
            // Starts one past the last index, so that the last line itself is tried first.
            setKeyLine(step(int(_lines.size()), -1));
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Auto-repeat is ignored, otherwise a held key would open or join over and over. The
            // rectangle stays empty because pressPart() does not read it.
            if (at >= 0 && !e->isAutoRepeat()) pressPart({at, _lines[at].kind == Kind::join, {}});
            break;
        default:
            QAbstractScrollArea::keyPressEvent(e);
            return;
    }
    e->accept();
}

bool WorkProjectsSection::viewportEvent(QEvent *e) {
    if (e->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(e);
        const int i = lineAt(help->pos().y());
        // Explains why the dimmed button does not react. Anywhere else a tooltip still showing is
        // taken away, so it does not stay behind when the pointer moves to another row.
        if (_offline && i >= 0 && _lines[i].kind == Kind::join &&
            joinRect(_tops[i] - verticalScrollBar()->value()).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), AppLocalizations::of(this).localDataNeedsConnection(), viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace vantery::work_hub
