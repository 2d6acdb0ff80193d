/*
 * Turns a chat message into a work item through a modal dialog, shares an item comment to its
 * channel, and words the errors of both. The dialog's widgets, signal handlers and the running
 * request meet in one shared state object; a single refresh function reads that state and sets up
 * the widgets from it, so handlers change the state first and refresh after. The remote calls run
 * as coroutines that can outlast the widget that started them, so they hold guarded pointers and
 * check them after each wait. A successful call asks the sync engine for a pull, whether or not
 * the screen is still there.
 */
#include "vantery/features/work_item/presentation/work_chat_dialogs.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work_item/application/work_chat_texts.h"
#include "vantery/features/work_item/application/work_create.h"
#include "vantery/features/work_item/presentation/item_action_dialogs.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

// Expects a real exception: rethrowing a null pointer is undefined. The rethrow only sorts out the
// type, and nothing escapes from here.
QString workChatErrorText(const AppLocalizations &l, ProviderContainer *container, const std::exception_ptr &error) {
    bool needsConnection = false;
    try {
        std::rethrow_exception(error);
    } catch (const WorkNeedsConnection &) {
        needsConnection = true;
    } catch (...) {
    }
    // A WorkNeedsConnection skips the work wording and gets the general error text, as does an
    // error that WorkError::from does not recognise.
    if (!needsConnection)
        if (const std::optional<WorkError> e = WorkError::from(error)) return workErrorText(l, *e);
    return L10nContext(l, container).errorText(error);
}

namespace {

// Starts a pull without waiting for its outcome. With no sync engine for the current org it does
// nothing.
void pullLater(ProviderContainer &container, const QString &reason) {
    if (const std::shared_ptr<sync::SyncEngine> engine = container.read(sync::currentOrgSyncProvider)) {
        auto pulling = engine->pullNow(reason);
        Q_UNUSED(pulling);
    }
}

// What the dialog's lambdas share. It is held by shared_ptr because they outlive the function that
// builds the dialog, and it also keeps the watch and the controllers alive.
struct CreateState {
    // The user's pick in the project list; it counts only while the channel has no project of its
    // own.
    std::optional<QString> projectId;
    std::optional<QString> typeId;
    // Set once the description has been filled, so that later refreshes leave the user's text
    // alone.
    bool described = false;
    bool busy = false;
    std::shared_ptr<WorkRowsWatch<Project>> projects;
    std::shared_ptr<ChannelProjectController> own;
    std::shared_ptr<WorkProjectConfigController> config;
    // The project that config was read for; it keeps a refresh from reading and connecting the
    // same controller again.
    QString configFor;
    Json custom = Json::object();  // the values of the type's required fields
    QString customFor;             // the project and type the inputs were built for
    bool customStale = false;      // a value changed that the inputs do not show yet
};

// Converts between the two JSON types by way of text. A value that is not an object comes out as
// an empty object.
QJsonObject qtObject(const Json &value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(value.dump())).object();
}

// The refusal of a missing required field names the field when this device can tell which.
QString createErrorText(const AppLocalizations &l, ProviderContainer *container, const std::exception_ptr &error,
                        const std::optional<ProjectConfig> &config, const std::optional<QString> &typeId,
                        const Json &custom) {
    // The field is named only for a customInvalid refusal with a loaded configuration and a chosen
    // type, and only if the local check finds a gap. Otherwise the error gets the same text as
    // elsewhere in these dialogs.
    const std::optional<WorkError> e = WorkError::from(error);
    if (e && e->code() == WorkErrorCode::customInvalid && config && typeId)
        if (const std::optional<CustomFieldDef> missing = workCreateMissingField(*config, *typeId, custom))
            return l.workCreateFieldRequired(isolatedName(missing->name));
    return workChatErrorText(l, container, error);
}

// Takes its arguments by value, since a coroutine's reference parameters could dangle after the
// first wait. Both callbacks run only while the dialog lives, so they may use its widgets without
// checking; at most one of them is called.
QCoro::Task<void> runCreateFromMessage(QPointer<QDialog> dialog, QPointer<ProviderContainer> container,
                                       QString messageId, QJsonObject fields, Project project,
                                       std::function<void(QString)> created,
                                       std::function<void(std::exception_ptr)> failed) {
    QString id;
    std::exception_ptr error;
    try {
        auto creating = container->read(workRemoteProvider)->createFromMessage(messageId, fields, project.id);
        id = co_await std::move(creating);
    } catch (...) {
        // Kept instead of handled on the spot, so that success and failure both pass the dialog
        // check below.
        error = std::current_exception();
    }
    // The item is made even when the dialog went; the container may go too (a quit).
    if (!error && container) pullLater(*container, QStringLiteral("work_from_message"));
    // A dismissed dialog hears nothing; the item stays created.
    if (!dialog) co_return;
    if (error) failed(error);
    else created(id);
}

}  // namespace

// Returns at once with the dialog open; the outcome comes through done when the dialog finishes:
// the new item's id, or none. The dialog deletes itself on close, so a caller that keeps the
// pointer should guard it.
QDialog *showCreateItemFromMessage(QWidget *context, ProviderContainer &container, const Message &message,
                                   const QHash<QString, MemberProfile> &members,
                                   std::function<void(std::optional<QString>)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("work-chat-create"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(l.workChatCreateItem());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->addWidget(titleText(l.workChatCreateItem(), dialog));
    auto *body = new QWidget(dialog);
    body->setFixedWidth(520);
    auto *fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    column->addWidget(body);
    auto *none = bodyText(l.workChatCreateNoProject(), body);
    none->setObjectName(QStringLiteral("work-chat-no-project"));
    fields->addWidget(none);
    auto *projectLabel = bodyText(l.workChatCreateProject(), body, false, true);
    fields->addWidget(projectLabel);
    auto *project = new QComboBox(body);
    project->setObjectName(QStringLiteral("work-chat-create-project"));
    fields->addWidget(project);
    fields->addWidget(bodyText(l.workCommonFieldTitle(), body, false, true));
    auto *title = new QLineEdit(body);
    title->setObjectName(QStringLiteral("work-chat-create-title"));
    title->setAccessibleName(l.workCommonFieldTitle());
    // QLineEdit cuts a longer suggestion from the message to this length.
    title->setMaxLength(int(workTitleMax));
    title->setText(titleFromMessage(message.body));
    fields->addWidget(title);
    fields->addWidget(bodyText(l.workCommonFieldType(), body, false, true));
    auto *type = new QComboBox(body);
    type->setObjectName(QStringLiteral("work-chat-create-type"));
    fields->addWidget(type);
    // The fields the chosen type requires on create, as the create form asks for them.
    auto *customBox = new QWidget(body);
    customBox->setObjectName(QStringLiteral("work-chat-create-fields"));
    auto *customColumn = new QVBoxLayout(customBox);
    customColumn->setContentsMargins(0, 0, 0, 0);
    customColumn->setSpacing(8);
    fields->addWidget(customBox);
    fields->addWidget(bodyText(l.conversationsSettingsDescriptionLabel(), body, false, true));
    auto *description = new QPlainTextEdit(body);
    description->setObjectName(QStringLiteral("work-chat-create-description"));
    description->setAccessibleName(l.conversationsSettingsDescriptionLabel());
    // Between three and eight lines of text plus 12 pixels: with a line spacing of 16 the field is
    // 60 to 140 pixels high, and longer text scrolls.
    const int line = description->fontMetrics().lineSpacing();
    description->setMinimumHeight(line * 3 + 12);
    description->setMaximumHeight(line * 8 + 12);
    fields->addWidget(description);
    auto *error = new QLabel(body);
    error->setObjectName(QStringLiteral("work-chat-create-error"));
    // The text can contain names that people chose; as plain text, markup in them is shown
    // literally.
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    setKitLook(error, "danger");
    error->hide();
    fields->addWidget(error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("work-chat-create-cancel"));
    // Push buttons in a dialog are auto-default, so Return in the title field could press one. It
    // is switched off here and on the submit button.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    auto *submit = filledButton(l.workChatCreateSubmit(), dialog, QStringLiteral("work-chat-create-submit"));
    submit->setAutoDefault(false);
    auto *wrap = new NeedsConnection(submit, NeedsConnectionHint::tooltip, dialog);
    buttons->addWidget(wrap);
    column->addLayout(buttons);

    auto state = std::make_shared<CreateState>();
    const std::optional<QString> orgId = container.read(currentOrgIdProvider);
    // Without a current org there is no watch: the project list stays empty and the dialog shows
    // only its "no project" text with the buttons.
    if (orgId)
        state->projects = std::shared_ptr<WorkRowsWatch<Project>>(
            container.read(projectRepositoryProvider)->watchProjects(*orgId));
    state->own = container.read(channelProjectProvider(message.conversationId));
    // Stays empty until a create succeeds; the finished handler passes on whatever it holds by
    // then.
    auto result = std::make_shared<std::optional<QString>>();
    QPointer<QDialog> guard(dialog);
    // The handlers use this bare pointer, so the container has to outlive the dialog.
    ProviderContainer *c = &container;
    auto subs = std::make_shared<std::vector<ProviderSubscription>>();

    // Every change derives the choices again.
    auto refresh = std::make_shared<std::function<void()>>();
    // Signal handlers that refresh take this weak pointer. The refresh function holds the state
    // and the state holds the controllers, so a strong one in a controller's connection would
    // close a cycle that never frees itself.
    std::weak_ptr<std::function<void()>> weak = refresh;
    // Archived projects are left out. The result is also empty while the watch has no value yet.
    const auto listed = [state] {
        QList<Project> out;
        if (state->projects && state->projects->hasValue())
            for (const Project &p : state->projects->value())
                if (!p.archivedAt) out << p;
        return out;
    };
    // The channel's own project wins, then the user's pick, then the first in the list. The id
    // must still be listed: if the channel's project is archived, the answer is none and not the
    // first project, and submit stays disabled.
    const auto resolved = [state, listed]() -> std::optional<Project> {
        const QList<Project> list = listed();
        std::optional<QString> id;
        if (state->own && state->own->state()) id = state->own->state()->projectId;
        else if (state->projectId) id = state->projectId;
        else if (!list.isEmpty()) id = list.first().id;
        for (const Project &p : list)
            if (id && p.id == *id) return p;
        return std::nullopt;
    };
    *refresh = [=] {
        if (!guard) return;
        const AppLocalizations l = AppLocalizations::of(guard);
        const QList<Project> list = listed();
        const bool ownProject = state->own && state->own->state().has_value();
        const std::optional<Project> target = resolved();
        none->setVisible(list.isEmpty());
        for (QWidget *w : std::initializer_list<QWidget *>{title, type, description})
            w->setVisible(!list.isEmpty());
        // A channel with its own project leaves nothing to choose, so the picker and its label are
        // hidden.
        project->setVisible(!list.isEmpty() && !ownProject);
        projectLabel->setVisible(!list.isEmpty() && !ownProject);
        // The lists are refilled on each refresh. Their handlers listen to activated, which Qt
        // sends only for a user's choice, so clearing and selecting here does not call refresh
        // again.
        project->clear();
        for (const Project &p : list) {
            const QString channel = workChannelName(*c, p.channelId);
            project->addItem(p.key + QStringLiteral(" · ") + channel, p.id);
        }
        project->setCurrentIndex(target ? project->findData(target->id) : -1);
        // The configuration of the resolved project, followed while the dialog is open.
        if (target && state->configFor != target->id) {
            // Set before the connection is made, so one project is connected once and not again on
            // each keystroke in the title.
            state->configFor = target->id;
            state->config = c->read(workProjectConfigProvider(target->id));
            if (state->config)
                QObject::connect(state->config.get(), &ControllerBase::changed, guard, [weak] {
                    if (auto r = weak.lock()) (*r)();
                });
        }
        // None while the configuration is still loading. No types are offered then, so no type is
        // chosen and submit stays disabled until the controller reports a change.
        const std::optional<ProjectConfig> config = target && state->config ? state->config->state() : std::nullopt;
        QList<WorkItemType> offered;
        if (config)
            for (const WorkItemType &t : config->activeTypes())
                if (t.level != WorkItemLevel::subtask) offered << t;
        // Looks only among the offered types, so a subtask type is never accepted, not even as the
        // project's default.
        const auto has = [&offered](const std::optional<QString> &id) {
            return id && std::any_of(offered.begin(), offered.end(), [&](const WorkItemType &t) { return t.id == *id; });
        };
        // A choice that is still offered stays. Otherwise the project's default is taken, then the
        // first offered type, then none. With Task and Bug offered and Bug as default, an empty
        // choice becomes Bug, while a picked Task survives later refreshes.
        if (!has(state->typeId))
            state->typeId = has(target ? target->defaultTypeId : std::nullopt) ? target->defaultTypeId
                            : offered.isEmpty()                                 ? std::nullopt
                                                                                : std::optional(offered.first().id);
        type->clear();
        for (const WorkItemType &t : offered)
            type->addItem(workTypeName(l, t), t.id);
        type->setCurrentIndex(state->typeId ? type->findData(*state->typeId) : -1);
        // For project p1 and type t2 this is "p1/t2"; it is empty until both are known.
        const QString customKey = target && state->typeId ? target->id + QLatin1Char('/') + *state->typeId : QString();
        // The inputs are rebuilt only for another project or type, or after a picked date.
        // Rebuilding on each refresh would replace the field someone is typing in.
        if (customKey != state->customFor || state->customStale) {
            // Values belong to one project and type and are dropped with them. A rebuild for a
            // picked date keeps them.
            if (customKey != state->customFor) state->custom = Json::object();
            state->customFor = customKey;
            state->customStale = false;
            // Deleting a layout item does not delete its widget, so both are released. The widget
            // goes later because this can run inside a callback that one of these inputs started.
            while (QLayoutItem *item = customColumn->takeAt(0)) {
                if (QWidget *w = item->widget()) w->deleteLater();
                delete item;
            }
            if (config && state->typeId) {
                const QList<MemberProfile> people = members.values();
                for (const CustomFieldDef &f : config->fieldsFor(*state->typeId)) {
                    // Optional fields get no input here.
                    if (!f.requiredOnCreate) continue;
                    const QString id = f.id;
                    const std::string key = id.toStdString();
                    // Puts back what was entered before the rebuild; a field without a value gets
                    // null.
                    const Json value = state->custom.contains(key) ? state->custom.at(key) : Json();
                    customColumn->addWidget(new WorkCustomFieldInput(
                        f, value, people,
                        [state, key](Json v) {
                            // A cleared field loses its key, so no null is stored for it.
                            if (v.is_null()) state->custom.erase(key);
                            else state->custom[key] = std::move(v);
                        },
                        [state, weak](QWidget *context, std::optional<WorkDate> current,
                                      std::function<void(WorkDate)> picked) {
                            // The picked day shows once the inputs are built again.
                            pickWorkDate(context, current, [state, weak, picked](WorkDate d) {
                                // The day goes to the current input first, because the refresh
                                // below replaces that input and fills the new one from
                                // state->custom.
                                picked(d);
                                state->customStale = true;
                                if (auto r = weak.lock()) (*r)();
                            });
                        },
                        customBox));
                }
            }
        }
        customBox->setVisible(customColumn->count() > 0 && !list.isEmpty());
        // The description is filled once, the first time a project resolves.
        if (target && !state->described) {
            // Switching to another project afterwards keeps the text, including the user's edits.
            state->described = true;
            const QString sender = markdownPlainName(
                memberName(l, &members, message.senderId).value_or(l.conversationsUnknownMember()));
            const QString channel = markdownPlainName(workChannelName(*c, message.conversationId));
            // Without a channel name the source line names only the sender.
            const QString source = channel.isEmpty() ? l.workChatCreateFromMessageBy(sender)
                                                     : l.workChatCreateFromMessageIn(sender, channel);
            // The second argument is true when the message was written in the target project's own
            // channel.
            description->setPlainText(
                descriptionFromMessage(message, target->channelId == message.conversationId, source, target->orgId));
        }
        for (QWidget *w : std::initializer_list<QWidget *>{project, title, type, description}) w->setEnabled(!state->busy);
        cancel->setEnabled(!state->busy);
        // Being offline is not part of this rule; the wrapper and the click handler look after
        // that.
        submit->setEnabled(!state->busy && target && state->typeId && !title->text().trimmed().isEmpty());
        traceItemKeysLater(guard, QStringLiteral("work-chat-create"));
    };
    // WorkRowsWatch is a template, so its change signal comes from a relay object.
    if (state->projects)
        QObject::connect(state->projects->relay(), &WorkWatchBase::changed, dialog, [weak] {
            if (auto r = weak.lock()) (*r)();
        });
    if (state->own)
        QObject::connect(state->own.get(), &ControllerBase::changed, dialog, [weak] {
            if (auto r = weak.lock()) (*r)();
        });
    // Typing can empty or fill the title, which decides whether submit is enabled. Refresh never
    // writes the title, so this does not loop.
    QObject::connect(title, &QLineEdit::textChanged, dialog, [weak] {
        if (auto r = weak.lock()) (*r)();
    });
    QObject::connect(project, &QComboBox::activated, dialog, [state, project, weak](int i) {
        state->projectId = project->itemData(i).toString();
        // Forgets the old project's type, so the refresh picks the new project's default.
        state->typeId.reset();
        if (auto r = weak.lock()) (*r)();
    });
    QObject::connect(type, &QComboBox::activated, dialog, [state, type](int i) { state->typeId = type->itemData(i).toString(); });
    wrap->setConnectivity(container.read(connectivityProvider));
    subs->push_back(container.listen<ConnectivityState>(connectivityProvider,
                                                        [wrap](const ConnectivityState &s) { wrap->setConnectivity(s); }));
    // The success toast appears here after the dialog has closed, and this widget may be gone by
    // then.
    QPointer<QWidget> where(context);
    QObject::connect(submit, &QPushButton::clicked, dialog, [=] {
        // The target is worked out again at the click, and the conditions are checked once more
        // together with the connection.
        const std::optional<Project> target = resolved();
        const QString trimmed = title->text().trimmed();
        if (state->busy || !target || !state->typeId || trimmed.isEmpty() || wrap->isOffline()) return;
        const std::optional<ProjectConfig> config = state->config ? state->config->state() : std::nullopt;
        // A gap found on this device is reported before busy is set, so nothing is sent and the
        // dialog stays editable.
        if (config)
            if (const std::optional<CustomFieldDef> missing = workCreateMissingField(*config, *state->typeId, state->custom)) {
                error->setText(AppLocalizations::of(guard).workCreateFieldRequired(isolatedName(missing->name)));
                error->show();
                traceItemKeysLater(guard, QStringLiteral("work-chat-create"));
                return;
            }
        // Has to come before the refresh, which reads it to disable the widgets; a second click
        // during the request also stops at the check above.
        state->busy = true;
        error->hide();
        (*refresh)();
        QJsonObject sent{{QStringLiteral("title"), trimmed},
                         {QStringLiteral("type_id"), *state->typeId},
                         {QStringLiteral("description"), description->toPlainText()}};
        if (config) {
            const Json values = workCreateCustomValues(*config, *state->typeId, state->custom);
            // The key is left out when there are no values to send.
            if (!values.empty()) sent.insert(QStringLiteral("custom"), qtObject(values));
        }
        // A copy, since the project list can change during the request; the toast then still names
        // the project the item was made in.
        const Project p = *target;
        auto running = runCreateFromMessage(
            guard, c, message.id, sent, p,
            [=](QString id) {
                *result = id;
                std::shared_ptr<ItemOpener> opener = c->read(itemOpenerProvider);
                QPointer<QWidget> host = where;
                // The result is stored before this because accept emits finished, and that handler
                // passes the result to done.
                guard->accept();
                if (!host) return;
                const QString channel = p.channelId;
                showToast(host, AppLocalizations::of(host).workChatCreated(p.key),
                          ToastAction{AppLocalizations::of(host).workCommonOpen(),
                                      [host, opener, id, channel] {
                                          // The toast can outlast the dialog and the host, so the
                                          // host is checked again at the click. The opener is held
                                          // by the toast's action itself.
                                          if (host && opener) opener->open(host, id, channel);
                                      },
                                      QStringLiteral("work-chat-created-open")},
                          QStringLiteral("work-chat-created"));
                if (auto *toast = host->window()->findChild<QWidget *>(QStringLiteral("work-chat-created")))
                    traceItemKeysLater(toast, QStringLiteral("work-chat-created"));
            },
            [=](std::exception_ptr e) {
                // Cleared before the refresh so that the fields and buttons come back, with the
                // entered values still in place for another try.
                state->busy = false;
                const std::optional<ProjectConfig> now = state->config ? state->config->state() : std::nullopt;
                error->setText(createErrorText(AppLocalizations::of(guard), c, e, now, state->typeId, state->custom));
                error->show();
                (*refresh)();
            });
        Q_UNUSED(running);
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Runs on accept and on reject. A dialog dismissed during a request reports none, even if the
    // item is created afterwards. Its captures also keep refresh, the connectivity subscription
    // and the state alive for as long as the dialog exists.
    QObject::connect(dialog, &QDialog::finished, dialog, [result, done, refresh, subs, state](int) {
        if (done) done(*result);
    });
    (*refresh)();
    // The message id in the key keeps the fields of different messages apart.
    keepTypedFields(dialog, container, QStringLiteral("work-from-message.") + message.id);
    // Does not block: the function returns while the dialog is showing.
    dialog->open();
    title->setFocus(Qt::OtherFocusReason);
    return dialog;
}

namespace {

// Works like the create request: guarded pointers, arguments by value, and a pull on success even
// when the screen has gone.
QCoro::Task<void> runShareComment(QPointer<QWidget> context, QPointer<ProviderContainer> container, QString messageId,
                                  QString channelName) {
    std::exception_ptr error;
    try {
        auto sharing = container->read(workRemoteProvider)->shareComment(messageId);
        co_await std::move(sharing);
    } catch (...) {
        error = std::current_exception();
    }
    // The comment is shared even when the screen went; the container may go too (a quit).
    if (!error && container) pullLater(*container, QStringLiteral("work_share_comment"));
    // The toast needs the widget and the error text needs the container, so without either one the
    // outcome is not shown.
    if (!context || !container) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    if (error) showToast(context, workChatErrorText(l, container, error), std::nullopt, QStringLiteral("work-chat-share-error"));
    else showToast(context, l.workChatShared(channelName), std::nullopt, QStringLiteral("work-chat-shared"));
}

}  // namespace

// Returns before the share is done; the user learns the outcome from a toast on context.
void shareCommentToChannel(QWidget *context, ProviderContainer &container, const Message &reply,
                           const QString &channelName) {
    auto running = runShareComment(QPointer<QWidget>(context), &container, reply.id, channelName);
    Q_UNUSED(running);
}

void AppWorkChatActions::createItemFromMessage(QWidget *context, const Message &message,
                                               const QHash<QString, MemberProfile> &members) {
    // Passes no done callback, which the finished handler allows for.
    showCreateItemFromMessage(context, *_container, message, members, {});
}

void AppWorkChatActions::shareCommentToChannel(QWidget *context, const Message &reply, const QString &channelName) {
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function with the container parameter.
    work::shareCommentToChannel(context, *_container, reply, channelName);
}

}  // namespace vantery::work
