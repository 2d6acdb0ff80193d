/*
 * Builds the dialogs and small widgets through which a user changes an agent session's scopes,
 * capability tags and subscriptions. The three main dialogs keep their working state in a child
 * object whose refresh() redraws the controls from that state, and connectivity changes lead to a
 * refresh too. A save sets a busy mark, sends the request through withAgentsStepUp and reports by
 * toast, then clears the mark or closes the dialog. These steps are coroutines that can outlive
 * the widgets, so widgets are held in QPointers and checked again after a wait, while texts,
 * toaster and session are copied before it. Refresh code dereferences the stored widget pointers,
 * so the first refresh has to come after the whole dialog is built.
 */
#include "vantery/features/agents/presentation/agent_session_views.h"

#include <QtCore/QTimeZone>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/agents/domain/agent_session_records.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/auth/presentation/step_up.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

// Runs `call` through the step-up, with isAgentsTwoFactorRequired deciding which exceptions ask
// for the second factor. Callers read false as "nothing was done" and catch whatever is thrown. An
// empty `body` falls back to the general agents text, which is what a plain scope removal uses.
QCoro::Task<bool> withAgentsStepUp(QPointer<QWidget> context, ProviderContainer *container,
                                   std::function<QCoro::Task<void>()> call, QString body) {
    const AppLocalizations l = AppLocalizations::of(context);
    StepUpTexts texts{body.isEmpty() ? l.agentsStepUpBody() : body, l.agentsStepUpSetUpBody(),
                      [](QDialog *dialog) { traceAgentKeys(dialog, QStringLiteral("step-up")); }};
    std::function<bool(const std::exception_ptr &)> needs = &isAgentsTwoFactorRequired;
    auto running = withStepUp(context, container, std::move(call), needs, texts);
    const bool ran = co_await std::move(running);
    co_return ran;
}

// Chooses a narrow sheet or a normal dialog by the width of the window around `context`. The
// choice is carried in the object name: "edit-caps" becomes "edit-caps-sheet" or
// "edit-caps-dialog", and the callers look for the "-sheet" ending to drop their 480 pixel minimum
// width. Changing the suffix means changing those checks too.
QDialog *agentSheetOrDialog(QWidget *context, const QString &key, const QString &title) {
    QWidget *window = context->window();
    auto *dialog = new QDialog(window);
    const bool sheet = window->width() < kAgentSheetBelow;
    dialog->setObjectName(key + (sheet ? QStringLiteral("-sheet") : QStringLiteral("-dialog")));
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setModal(true);
    // Closing deletes the dialog with its children, the editor state among them. That is why the
    // callbacks and coroutines hold the state through a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Taken once, when the dialog is made: a later resize of the window does not change the
    // sheet's width.
    if (sheet) dialog->setFixedWidth(window->width());
    return dialog;
}

namespace {

// Keeps a dialog's connectivity-guarded controls in step with the link while it is open.
struct DialogLink : QObject {
    using QObject::QObject;
    // Stored in the dialog's child object, so the subscription is destroyed together with the
    // dialog.
    ProviderSubscription link;
    // For dialogs that listen to more than the link; the subscriptions dialog keeps its loader and
    // request-kind listeners here.
    std::vector<ProviderSubscription> more;
};

// Does nothing without a toaster. Callers look the toaster up before they wait, so that the
// message can still be shown when the dialog has gone in the meantime.
void keyedToast(const std::optional<Toaster> &toaster, const QString &text, const QString &key) {
    if (!toaster) return;
    ToastOptions o;
    o.key = key;
    toaster->show(text, o);
}

// Whatever is not `offline` counts as online, so an in-between state leaves the buttons usable.
bool online(ProviderContainer *c) { return c->read(connectivityProvider) != ConnectivityState::offline; }

// Empties a layout, nested layouts included, but keeps the layout itself so the caller can fill it
// again. takeAt(0) gives null once nothing is left, which ends the loop.
void clearLayoutOf(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once: a look-up by name must not find the old row.
            w->hide();
            w->setParent(nullptr);
            // Deferred because the clearing can run inside a signal of the very widget being
            // removed: a click on a subscription's switch reaches refresh() before the click
            // handler has returned, and a direct delete would destroy the sender during its own
            // signal.
            w->deleteLater();
        }
        if (item->layout()) clearLayoutOf(item->layout());
        // A nested layout is its own layout item, so it had to be emptied before this delete. For
        // a widget this frees just the wrapper item, and for a stretch the spacer.
        delete item;
    }
}

QLabel *mutedLine(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = bodyText(text, parent, false, true);
    if (!key.isEmpty()) label->setObjectName(key);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

// The switch has no default, so a compiler that checks enum switches can point here when a scope
// is added. The empty text at the end covers a value outside the enum.
QString scopeInfo(const AppLocalizations &l, AgentScope scope) {
    switch (scope) {
    case AgentScope::projectsRead: return l.agentAccessScopeProjectsReadInfo();
    case AgentScope::projectsWrite: return l.agentAccessScopeProjectsWriteInfo();
    case AgentScope::projectsDelete: return l.agentAccessScopeProjectsDeleteInfo();
    case AgentScope::projectsAdmin: return l.agentAccessScopeProjectsAdminInfo();
    case AgentScope::pagesRead: return l.agentAccessScopePagesReadInfo();
    case AgentScope::pagesWrite: return l.agentAccessScopePagesWriteInfo();
    case AgentScope::chatRead: return l.agentAccessScopeChatReadInfo();
    case AgentScope::filesRead: return l.agentsScopeFilesReadInfo();
    case AgentScope::filesWrite: return l.agentsScopeFilesWriteInfo();
    }
    return {};
}

QSet<AgentScope> scopeSetOf(const QList<AgentScope> &scopes) { return QSet<AgentScope>(scopes.begin(), scopes.end()); }
// Turns a set into a list in the order of allAgentScopes(). A QSet has no dependable iteration
// order, so a list taken straight from it could differ between runs. A scope that allAgentScopes()
// does not name is dropped.
QList<AgentScope> inScopeOrder(const QSet<AgentScope> &scopes) {
    QList<AgentScope> out;
    for (AgentScope s : allAgentScopes())
        if (scopes.contains(s)) out << s;
    return out;
}

// Adds a button row whose leading stretch pushes later widgets to the trailing edge. The row
// belongs to `column` once added.
QHBoxLayout *dialogButtons(QVBoxLayout *column) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

}  // namespace

// --- scopes -----------------------------------------------------------------------------------

AgentScopeChecklist::AgentScopeChecklist(QString keyPrefix, std::function<void(AgentScope, bool)> changed, QWidget *parent)
    : QWidget(parent), _prefix(std::move(keyPrefix)), _changed(std::move(changed)) {
    setObjectName(_prefix + QStringLiteral("-scopes"));
    // Stays in place for the widget's lifetime and is empty until the first set().
    _rows = new QVBoxLayout(this);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(6);
}

// Throws the rows away and builds them anew from `chosen`. Scopes that the choice brings along are
// ticked but cannot be clicked: if `chosen` is {A} and lockedScopes() gives {B}, both boxes are
// ticked and just A reacts. A click is reported through the callback and not stored here, so the
// owner has to update its set and call set() again.
void AgentScopeChecklist::set(const QSet<AgentScope> &chosen, bool enabled) {
    clearLayoutOf(_rows);
    const AppLocalizations l = AppLocalizations::of(this);
    const QSet<AgentScope> locked = lockedScopes(inScopeOrder(chosen));
    const QSet<AgentScope> shown = chosen | locked;
    for (AgentScope scope : allAgentScopes()) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *box = new QCheckBox(agentScopeLabel(l, scope), row);
        box->setObjectName(_prefix + QStringLiteral("-scope-") + agentScopeWire(scope));
        // Set before the toggled signal is connected below, so that filling in the boxes does not
        // report changes the user did not make.
        box->setChecked(shown.contains(scope));
        box->setEnabled(enabled && !locked.contains(scope));
        auto *column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(box);
        const QString info = scopeInfo(l, scope);
        // A locked scope gets the "included" wording around the same description, which tells the
        // user why its box is grey.
        auto *about = mutedLine(locked.contains(scope) ? l.agentAccessScopeIncluded(info) : info, row);
        about->setContentsMargins(24, 0, 0, 0);
        column->addWidget(about);
        line->addLayout(column, 1);
        const auto report = _changed;
        connect(box, &QCheckBox::toggled, this, [report, scope](bool on) {
            if (report) report(scope, on);
        });
        _rows->addWidget(row);
    }
    // Shown whatever is chosen; it is recreated here because the clearing above removed the
    // previous one.
    auto *warning = new ErrorBanner(l.agentsConnectSensitiveWarning(), this);
    warning->setObjectName(_prefix + QStringLiteral("-sensitive-warning"));
    _rows->addWidget(warning);
    // Reached when nothing is ticked, locked scopes counted in. ScopesEditor keeps its Save button
    // off in the same case.
    if (shown.isEmpty()) {
        auto *missing = bodyText(l.agentAccessScopesEmpty(), this, false, true);
        missing->setObjectName(_prefix + QStringLiteral("-scopes-missing"));
        setColorRole(missing, RolePart::text, ColorRole::error);
        _rows->addWidget(missing);
    }
}

namespace {

// The state behind the scopes dialog. The widget pointers are plain because the dialog owns both
// them and this object.
struct ScopesEditor : DialogLink {
    using DialogLink::DialogLink;
    AgentSession session;
    // The session's scopes with the implied ones added, fixed while the dialog is open. Additions
    // and removals are measured against it.
    QSet<AgentScope> current;
    // What the user has ticked, starting as a copy of `current`. Implied scopes are therefore in
    // it by name: with {A, B} where A locks B, unticking A leaves {B}, still ticked and now free
    // to be unticked as well unless another scope locks it.
    QSet<AgentScope> chosen;
    // Locks the whole dialog during a request. Toggles are ignored and a second save returns at
    // once while it is set.
    bool saving = false;
    AgentScopeChecklist *checklist = nullptr;
    QWidget *removedNote = nullptr;
    QPushButton *save = nullptr;
    QPushButton *cancel = nullptr;
    NeedsConnection *saveWrap = nullptr;
    QDialog *dialog = nullptr;

    // The scopes the session would have after saving: the ticked ones plus what they imply. It is
    // this set, not `chosen`, that can be compared with `current`, which is expanded in the same
    // way.
    QSet<AgentScope> next() const { return scopeSetOf(withImpliedScopes(inScopeOrder(chosen))); }
    // Redraws everything from the state and changes none of it, so it may be called as often as
    // needed. With `current` {projectsRead, projectsWrite} and next() {projectsRead}, nothing is
    // added, projectsWrite is removed, the removal note appears and Save is on when the link
    // allows it.
    void refresh(ProviderContainer *c) {
        const QSet<AgentScope> n = next();
        const bool added = !(n - current).isEmpty();
        const bool removed = !(current - n).isEmpty();
        // Gets the ticked scopes and not the expanded set, because the checklist works out the
        // locked ones itself.
        checklist->set(chosen, !saving);
        removedNote->setVisible(removed);
        saveWrap->setConnectivity(c->read(connectivityProvider));
        // Save needs a link, no running request, at least one remaining scope and a real
        // difference. Ticking a scope and unticking it again turns Save off.
        save->setEnabled(online(c) && !saving && !n.isEmpty() && (added || removed));
        cancel->setEnabled(!saving);
        traceAgentKeys(dialog, QStringLiteral("scopes"));
    }
};

// await-safe: `container` is the app's one (let go last at the quit, after the event loop ended; kept at an org switch)
QCoro::Task<void> saveScopes(QPointer<ScopesEditor> editor, ProviderContainer *container, QPointer<QWidget> context) {
    // `saving` is set further down before the first wait, so a second click during a running save
    // ends here and sends nothing.
    if (!editor || editor->saving) co_return;
    // What the code after the wait needs is copied from here on, since the editor may be gone by
    // then. The opening widget is preferred for the look-ups; the dialog stands in when that
    // widget has been deleted while the dialog was open.
    const AppLocalizations l = AppLocalizations::of(context ? context.data() : editor->dialog);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context ? context.data() : editor->dialog);
    const AgentSession session = editor->session;
    const QString label = agentText(session.label);
    // The request carries the scopes as ticked, in fixed order. The expanded set below serves to
    // find out whether this save adds or removes, which selects the step-up text and the toast.
    const QList<AgentScope> scopes = inScopeOrder(editor->chosen);
    const QSet<AgentScope> next = editor->next();
    const bool adding = !(next - editor->current).isEmpty();
    const bool removing = !(editor->current - next).isEmpty();
    editor->saving = true;
    // Shows the locked state before the request starts: the boxes, Save and Cancel all go off.
    editor->refresh(container);
    // The step-up takes a call without a result, so the service's answer comes back through this
    // shared slot. It stays empty when the call did not complete.
    auto result = std::make_shared<std::optional<AgentSessionScopesChange>>();
    std::exception_ptr failure;
    bool ran = false;
    try {
        std::function<QCoro::Task<void>()> call = [container, session, scopes, result]() -> QCoro::Task<void> {
            auto updating = actions::updateSessionScopes(container, session, scopes);
            *result = co_await std::move(updating);
        };
        // Every change goes through the step-up: a service that wants the second factor for a
        // removal too gets its code instead of a refusal.
        auto stepped = withAgentsStepUp(QPointer<QWidget>(editor->dialog), container, call,
                                        adding ? l.agentsEditScopesStepUpBody() : QString());
        ran = co_await std::move(stepped);
    } catch (...) {
        // Kept for later instead of being handled here, so that success, an abandoned step-up and
        // failure are told apart in one place below.
        failure = std::current_exception();
    }
    // The step-up ended without running the call. The dialog stays open with the user's choice
    // intact and no toast is shown, as nothing changed.
    if (!failure && !ran) {
        if (editor) {
            editor->saving = false;
            editor->refresh(container);
        }
        co_return;
    }
    if (!failure) {
        // Either source is enough for the "removed" wording: the service's own list of removed
        // scopes, or the difference worked out before the request. An answer with an empty list
        // still counts as a removal when `removing` was true.
        const bool removed = (*result && !(*result)->removed.isEmpty()) || removing;
        keyedToast(toaster, removed ? l.agentsEditScopesSavedRemoved(label) : l.agentsEditScopesSaved(label),
                   QStringLiteral("edit-scopes-saved"));
        // `saving` is left set, since the dialog closes and the editor goes with it.
        if (editor) editor->dialog->accept();
        co_return;
    }
    // The decision to close is made while sorting the error but carried out after the check that
    // the editor still exists.
    bool close = false;
    try {
        // Rethrown so that the handlers can sort it by type: agents errors by their code, the rest
        // as a general error toast.
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        using C = AgentsErrorCode;
        // With these three codes the session can no longer be edited, so the user is told, the
        // list is reloaded and the dialog closes. Other codes leave the dialog open with the
        // choice kept for another try.
        if (e.agentsCode() == C::sessionNotLive || e.agentsCode() == C::notFound || e.agentsCode() == C::sessionNotFound) {
            keyedToast(toaster, e.agentsCode() == C::sessionNotLive ? l.agentsEditScopesEnded(label) : l.agentsErrorSessionNotFound(),
                       QStringLiteral("edit-scopes-ended"));
            // Uses the copied session and not the editor, so the list is reloaded even if the
            // dialog was closed during the request.
            actions::reloadAgentSessions(container, session.appId);
            close = true;
        } else if (toaster) {
            toaster->showError(failure, QStringLiteral("edit-scopes-error-") + e.wire());
        }
    } catch (...) {
        if (toaster) toaster->showError(failure, QStringLiteral("edit-scopes-error"));
    }
    // The toasts above do not need the dialog; from here on it is touched, so it must still be
    // there.
    if (!editor) co_return;
    // Cleared before the refresh at the end, which reads it to unlock the controls.
    editor->saving = false;
    if (close) {
        editor->dialog->reject();
        co_return;
    }
    editor->refresh(container);
}

}  // namespace

// Opens the scopes dialog and returns at once; the outcome reaches the user by toast and is not
// handed to the caller. The session is copied into the editor, so the caller's object need not
// outlive this call.
void showEditAgentSessionScopes(QWidget *context, ProviderContainer *container, const AgentSession &session) {
    const AppLocalizations l = AppLocalizations::of(context);
    const QString label = agentText(session.label);
    QDialog *dialog = agentSheetOrDialog(context, QStringLiteral("edit-scopes"), l.agentsEditScopesTitle(label));
    auto *editor = new ScopesEditor(dialog);
    editor->dialog = dialog;
    editor->session = session;
    // Expanded the same way as next(). Without that, a session stored without its implied scopes
    // would open as already changed, with Save switched on.
    editor->current = scopeSetOf(withImpliedScopes(session.scopes));
    editor->chosen = editor->current;
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(l.agentsEditScopesTitle(label), dialog, 18));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    bodyColumn->addWidget(bodyText(l.agentsEditScopesBody(), body));
    QPointer<ScopesEditor> guard(editor);
    editor->checklist = new AgentScopeChecklist(
        QStringLiteral("edit-scopes"),
        [guard, container](AgentScope scope, bool on) {
            // A toggle that arrives during a save is dropped, so `chosen` keeps matching the
            // request that is under way.
            if (!guard || guard->saving) return;
            if (on) guard->chosen.insert(scope);
            else guard->chosen.remove(scope);
            // After the toggle's own signal: the checklist rebuilds its rows.
            QMetaObject::invokeMethod(guard, [guard, container] { if (guard) guard->refresh(container); }, Qt::QueuedConnection);
        },
        body);
    bodyColumn->addWidget(editor->checklist);
    auto *note = new InfoBanner(l.agentsEditScopesRemovedNote(), body);
    note->setObjectName(QStringLiteral("edit-scopes-removed-note"));
    editor->removedNote = note;
    bodyColumn->addWidget(note);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    // A sheet already has the window's width, so the content must be free to shrink below 480
    // there.
    scroll->setMinimumWidth(dialog->objectName().endsWith(QLatin1String("-sheet")) ? 0 : 480);
    scroll->setMinimumHeight(360);
    column->addWidget(scroll, 1);
    QHBoxLayout *buttons = dialogButtons(column);
    editor->cancel = textButton(l.commonCancel(), dialog, QStringLiteral("edit-scopes-cancel"));
    editor->save = filledButton(l.agentsEditScopesSave(), dialog, QStringLiteral("edit-scopes-save"));
    editor->saveWrap = new NeedsConnection(editor->save, NeedsConnectionHint::tooltip, dialog);
    buttons->addWidget(editor->cancel);
    buttons->addWidget(editor->saveWrap);
    QObject::connect(editor->cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The widget that opened the dialog may be deleted while the dialog is open, for instance when
    // its list is rebuilt, so it is held weakly.
    QPointer<QWidget> ctx(context);
    QObject::connect(editor->save, &QPushButton::clicked, dialog, [guard, container, ctx] {
        // The task is dropped on purpose. A QCoro task starts at once and runs on without its
        // handle, and saveScopes deals with its own errors.
        auto t = saveScopes(guard, container, ctx);
        Q_UNUSED(t);
    });
    // A change of the link while the dialog is open switches Save on or off through the same
    // refresh as an edit.
    editor->link = container->listen<ConnectivityState>(connectivityProvider, [guard, container](const ConnectivityState &) {
        if (guard) guard->refresh(container);
    });
    // Comes last because it uses the checklist, note, wrapper and both buttons created above.
    editor->refresh(container);
    dialog->open();
}

// --- capabilities -----------------------------------------------------------------------------

const QStringList &agentPresetCapabilities() {
    // Built once and returned by reference. The order here is the order in which the preset chips
    // are shown.
    static const QStringList presets{QStringLiteral("windows"), QStringLiteral("macos"),  QStringLiteral("linux"),
                                     QStringLiteral("ios"),     QStringLiteral("android"), QStringLiteral("xcode"),
                                     QStringLiteral("native"),  QStringLiteral("docker"), QStringLiteral("rust"),
                                     QStringLiteral("web"),     QStringLiteral("gpu")};
    return presets;
}

// Puts preset tags first in preset order, then the others sorted, and drops duplicates. For
// example zig, linux, ada, windows, ada becomes windows, linux, ada, zig.
QStringList agentCapabilityDisplayOrder(const QStringList &tags) {
    QStringList first, rest;
    for (const QString &p : agentPresetCapabilities())
        if (tags.contains(p)) first << p;
    for (const QString &t : tags)
        if (!agentPresetCapabilities().contains(t) && !rest.contains(t)) rest << t;
    // Compares by character code and not by the user's language, so the order is the same in every
    // locale and capital letters sort before small ones.
    std::sort(rest.begin(), rest.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return first + rest;
}

// Sets up the fixed parts once; the chips are made by rebuild(). The chooser does not apply an
// edit itself: it hands the proposed set to `changed` and goes on showing the old one until the
// owner calls setChosen().
AgentCapabilityChooser::AgentCapabilityChooser(Config config, QWidget *parent) : QWidget(parent), _config(std::move(config)) {
    setObjectName(_config.keyPrefix + QStringLiteral("-capabilities"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _chips = new QWidget(this);
    auto *chipColumn = new QVBoxLayout(_chips);
    chipColumn->setContentsMargins(0, 0, 0, 0);
    chipColumn->setSpacing(4);
    column->addWidget(_chips);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _field = new QLineEdit(this);
    fieldNeedNotKeep(_field, "a value: a capability's short tag, a chip once added");
    _field->setObjectName(_config.keyPrefix + QStringLiteral("-cap-field"));
    _field->setMaxLength(kAgentCapabilityMaxLength);
    _field->setPlaceholderText(l.agentsCapabilitiesAddLabel());
    _add = textButton(l.agentsCapabilitiesAdd(), this, _config.keyPrefix + QStringLiteral("-cap-add"));
    _add->setToolTip(l.agentsCapabilitiesAdd());
    row->addWidget(_field, 1);
    row->addWidget(_add);
    column->addLayout(row);
    _helper = mutedLine(QString(), this);
    column->addWidget(_helper);
    _problem = bodyText(QString(), this, false, true);
    _problem->setObjectName(_config.keyPrefix + QStringLiteral("-cap-problem"));
    setColorRole(_problem, RolePart::text, ColorRole::error);
    _problem->hide();
    column->addWidget(_problem);
    connect(_field, &QLineEdit::returnPressed, this, [this] { addTyped(); });
    connect(_add, &QPushButton::clicked, this, [this] { addTyped(); });
    // Checks while typing. An empty field is no complaint at this point, so clearing the field, by
    // the user or after a tag was added, also takes the problem line away.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        const std::optional<AgentCapabilityProblem> p = text.isEmpty() ? std::nullopt : agentCapabilityProblem(text);
        const AppLocalizations t = AppLocalizations::of(this);
        showProblem(!p ? QString()
                       : *p == AgentCapabilityProblem::tooLong ? t.agentsCapabilitiesTooLong(kAgentCapabilityMaxLength)
                       : *p == AgentCapabilityProblem::invalid ? t.agentsCapabilitiesInvalid()
                                                               : QString());
    });
    // Last, as it sets the state of the field, the button and the helper line made above.
    rebuild();
}

// The line is hidden with an empty text, so that it leaves no gap under the field.
void AgentCapabilityChooser::showProblem(const QString &text) {
    _problem->setText(text);
    _problem->setVisible(!text.isEmpty());
}

// Updates what is shown without calling `changed`, so an owner may call it in answer to `changed`
// without starting a loop.
void AgentCapabilityChooser::setChosen(QSet<QString> chosen) {
    _config.chosen = std::move(chosen);
    rebuild();
}

// Needs a full rebuild because a chip's enabled state is worked out there together with the limit.
void AgentCapabilityChooser::setEnabledChooser(bool enabled) {
    _config.enabled = enabled;
    rebuild();
}

// Tries to turn the typed text into a tag. It returns true when the text has been dealt with,
// newly added or already chosen, and false when the text has a problem or the limit is reached; in
// those cases the text stays in the field.
bool AgentCapabilityChooser::addTyped() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<AgentCapabilityProblem> problem = agentCapabilityProblem(_field->text());
    if (problem) {
        // An empty field is marked without a text.
        showProblem(*problem == AgentCapabilityProblem::tooLong ? l.agentsCapabilitiesTooLong(kAgentCapabilityMaxLength)
                    : *problem == AgentCapabilityProblem::invalid ? l.agentsCapabilitiesInvalid()
                                                                  : QString());
        // For an empty field the focus is the sole sign given: the cursor goes to where the tag
        // has to be typed.
        if (*problem == AgentCapabilityProblem::empty) _field->setFocus();
        return false;
    }
    // The dereference relies on the check above: text without a problem must have a normalized
    // form. Keep the two functions in agreement.
    const QString tag = *normalizeAgentCapability(_field->text());
    // A duplicate is compared in its normalized form. The field is cleared as if the tag had been
    // added, but `changed` is not called because the set is the same.
    if (_config.chosen.contains(tag)) {
        _field->clear();
        return true;
    }
    // At the limit nothing is added: with a maximum of 3 and 3 tags chosen, 3 >= 3 stops here.
    if (_config.chosen.size() >= _config.maximum) return false;
    // A copy is changed, and `_config.chosen` is left as it was. The new chip appears when the
    // owner passes the set back.
    QSet<QString> next = _config.chosen;
    next.insert(tag);
    _field->clear();
    showProblem(QString());
    if (_config.changed) _config.changed(next);
    return true;
}

// Lays out the chips in one of two ways. With a suggestion label the suggested tags get a group of
// their own and are left out of the main one; without it they are mixed in. For presets linux,
// web, chosen web, zig and suggested linux, the labelled form gives linux, then web, zig; the
// other gives linux, web, zig.
void AgentCapabilityChooser::rebuild() {
    clearLayoutOf(_chips->layout());
    const AppLocalizations l = AppLocalizations::of(this);
    const bool labelled = !_config.suggestionLabel.isEmpty();
    // Empty in the unlabelled form, so `take` below leaves nothing out on account of suggestions.
    const QStringList suggestions = labelled ? normalizeAgentCapabilities(_config.suggested) : QStringList();
    QStringList main;
    auto take = [&](const QStringList &tags) {
        for (const QString &t : tags)
            if (!main.contains(t) && !suggestions.contains(t)) main << t;
    };
    take(_config.presets);
    // Chosen tags are added even if they are no preset, so that a tag typed by the user gets a
    // chip that can be unticked.
    take(QStringList(_config.chosen.begin(), _config.chosen.end()));
    if (!labelled) take(normalizeAgentCapabilities(_config.suggested));
    // The chosen tags came out of a set in no fixed order; sorting here keeps chips from changing
    // places between rebuilds.
    main = agentCapabilityDisplayOrder(main);
    const bool full = _config.chosen.size() >= _config.maximum;
    auto group = [&](const QStringList &tags) {
        auto *box = new QWidget(_chips);
        auto *flow = new FlowLayout(box, 6, 4);
        for (const QString &tag : tags) {
            auto *chip = new QPushButton(tag, box);
            chip->setObjectName(_config.keyPrefix + QStringLiteral("-cap-") + tag);
            chip->setCheckable(true);
            setKitLook(chip, "toggle-chip");
            const bool on = _config.chosen.contains(tag);
            // Set before the signal is connected, so drawing a chosen chip is not taken for a
            // click.
            chip->setChecked(on);
            // At the limit the chosen chips stay clickable and the others go off. Otherwise the
            // user could not remove one tag to make room for another.
            chip->setEnabled(_config.enabled && (on || !full));
            connect(chip, &QPushButton::toggled, this, [this, tag](bool checked) {
                // Starts from the set held at the time of the click and not from one captured when
                // the chip was made.
                QSet<QString> next = _config.chosen;
                if (checked) {
                    if (next.size() >= _config.maximum) return;
                    next.insert(tag);
                } else {
                    next.remove(tag);
                }
                if (_config.changed) _config.changed(next);
            });
            flow->addWidget(chip);
        }
        _chips->layout()->addWidget(box);
    };
    if (!suggestions.isEmpty()) {
        _chips->layout()->addWidget(mutedLine(_config.suggestionLabel, _chips));
        group(suggestions);
        _chips->layout()->addWidget(mutedLine(l.agentsCapabilitiesMore(), _chips));
    }
    group(main);
    // Typing follows the same limit as the chips and comes back as soon as a rebuild finds room
    // again.
    _field->setEnabled(_config.enabled && !full);
    _add->setEnabled(_config.enabled && !full);
    // One line serves for both the hint and the limit message, so reaching the limit does not
    // shift the layout with an extra row.
    _helper->setText(full ? l.agentsCapabilitiesLimit(_config.maximum) : l.agentsCapabilitiesAddHelper());
}

// Replaces the session's tags with `tags` and shows the toast for the outcome. The result tells
// the caller what to do with its own window: `saved` and `gone` mean there is nothing more to edit
// here, while `failed` means the user may try again. Exceptions from the request are turned into
// that result.
QCoro::Task<AgentCapabilitiesSave> saveAgentSessionCapabilities(QPointer<QWidget> context, ProviderContainer *container,
                                                                AgentSession session, QStringList tags) {
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const QString label = agentText(session.label);
    std::exception_ptr failure;
    bool ran = false;
    try {
        std::function<QCoro::Task<void>()> call = [container, session, tags]() -> QCoro::Task<void> {
            auto updating = actions::updateSessionCapabilities(container, session, tags);
            co_await std::move(updating);
        };
        auto stepped = withAgentsStepUp(context, container, call, l.agentsCapabilitiesStepUpBody());
        ran = co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // An abandoned step-up also counts as `failed`, without a toast, so that the caller
        // unlocks its controls and keeps the user's choice.
        if (!ran) co_return AgentCapabilitiesSave::failed;
        keyedToast(toaster, l.agentsCapabilitiesSaved(label), QStringLiteral("edit-caps-saved"));
        co_return AgentCapabilitiesSave::saved;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        using C = AgentsErrorCode;
        // The session has ended or cannot be found, so a retry cannot help. The list is reloaded
        // to show that and the caller is told through `gone`.
        if (e.agentsCode() == C::sessionNotLive || e.agentsCode() == C::notFound || e.agentsCode() == C::sessionNotFound) {
            keyedToast(toaster, e.agentsCode() == C::sessionNotLive ? l.agentsCapabilitiesEnded(label) : l.agentsErrorSessionNotFound(),
                       QStringLiteral("edit-caps-ended"));
            actions::reloadAgentSessions(container, session.appId);
            co_return AgentCapabilitiesSave::gone;
        }
        if (toaster) toaster->showError(failure, QStringLiteral("edit-caps-error-") + e.wire());
    } catch (...) {
        if (toaster) toaster->showError(failure, QStringLiteral("edit-caps-error"));
    }
    // Reached after the error has been shown, for codes where another try makes sense.
    co_return AgentCapabilitiesSave::failed;
}

namespace {
// Read-only chips of tags, keyed prefix + "-" + tag.
QWidget *capabilityChips(const QStringList &tags, const QString &prefix, bool outlined, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *flow = new FlowLayout(box, 6, 4);
    for (const QString &tag : tags) {
        auto *chip = new QLabel(tag, box);
        // With the prefix "agent-session-cap-42" the tag linux gets the name
        // "agent-session-cap-42-linux", which keeps equal tags of different sessions apart.
        chip->setObjectName(prefix + QStringLiteral("-") + tag);
        setKitLook(chip, outlined ? "tag" : "chip");
        flow->addWidget(chip);
    }
    return box;
}

// A session that names no client gets a general word, so the "suggested by" line still reads as a
// sentence.
QString clientName(const AppLocalizations &l, const AgentSession &s) {
    return s.client.isEmpty() ? l.agentsCapabilitiesClient() : agentText(s.client, 40);
}
}  // namespace

// Shows a session's tags and, while it is active, offers the detected ones for confirmation. An
// active session without tags or suggestions gets a "none" line, and an inactive one without tags
// is hidden. The content is laid out once from the copied session; here just the confirm button
// changes later.
AgentSessionCapabilities::AgentSessionCapabilities(ProviderContainer &container, AgentSession session, QWidget *parent)
    : QWidget(parent), _container(container), _session(std::move(session)) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The detected tags that are not yet confirmed. With linux confirmed and linux, docker
    // detected, just docker is suggested.
    QStringList suggested;
    for (const QString &t : _session.capabilitiesDetected)
        if (!_session.capabilities.contains(t)) suggested << t;
    const bool live = _session.status == AgentSessionStatus::active;
    // An inactive session that has suggestions but no confirmed tags does not enter here, since
    // its suggestions can no longer be confirmed.
    if (!_session.capabilities.isEmpty() || (live && !suggested.isEmpty())) {
        setObjectName(QStringLiteral("agent-session-caps-") + _session.id);
        column->addWidget(capabilityChips(_session.capabilities, QStringLiteral("agent-session-cap-") + _session.id, false, this));
        if (live && !suggested.isEmpty()) {
            column->addWidget(mutedLine(l.agentsCapabilitiesSuggestedBy(clientName(l, _session)), this));
            column->addWidget(capabilityChips(suggested, QStringLiteral("agent-session-suggested-") + _session.id, true, this));
            auto *confirm = textButton(l.agentsCapabilitiesConfirm(), this, QStringLiteral("agent-session-caps-confirm-") + _session.id);
            auto *wrap = new NeedsConnection(confirm, NeedsConnectionHint::tooltip, this);
            column->addWidget(wrap, 0, Qt::AlignLeft);
            // Shared between the link listener and the saving coroutine, which can outlive this
            // widget; a member would be gone by then.
            auto busy = std::make_shared<bool>(false);
            ProviderContainer *c = &_container;
            _link = container.listen<ConnectivityState>(
                connectivityProvider,
                [wrap, confirm, busy](const ConnectivityState &state) {
                    wrap->setConnectivity(state);
                    // The link coming back during a save must not switch the button on again,
                    // hence the look at `busy`.
                    confirm->setEnabled(state != ConnectivityState::offline && !*busy);
                },
                true);
            QPointer<QWidget> self(this);
            // The full list to save: confirmed tags first, then the suggestions. Sending just the
            // new ones would not do, as the save passes this list on as the session's tags.
            QStringList all = _session.capabilities;
            for (const QString &t : suggested)
                if (!all.contains(t)) all << t;
            const AgentSession s = _session;
            connect(confirm, &QPushButton::clicked, this, [self, c, s, all, busy, confirm] {
                if (*busy) return;
                *busy = true;
                // Switched off at once; the flag set above keeps the listener from undoing it
                // while the request runs.
                confirm->setEnabled(false);
                // await-safe: `c` is read after the wait only once `confirm` (in the window, let go before it) lives
                auto run = [](QPointer<QWidget> self, ProviderContainer *c, AgentSession s, QStringList all,
                              std::shared_ptr<bool> busy, QPointer<QPushButton> confirm) -> QCoro::Task<void> {
                    // The outcome is not used, because the toasts have told the user and there is
                    // no dialog to close.
                    auto saving = saveAgentSessionCapabilities(self, c, s, all);
                    co_await std::move(saving);
                    *busy = false;
                    // The flag may be written even when the widget is gone, but the button has to
                    // be checked first. The link is read again since it may have dropped during
                    // the wait.
                    if (confirm) confirm->setEnabled(online(c));
                };
                // Everything is passed as parameters and nothing is captured. Parameters are
                // copied into the coroutine's frame, while captures live in the lambda object,
                // which is destroyed when this click handler returns and the request is still
                // under way.
                auto t = run(self, c, s, all, busy, QPointer<QPushButton>(confirm));
                Q_UNUSED(t);
            });
        }
    } else if (live) {
        auto *none = mutedLine(l.agentsCapabilitiesNone(), this, QStringLiteral("agent-session-caps-none-") + _session.id);
        column->addWidget(none);
    } else {
        hide();
    }
}

namespace {
// The state behind the capabilities dialog. It works like ScopesEditor, but tags imply nothing, so
// the two sets can be compared directly.
struct CapsEditor : DialogLink {
    using DialogLink::DialogLink;
    // The tags the session had when the dialog was opened.
    QSet<QString> current;
    // The tags as edited. The chooser proposes a new set, it is stored here, and refresh() hands
    // it back to the chooser.
    QSet<QString> chosen;
    bool saving = false;
    AgentCapabilityChooser *chooser = nullptr;
    QPushButton *save = nullptr;
    QPushButton *cancel = nullptr;
    NeedsConnection *saveWrap = nullptr;
    QDialog *dialog = nullptr;
    void refresh(ProviderContainer *c) {
        chooser->setChosen(chosen);
        chooser->setEnabledChooser(!saving);
        saveWrap->setConnectivity(c->read(connectivityProvider));
        // Compared as sets, so adding a tag and removing it again turns Save off. An empty choice
        // may be saved if the session had tags, unlike with scopes.
        save->setEnabled(online(c) && !saving && chosen != current);
        cancel->setEnabled(!saving);
        traceAgentKeys(dialog, QStringLiteral("caps"));
    }
};
}  // namespace

// Opens the dialog for editing a session's tags and returns at once. The chooser edits, the editor
// object holds the result, and Save passes it to saveAgentSessionCapabilities.
void showEditAgentSessionCapabilities(QWidget *context, ProviderContainer *container, const AgentSession &session) {
    const AppLocalizations l = AppLocalizations::of(context);
    const QString label = agentText(session.label);
    QDialog *dialog = agentSheetOrDialog(context, QStringLiteral("edit-caps"), l.agentsCapabilitiesEditTitle(label));
    auto *editor = new CapsEditor(dialog);
    editor->dialog = dialog;
    editor->current = QSet<QString>(session.capabilities.begin(), session.capabilities.end());
    editor->chosen = editor->current;
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(l.agentsCapabilitiesEditTitle(label), dialog, 18));
    auto *body = bodyText(l.agentsCapabilitiesEditBody(), dialog);
    body->setMaximumWidth(480);
    column->addWidget(body);
    QPointer<CapsEditor> guard(editor);
    AgentCapabilityChooser::Config config;
    config.keyPrefix = QStringLiteral("edit-caps");
    config.chosen = editor->chosen;
    // Stores the proposed set at once but queues the refresh. The refresh removes the chips, and
    // one of them may be in the middle of the signal that led here.
    config.changed = [guard, container](QSet<QString> next) {
        if (!guard) return;
        guard->chosen = std::move(next);
        QMetaObject::invokeMethod(guard, [guard, container] { if (guard) guard->refresh(container); }, Qt::QueuedConnection);
    };
    config.suggested = session.capabilitiesDetected;
    // Set just when something was detected; the label is what makes the chooser show suggestions
    // as a group of their own.
    if (!session.capabilitiesDetected.isEmpty()) config.suggestionLabel = l.agentsCapabilitiesSuggestedBy(clientName(l, session));
    // The session's own tags are added to the presets so that their chips stay after being
    // unticked. A custom tag such as zig would otherwise vanish with the click that removes it and
    // have to be typed again.
    config.presets = agentPresetCapabilities() + session.capabilities;
    config.maximum = kAgentCapabilitiesMax;
    editor->chooser = new AgentCapabilityChooser(config, dialog);
    editor->chooser->setMinimumWidth(dialog->objectName().endsWith(QLatin1String("-sheet")) ? 0 : 480);
    column->addWidget(editor->chooser, 1);
    QHBoxLayout *buttons = dialogButtons(column);
    editor->cancel = textButton(l.commonCancel(), dialog, QStringLiteral("edit-caps-cancel"));
    editor->save = filledButton(l.agentsCapabilitiesSave(), dialog, QStringLiteral("edit-caps-save"));
    editor->saveWrap = new NeedsConnection(editor->save, NeedsConnectionHint::tooltip, dialog);
    buttons->addWidget(editor->cancel);
    buttons->addWidget(editor->saveWrap);
    QObject::connect(editor->cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<QWidget> ctx(context);
    QObject::connect(editor->save, &QPushButton::clicked, dialog, [guard, container, ctx, session] {
        if (!guard || guard->saving) return;
        // Set before the coroutine starts, so that a further click is turned away above and the
        // chooser is locked by the refresh.
        guard->saving = true;
        guard->refresh(container);
        // await-safe: `container` is read after the wait only once `guard` (the dialog's, in the window) lives
        auto run = [](QPointer<CapsEditor> guard, ProviderContainer *container, QPointer<QWidget> ctx,
                      AgentSession session) -> QCoro::Task<void> {
            // The coroutine runs up to its first wait within the click handler, so the editor
            // checked there still exists here.
            const QSet<QString> chosen = guard->chosen;
            // The opening widget serves as context while it lives, otherwise the dialog. The tags
            // leave the set in no particular order.
            auto saving = saveAgentSessionCapabilities(ctx ? ctx : QPointer<QWidget>(guard->dialog), container, session,
                                                       QStringList(chosen.begin(), chosen.end()));
            const AgentCapabilitiesSave outcome = co_await std::move(saving);
            if (!guard) co_return;
            guard->saving = false;
            // `saved` and `gone` both close the dialog. After `failed` it stays open and the
            // refresh below unlocks it with the choice kept.
            if (outcome != AgentCapabilitiesSave::failed) {
                guard->dialog->accept();
                co_return;
            }
            guard->refresh(container);
        };
        // Handed over as parameters for the same reason as in the confirm button above: the lambda
        // object does not live as long as the coroutine.
        auto t = run(guard, container, ctx, session);
        Q_UNUSED(t);
    });
    editor->link = container->listen<ConnectivityState>(connectivityProvider, [guard, container](const ConnectivityState &) {
        if (guard) guard->refresh(container);
    });
    // Has to follow the creation of the chooser, the buttons and the wrapper, which it uses
    // without checks.
    editor->refresh(container);
    dialog->open();
}

// --- subscriptions ----------------------------------------------------------------------------

namespace {

// At this number the Add button goes off and a line below the list explains it.
constexpr int kSubscriptionsPerSession = 10;

// Uses the subscription's own project key, then the key known for its project id, and then a
// general "unknown project" text. The last case also occurs while the project keys are not yet
// loaded.
QString projectLabelOf(const AppLocalizations &l, const AgentSubscription &s, const QHash<QString, QString> &keys) {
    QString key = s.projectKey.value_or(QString());
    if (key.isEmpty() && s.projectId) key = keys.value(*s.projectId);
    return key.isEmpty() ? l.agentsSubscriptionUnknownProject() : appLabel(key);
}

// Two-way choice: whatever is not triageNewItem gets the morning brief text, so a further kind
// needs its own case here and in subscriptionTitle.
QString subscriptionKindLabel(const AppLocalizations &l, AgentSubscriptionKind kind) {
    return kind == AgentSubscriptionKind::triageNewItem ? l.agentsSubscriptionKindTriage() : l.agentsSubscriptionKindMorningBrief();
}

QString subscriptionTitle(const AppLocalizations &l, const AgentSubscription &s, const QHash<QString, QString> &keys) {
    const QString project = projectLabelOf(l, s, keys);
    return s.kind == AgentSubscriptionKind::triageNewItem ? l.agentsSubscriptionTriage(project)
                                                          : l.agentsSubscriptionMorningBrief(project);
}

// The state behind the subscriptions dialog. Unlike the two editors it holds no draft: the list is
// read from the loader at each refresh, and a click on a row or on Add leads to a request of its
// own.
struct SubscriptionsDialog : DialogLink {
    using DialogLink::DialogLink;
    AgentSession session;
    // One step runs at a time; guardedSubscriptionStep turns a new one away until this is empty
    // again.
    QString busy;  // "add", a subscription's id, or empty
    QDialog *dialog = nullptr;
    QVBoxLayout *content = nullptr;
    // Has the same name as the `actions` namespace. In front of `::` the lookup takes just
    // namespaces and types, so `actions::deleteSubscription` still works inside refresh().
    QWidget *actions = nullptr;
    // Where toasts are looked up first. It may be deleted before the dialog, which then takes its
    // place.
    QPointer<QWidget> context;
    void refresh(ProviderContainer *c);
};

// await-safe: `c` is the app's one container (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> guardedSubscriptionStep(QPointer<SubscriptionsDialog> d, ProviderContainer *c, QString busyKey,
                                          std::function<QCoro::Task<void>()> action, std::function<void()> done) {
    // Runs one change to the subscriptions: marks it as busy, goes through the step-up, calls
    // `done` on success, reports an error by toast and redraws. A call made while another step is
    // running, or after the dialog has gone, ends here.
    if (!d || !d->busy.isEmpty()) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(d->context ? d->context.data() : d->dialog);
    const AppLocalizations l = AppLocalizations::of(d->dialog);
    // Copied because the error handling needs it after the wait, when the dialog may no longer
    // exist.
    const QString sessionId = d->session.id;
    d->busy = busyKey;
    d->refresh(c);
    std::exception_ptr failure;
    bool ran = false;
    try {
        auto stepped = withAgentsStepUp(QPointer<QWidget>(d->dialog), c, action);
        ran = co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    // Skipped when the step-up was abandoned. It runs before the check on `d`, so `done` must not
    // use the dialog; the callers give it copies of what it shows.
    if (!failure && ran && done) done();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AgentsException &e) {
            keyedToast(toaster, e.messageIn(l), QStringLiteral("agent-subscription-refused-") + e.wire());
            // The subscription is already gone on the service, so the list shown is out of date
            // and is reloaded. The provider is checked first because the dialog may have closed
            // and released it.
            if (e.agentsCode() == AgentsErrorCode::subscriptionNotFound && c->exists(agentSubscriptionsProvider(sessionId)))
                c->read(agentSubscriptionsProvider(sessionId))->reload();
        } catch (...) {
            if (toaster) toaster->showError(failure, QStringLiteral("agent-subscription-error"));
        }
    }
    if (!d) co_return;
    // The redraw takes the rows from the loader again, so after a refused pause the switch returns
    // to the state the list holds and does not keep the user's click.
    d->busy.clear();
    d->refresh(c);
}

// Asks for the project of a new subscription and gives its id, or nothing when the user cancels.
// Projects in `taken` are listed but cannot be picked, and the first free one is preselected: for
// a, b, c with a taken, a is grey with a note and b is ticked.
QCoro::Task<std::optional<QString>> pickSubscriptionProject(QWidget *context, ProviderContainer *c, AgentSubscriptionKind kind,
                                                            QStringList projectIds, QHash<QString, QString> keys,
                                                            QSet<QString> taken) {
    const AppLocalizations l = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("agent-subscription-add-dialog"));
    dialog->setWindowTitle(windowTitleText(subscriptionKindLabel(l, kind)));
    dialog->setModal(true);
    dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(subscriptionKindLabel(l, kind), dialog, 18));
    QString explain;
    if (kind == AgentSubscriptionKind::triageNewItem) {
        explain = l.agentsSubscriptionTriageExplain();
    } else {
        // The date is arbitrary; just the five o'clock time is formatted, in the user's own style.
        const QString five = formats.time(QDateTime(QDate(2000, 1, 1), QTime(5, 0)));
        // The explanation names the computer's time zone. If the system gives no zone id, a text
        // without one is used.
        const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        explain = zone.isEmpty() ? l.agentsSubscriptionMorningBriefExplainNoZone(five)
                                 : l.agentsSubscriptionMorningBriefExplain(five, zone);
    }
    auto *explainLabel = bodyText(explain, dialog);
    explainLabel->setObjectName(QStringLiteral("agent-subscription-explain"));
    column->addWidget(explainLabel);
    column->addWidget(mutedLine(l.agentsSubscriptionProject(), dialog));
    auto *group = new QButtonGroup(dialog);
    std::optional<QString> picked;
    for (const QString &id : projectIds) {
        const QString key = keys.value(id);
        auto *radio = new QRadioButton(key.isEmpty() ? l.agentsSubscriptionUnknownProject() : isolateAppText(key), dialog);
        radio->setObjectName(QStringLiteral("agent-subscription-project-") + id);
        // The id is kept on the button because the label may be the same for several projects, for
        // instance when their keys are unknown.
        radio->setProperty("projectId", id);
        const bool isTaken = taken.contains(id);
        radio->setEnabled(!isTaken);
        if (!isTaken && !picked) {
            picked = id;
            radio->setChecked(true);
        }
        group->addButton(radio);
        column->addWidget(radio);
        if (isTaken) {
            auto *sub = mutedLine(l.agentsSubscriptionProjectTaken(), dialog);
            sub->setContentsMargins(24, 0, 0, 0);
            column->addWidget(sub);
        }
    }
    QHBoxLayout *buttons = dialogButtons(column);
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("agent-subscription-add-cancel"));
    auto *add = filledButton(l.agentsSubscriptionAddConfirm(), dialog, QStringLiteral("agent-subscription-add-confirm"));
    auto *wrap = new NeedsConnection(add, NeedsConnectionHint::tooltip, dialog);
    wrap->setConnectivity(c->read(connectivityProvider));
    // `picked` stays empty when the session has no projects or all of them are taken, and then
    // nothing can be added.
    add->setEnabled(online(c) && picked.has_value());
    QObject::connect(group, &QButtonGroup::buttonToggled, dialog, [add, c, group](QAbstractButton *, bool) {
        add->setEnabled(online(c) && group->checkedButton());
    });
    buttons->addWidget(cancel);
    buttons->addWidget(wrap);
    traceAgentKeys(dialog, QStringLiteral("subscription-add"));
    auto asking = runConfirmDialog(dialog, add, cancel);
    // The choice is read before the dialog goes: it is deleted after the answer.
    auto chosen = std::make_shared<std::optional<QString>>();
    // `pressed` is emitted before `clicked`, so the choice is stored before the click can end the
    // dialog. The shared slot outlives the radio buttons and is read after the wait.
    QObject::connect(add, &QPushButton::pressed, dialog, [group, chosen] {
        if (group->checkedButton()) *chosen = group->checkedButton()->property("projectId").toString();
    });
    const bool yes = co_await std::move(asking);
    if (!yes) co_return std::nullopt;
    // Still empty if no project was selected, which the caller treats like a cancel.
    co_return *chosen;
}

// Rebuilds the list and the button row from the providers and `busy`. It deletes the widgets it
// made before, so nothing outside may keep pointers to rows or buttons. Pending slots reach this
// object through a QPointer.
void SubscriptionsDialog::refresh(ProviderContainer *c) {
    clearLayoutOf(content);
    clearLayoutOf(actions->layout());
    const AppLocalizations l = AppLocalizations::of(dialog);
    const QHash<QString, QString> keys = c->read(agentProjectKeysProvider)->state();
    const std::shared_ptr<AgentSubscriptionsLoader> loader = c->read(agentSubscriptionsProvider(session.id));
    const AgentLoaded<QList<AgentSubscription>> &state = loader->state();
    // A list not yet loaded is treated as empty, so the code below needs no special case;
    // `state.value` tells the two apart where it matters.
    const QList<AgentSubscription> list = state.value.value_or(QList<AgentSubscription>{});
    const bool atLimit = list.size() >= kSubscriptionsPerSession;
    const ConnectivityState link = c->read(connectivityProvider);
    QWidget *host = content->parentWidget();
    content->addWidget(bodyText(l.agentsSubscriptionsBody(), host));
    QPointer<SubscriptionsDialog> self(this);
    // Four cases: loaded but empty, failed without a list, still loading, and a loaded list, which
    // adds nothing here. If a reload fails while an earlier list is held, the list goes on being
    // shown and the error is not.
    if (state.value && list.isEmpty()) {
        content->addWidget(mutedLine(l.agentsSubscriptionsEmpty(), host, QStringLiteral("agent-subscriptions-empty")));
    } else if (!state.value && state.error) {
        auto *row = new QHBoxLayout;
        row->addWidget(bodyText(AppException::from(state.error)->messageIn(l), host), 1);
        auto *retry = textButton(l.commonTryAgain(), host, QStringLiteral("agent-subscriptions-retry"));
        // Captures the loader's shared pointer, so the loader lives at least as long as the retry
        // button.
        QObject::connect(retry, &QPushButton::clicked, host, [loader] { loader->reload(); });
        row->addWidget(retry);
        content->addLayout(row);
    } else if (!state.value) {
        auto *bar = new ProgressRing(20, 2, host);
        content->addWidget(bar, 0, Qt::AlignLeft);
    }
    for (const AgentSubscription &s : list) {
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("agent-subscription-") + s.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(bodyText(subscriptionTitle(l, s, keys), row));
        if (s.problem || s.paused) {
            // A problem takes precedence over a pause, in the text as well as in the colour.
            auto *note = bodyText(s.problem ? l.agentsSubscriptionProblem(projectLabelOf(l, s, keys)) : l.agentsSubscriptionPaused(), row,
                                  false, true);
            note->setObjectName(QStringLiteral("agent-subscription-note-") + s.id);
            setColorRole(note, RolePart::text, s.problem ? ColorRole::error : ColorRole::onSurfaceVariant);
            texts->addWidget(note);
        }
        line->addLayout(texts, 1);
        // Greys the controls of the row whose change is under way.
        const bool rowBusy = busy == s.id;
        auto *toggle = new QCheckBox(row);
        toggle->setObjectName(QStringLiteral("agent-subscription-switch-") + s.id);
        toggle->setChecked(!s.paused);
        toggle->setToolTip(s.paused ? l.agentsSubscriptionResume() : l.agentsSubscriptionPause());
        toggle->setEnabled(link != ConnectivityState::offline && !rowBusy);
        auto *toggleWrap = new NeedsConnection(toggle, NeedsConnectionHint::tooltip, row);
        toggleWrap->setConnectivity(link);
        line->addWidget(toggleWrap);
        auto *remove = textButton(l.agentsSubscriptionRemove(), row, QStringLiteral("agent-subscription-remove-") + s.id);
        remove->setEnabled(link != ConnectivityState::offline && !rowBusy);
        auto *removeWrap = new NeedsConnection(remove, NeedsConnectionHint::tooltip, row);
        removeWrap->setConnectivity(link);
        line->addWidget(removeWrap);
        const QString sessionId = session.id;
        const QString id = s.id;
        // `clicked` comes from the user and not from setChecked(), so drawing the switch cannot
        // start a request. `on` means running, so the paused value sent is its opposite: switching
        // off sends paused = true.
        QObject::connect(toggle, &QCheckBox::clicked, row, [self, c, sessionId, id](bool on) {
            std::function<QCoro::Task<void>()> action = [c, sessionId, id, on]() {
                return actions::setSubscriptionPaused(c, sessionId, id, !on);
            };
            auto t = guardedSubscriptionStep(self, c, id, action, {});
            Q_UNUSED(t);
        });
        // Copied out as text for the slots, because the list this row is drawn from ends with this
        // function.
        const QString title = subscriptionTitle(l, s, keys);
        QObject::connect(remove, &QPushButton::clicked, row, [self, c, sessionId, id, title] {
            // await-safe: `c` is read after the wait only once `self` (the dialog's, in the window) lives
            auto flow = [](QPointer<SubscriptionsDialog> self, ProviderContainer *c, QString sessionId, QString id,
                           QString title) -> QCoro::Task<void> {
                const AppLocalizations l = AppLocalizations::of(self->dialog);
                ConfirmRequest ask{QStringLiteral("agent-subscription-remove-dialog"), l.agentsSubscriptionRemoveTitle(title),
                                   l.agentsSubscriptionRemoveBody(), l.agentsSubscriptionRemove(),
                                   QStringLiteral("agent-subscription-remove-confirm"), {}, true};
                auto asking = askConfirm(self->dialog, ask);
                const bool yes = co_await std::move(asking);
                // The dialog can close while the question is open, and a yes is then dropped.
                if (!yes || !self) co_return;
                // Toaster and text are fetched before the step, since its `done` may run when the
                // dialog has gone.
                const std::optional<Toaster> toaster = Toaster::maybeOf(self->context ? self->context.data() : self->dialog);
                const QString removed = l.agentsSubscriptionRemoved(title);
                std::function<QCoro::Task<void>()> action = [c, sessionId, id]() { return actions::deleteSubscription(c, sessionId, id); };
                auto step = guardedSubscriptionStep(self, c, id, action, [toaster, removed] {
                    keyedToast(toaster, removed, QStringLiteral("agent-subscription-removed"));
                });
                co_await std::move(step);
            };
            // Given as parameters so that they live in the coroutine's frame; this row and its
            // slot can be deleted by a refresh while the question is open.
            auto t = flow(self, c, sessionId, id, title);
            Q_UNUSED(t);
        });
        content->addWidget(row);
    }
    if (atLimit) content->addWidget(mutedLine(l.agentsSubscriptionErrorTooMany(kSubscriptionsPerSession), host));
    // Keeps the rows at the top of a short list. It is removed like the rows at the next clearing.
    content->addStretch(1);

    // Relies on showAgentSubscriptions giving this widget a QHBoxLayout; the cast is not checked.
    auto *row = static_cast<QHBoxLayout *>(actions->layout());
    // The kinds switched on for this organisation, morning brief first. If there are none, the row
    // has just the Close button.
    QList<AgentSubscriptionKind> offered;
    for (AgentSubscriptionKind k : {AgentSubscriptionKind::morningBrief, AgentSubscriptionKind::triageNewItem})
        if (c->read(agentRequestKindOn(agentSubscriptionRequestKind(k)))) offered << k;
    row->addStretch(1);
    // Adding waits for a loaded list, because both the limit and the projects already taken are
    // worked out from it.
    if (!offered.isEmpty() && state.value) {
        auto *add = new QPushButton(l.agentsSubscriptionAdd(), actions);
        add->setObjectName(QStringLiteral("agent-subscription-add"));
        add->setProperty("variant", QStringLiteral("outlined"));
        auto *menu = new QMenu(add);
        menu->setObjectName(QStringLiteral("agent-subscription-add-menu"));
        for (AgentSubscriptionKind k : offered) {
            QAction *entry = menu->addAction(subscriptionKindLabel(l, k));
            entry->setObjectName(QStringLiteral("agent-subscription-add-") + agentSubscriptionKindWire(k));
            const AgentSession s = session;
            // The list as drawn. A changed list leads to a refresh, which makes a new menu with a
            // new copy.
            const QList<AgentSubscription> now = list;
            QObject::connect(entry, &QAction::triggered, actions, [self, c, k, s, now] {
                // await-safe: `c` is read after the wait only once `self` (the dialog's, in the window) lives
                auto flow = [](QPointer<SubscriptionsDialog> self, ProviderContainer *c, AgentSubscriptionKind k,
                               AgentSession s, QList<AgentSubscription> now) -> QCoro::Task<void> {
                    const QHash<QString, QString> keys = c->read(agentProjectKeysProvider)->state();
                    // Counts subscriptions of the same kind alone. A project with a morning brief
                    // can still be picked for triage, but not for a second brief.
                    QSet<QString> taken;
                    for (const AgentSubscription &x : now)
                        if (x.kind == k && x.projectId) taken.insert(*x.projectId);
                    auto picking = pickSubscriptionProject(self->dialog, c, k, s.projectIds, keys, taken);
                    const std::optional<QString> project = co_await std::move(picking);
                    // Nothing was picked, or the dialog closed while the picker was open.
                    if (!project || !self) co_return;
                    const AppLocalizations l = AppLocalizations::of(self->dialog);
                    const std::optional<Toaster> toaster = Toaster::maybeOf(self->context ? self->context.data() : self->dialog);
                    // Carries the created subscription from the request to the toast, whose title
                    // needs its project and kind.
                    auto made = std::make_shared<std::optional<AgentSubscription>>();
                    std::function<QCoro::Task<void>()> action = [c, s, k, project, made]() -> QCoro::Task<void> {
                        auto creating = actions::createSubscription(c, s.id, k, project);
                        *made = co_await std::move(creating);
                    };
                    // "add" as the busy mark switches the Add button off during the request. The
                    // callback holds its own copies of the texts and keys, as it may run after the
                    // dialog has closed.
                    auto step = guardedSubscriptionStep(self, c, QStringLiteral("add"), action, [toaster, made, l, keys] {
                        if (*made) keyedToast(toaster, l.agentsSubscriptionAdded(subscriptionTitle(l, **made, keys)),
                                              QStringLiteral("agent-subscription-added"));
                    });
                    co_await std::move(step);
                };
                auto t = flow(self, c, k, s, now);
                Q_UNUSED(t);
            });
        }
        add->setMenu(menu);
        // Off during a row's change as well, since one step runs at a time.
        add->setEnabled(link != ConnectivityState::offline && !atLimit && busy.isEmpty());
        auto *wrap = new NeedsConnection(add, NeedsConnectionHint::tooltip, actions);
        wrap->setConnectivity(link);
        row->addWidget(wrap);
    }
    auto *close = textButton(l.agentsSubscriptionsClose(), actions, QStringLiteral("agent-subscriptions-close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    traceAgentKeys(dialog, QStringLiteral("subscriptions"));
}

}  // namespace

// Opens the dialog listing a session's subscriptions and returns at once. Once it is open, the
// providers drive it: changes in the link, the list or the offered kinds lead to a refresh.
void showAgentSubscriptions(QWidget *context, ProviderContainer *container, const AgentSession &session) {
    const AppLocalizations l = AppLocalizations::of(context);
    const QString title = l.agentsSubscriptionsTitle(agentText(session.label));
    QDialog *dialog = agentSheetOrDialog(context, QStringLiteral("agent-subscriptions"), title);
    auto *d = new SubscriptionsDialog(dialog);
    d->dialog = dialog;
    d->session = session;
    d->context = context;
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(title, dialog, 18));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    d->content = new QVBoxLayout(body);
    d->content->setContentsMargins(0, 0, 0, 0);
    d->content->setSpacing(6);
    scroll->setWidget(body);
    scroll->setMinimumWidth(dialog->objectName().endsWith(QLatin1String("-sheet")) ? 0 : 480);
    scroll->setMinimumHeight(220);
    column->addWidget(scroll, 1);
    d->actions = new QWidget(dialog);
    auto *row = new QHBoxLayout(d->actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addWidget(d->actions);
    QPointer<SubscriptionsDialog> guard(d);
    // Queued, so the rebuild starts after the notification or signal that asked for it has
    // finished. The guard is checked again inside, as the dialog can close before the queued call
    // runs.
    auto again = [guard, container] {
        if (guard)
            QMetaObject::invokeMethod(guard, [guard, container] { if (guard) guard->refresh(container); }, Qt::QueuedConnection);
    };
    d->link = container->listen<ConnectivityState>(connectivityProvider, [again](const ConnectivityState &) { again(); });
    // The callback is empty on purpose: this listener holds the loader's provider while the dialog
    // is open, and the news of a changed list arrives through the signal connected below.
    d->more.push_back(container->listen<std::shared_ptr<AgentSubscriptionsLoader>>(agentSubscriptionsProvider(session.id),
                                                                                   [](const auto &) {}));
    // With `d` as the receiver the connection ends when the dialog's state object is deleted.
    QObject::connect(container->read(agentSubscriptionsProvider(session.id)).get(), &ControllerBase::changed, d, again);
    // Which kinds are offered follows the organisation's request kinds, which may still be on their way.
    for (AgentSubscriptionKind k : {AgentSubscriptionKind::morningBrief, AgentSubscriptionKind::triageNewItem})
        d->more.push_back(container->listen<bool>(agentRequestKindOn(agentSubscriptionRequestKind(k)), [again](const bool &) { again(); }));
    // Needs `content` and `actions` with their layouts in place, as it clears both first.
    d->refresh(container);
    dialog->open();
}

// A button that opens the subscriptions dialog and shows their number once it is known. For a
// session that is not active it hides and returns before listening to anything, so no list is
// loaded for it.
AgentSubscriptionsButton::AgentSubscriptionsButton(ProviderContainer &container, AgentSession session, QWidget *parent)
    : QWidget(parent), _container(container), _session(std::move(session)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _button = textButton(l.agentsSubscriptionsButton(), this, QStringLiteral("agent-subscriptions-") + _session.id);
    _wrapper = new NeedsConnection(_button, NeedsConnectionHint::tooltip, this);
    row->addWidget(_wrapper);
    row->addStretch(1);
    if (_session.status != AgentSessionStatus::active) {
        hide();
        return;
    }
    QPointer<AgentSubscriptionsButton> self(this);
    // Takes its argument as `auto` so that one callback fits both listeners, whose values have
    // different types.
    auto again = [self](const auto &) {
        if (self) self->refresh();
    };
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    _subs.push_back(container.listen<std::shared_ptr<AgentSubscriptionsLoader>>(agentSubscriptionsProvider(_session.id), again));
    connect(container.read(agentSubscriptionsProvider(_session.id)).get(), &ControllerBase::changed, this, [this] { refresh(); });
    connect(_button, &QPushButton::clicked, this, [this] { showAgentSubscriptions(this, &_container, _session); });
    // Sets the first text and state; later changes come through the listeners and the signal
    // above.
    refresh();
}

// Reads the list and the link anew each time, so the callers need not say what has changed.
void AgentSubscriptionsButton::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const auto &state = _container.read(agentSubscriptionsProvider(_session.id))->state();
    // The count appears once a list is held, zero included. While it is loading, or after a
    // failure without a list, the plain text is used.
    _button->setText(state.value ? l.agentsSubscriptionsButtonCount(int(state.value->size())) : l.agentsSubscriptionsButton());
    const ConnectivityState link = _container.read(connectivityProvider);
    _wrapper->setConnectivity(link);
    _button->setEnabled(link != ConnectivityState::offline);
}

}  // namespace vantery::agents
