/*
 * Draws the project setting for what a git merge does to work, together with the choice of
 * repositories it applies to. The tile listens to several controllers, and rebuild() makes its
 * whole body anew from their state and from three draft fields: _saving, _choosing and _chosen.
 * Menu and checkbox handlers change the drafts and ask for a rebuild from the event loop. Choosing
 * no action is saved straight away, while choosing done opens a draft that reposChoice() lets the
 * user save or cancel.
 */
#include "vantery/features/projects/presentation/git_on_merge_tile.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/git_summaries.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace work;

namespace {

QString ruleName(const AppLocalizations &l, GitOnMerge rule) {
    return rule == GitOnMerge::done ? l.gitOnMergeDone() : l.gitOnMergeNone();
}

QLabel *muted(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty()) label->setObjectName(key);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

}  // namespace

// The repository list is not followed here; reposChoice() does that when it is first needed. The
// last line draws the state that is already there, without waiting for a change.
GitOnMergeTile::GitOnMergeTile(ProviderContainer &container, QString orgId, QString projectId, bool canEdit,
                               QWidget *parent)
    : QWidget(parent), _container(container), _orgId(std::move(orgId)), _projectId(std::move(projectId)), _canEdit(canEdit) {
    setObjectName(QStringLiteral("settings-git-on-merge"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    follow(gitFeatureProvider(_orgId));
    follow(gitConnectionStatusProvider(_orgId));
    follow(projectGitSettingsProvider(_projectId));
    _keep.push_back(_container.listen<ConnectivityState>(connectivityProvider, [this](const auto &) { rebuild(); }));
    rebuild();
}

// Rebuilt on each change of the controller, and of the controller a rebuilt provider gives.
template <class Ptr>
void GitOnMergeTile::follow(const Provider<Ptr> &provider) {
    // The tile is the context of the connection, so Qt drops it when the tile is destroyed. An
    // empty controller is skipped.
    auto hook = [this](const Ptr &controller) {
        if (controller) connect(controller.get(), &ControllerBase::changed, this, [this] { rebuild(); });
    };
    _keep.push_back(_container.listen<Ptr>(provider, [this, hook](const Ptr &controller) {
        hook(controller);
        QTimer::singleShot(0, this, [this] { rebuild(); });
    }));
    // The controller that exists now is hooked by hand, while the listener above takes care of
    // those that replace it.
    hook(_container.read(provider));
}

// Anything except offline counts as online, including a state that is not yet settled.
bool GitOnMergeTile::online() const { return _container.read(connectivityProvider) != ConnectivityState::offline; }

// The rule to show, with unsaved intent ahead of the loaded value. If none is loaded and the user
// has picked done, this gives done while repositories are being chosen; while a save runs, it
// gives the rule being saved. Empty means that nothing is loaded and nothing is pending.
std::optional<GitOnMerge> GitOnMergeTile::effectiveRule() const {
    if (_saving) return _saving;
    if (_choosing) return GitOnMerge::done;
    const auto &loaded = _container.read(projectGitSettingsProvider(_projectId))->state();
    if (loaded.value) return loaded.value->onMerge;
    return std::nullopt;
}

void GitOnMergeTile::rebuild() {
    if (_body) {
        _column->removeWidget(_body);
        // The old body is hidden at once so that it does not show beside the new one, and deleted
        // later because one of its own widgets may have set off this rebuild.
        _body->hide();
        _body->deleteLater();
        _body = nullptr;
    }
    const bool gitOn = _container.read(gitFeatureProvider(_orgId))->state().value_or(false);
    const auto &status = _container.read(gitConnectionStatusProvider(_orgId))->status();
    // Without the feature, a known status and an installation there is nothing to set, so the
    // whole tile disappears. The controllers are still followed, so it returns when they change.
    if (!gitOn || !status || !status->hasInstallation) {
        hide();
        return;
    }
    show();
    const AppLocalizations l = AppLocalizations::of(this);
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *divider = new QFrame(_body);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    const auto &loaded = _container.read(projectGitSettingsProvider(_projectId))->state();
    const std::optional<GitOnMerge> rule = effectiveRule();
    // Inset as the section's other rows are; only the divider spans the frame.
    column->setContentsMargins(0, 0, 0, 8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 8, 0);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(l.gitOnMergeTitle(), _body));
    // While the settings are loading there is neither a rule nor an error, and the subtitle is
    // left out.
    QString subtitle;
    if (rule) subtitle = ruleName(l, *rule);
    else if (loaded.hasError()) subtitle = AppException::from(loaded.error)->messageIn(l);
    if (!subtitle.isEmpty()) texts->addWidget(muted(subtitle, _body, QStringLiteral("settings-git-on-merge-rule")));
    row->addLayout(texts, 1);
    // The loaded value is required besides the rule because pick() compares the choice with it and
    // does nothing without it.
    if (_canEdit && rule && loaded.value) {
        auto *menuButton = new QToolButton(_body);
        menuButton->setObjectName(QStringLiteral("settings-git-on-merge-menu"));
        menuButton->setText(ruleName(l, *rule));
        menuButton->setToolTip(l.gitOnMergeChange());
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setEnabled(online() && !_saving);
        auto *menu = new QMenu(menuButton);
        menu->setObjectName(QStringLiteral("settings-git-on-merge-entries"));
        for (GitOnMerge choice : {GitOnMerge::none, GitOnMerge::done}) {
            QAction *action = menu->addAction(ruleName(l, choice));
            action->setObjectName(QStringLiteral("settings-git-on-merge-") + gitOnMergeWire(choice));
            action->setCheckable(true);
            // The tick follows the effective rule, so done is ticked during a draft although it is
            // not saved yet.
            action->setChecked(choice == *rule);
            connect(action, &QAction::triggered, this, [this, choice] { pick(choice); });
        }
        connect(menu, &QMenu::aboutToShow, menu, [menu] { traceMenuLater(menu, QStringLiteral("menu")); });
        menuButton->setMenu(menu);
        auto *guard = new NeedsConnection(menuButton, NeedsConnectionHint::tooltip, _body);
        guard->setConnectivity(_container.read(connectivityProvider));
        row->addWidget(guard);
    }
    column->addLayout(row);
    // An empty rule compares unequal to done, so the repositories appear only for a rule that is
    // saved, being saved or being drafted as done.
    if (rule == GitOnMerge::done && loaded.value) column->addWidget(reposChoice(*loaded.value, _body));
    QLabel *help = muted(l.gitOnMergeHelp(), _body);
    help->setContentsMargins(16, 0, 8, 0);
    column->addWidget(help);
    _column->addWidget(_body);
    traceKeyedLater(window(), QStringLiteral("project-settings-git"));
}

// Builds the list of repositories, with a progress bar or an error text in its place while there
// is no list. Save and Cancel are added when there is a draft to act on.
QWidget *GitOnMergeTile::reposChoice(const GitProjectSettings &settings, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("settings-git-on-merge-repos"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 4, 8, 4);
    const auto reposProvider = gitOrgReposProvider(_orgId);
    // This method runs on each rebuild with the rule done, and following again each time would add
    // one more subscription and one more rebuild for each change.
    if (!_reposFollowed) {
        _reposFollowed = true;
        follow(reposProvider);
    }
    const auto &repos = _container.read(reposProvider)->state();
    if (repos.isLoading()) {
        auto *bar = new QProgressBar(box);
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        column->addWidget(bar);
        return box;
    }
    if (!repos.value) {
        column->addWidget(muted(AppException::from(repos.error)->messageIn(l), box));
        return box;
    }
    QList<GitRepo> eligible;
    for (const GitRepo &r : *repos.value) {
        if (r.enabled && !r.isArchived) eligible.append(r);
    }
    // Saved ids count only if their repository can still be chosen. With a and b saved and b
    // archived since, saved is just a: the tile does not look changed for that reason, and the
    // next save sends the list without b.
    QSet<QString> saved;
    for (const QString &id : settings.repoIds) {
        if (std::any_of(eligible.begin(), eligible.end(), [&id](const GitRepo &r) { return r.id == id; })) saved.insert(id);
    }
    const QSet<QString> current = _chosen ? *_chosen : saved;
    // A draft of the rule itself is unsaved whatever is ticked, so _choosing alone makes it dirty.
    // Otherwise the ticks decide: with a saved, ticking b makes it dirty, and unticking b makes it
    // clean again.
    const bool dirty = _choosing || current != saved;
    const bool editable = _canEdit && !_saving;
    auto *title = new QLabel(l.gitOnMergeRepos(), box);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    column->addWidget(muted(l.gitOnMergeReposHelp(), box));
    if (eligible.isEmpty()) column->addWidget(muted(l.gitOnMergeReposNone(), box, QStringLiteral("settings-git-on-merge-repos-none")));
    for (const GitRepo &r : eligible) {
        auto *check = new QCheckBox(r.fullName, box);
        check->setObjectName(QStringLiteral("settings-git-on-merge-repo-") + r.id);
        check->setChecked(current.contains(r.id));
        check->setEnabled(editable);
        check->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // Each box works on a copy of the set it was drawn with. The rebuild that follows draws
        // new boxes with the new set, and is deferred so that this box can finish its signal
        // first.
        connect(check, &QCheckBox::toggled, this, [this, current, id = r.id](bool on) {
            QSet<QString> next = current;
            if (on) next.insert(id);
            else next.remove(id);
            _chosen = next;
            QTimer::singleShot(0, this, [this] { rebuild(); });
        });
        column->addWidget(check);
    }
    // _chosen keeps the buttons in place after the ticks are back to the saved set; Save is then
    // disabled, but Cancel can still end the draft.
    if (editable && (dirty || _chosen)) {
        auto *actions = new QHBoxLayout;
        auto *saveButton = new QPushButton(l.gitOnMergeSave(), box);
        saveButton->setObjectName(QStringLiteral("settings-git-on-merge-save"));
        saveButton->setDefault(true);
        // Done needs at least one repository, so an empty set cannot be saved, and the message
        // below says why.
        saveButton->setEnabled(online() && !current.isEmpty() && dirty);
        connect(saveButton, &QPushButton::clicked, this, [this, current] { save(GitOnMerge::done, current); });
        auto *guard = new NeedsConnection(saveButton, NeedsConnectionHint::tooltip, box);
        guard->setConnectivity(_container.read(connectivityProvider));
        actions->addWidget(guard);
        auto *cancelButton = new QPushButton(l.commonCancel(), box);
        cancelButton->setObjectName(QStringLiteral("settings-git-on-merge-cancel"));
        cancelButton->setFlat(true);
        connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
        actions->addWidget(cancelButton);
        actions->addStretch(1);
        column->addLayout(actions);
        if (current.isEmpty()) {
            QLabel *required = muted(l.gitOnMergeReposRequired(), box, QStringLiteral("settings-git-on-merge-repos-required"));
            setColorRole(required, RolePart::text, ColorRole::error);
            column->addWidget(required);
        }
    }
    return box;
}

// Handles a menu choice. None needs no further input and is saved at once, or just ends an open
// draft if it is the saved rule already. Done sends nothing from here.
void GitOnMergeTile::pick(GitOnMerge choice) {
    const auto &loaded = _container.read(projectGitSettingsProvider(_projectId))->state();
    if (!loaded.value) return;
    if (choice == GitOnMerge::none) {
        _choosing = false;
        _chosen.reset();
        if (loaded.value->onMerge != GitOnMerge::none) save(GitOnMerge::none, {});
        else QTimer::singleShot(0, this, [this] { rebuild(); });
        return;
    }
    // A switch to done starts with no repository ticked, so the user has to name them. If done is
    // already saved, the ticks and any draft of them stay as they are.
    if (loaded.value->onMerge != GitOnMerge::done) {
        _choosing = true;
        _chosen = QSet<QString>();
    }
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void GitOnMergeTile::cancel() {
    _choosing = false;
    _chosen.reset();
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// Sends the rule and its repositories, with _saving showing the new rule and locking the controls
// in the meantime. The tile may be destroyed during the await, so self is checked before its
// fields are touched again.
QCoro::Task<void> GitOnMergeTile::save(GitOnMerge rule, QSet<QString> repoIds) {
    QPointer<GitOnMergeTile> self(this);
    std::shared_ptr<GitActions> actions = _container.read(gitActionsProvider);
    _saving = rule;
    QTimer::singleShot(0, this, [this] { rebuild(); });
    QStringList ids(repoIds.begin(), repoIds.end());
    // A QSet has no fixed order, so sorting makes the same choice give the same request.
    std::sort(ids.begin(), ids.end());
    try {
        auto saving = actions->setOnMerge(_projectId, rule, ids);
        co_await std::move(saving);
        // The drafts are dropped only on success. After a failure _choosing and _chosen remain, so
        // the user's ticks are still there for another try.
        if (self) {
            _choosing = false;
            _chosen.reset();
        }
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    if (!self) co_return;
    // Cleared after success and failure alike, so the controls unlock and the rule shown comes
    // from the draft or the loaded settings again.
    _saving.reset();
    rebuild();
}

}  // namespace vantery::projects
