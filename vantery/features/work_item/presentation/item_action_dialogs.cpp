/*
 * Builds the modal dialogs that change an item's type, convert, move, share or delete it, or
 * create a linked one. Each dialog starts from actionShell(), adds its fields and hands the work
 * to runAction(), a coroutine that marks the dialog busy, awaits the repository call and then
 * either accepts the dialog with a toast or shows the error in it. The type and move dialogs keep
 * their choices in a shared State and redraw their fields from it after each choice. The show
 * functions return as soon as the dialog is open; the outcome reaches the caller through the done
 * callback.
 */
#include "vantery/features/work_item/presentation/item_action_dialogs.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_item/presentation/item_links_section.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Keeps the dialog's subscriptions as long as the dialog.
class Subscriptions final : public QObject {
public:
    using QObject::QObject;
    std::vector<ProviderSubscription> subs;
};

// The frame every action dialog shares: a title, its fields, the last error, Cancel and the
// submit button (in the needs-connection wrapper unless the action works offline).
struct ActionShell {
    // The shell is copied by value into lambdas and the coroutine. Its pointers own nothing: the
    // widgets belong to the dialog and go with it, so after a wait the dialog must be checked
    // before any of them is touched.
    QDialog *dialog = nullptr;
    QVBoxLayout *fields = nullptr;
    QLabel *error = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *submit = nullptr;
    // Null for an action that works offline; offline() then answers false.
    NeedsConnection *wrap = nullptr;
    std::shared_ptr<bool> busy = std::make_shared<bool>(false);

    // An empty text hides the line, so clearing the error and showing one are the same call.
    void setError(const QString &text) const {
        error->setText(text);
        error->setVisible(!text.isEmpty());
    }
    // The flag sits behind a shared pointer, so the copies of the shell held by the handlers and
    // by runAction() see the same value, and a const method can change it. The submit button is
    // not disabled here: a second press is dropped by the busy test in each submit handler.
    void setBusy(bool on) const {
        *busy = on;
        cancel->setEnabled(!on);
    }
    bool offline() const { return wrap && wrap->isOffline(); }
    // A dialog takes the height of a wrapped text from a guessed width, not the body's: each
    // wrapped text of the fields asks for its height at the body's width, so none is clipped.
    void fitWrapped() const {
        // actionShell() gives the body a fixed width, so its minimum width is the real one even
        // before the first layout pass. In the move dialog a wrapped label is therefore measured
        // at 440 pixels.
        QWidget *body = fields->parentWidget();
        for (QLabel *label : body->findChildren<QLabel *>())
            if (label->wordWrap()) label->setMinimumHeight(label->heightForWidth(body->minimumWidth()));
    }
};

// Builds the common frame but does not open it: the caller fills `fields`, connects `submit` and
// then calls open(). `done` is called once the dialog finishes, whichever way it was closed. With
// `needsConnection` the submit button is placed inside the wrapper, and `wrap` is set.
ActionShell actionShell(QWidget *context, ProviderContainer &container, const QString &key, const QString &title,
                        int width, const QString &submitLabel, bool destructive, bool needsConnection,
                        ItemActionDone done) {
    ActionShell s;
    s.dialog = new QDialog(context ? context->window() : nullptr);
    s.dialog->setObjectName(key);
    // The dialog deletes itself after closing, even while an action is still running. That is why
    // the code below holds it in a QPointer.
    s.dialog->setAttribute(Qt::WA_DeleteOnClose);
    s.dialog->setModal(true);
    s.dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(s.dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *heading = titleText(title, s.dialog);
    heading->setObjectName(QStringLiteral("item-action-title"));
    column->addWidget(heading);
    auto *body = new QWidget(s.dialog);
    // Fixing the width also sets the minimum width, which fitWrapped() reads.
    body->setFixedWidth(width);
    s.fields = new QVBoxLayout(body);
    s.fields->setContentsMargins(0, 0, 0, 0);
    s.fields->setSpacing(12);
    column->addWidget(body);
    s.error = new QLabel(s.dialog);
    s.error->setObjectName(QStringLiteral("item-action-error"));
    // Error texts are shown literally, so markup characters within one are not interpreted.
    s.error->setTextFormat(Qt::PlainText);
    s.error->setWordWrap(true);
    setKitLook(s.error, "danger");
    s.error->hide();
    column->addWidget(s.error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    const AppLocalizations l = AppLocalizations::of(context);
    s.cancel = textButton(l.commonCancel(), s.dialog, QStringLiteral("item-action-cancel"));
    buttons->addWidget(s.cancel);
    s.submit = filledButton(submitLabel, s.dialog, QStringLiteral("item-action-submit"));
    if (destructive) setKitLook(s.submit, "danger-filled");
    // Enter belongs to the fields: it never presses Cancel, and submits only where a field says so.
    s.cancel->setAutoDefault(false);
    s.submit->setAutoDefault(false);
    if (needsConnection) {
        s.wrap = new NeedsConnection(s.submit, NeedsConnectionHint::tooltip, s.dialog);
        buttons->addWidget(s.wrap);
        // A child of the dialog, so the subscription, whose callback uses the raw `wrap` pointer,
        // does not outlast the dialog by more than its teardown.
        auto *holder = new Subscriptions(s.dialog);
        NeedsConnection *wrap = s.wrap;
        // Gives the wrapper the present state at once; the listener below passes on the later
        // ones.
        wrap->setConnectivity(container.read(connectivityProvider));
        holder->subs.push_back(container.listen<ConnectivityState>(
            connectivityProvider, [wrap](const ConnectivityState &state) { wrap->setConnectivity(state); }));
    } else {
        buttons->addWidget(s.submit);
    }
    column->addLayout(buttons);
    QObject::connect(s.cancel, &QPushButton::clicked, s.dialog, &QDialog::reject);
    // Cancel, Escape and a dismissal answer false; only a carried out action accepts.
    QObject::connect(s.dialog, &QDialog::finished, s.dialog, [done](int result) {
        if (done) done(result == QDialog::Accepted);
    });
    return s;
}

void traceDialog(QDialog *dialog) { traceItemKeysLater(dialog, QStringLiteral("work-item-action-dialog")); }

// Empties the layout for a redraw. The widgets are hidden at once, as they stay children of the
// body until the event loop deletes them. Deleting them directly would break a redraw started by a
// combo box in this very layout, whose signal is still being delivered.
void clearLayout(QVBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QLabel *small(const QString &text, QWidget *parent) { return bodyText(text, parent, false, true); }

// Runs `operation`; a dialog still open then closes with true and shows `toast`, else keeps the
// error. A dismissed dialog hears nothing.
template <class Operation>
// await-safe: `container` is read after the wait only once `dialog`, a widget within it, says it lives
QCoro::Task<void> runAction(QPointer<QDialog> dialog, ActionShell shell, ProviderContainer *container,
                            Operation operation, std::function<QString(const AppLocalizations &)> toast,
                            QPointer<QWidget> context) {
    // A QCoro task starts running at the call, so the busy flag is up before the click handler
    // returns and a second click finds it set. The error of an earlier attempt is cleared as well.
    shell.setBusy(true);
    shell.setError(QString());
    // The exception is stored rather than handled in the catch block, so that success and failure
    // both pass the dialog check below before anything of the shell is used.
    std::exception_ptr error;
    try {
        // `operation` is a parameter and so lives in this coroutine's frame. That matters where it
        // is itself a coroutine lambda: its captures are read after its own waits, and they last
        // as long as this frame.
        auto running = operation();
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    // The user may have closed the dialog during the wait. The work has still been done or has
    // failed, but the shell's pointers are dangling now, and `container` may be gone too.
    if (!dialog) co_return;
    shell.setBusy(false);
    // On failure the dialog stays open with its fields as they were, Cancel works again and the
    // user can submit once more.
    if (error) {
        shell.setError(L10nContext(AppLocalizations::of(dialog), container).errorText(error));
        traceDialog(dialog);
        co_return;
    }
    // The text is made while the dialog is known to exist; accept() closes it and sets off its
    // deletion.
    const QString text = toast ? toast(AppLocalizations::of(dialog)) : QString();
    dialog->accept();
    // Shown on the widget the dialog was opened from, since the dialog is closing. An empty text
    // or a vanished widget means no toast.
    if (context && !text.isEmpty()) showToast(context, text, std::nullopt, QStringLiteral("item-action-toast"));
}

}  // namespace

// Looks the name up in the conversation list already held, without fetching. No list, no channel
// with this id and a channel without a name all give an empty string, which the move dialog
// replaces with the project's key.
QString workChannelName(ProviderContainer &container, const QString &conversationId) {
    const std::shared_ptr<conversations::ConversationListController> list =
        container.read(conversations::conversationListProvider);
    if (!list) return {};
    const conversations::ConversationListPtr current = list->current();
    if (!current) return {};
    for (const auto &c : current->channels)
        if (c.id() == conversationId) return c.conversation.name.value_or(QString());
    return {};
}

// Rows follow the order of `types`, so the row number doubles as the index into the captured copy.
// Without a `shown` type, or with one that is not in the list, no row is selected.
QComboBox *actionTypeField(const QList<WorkItemType> &types, const std::optional<WorkItemType> &shown,
                           std::function<void(const WorkItemType &)> changed, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("item-action-type"));
    c->setAccessibleName(l.workCommonFieldType());
    for (const WorkItemType &t : types) c->addItem(workTypeName(l, t), t.id);
    c->setCurrentIndex(shown ? c->findData(shown->id) : -1);
    // activated is sent for a choice by the user, not for setCurrentIndex(). With
    // currentIndexChanged instead, filling the field could call `changed` and start another
    // redraw.
    QObject::connect(c, &QComboBox::activated, c, [types, changed](int i) {
        if (i >= 0 && i < types.size()) changed(types[i]);
    });
    return c;
}

// Lists refused statuses too, greyed out, so the user sees that they exist. Rows match `statuses`
// one to one, which the index in the handler relies on.
QComboBox *actionStatusField(const QList<WorkflowStatus> &statuses, const std::optional<WorkflowStatus> &shown,
                             std::function<void(const WorkflowStatus &)> changed,
                             const std::function<bool(const WorkflowStatus &)> &allowed, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("item-action-status"));
    c->setAccessibleName(l.workCommonFieldStatus());
    auto *model = new QStandardItemModel(c);
    for (const WorkflowStatus &s : statuses) {
        auto *item = new QStandardItem(workStatusDotIcon(workStatusColor(&s, s.category)), workStatusName(l, s));
        // findData() searches Qt::UserRole unless told otherwise, so the id has to be stored under
        // that role for the preselection to work.
        item->setData(s.id, Qt::UserRole);
        item->setData(QStringLiteral("item-action-status-") + s.id, Qt::UserRole + 1);
        // Asked once for each row while the model is filled, and not kept. Callers can therefore
        // pass a lambda that refers to their local variables.
        if (!allowed(s)) {
            // Refused statuses are drawn at 38 % and cannot be chosen.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            QColor faded = c->palette().color(QPalette::Text);
            faded.setAlphaF(0.38);
            item->setForeground(faded);
        }
        model->appendRow(item);
    }
    // The model must be in place before the selection: findData() searches the model the box has
    // at that moment.
    c->setModel(model);
    c->setCurrentIndex(shown ? c->findData(shown->id) : -1);
    QObject::connect(c, &QComboBox::activated, c, [statuses, changed](int i) {
        if (i >= 0 && i < statuses.size()) changed(statuses[i]);
    });
    return c;
}

// --- change type and convert ------------------------------------------------------------------

TypeChangePlan planTypeChange(const ItemSectionContext &item, ChangeTypeMode mode,
                              const std::optional<WorkItemType> &chosenType,
                              const std::optional<WorkflowStatus> &chosenStatus, bool hasParent) {
    // Works out what the dialog shows and may submit from the item and the choices so far, without
    // changing either. A choice that no longer fits is replaced by a suggestion, so the caller can
    // pass in old choices unchecked and take the plan's type and status as the new ones.
    TypeChangePlan plan;
    // Changing the type stays on the item's own level; converting goes to the level named by the
    // mode.
    const WorkItemLevel level = mode == ChangeTypeMode::changeType ? item.level()
                                : mode == ChangeTypeMode::toSubtask ? WorkItemLevel::subtask
                                                                    : WorkItemLevel::standard;
    plan.types = typesOfLevel(item.config, level,
                              mode == ChangeTypeMode::changeType ? std::optional(item.item.typeId) : std::nullopt);
    // Compares by id, so a type chosen earlier still counts if the list now holds a newer copy of
    // it.
    const auto offered = [&](const std::optional<WorkItemType> &t) {
        return t && std::any_of(plan.types.begin(), plan.types.end(), [&](const WorkItemType &o) { return o.id == t->id; });
    };
    plan.type = offered(chosenType) ? chosenType
                                    : suggestType(plan.types, item.project ? item.project->defaultTypeId : std::nullopt);
    // Without a type or a configuration no status can be worked out, so the plan ends here with
    // `statusId` unset.
    if (!plan.type || !item.config) return plan;
    const ProjectConfig &config = *item.config;
    const WorkflowStatus *current = config.status(item.item.statusId);
    // When both types share a workflow the current status exists there too: it is kept, and the
    // dialog shows no status field.
    plan.sameWorkflow = config.workflowForType(plan.type->id) == config.workflowForType(item.item.typeId);
    if (plan.sameWorkflow) {
        plan.statusId = item.item.statusId;
    } else {
        plan.statuses = statusesForType(item.config, plan.type->id);
        const WorkflowRules rules(config, item.project);
        // An unknown role is treated like a guest, the narrower reading.
        const bool guest = !item.role || *item.role == OrgRole::guest;
        const auto allowed = [&](const WorkflowStatus &s) {
            return std::holds_alternative<TransitionAllowed>(
                rules.checkTypeChange(item.item, plan.type->id, s.id, guest, item.isProjectAdmin()));
        };
        // Choice and suggestion come from this filtered list, while plan.statuses keeps the
        // refused ones for display. If A, B and C exist and only B is allowed, the field lists
        // three rows and B is the one candidate. With none allowed, the suggestion has nothing to
        // choose from.
        QList<WorkflowStatus> allowedOnes;
        for (const WorkflowStatus &s : plan.statuses)
            if (allowed(s)) allowedOnes << s;
        const bool chosenOk = chosenStatus && std::any_of(allowedOnes.begin(), allowedOnes.end(),
                                                          [&](const WorkflowStatus &s) { return s.id == chosenStatus->id; });
        plan.status = chosenOk ? chosenStatus
                               : suggestStatus(allowedOnes, current ? std::optional(*current) : std::nullopt);
        if (plan.status) plan.statusId = plan.status->id;
    }
    // A status is needed in each mode, and converting to a subtask also needs a parent. Until then
    // the submit button stays disabled.
    plan.canSubmit = plan.statusId.has_value() && (mode != ChangeTypeMode::toSubtask || hasParent);
    return plan;
}

namespace {

// Takes its arguments by value because the coroutine goes on after the caller's variables are
// gone. Errors from the repository pass through to runAction().
QCoro::Task<void> applyTypeChange(std::shared_ptr<WorkItemRepository> repository, ChangeTypeMode mode, QString itemId,
                                  std::optional<QString> parentId, QString statusId, QString typeId) {
    if (mode == ChangeTypeMode::changeType) {
        auto changing = repository->changeType(itemId, statusId, typeId);
        co_await std::move(changing);
    } else {
        // The parent is handed over just for the conversion to a subtask; converting to a standard
        // item passes none, even if one was given.
        auto converting = repository->convert(itemId, mode == ChangeTypeMode::toSubtask ? parentId : std::nullopt,
                                              statusId, typeId);
        co_await std::move(converting);
    }
}

}  // namespace

// One dialog for the three modes, which differ in the texts, the level of the types offered and
// the parent button. Choices go into State and `rebuild` redraws the fields from it. `container`
// is kept as a plain pointer and must outlive the dialog.
QDialog *showChangeTypeDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                              ChangeTypeMode mode, ItemActionDone done) {
    const AppLocalizations l = AppLocalizations::of(context);
    const QString title = mode == ChangeTypeMode::changeType  ? l.workCommonChangeType()
                          : mode == ChangeTypeMode::toSubtask ? l.workItemActionConvertToSubtask()
                                                              : l.workItemActionConvertToStandard();
    const QString submitLabel =
        mode == ChangeTypeMode::changeType ? l.workItemActionChangeTypeSubmit() : l.workItemActionConvertSubmit();
    ActionShell shell = actionShell(context, container, QStringLiteral("item-change-type"), title, 420, submitLabel,
                                    false, true, std::move(done));
    struct State {
        std::optional<WorkItemType> type;
        std::optional<WorkflowStatus> status;
        std::optional<std::pair<QString, QString>> parent;  // id, "KEY title"
        TypeChangePlan plan;
    };
    auto state = std::make_shared<State>();
    QPointer<QDialog> dialog(shell.dialog);
    QPointer<QWidget> where(context);
    ProviderContainer *c = &container;
    auto rebuild = std::make_shared<std::function<void()>>();
    // The function's own lambda and the field handlers hold this weak pointer. A strong one inside
    // the function would make it own itself, and it would not be freed when the dialog goes.
    std::weak_ptr<std::function<void()>> weakRebuild = rebuild;
    *rebuild = [=] {
        // A handler can still call this while the dialog is being torn down.
        if (!dialog) return;
        const AppLocalizations l = AppLocalizations::of(dialog);
        clearLayout(shell.fields);
        QWidget *parentWidget = shell.fields->parentWidget();
        // The plan is written back into State, so the next redraw and the submit handler start
        // from what is on screen, including a type or status that was suggested and not picked by
        // hand.
        state->plan = planTypeChange(item, mode, state->type, state->status, state->parent.has_value());
        state->type = state->plan.type;
        state->status = state->plan.status;
        if (state->plan.types.isEmpty()) {
            shell.fields->addWidget(bodyText(l.workItemActionChangeTypeNone(), parentWidget));
        } else {
            std::weak_ptr<std::function<void()>> again = weakRebuild;
            shell.fields->addWidget(actionTypeField(state->plan.types, state->plan.type, [state, again](const WorkItemType &t) {
                state->type = t;
                // The status belonged to the previous type's workflow; dropping it makes the plan
                // suggest one for the new type.
                state->status.reset();
                if (auto r = again.lock()) (*r)();
            }, parentWidget));
        }
        if (state->plan.type && !state->plan.sameWorkflow) {
            shell.fields->addWidget(small(l.workItemActionStatusNote(), parentWidget));
            const WorkflowRules rules(item.config.value_or(ProjectConfig{}), item.project);
            const bool guest = !item.role || *item.role == OrgRole::guest;
            const QString typeId = state->plan.type->id;
            std::weak_ptr<std::function<void()>> again = weakRebuild;
            shell.fields->addWidget(actionStatusField(
                state->plan.statuses, state->plan.status,
                [state, again](const WorkflowStatus &s) {
                    state->status = s;
                    if (auto r = again.lock()) (*r)();
                },
                [&](const WorkflowStatus &s) {
                    // The same rule as in planTypeChange(), so a row drawn as refused is one that
                    // the plan would not accept either.
                    return !item.config || std::holds_alternative<TransitionAllowed>(rules.checkTypeChange(
                                               item.item, typeId, s.id, guest, item.isProjectAdmin()));
                },
                parentWidget));
        }
        if (mode == ChangeTypeMode::toSubtask) {
            shell.fields->addWidget(small(l.workItemActionConvertParent(), parentWidget));
            auto *pick = new QPushButton(state->parent ? state->parent->second : l.workItemActionConvertParentChoose(),
                                         parentWidget);
            pick->setObjectName(QStringLiteral("item-convert-parent"));
            pick->setEnabled(!*shell.busy);
            std::weak_ptr<std::function<void()>> again = weakRebuild;
            QObject::connect(pick, &QPushButton::clicked, parentWidget, [=] {
                // The project supplies the key for the labels and the configuration the level of
                // each candidate; without either there is nothing to offer.
                if (!item.project || !item.config || !dialog) return;
                // Numbered standard items of the project other than this one, from the device.
                auto watch = std::shared_ptr<WorkItemsWatch>(
                    c->read(workItemRepositoryProvider)->watchItems(item.item.projectId, WorkFilter{}));
                // The lambda holds the watch, so the watch lives on after this click handler has
                // returned.
                auto offer = [=] {
                    if (!dialog || !watch->hasValue()) return;
                    ItemPickerSpec spec;
                    spec.key = QStringLiteral("item-convert-parent-picker");
                    spec.title = AppLocalizations::of(dialog).workItemActionConvertParent();
                    // Skipped are the item itself, items without a number, and items whose type is
                    // unknown or not of the standard level.
                    for (const WorkItemSummary &candidate : watch->items()) {
                        const WorkItemType *t = item.config->type(candidate.typeId);
                        if (candidate.id == item.item.id || !candidate.number || !t || t->level != WorkItemLevel::standard)
                            continue;
                        spec.options.append(
                            {candidate.id,
                             candidate.keyWith(item.project->key) + QLatin1Char(' ') +
                                 isolatedName(candidate.title, AppLocalizations::of(dialog).workItemUntitled()),
                             QString(), QColor(), QStringLiteral("item-convert-parent-") + candidate.id});
                    }
                    const auto options = spec.options;
                    showItemPicker(dialog, spec, [=](std::optional<QString> id) {
                        // No id means that the picker was left without a choice; the parent chosen
                        // before then stays.
                        if (!id || !dialog) return;
                        for (const ItemPickerOption &o : options)
                            if (o.value == *id) state->parent = std::pair{o.value, o.label};
                        if (auto r = again.lock()) (*r)();
                    });
                };
                // Items already at hand are offered at once. Otherwise the connection waits for
                // the first change and is then dropped, so later changes do not open the picker
                // again. Until then its lambda keeps the watch alive; closing the dialog ends the
                // connection too.
                if (watch->hasValue()) offer();
                else QObject::connect(watch.get(), &WorkWatchBase::changed, dialog, [watch, offer] {
                    static_cast<void>(watch);
                    offer();
                }, Qt::SingleShotConnection);
            });
            shell.fields->addWidget(pick);
        }
        // Set on each redraw, as the plan may have gained or lost its type, status or parent.
        shell.submit->setEnabled(!*shell.busy && state->plan.canSubmit);
        traceDialog(dialog);
    };
    QObject::connect(shell.submit, &QPushButton::clicked, shell.dialog, [=] {
        // Takes the plan as it stands at the click and copies out the ids below, so a redraw
        // during the wait cannot alter what is sent.
        const TypeChangePlan plan = state->plan;
        if (*shell.busy || !plan.type || !plan.canSubmit || shell.offline()) return;
        const std::optional<QString> parentId = state->parent ? std::optional(state->parent->first) : std::nullopt;
        auto repository = c->read(workItemRepositoryProvider);
        const QString itemId = item.item.id, statusId = *plan.statusId, typeId = plan.type->id;
        auto running = runAction(
            dialog, shell, c, [=] { return applyTypeChange(repository, mode, itemId, parentId, statusId, typeId); },
            [mode](const AppLocalizations &l) {
                return mode == ChangeTypeMode::changeType ? l.workItemActionTypeChanged() : l.workItemActionConverted();
            },
            where);
        // The task object is dropped here, but a QCoro coroutine keeps running without it.
        // runAction() catches the operation's errors, so nobody needs to await it.
        Q_UNUSED(running);
    });
    (*rebuild)();
    // Rebuilds hold only weak references to themselves; the dialog keeps the function.
    QObject::connect(shell.dialog, &QObject::destroyed, [rebuild] { static_cast<void>(rebuild); });
    // open() returns immediately, unlike exec(), so the caller gets the dialog while it is still
    // showing.
    shell.dialog->open();
    return shell.dialog;
}

// --- move -------------------------------------------------------------------------------------

QDialog *showMoveItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                            ItemActionDone done) {
    // Redraws from State like the type dialog, but its data comes in stages: first the list of
    // projects, then the configuration of the chosen one. The dialog opens before either has to be
    // there, and each arrival triggers a redraw.
    const AppLocalizations l = AppLocalizations::of(context);
    ActionShell shell = actionShell(context, container, QStringLiteral("item-move"), l.workCommonMove(), 440,
                                    l.workItemActionMoveSubmit(), false, true, std::move(done));
    struct State {
        // Just the id is kept; the project itself is looked up in the current list on each redraw.
        std::optional<QString> targetId;
        std::optional<WorkItemType> type;
        std::optional<WorkflowStatus> status;
        std::shared_ptr<WorkRowsWatch<Project>> projects;
        // Belongs to the project in targetId, so the two have to be changed together.
        std::shared_ptr<WorkProjectConfigController> targetConfig;
        QString channelName;
        // Tells an error of the project list from one that runAction() has put into the same line.
        bool readFailed = false;
    };
    auto state = std::make_shared<State>();
    // Uses the organization currently open, or the item's own when none is set.
    const QString orgId = container.read(currentOrgIdProvider).value_or(item.item.orgId);
    state->projects = std::shared_ptr<WorkRowsWatch<Project>>(container.read(projectRepositoryProvider)->watchProjects(orgId));
    QPointer<QDialog> dialog(shell.dialog);
    QPointer<QWidget> where(context);
    ProviderContainer *c = &container;
    auto holder = new Subscriptions(shell.dialog);
    auto rebuild = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakRebuild = rebuild;
    // Leaves out the item's present project and archived ones. The result is also empty before the
    // first read, so callers test hasValue() to tell "none" from "not yet".
    const auto targets = [state, item] {
        QList<Project> out;
        if (!state->projects->hasValue()) return out;
        for (const Project &p : state->projects->value())
            if (p.id != item.item.projectId && !p.archivedAt) out << p;
        return out;
    };
    *rebuild = [=] {
        if (!dialog) return;
        const AppLocalizations l = AppLocalizations::of(dialog);
        clearLayout(shell.fields);
        QWidget *parent = shell.fields->parentWidget();
        const QList<Project> list = targets();
        // Found anew each time: if the chosen project has since been archived or removed, `target`
        // stays empty, its fields disappear and the submit button is disabled.
        std::optional<Project> target;
        for (const Project &p : list)
            if (state->targetId && p.id == *state->targetId) target = p;
        if (!state->projects->hasValue()) {
            // Still reading: saying there is nowhere to move it would be wrong for a moment.
        } else if (list.isEmpty()) {
            shell.fields->addWidget(bodyText(l.workItemActionMoveNoTargets(), parent));
        } else {
            shell.fields->addWidget(small(l.workChatCreateProject(), parent));
            auto *projects = new QComboBox(parent);
            projects->setObjectName(QStringLiteral("item-move-project"));
            projects->setEnabled(!*shell.busy);
            for (const Project &p : list) {
                const QString name = workChannelName(*c, p.channelId);
                projects->addItem(l.workItemActionMoveProjectOption(name.isEmpty() ? p.key : name, p.key), p.id);
            }
            projects->setCurrentIndex(target ? projects->findData(target->id) : -1);
            std::weak_ptr<std::function<void()>> again = weakRebuild;
            QObject::connect(projects, &QComboBox::activated, parent, [=](int i) {
                // The row's data is the project id. Type, status and configuration belong to the
                // previous project, so they are dropped before the redraw reads those of the new
                // one.
                state->targetId = projects->itemData(i).toString();
                state->type.reset();
                state->status.reset();
                state->targetConfig.reset();
                if (auto r = again.lock()) (*r)();
            });
            shell.fields->addWidget(projects);
        }
        std::optional<ProjectConfig> config;
        if (target) {
            // Read and connected once per chosen project. Without this test each redraw would add
            // another connection, and one change would then redraw several times.
            if (!state->targetConfig) {
                state->targetConfig = c->read(workProjectConfigProvider(target->id));
                std::weak_ptr<std::function<void()>> again = weakRebuild;
                if (state->targetConfig)
                    QObject::connect(state->targetConfig.get(), &ControllerBase::changed, dialog, [again] {
                        if (auto r = again.lock()) (*r)();
                    });
            }
            // May still be empty while the configuration is loading; the controller's change
            // signal redraws once it is there.
            if (state->targetConfig) config = state->targetConfig->state();
        }
        std::optional<WorkItemType> type;
        std::optional<WorkflowStatus> status;
        if (target) {
            const QList<WorkItemType> types = typesOfLevel(config, item.level());
            // Keeps the user's type as long as the target offers it. Otherwise the suggestion is
            // drawn from the target's types, with its default type and the item's present type as
            // hints.
            const bool kept = state->type && std::any_of(types.begin(), types.end(), [&](const WorkItemType &t) {
                return t.id == state->type->id;
            });
            type = kept ? state->type
                        : suggestType(types, target->defaultTypeId,
                                      item.type() ? std::optional(*item.type()) : std::nullopt);
            const QList<WorkflowStatus> statuses = statusesForType(config, type ? std::optional(type->id) : std::nullopt);
            // Admin rights are judged in the target: owners and admins of the organization have
            // them, as does a user with an admin row in the target's configuration. Being admin of
            // the project the item leaves is not enough.
            const bool admin = (item.role && (*item.role == OrgRole::owner || *item.role == OrgRole::admin)) ||
                               (config && item.userId && config->hasAdminRow(*item.userId));
            const bool guest = !item.role || *item.role == OrgRole::guest;
            const std::optional<Project> targetProject = target;
            const auto allowed = [&](const WorkflowStatus &st) {
                // Without a type or a configuration there is no rule to apply, so nothing is
                // greyed out.
                if (!type || !config) return true;
                const WorkflowRules rules(*config, targetProject);
                return std::holds_alternative<TransitionAllowed>(rules.checkMove(item.item, type->id, st.id, guest, admin));
            };
            QList<WorkflowStatus> allowedOnes;
            for (const WorkflowStatus &st : statuses)
                if (allowed(st)) allowedOnes << st;
            const bool statusKept = state->status && std::any_of(allowedOnes.begin(), allowedOnes.end(),
                                                                 [&](const WorkflowStatus &st) { return st.id == state->status->id; });
            // The current status comes from the configuration of the item's present project, since
            // its id is defined there. It serves as a hint for the suggestion and may be null.
            const WorkflowStatus *current = item.config ? item.config->status(item.item.statusId) : nullptr;
            status = statusKept ? state->status : suggestStatus(allowedOnes, current ? std::optional(*current) : std::nullopt);
            // Stored so that the submit handler sends what the fields show, even if the user
            // touched neither of them.
            state->type = type;
            state->status = status;
            std::weak_ptr<std::function<void()>> again = weakRebuild;
            shell.fields->addWidget(actionTypeField(types, type, [state, again](const WorkItemType &t) {
                state->type = t;
                state->status.reset();
                if (auto r = again.lock()) (*r)();
            }, parent));
            shell.fields->addWidget(actionStatusField(statuses, status, [state, again](const WorkflowStatus &st) {
                state->status = st;
                if (auto r = again.lock()) (*r)();
            }, allowed, parent));
            const QString name = workChannelName(*c, target->channelId);
            // Remembered for the toast, which is written after the move.
            state->channelName = name.isEmpty() ? target->key : name;
            auto *warning = new QLabel(l.workItemActionMoveThreadWarning(isolatedName(state->channelName)) + QStringLiteral("\n") +
                                           l.workItemActionMoveDropNote(isolatedName(state->channelName)),
                                       parent);
            warning->setObjectName(QStringLiteral("item-move-warning"));
            warning->setTextFormat(Qt::PlainText);
            warning->setWordWrap(true);
            setKitLook(warning, "caption");
            shell.fields->addWidget(warning);
        }
        // All three are needed: with a project chosen but no status allowed there, the button
        // stays disabled.
        shell.submit->setEnabled(!*shell.busy && target && type && status);
        // Comes after the last field is added, as it measures the labels that exist at this
        // moment.
        shell.fitWrapped();
        traceDialog(dialog);
    };
    QObject::connect(state->projects->relay(), &WorkWatchBase::changed, shell.dialog, [=] {
        // A read that failed before said so in the error line; this one answered.
        if (state->readFailed) {
            // Clears the line only if the failed read wrote it. An error left by a failed move
            // stays when the list merely updates.
            state->readFailed = false;
            shell.setError(QString());
        }
        if (auto r = weakRebuild.lock()) (*r)();
    });
    // A failed read of the projects would leave the dialog blank for good: say why instead.
    QObject::connect(state->projects->relay(), &WorkWatchBase::failed, shell.dialog, [=] {
        if (!dialog) return;
        logSafe(QStringLiteral("work: the move's projects could not be read"), state->projects->error());
        state->readFailed = true;
        shell.setError(L10nContext(AppLocalizations::of(dialog), c).errorText(state->projects->error()));
        traceDialog(dialog);
    });
    Q_UNUSED(holder);
    QObject::connect(shell.submit, &QPushButton::clicked, shell.dialog, [=] {
        // Checked again here because the connection can drop and the busy flag can rise between
        // the last redraw and the click.
        if (*shell.busy || !state->targetId || !state->type || !state->status || shell.offline()) return;
        auto repository = c->read(workItemRepositoryProvider);
        const QString itemId = item.item.id, statusId = state->status->id, targetId = *state->targetId,
                      typeId = state->type->id, channel = state->channelName;
        auto running = runAction(
            dialog, shell, c,
            [=]() -> QCoro::Task<void> { return repository->move(itemId, statusId, targetId, typeId); },
            [channel](const AppLocalizations &l) { return l.workItemActionMoveDone(channel); }, where);
        Q_UNUSED(running);
    });
    (*rebuild)();
    // Holds the function and its State until the dialog is destroyed. The handlers have just weak
    // pointers to the function, so without this connection it would be freed on return and choices
    // would no longer redraw anything.
    QObject::connect(shell.dialog, &QObject::destroyed, [rebuild, state] {
        static_cast<void>(rebuild);
        static_cast<void>(state);
    });
    shell.dialog->open();
    return shell.dialog;
}

// --- create linked ----------------------------------------------------------------------------

QCoro::Task<CreateLinkedOutcome> createLinkedItem(std::shared_ptr<WorkItemRepository> repository, QString currentId,
                                                  WorkItemDraft draft, WorkLinkReading reading,
                                                  std::chrono::milliseconds wait) {
    // Creates the item, waits until it has a number and then links it to the current one. The
    // arguments are taken by value, since the caller's copies may be gone after the first wait.
    auto creating = repository->create(std::move(draft));
    const QString newId = co_await std::move(creating);
    auto watch = repository->watchItem(newId);
    // Three things have to hold: the watch has delivered, the item exists, and it carries a
    // number.
    const auto numbered = [&watch] {
        return watch->value() && *watch->value() && (*watch->value())->number.has_value();
    };
    // The link needs the item on the server: wait for its number, at most `wait`.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A change can come without a number, so the test is repeated after each one. The deadline is
    // fixed beforehand and the rest recomputed: with a wait of 10 seconds and a change after 4,
    // the next wait lasts at most 6. The steady clock keeps this right if the system time is
    // changed.
    while (!numbered()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Running out of time is an outcome and not an error: the item has been created and stays,
        // just without its link.
        if (left.count() <= 0) co_return CreateLinkedOutcome::notLinked;
        // Resumes on the signal or when the remaining time is over; the loop then finds out which
        // it was.
        auto changed = qCoro(watch.get(), &WorkWatchBase::changed, left);
        co_await std::move(changed);
    }
    // The link kinds have one direction, so the passive readings swap the ends. With current item
    // A and new item B, "blocks" links A to B, while "is blocked by" links B to A, both with the
    // kind `blocks`.
    QString from = currentId, to = newId;
    WorkLinkKind kind = WorkLinkKind::relates;
    switch (reading) {
    case WorkLinkReading::blocks: kind = WorkLinkKind::blocks; break;
    case WorkLinkReading::isBlockedBy: kind = WorkLinkKind::blocks; std::swap(from, to); break;
    case WorkLinkReading::duplicates: kind = WorkLinkKind::duplicates; break;
    case WorkLinkReading::isDuplicatedBy: kind = WorkLinkKind::duplicates; std::swap(from, to); break;
    case WorkLinkReading::relatesTo: break;
    }
    auto linking = repository->link(from, to, kind);
    co_await std::move(linking);
    co_return CreateLinkedOutcome::linked;
}

QDialog *showCreateLinkedDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                                ItemActionDone done) {
    const AppLocalizations l = AppLocalizations::of(context);
    // The fields do not depend on one another here, so they are built once and there is no redraw
    // function.
    ActionShell shell = actionShell(context, container, QStringLiteral("item-create-linked"),
                                    l.workItemActionCreateLinked(), 420, l.workChatCreateSubmit(), false, true,
                                    std::move(done));
    QWidget *parent = shell.fields->parentWidget();
    auto *reading = new LinkReadingField(WorkLinkReading::relatesTo, parent);
    shell.fields->addWidget(reading);
    const QList<WorkItemType> types = typesOfLevel(item.config, WorkItemLevel::standard);
    // Shared because the lambdas are copied: the type field writes the choice, and the readiness
    // test and the submit handler read it.
    auto chosen = std::make_shared<std::optional<WorkItemType>>(
        suggestType(types, item.project ? item.project->defaultTypeId : std::nullopt));
    shell.fields->addWidget(actionTypeField(types, *chosen, [chosen](const WorkItemType &t) { *chosen = t; }, parent));
    shell.fields->addWidget(small(l.workCommonFieldTitle(), parent));
    auto *title = new QLineEdit(parent);
    title->setObjectName(QStringLiteral("item-create-linked-title"));
    title->setMaxLength(int(workTitleMax));
    shell.fields->addWidget(title);
    // One rule for the button, the Enter key and the click. A title made of spaces counts as
    // empty.
    const auto ready = [shell, title, chosen] {
        return !*shell.busy && chosen->has_value() && !title->text().trimmed().isEmpty() && !shell.offline();
    };
    QObject::connect(title, &QLineEdit::textChanged, shell.dialog, [shell, ready] { shell.submit->setEnabled(ready()); });
    shell.submit->setEnabled(ready());
    // Called once the title field exists, under a name containing the item's id, so that two items
    // do not share an entry.
    keepTypedFields(shell.dialog, container, QStringLiteral("item-linked.") + item.item.id);
    QPointer<QDialog> dialog(shell.dialog);
    QPointer<QWidget> where(context);
    ProviderContainer *c = &container;
    const auto submit = [=] {
        // The keyboard follows the button's own rule, connection included.
        if (!ready()) return;
        // ready() has just confirmed that a type is chosen, so reading it below is valid.
        WorkItemDraft draft;
        draft.projectId = item.item.projectId;
        draft.typeId = (*chosen)->id;
        draft.title = title->text().trimmed();
        const WorkLinkReading r = reading->reading();
        auto repository = c->read(workItemRepositoryProvider);
        const QString current = item.item.id;
        // The operation returns nothing to runAction(), so the outcome travels to the toast
        // through this shared value. The toast is made only after the operation has succeeded, by
        // which time the starting value has been replaced.
        auto outcome = std::make_shared<CreateLinkedOutcome>(CreateLinkedOutcome::linked);
        auto running = runAction(
            dialog, shell, c,
            [=]() -> QCoro::Task<void> {
                auto creating = createLinkedItem(repository, current, draft, r);
                *outcome = co_await std::move(creating);
            },
            [outcome](const AppLocalizations &l) {
                return *outcome == CreateLinkedOutcome::linked ? l.workItemActionCreateLinkedDone()
                                                               : l.workItemActionCreateLinkedNotLinked();
            },
            where);
        Q_UNUSED(running);
    };
    QObject::connect(title, &QLineEdit::returnPressed, shell.dialog, submit);
    QObject::connect(shell.submit, &QPushButton::clicked, shell.dialog, submit);
    traceDialog(shell.dialog);
    shell.dialog->open();
    // Set after open(), so the title is ready for typing in the shown dialog.
    title->setFocus(Qt::OtherFocusReason);
    return shell.dialog;
}

// --- share and delete -------------------------------------------------------------------------

QString shareItemBody(const QString &key, const QString &note) {
    // The key goes last, after an empty line. The note "  please look " with the key AB-12 gives
    // "please look", an empty line and "AB-12"; a note of spaces alone gives just "AB-12".
    const QString trimmed = note.trimmed();
    return trimmed.isEmpty() ? key : trimmed + QStringLiteral("\n\n") + key;
}

QDialog *showShareItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                             ItemActionDone done) {
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<QString> key = item.key();
    const std::optional<QString> channelId = item.project ? std::optional(item.project->channelId) : std::nullopt;
    QString channel;
    if (channelId) {
        const std::shared_ptr<conversations::ConversationListController> list =
            container.read(conversations::conversationListProvider);
        const conversations::ConversationListPtr current = list ? list->current() : nullptr;
        const conversations::ConversationSummary *found = current ? current->byId(*channelId) : nullptr;
        // A channel missing from the list is named by the project's key.
        channel = found ? found->conversation.name.value_or(QString()) : item.project->key;
    }
    // Built without the connection wrapper, so sending is also tried while offline, and the
    // handler below has no offline test.
    ActionShell shell = actionShell(context, container, QStringLiteral("item-share"), l.workItemActionShareTitle(channel),
                                    420, l.workItemActionShareSubmit(), false, false, std::move(done));
    QWidget *parent = shell.fields->parentWidget();
    shell.fields->addWidget(small(l.workItemActionShareNote(), parent));
    auto *note = new QPlainTextEdit(parent);
    note->setObjectName(QStringLiteral("item-share-note"));
    note->setTabChangesFocus(true);
    const int line = note->fontMetrics().lineSpacing();
    // Between two and five lines high, plus 12 pixels: at a line spacing of 18 that is 48 to 102.
    // Longer notes scroll.
    note->setMinimumHeight(line * 2 + 12);
    note->setMaximumHeight(line * 5 + 12);
    shell.fields->addWidget(note);
    auto *keyLabel = small(key.value_or(QString()), parent);
    // Keeps the key in left-to-right order in a right-to-left language as well.
    keyLabel->setLayoutDirection(Qt::LeftToRight);
    shell.fields->addWidget(keyLabel);
    // Neither value changes while the dialog is open, so this is decided once: without a key or a
    // project there is nothing to send or nowhere to send it.
    shell.submit->setEnabled(key && channelId);
    keepTypedFields(shell.dialog, container, QStringLiteral("item-share.") + item.item.id);
    QPointer<QDialog> dialog(shell.dialog);
    QPointer<QWidget> where(context);
    ProviderContainer *c = &container;
    QObject::connect(shell.submit, &QPushButton::clicked, shell.dialog, [=] {
        if (*shell.busy || !key || !channelId) return;
        MessageDraft draft;
        draft.body = shareItemBody(*key, note->toPlainText());
        auto messages = c->read(messages::messageRepositoryProvider);
        // The message id is made here, outside the operation, and handed to send() together with
        // the draft.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces), to = *channelId;
        auto running = runAction(
            dialog, shell, c,
            [=]() -> QCoro::Task<void> {
                auto sending = messages->send(to, draft, id);
                co_await std::move(sending);
            },
            [channel](const AppLocalizations &l) { return l.workChatShared(channel); }, where);
        Q_UNUSED(running);
    });
    traceDialog(shell.dialog);
    shell.dialog->open();
    note->setFocus(Qt::OtherFocusReason);
    return shell.dialog;
}

QDialog *showDeleteItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                              ItemActionDone done) {
    const AppLocalizations l = AppLocalizations::of(context);
    // Names the item by its key or, lacking one, by its title. The text is captured for the toast,
    // so it does not have to be read from the item after the deletion.
    const QString name = item.key().value_or(isolatedName(item.item.title, l.workItemUntitled()));
    // The first flag gives the submit button its danger look, the second puts it in the connection
    // wrapper.
    ActionShell shell = actionShell(context, container, QStringLiteral("item-delete"), l.workItemActionDeleteTitle(name),
                                    420, l.projectSettingsDelete(), true, true, std::move(done));
    auto *body = bodyText(l.workItemActionDeleteBody(), shell.fields->parentWidget());
    body->setWordWrap(true);
    shell.fields->addWidget(body);
    QPointer<QDialog> dialog(shell.dialog);
    QPointer<QWidget> where(context);
    ProviderContainer *c = &container;
    QObject::connect(shell.submit, &QPushButton::clicked, shell.dialog, [=] {
        // The deletion needs the server, so the press is dropped while offline as well as while a
        // deletion is running.
        if (*shell.busy || shell.offline()) return;
        auto repository = c->read(workItemRepositoryProvider);
        const QString id = item.item.id;
        // The lambda is no coroutine itself: it passes on the repository's task, which runAction()
        // awaits.
        auto running = runAction(
            dialog, shell, c, [=]() -> QCoro::Task<void> { return repository->deleteItem(id); },
            [name](const AppLocalizations &l) { return l.workItemActionDeleted(name); }, where);
        Q_UNUSED(running);
    });
    traceDialog(shell.dialog);
    shell.dialog->open();
    return shell.dialog;
}

}  // namespace vantery::work
