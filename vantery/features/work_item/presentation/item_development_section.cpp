/*
 * Shows the pull requests, branches and commits linked to a work item, lets the user open or copy
 * them, and explains when a reference did not move the item. A change of the feature flag, the
 * connection, the guest state or the app becoming active, or a ping about this item, leads to
 * refresh(), which starts a read in the background. Each refresh raises _serial, and a read whose
 * number is no longer current drops its result. Whatever arrives is put into _refs, _allCommits or
 * _error, and rebuild() draws the section anew from them. The section hides itself for guests,
 * while the feature is off and as long as there is nothing to tell.
 */
#include "vantery/features/work_item/presentation/item_development_section.h"
#include "vantery/core/widgets/reader_gate.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/project_repository.h"
#include "vantery/features/work/presentation/git_components.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery::work {

namespace {

// How many commits are listed before "show all" is pressed. The button appears when the total is
// higher: a total of 5 shows no button, a total of 6 does.
constexpr int kShortCommits = 5;

// Outside text (titles, branches, logins) as one isolated line.
QString plain(const QString &text) { return isolatedName(text); }

// The format is set to plain text because titles and names come from outside: a title such as
// "<b>x</b>" must appear as typed, not as bold text. Small text is 0.9 of the label's own size, so
// 10 pt becomes 9 pt.
QLabel *textLabel(const QString &text, QWidget *parent, const QColor &colour, bool code = false, bool small = false) {
    QLabel *label = code ? new git::GitCodeText(text, true, parent) : new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    if (small) f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

// Marks a widget as a RefRow for the accessibility factory. The class has no Q_OBJECT macro, so
// its meta-object reports plain QWidget and can't tell it apart.
constexpr const char *kRefRowProperty = "vanteryGitRefRow";

// A row that opens its reference when clicked.
class RefRow final : public QWidget {
public:
    // May be empty; both the mouse and the reader's press check it before calling.
    std::function<void()> clicked;
    explicit RefRow(QWidget *parent) : QWidget(parent) { setProperty(kRefRowProperty, true); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // As with a button, dragging off the row before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
        QWidget::mouseReleaseEvent(event);
    }
};

// A reader hears a row as one link named by what it shows, pressed as it is clicked; its only
// child is its copy menu button (its texts are in the name).
class RefRowAccessible final : public QAccessibleWidget {
public:
    explicit RefRowAccessible(RefRow *row) : QAccessibleWidget(row, QAccessible::Link) {}
    // The single source for childCount(), child() and indexOfChild(), so that their numbers agree.
    // The search stays at direct children and buttons; the labels are left out because the row's
    // name already speaks their text.
    QList<QAbstractButton *> buttons() const {
        return widget()->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
    }
    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAbstractButton *> list = buttons();
        // An index out of range gives null.
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // A child that isn't a button casts to null, which the list doesn't contain, so it gives
        // -1 just like a null child.
        return child ? int(buttons().indexOf(qobject_cast<QAbstractButton *>(child->object()))) : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    // The press comes first, ahead of what the widget itself offers.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override {
        if (!readerMayActOn(this)) return;
        if (name != pressAction()) return QAccessibleWidget::doAction(name);
        // Later, as a click arrives: the browser it starts must not hold the reader's call.
        QPointer<RefRow> row(static_cast<RefRow *>(widget()));
        QMetaObject::invokeMethod(
            row.data(),
            [row] {
                if (row && row->clicked) row->clicked();
            },
            Qt::QueuedConnection);
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *refRowFactory(const QString &, QObject *object) {
    // The cheap checks come before the cast: the property is what proves that the object is a
    // RefRow. Returning null leaves the object to the other factories.
    if (!object || !object->isWidgetType() || !object->property(kRefRowProperty).toBool()) return nullptr;
    return new RefRowAccessible(static_cast<RefRow *>(object));
}

// What a row says to a reader: the reference and its title, its state, then where it comes from.
QString refRowName(const AppLocalizations &l, const AppFormats &formats, const GitRef &ref) {
    QStringList parts;
    switch (ref.kind) {
        case GitRefKind::pullRequest:
            parts << l.gitRefNumber(ref.ref) + QLatin1Char(' ') + isolatedName(ref.title.value_or(QString()));
            parts << l.gitDevPrState(git::gitPrStateLook(ref.state).name);
            break;
        case GitRefKind::branch:
            parts << ref.ref;
            if (ref.state == GitRefState::deleted) parts << l.gitDevBranchDeleted();
            break;
        case GitRefKind::commit:
            parts << ref.shortSha() + QLatin1Char(' ') + ref.firstLine();
            break;
    }
    parts << ref.repoFullName;
    if (ref.authorLogin) parts << *ref.authorLogin;
    parts << formats.ago(ref.occurredAt);
    if (ref.moveSkipped) parts << gitNotMovedText(l, formats, *ref.moveSkipped);
    // Trimming removes the space left behind by a missing title. Parts that end up empty are
    // dropped afterwards, or the name would have commas with nothing between them.
    for (QString &part : parts) part = accessibleText(part.trimmed());
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// A link can be copied from any reference. A commit adds its sha, a branch its name, and a pull
// request the name of its head branch when that is known and not empty.
QList<GitCopy> gitCopiesFor(const GitRef &ref) {
    QList<GitCopy> out{GitCopy::link};
    if (ref.kind == GitRefKind::commit) out << GitCopy::sha;
    if (ref.kind == GitRefKind::branch || (ref.kind == GitRefKind::pullRequest && ref.headRef && !ref.headRef->isEmpty()))
        out << GitCopy::branch;
    return out;
}

// The name sent with the field wins unless it is blank. After that come the built-in fields by
// key, then keys starting with "cf:", which without a name are described as a deleted field. Any
// other key is shown as it is, so the list of required fields has no gap.
QString gitRequiredFieldName(const AppLocalizations &l, const GitMoveSkippedField &field) {
    if (field.name && !field.name->trimmed().isEmpty()) return *field.name;
    if (field.key == QLatin1String("assignee")) return l.workCommonFieldAssignee();
    if (field.key == QLatin1String("estimate")) return l.workCommonFieldEstimate();
    if (field.key == QLatin1String("due_date")) return l.workCommonFieldDueDate();
    if (field.key == QLatin1String("fix_release")) return l.workCommonFieldFixVersion();
    if (field.key == QLatin1String("sprint")) return l.workCommonFieldSprint();
    if (field.key.startsWith(QLatin1String("cf:"))) return l.workItemSectionHistoryDeletedField();
    return field.key;
}

QString gitNotMovedText(const AppLocalizations &l, const AppFormats &formats, const GitMoveSkipped &skipped) {
    switch (skipped.reason) {
    case GitMoveSkippedReason::notAllowed: return l.gitDevNotMovedNotAllowed();
    case GitMoveSkippedReason::adminsOnly: return l.gitDevNotMovedAdminsOnly();
    case GitMoveSkippedReason::noDoneStatus: return l.gitDevNotMovedNoDoneStatus();
    // Each name is isolated before joining, so that a name in another writing direction can't
    // reorder the rest of the sentence.
    case GitMoveSkippedReason::requiredFields: {
        QStringList names;
        for (const GitMoveSkippedField &f : skipped.fields) names << plain(gitRequiredFieldName(l, f));
        return l.gitDevNotMovedRequires(formats.list(names));
    }
    }
    // Reached when the reason matches no case above; it gets the same text as notAllowed.
    return l.gitDevNotMovedNotAllowed();
}

// Kinds with a count of zero are left out: 2 pull requests, 0 branches and 3 commits give two
// parts with one dot between them. All zero gives an empty text.
QString gitCountText(const AppLocalizations &l, const GitRefCounts &counts) {
    QStringList parts;
    if (counts.pullRequests) parts << l.gitDevCountPullRequests(counts.pullRequests);
    if (counts.branches) parts << l.gitDevCountBranches(counts.branches);
    if (counts.commits) parts << l.gitDevCountCommits(counts.commits);
    return parts.join(QStringLiteral(" · "));
}

ItemDevelopmentSection::ItemDevelopmentSection(ProviderContainer &container, QString itemId, QString projectId,
                                               QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)), _projectId(std::move(projectId)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _frame = new ItemSectionFrame(QStringLiteral("item-section-development"), this);
    column->addWidget(_frame);
    // Stays hidden until rebuild() has something to show, so an item without references doesn't
    // flash an empty frame.
    hide();
    // If a provider can't be read, the watch stays empty, featureOn() answers no and the section
    // remains hidden; the rest of the screen is not affected.
    try {
        if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
            if (const std::shared_ptr<ProjectRepository> projects = container.read(projectRepositoryProvider)) {
                _feature = projects->watchFeatureOn(*orgId, QStringLiteral("git"));
                connect(_feature->relay(), &WorkWatchBase::changed, this, [this] { refresh(); });
            }
        }
    } catch (...) {
        _feature.reset();
    }
    // Coming back online reads again, which is also how the note about a missing connection goes
    // away without a button.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState) { refresh(); }));
    try {
        // Without pings the section still works; it then reads on the other occasions alone.
        if (const std::shared_ptr<sync::GitRefsPings> pings = container.read(sync::gitRefsPingsProvider)) {
            _connections.push_back(connect(pings.get(), &sync::GitRefsPings::ping, this,
                                           [this](const sync::GitRefsPing &ping) { onPing(ping); }));
            _connections.push_back(connect(pings.get(), &sync::GitRefsPings::everything, this, [this] { refresh(); }));
        }
    } catch (...) {
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        _connections.push_back(connect(app, &QGuiApplication::applicationStateChanged, this,
                                       [this](Qt::ApplicationState state) {
                                           // Changes may have been made while the app was in the
                                           // background, so becoming active reads again.
                                           if (state == Qt::ApplicationActive) refresh();
                                       }));
    }
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

ItemDevelopmentSection::~ItemDevelopmentSection() {
    // QObject would drop these connections too, but not until this class's members are already
    // destroyed. Cutting them here keeps a signal from reaching a half-destroyed section.
    for (const QMetaObject::Connection &c : _connections) disconnect(c);
}

// Anything short of a clear yes counts as off: no watch, no value yet, an empty value or an error.
bool ItemDevelopmentSection::featureOn() const {
    return _feature && _feature->hasValue() && _feature->value().value_or(false) && !_feature->error();
}

void ItemDevelopmentSection::setItem(std::optional<QString> key, QString title, bool guest) {
    // True when any of the three values differs, not just on the first call. Both comparisons must
    // come before the moves below, which overwrite the old values.
    const bool first = _key != key || _title != title || _guest != guest;
    const bool guestChanged = _guest != guest;
    _key = std::move(key);
    _title = std::move(title);
    _guest = guest;
    // Being a guest decides whether anything may be read at all, so that change goes through
    // refresh(). The key and the title merely affect the suggested branch name, for which drawing
    // again is enough.
    if (guestChanged) refresh();
    else if (first) rebuild();
}

void ItemDevelopmentSection::onPing(const sync::GitRefsPing &ping) {
    // Pings for other projects or other items are ignored, so that one push doesn't make every
    // open item read again.
    if (ping.projectId == _projectId && ping.concerns(_itemId)) refresh();
}

void ItemDevelopmentSection::setShowAll(bool on) {
    _showAll = on;
    // The longer read is needed when the list in hand is shorter than the total, say 20 commits of
    // 40. _askedAll limits it to one per refresh, however often the user folds and unfolds the
    // list.
    if (on && _refs && _refs->commits.size() < _refs->counts.commits && !_askedAll) {
        _askedAll = true;
        // Runs on by itself; the list is drawn at once with the commits in hand and again when the
        // full list arrives.
        auto reading = readAllCommits(_serial);
        Q_UNUSED(reading);
    }
    rebuild();
}

void ItemDevelopmentSection::refresh() {
    // From here on, reads still under way belong to an older number and their results are thrown
    // away. Without this, a slow early answer could overwrite a newer one.
    ++_serial;
    _askedAll = false;
    _allCommits.reset();
    // Clears what was read before, so that references don't reappear from memory when the feature
    // is turned off or the user becomes a guest.
    if (_guest || !featureOn()) {
        _refs.reset();
        _error = nullptr;
        rebuild();
        return;
    }
    // The references read earlier stay on screen until the answer comes, so a refresh doesn't
    // blink.
    auto reading = read(_serial);
    Q_UNUSED(reading);
    // An open full list has just lost its commits above, so it is asked for again.
    if (_showAll) setShowAll(true);
}

// The section can be destroyed while the read is waiting. The locals therefore hold what the wait
// needs: the repository is kept alive by its shared pointer and the id is a copy. After the wait,
// members are reached through self alone.
QCoro::Task<void> ItemDevelopmentSection::read(int serial) {
    QPointer<ItemDevelopmentSection> self(this);
    std::shared_ptr<GitRepository> repository = _container.read(gitRepositoryProvider);
    const QString id = _itemId;
    std::optional<GitItemRefs> refs;
    std::exception_ptr error;
    try {
        // A missing repository takes the same path as a failed read and ends as the note about the
        // connection.
        if (!repository) throw gitNeedsConnection();
        auto reading = repository->itemRefs(id);
        refs = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    // The pointer is tested first, since reading _serial of a destroyed section would be invalid.
    if (!self || self->_serial != serial) co_return;
    ++self->_reads;
    // On success this is null and so clears an earlier error. On failure the old references are
    // kept in _refs, although rebuild() shows the error in their place until a read succeeds.
    self->_error = error;
    if (refs) self->_refs = refs;
    self->rebuild();
}

// Follows the same rules as read(), except that a failure is not shown: _allCommits stays empty
// and rebuild() falls back to the commits that came with the first read.
QCoro::Task<void> ItemDevelopmentSection::readAllCommits(int serial) {
    QPointer<ItemDevelopmentSection> self(this);
    std::shared_ptr<GitRepository> repository = _container.read(gitRepositoryProvider);
    const QString id = _itemId;
    std::optional<QList<GitRef>> commits;
    try {
        if (repository) {
            auto reading = repository->itemRefs(id, GitRefKind::commit, 100);
            const GitItemRefs all = co_await std::move(reading);
            commits = all.commits;
        }
    } catch (...) {
        // The short list stays.
    }
    // commits is empty when the read failed or there was no repository; there is nothing new to
    // draw then.
    if (!self || self->_serial != serial || !commits) co_return;
    self->_allCommits = commits;
    self->rebuild();
}

void ItemDevelopmentSection::copy(const GitRef &ref, GitCopy what) {
    const AppLocalizations l = AppLocalizations::of(this);
    QString text;
    QString toast;
    switch (what) {
    case GitCopy::link:
        text = ref.url;
        toast = l.gitDevCopiedLink();
        break;
    case GitCopy::sha:
        text = ref.ref;
        toast = l.gitDevCopiedSha();
        break;
    case GitCopy::branch:
        // A pull request copies its head branch. The empty fallback isn't reached from the menu,
        // because gitCopiesFor() doesn't offer the entry without a head branch.
        text = ref.kind == GitRefKind::branch ? ref.ref : ref.headRef.value_or(QString());
        toast = l.gitDevCopiedBranchName();
        break;
    }
    git::copyGitText(this, text, toast);
}

void ItemDevelopmentSection::open(const GitRef &ref) { git::openGitLink(this, ref.url); }

QWidget *ItemDevelopmentSection::refRow(const GitRef &ref) {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    const QColor text = theme->color(ColorRole::onSurface);
    // A static initialiser runs once, so the factory is installed when the first row is built and
    // not again for each row.
    static const bool readable = [] {
        QAccessible::installFactory(refRowFactory);
        return true;
    }();
    Q_UNUSED(readable);
    auto *row = new RefRow(_frame);
    row->setObjectName(QStringLiteral("git-ref-") + ref.id);
    row->setAccessibleName(refRowName(l, formats, ref));
    row->setProperty("traceText", ref.title.value_or(ref.ref));
    row->setCursor(Qt::PointingHandCursor);
    QPointer<ItemDevelopmentSection> self(this);
    // A copy, because ref points into lists that the next read replaces, while the row's click and
    // its menu may come later.
    const GitRef copyOf = ref;
    row->clicked = [self, copyOf] {
        if (self) self->open(copyOf);
    };
    auto *outer = new QHBoxLayout(row);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->setSpacing(8);
    QWidget *lead = nullptr;
    if (ref.kind == GitRefKind::pullRequest) {
        lead = new git::GitPrStateChip(ref.state, row);
    } else if (ref.kind == GitRefKind::branch) {
        auto *icon = new QLabel(row);
        setThemedKitIcon(icon, KitGlyph::merge, ColorRole::onSurfaceVariant, 18);
        lead = icon;
    } else {
        lead = textLabel(QStringLiteral("◉"), row, muted);
    }
    outer->addWidget(lead, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(6);
    if (ref.kind == GitRefKind::pullRequest) {
        first->addWidget(textLabel(l.gitRefNumber(ref.ref), row, muted, true));
        auto *title = textLabel(plain(ref.title.value_or(QString())), row, text);
        title->setWordWrap(true);
        // Room for two lines and 2 px to spare: with a line spacing of 16 the limit is 34. Longer
        // titles are cut off, and the row keeps a steady height.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        first->addWidget(title, 1);
    } else if (ref.kind == GitRefKind::branch) {
        first->addWidget(textLabel(plain(ref.ref), row, text, true));
        if (ref.state == GitRefState::deleted) {
            auto *badge = textLabel(l.gitDevBranchDeleted(), row, muted, false, true);
            badge->setObjectName(QStringLiteral("git-branch-deleted"));
            first->addWidget(badge);
        }
        first->addStretch();
    } else {
        first->addWidget(textLabel(ref.shortSha(), row, muted, true));
        first->addSpacing(2);
        first->addWidget(textLabel(plain(ref.firstLine()), row, text), 1);
    }
    texts->addLayout(first);
    QStringList facts{plain(ref.repoFullName)};
    if (ref.authorLogin) facts << plain(*ref.authorLogin);
    facts << formats.ago(ref.occurredAt);
    auto *second = textLabel(facts.join(QStringLiteral("   ")), row, muted, false, true);
    // The row shows how long ago it happened; the tooltip gives the date and time in the user's
    // own time zone.
    second->setToolTip(formats.dateTimeShort(ref.occurredAt.toLocalTime()));
    texts->addWidget(second);
    if (ref.moveSkipped) {
        auto *line = new QHBoxLayout;
        line->setSpacing(4);
        auto *icon = new QLabel(row);
        setThemedKitIcon(icon, KitGlyph::info, ColorRole::onSurfaceVariant, 14);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *note = textLabel(gitNotMovedText(l, formats, *ref.moveSkipped), row, muted, false, true);
        note->setObjectName(QStringLiteral("git-ref-not-moved-") + ref.id);
        note->setWordWrap(true);
        line->addWidget(note, 1);
        texts->addLayout(line);
    }
    outer->addLayout(texts, 1);
    auto *menuButton = new QToolButton(row);
    menuButton->setObjectName(QStringLiteral("git-ref-menu-") + ref.id);
    menuButton->setText(QStringLiteral("⋮"));
    menuButton->setAutoRaise(true);
    menuButton->setToolTip(l.messagesMenuCopy());
    menuButton->setAccessibleName(l.messagesMenuCopy());
    setColorRole(menuButton, RolePart::text, ColorRole::onSurfaceVariant);
    // Belongs to the button and so goes away with the row at the next rebuild.
    auto *menu = new QMenu(menuButton);
    connect(menuButton, &QToolButton::clicked, menu, [menuButton, menu] {
        popupUnder(menu, menuButton);
    });
    for (const GitCopy what : gitCopiesFor(ref)) {
        // A fixed word for the object's name, separate from the label, which changes with the
        // language.
        const QString name = what == GitCopy::link ? QStringLiteral("link")
                             : what == GitCopy::sha ? QStringLiteral("sha")
                                                    : QStringLiteral("branch");
        const QString label = what == GitCopy::link  ? l.messagesPinCopyLink()
                              : what == GitCopy::sha ? l.gitDevCopySha()
                                                     : l.gitDevCopyBranchName();
        QAction *action = menu->addAction(label);
        action->setObjectName(QStringLiteral("git-ref-copy-") + name);
        connect(action, &QAction::triggered, this, [self, copyOf, what] {
            if (self) self->copy(copyOf, what);
        });
    }
    outer->addWidget(menuButton, 0, Qt::AlignTop);
    return row;
}

// Draws everything from scratch out of the members, so it can be called after any change and in
// any state. The checks go from nothing to show, through an error and an empty list, to the
// groups; each of the earlier cases returns before the later ones.
void ItemDevelopmentSection::rebuild() {
    _frame->clear();
    // The last part covers the time before the first read has ended: neither references nor an
    // error yet.
    if (_guest || !featureOn() || (!_refs && !_error)) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    _frame->setTitle(l.gitDevTitle());
    // Takes away the counts of an earlier drawing, which would otherwise stand above an error
    // note.
    _frame->setSummary({});
    const auto note = [&](const QString &text, const QString &key, QLayout *into = nullptr) {
        auto *label = textLabel(text, _frame, muted);
        label->setObjectName(key);
        label->setWordWrap(true);
        if (into) into->addWidget(label);
        else _frame->body()->addWidget(label);
        return label;
    };
    // Comes before the references because _refs may still hold an older answer when a read fails.
    if (_error) {
        note(L10nContext(l, &_container).errorText(_error), QStringLiteral("item-development-note"));
        // Trying again without a connection would fail the same way, and the connectivity listener
        // refreshes by itself, so no button is offered for that case.
        if (!isGitNeedsConnection(_error)) {
            auto *retry = new QPushButton(l.commonTryAgain(), _frame);
            retry->setObjectName(QStringLiteral("item-development-retry"));
            connect(retry, &QPushButton::clicked, this, [this] { refresh(); });
            _frame->body()->addWidget(retry, 0, Qt::AlignLeft);
        }
        show();
        return;
    }
    const GitItemRefs &refs = *_refs;
    // No references and no connected repository: the hint about branch names would be of no use,
    // so the section hides. When connected, an empty list shows the hint instead.
    if (refs.isEmpty() && !refs.connected) {
        hide();
        return;
    }
    _frame->setSummary(gitCountText(l, refs.counts));
    if (refs.isEmpty()) {
        auto *empty = new QWidget(_frame);
        empty->setObjectName(QStringLiteral("item-development-empty"));
        auto *column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // The branch name is built from the item's key, so an item that has none yet gets a note
        // and no suggestion.
        if (!_key) {
            note(l.gitDevEmptyPending(), QStringLiteral("item-development-pending"), column);
        } else {
            note(l.gitDevEmpty(*_key), QStringLiteral("item-development-empty-note"), column);
            auto *line = new QHBoxLayout;
            line->setSpacing(8);
            // Captured by value below, so the button copies exactly the name shown beside it.
            const QString branch = gitBranchName(*_key, _title);
            auto *copyBranch = new QPushButton(l.gitDevCopyBranchName(), empty);
            copyBranch->setObjectName(QStringLiteral("item-development-copy-branch"));
            QPointer<ItemDevelopmentSection> self(this);
            connect(copyBranch, &QPushButton::clicked, this, [self, branch] {
                if (!self) return;
                git::copyGitText(self, branch, AppLocalizations::of(self.data()).gitDevCopiedBranchName());
            });
            line->addWidget(copyBranch);
            auto *name = textLabel(branch, empty, muted, true, true);
            name->setObjectName(QStringLiteral("item-development-branch-name"));
            line->addWidget(name);
            line->addStretch();
            column->addLayout(line);
        }
        _frame->body()->addWidget(empty);
        show();
        return;
    }
    auto *groups = new QWidget(_frame);
    groups->setObjectName(QStringLiteral("item-development-groups"));
    auto *column = new QVBoxLayout(groups);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Goes into the column above the groups; the references already known are still listed below
    // it.
    if (refs.suspended) note(QStringLiteral("⏸ ") + l.gitDevSuspended(), QStringLiteral("item-development-suspended"), column);
    const auto group = [&](const QString &label, const QList<GitRef> &list) {
        // A kind without references gets no heading either.
        if (list.isEmpty()) return;
        auto *heading = textLabel(label, groups, muted, false, true);
        // Announced as a heading, so that a reader can jump from one kind to the next.
        setAccessibleRole(heading, QAccessible::Heading);
        QFont f = heading->font();
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        column->addWidget(heading);
        for (const GitRef &ref : list) column->addWidget(refRow(ref));
    };
    group(l.gitDevPullRequests(), refs.pullRequests);
    group(l.gitDevBranches(), refs.branches);
    QList<GitRef> commits = refs.commits;
    // Folded, the list shows the first 5, or all when there are fewer. Unfolded, it shows the
    // commits of the first read until the longer list has arrived, and that list is used just when
    // the first one was incomplete: with 12 commits read out of 12 it isn't needed.
    if (!_showAll) commits = commits.mid(0, kShortCommits);
    else if (_allCommits && refs.commits.size() < refs.counts.commits) commits = *_allCommits;
    group(l.gitDevCommits(), commits);
    // Goes by the total, not by the number of commits read, so the label names the real total even
    // while part of the list is still missing.
    if (refs.counts.commits > kShortCommits) {
        auto *more = new QPushButton(_showAll ? l.conversationsMembersShowFewer() : l.gitDevShowAllCommits(refs.counts.commits),
                                     groups);
        more->setObjectName(QStringLiteral("item-development-show-all"));
        more->setFlat(true);
        connect(more, &QPushButton::clicked, this, [this] { setShowAll(!_showAll); });
        column->addWidget(more, 0, Qt::AlignLeft);
    }
    _frame->body()->addWidget(groups);
    show();
    // References that arrive while the item is open move what the screen shows.
    traceItemScreenLater(this);
}

}  // namespace vantery::work
