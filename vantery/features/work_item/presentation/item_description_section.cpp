#include "vantery/features/work_item/presentation/item_description_section.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <algorithm>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/application/editor/page_autosaver.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/domain/markdown_images.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_item/presentation/item_markdown_preview.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

using pages::AutosaveConflict;
using pages::AutosaveFailed;
using pages::AutosaveRun;
using pages::AutosaveSaved;
using pages::PageAutosaver;
using pages::PageBodyController;
using pages::PageContent;
using pages::PageSaveState;

QList<pages::EditorMentionable> descriptionMentionables(const std::optional<QSet<QString>> &channelMemberIds,
                                                        const std::optional<QString> &currentUserId,
                                                        const QHash<QString, MemberProfile> &members) {
    QList<pages::EditorMentionable> out;
    if (!channelMemberIds) return out;
    for (const QString &id : *channelMemberIds) {
        if (currentUserId && id == *currentUserId) continue;
        const auto found = members.constFind(id);
        if (found == members.constEnd() || !found->active) continue;
        out.append(pages::EditorMentionable{id, found->displayName});
    }
    std::sort(out.begin(), out.end(), [](const pages::EditorMentionable &a, const pages::EditorMentionable &b) {
        const QString la = a.name.toLower(), lb = b.name.toLower();
        return la != lb ? la < lb : a.id < b.id;
    });
    return out;
}

QString descriptionAttentionText(const AppLocalizations &l, const WorkDescriptionDraft &draft,
                                 const std::optional<ProjectConfig> &config) {
    const QString reason = draft.attentionReason.value_or(QString());
    if (reason == QLatin1String("overlap")) return l.workErrorDescriptionConflict();
    if (reason == QLatin1String("deleted")) return l.workItemDraftDeleted();
    if (reason == QLatin1String("not_editable")) return l.workItemDraftNotEditable();
    if (const std::optional<WorkError> error = WorkError::parse(draft.attentionReason)) {
        const auto fieldName = [&config](const QString &id) -> std::optional<QString> {
            if (!config) return std::nullopt;
            for (const CustomFieldDef &f : config->fields)
                if (f.id == id) return f.name;
            return std::nullopt;
        };
        return l.workItemDraftRefused(workErrorText(l, *error, fieldName));
    }
    if (reason == QLatin1String("invalid") && pages::hasMarkdownImageUrl(draft.description))
        return l.workItemDraftRefused(l.workItemDescriptionLinkedImage());
    return l.workItemDraftInvalid();
}

bool descriptionEditable(const WorkItemAccess &access) {
    return !access.projectArchived && (!access.guest || access.reporter);
}

namespace {

// The autosaver's state for the save status.
class DescriptionSaveState final : public pages::PageSaveStateSource {
public:
    explicit DescriptionSaveState(PageAutosaver *autosaver) : _autosaver(autosaver) {
        connect(autosaver, &PageAutosaver::stateChanged, this, &PageSaveStateSource::saveStateChanged);
    }
    PageSaveState saveState() const override { return _autosaver ? _autosaver->state() : PageSaveState::saved; }
    std::exception_ptr lastError() const override { return _autosaver ? _autosaver->error() : nullptr; }

private:
    QPointer<PageAutosaver> _autosaver;
};

// The draft as it is now: the first value of a fresh watch.
QCoro::Task<std::optional<WorkDescriptionDraft>> currentDraft(std::shared_ptr<WorkItemRepository> repository,
                                                              QString itemId) {
    std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> watch = repository->watchDraft(itemId);
    WorkWatchBase *relay = watch->relay();
    if (!watch->hasValue() && !watch->error()) {
        QObject::connect(relay, &WorkWatchBase::failed, relay, [relay] { Q_EMIT relay->changed(); });
        co_await nextSignal(relay, &WorkWatchBase::changed);
    }
    std::optional<WorkDescriptionDraft> value = watch->value();
    co_return value;
}

QString saveStateName(PageSaveState state) {
    switch (state) {
    case PageSaveState::saved: return QStringLiteral("saved");
    case PageSaveState::pending: return QStringLiteral("pending");
    case PageSaveState::saving: return QStringLiteral("saving");
    case PageSaveState::offline: return QStringLiteral("offline");
    case PageSaveState::conflict: return QStringLiteral("conflict");
    case PageSaveState::failed: return QStringLiteral("failed");
    }
    return {};
}

AppException linkedImageError() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.workItemDescriptionLinkedImage(); },
                        false, QStringLiteral("invalid"));
}

bool isArgumentError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::invalid_argument &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString appErrorText(QWidget *context, ProviderContainer &container, const std::exception_ptr &error) {
    return L10nContext(AppLocalizations::of(context), &container).errorText(error);
}

QLabel *mutedLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, AppTheme::resolve(parent)->color(ColorRole::onSurfaceVariant));
    label->setPalette(pal);
    return label;
}

}  // namespace

struct ItemDescriptionSection::Session {
    std::unique_ptr<PageBodyController> controller;
    std::unique_ptr<PageAutosaver> autosaver;
    std::unique_ptr<DescriptionSaveState> state;
    std::shared_ptr<WorkItemRepository> repository;
    qint64 baseVersion = 1;
    std::optional<QString> lastSaved;
    bool keepingMine = false;
    bool asking = false;
    QWidget *box = nullptr;
    pages::PageBodyEditor *editor = nullptr;
    pages::PageSaveStatus *status = nullptr;
    QList<pages::EditorMentionable> mentionables;
};

ItemDescriptionSection::ItemDescriptionSection(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    setObjectName(QStringLiteral("work-item-description"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 12, 0, 0);
    _column->setSpacing(6);
    auto *headerRow = new QWidget(this);
    _header = new QHBoxLayout(headerRow);
    _header->setContentsMargins(0, 0, 0, 0);
    _header->setSpacing(8);
    auto *heading = new QLabel(AppLocalizations::of(this).conversationsSettingsDescriptionLabel(), headerRow);
    heading->setObjectName(QStringLiteral("work-item-description-heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    _header->addWidget(heading, 1);
    _headerActions = new QWidget(headerRow);
    (new QHBoxLayout(_headerActions))->setContentsMargins(0, 0, 0, 0);
    _header->addWidget(_headerActions);
    _column->addWidget(headerRow);
    _notice = new QWidget(this);
    _notice->setObjectName(QStringLiteral("work-item-draft-attention"));
    (new QVBoxLayout(_notice))->setContentsMargins(12, 8, 12, 8);
    _notice->hide();
    _column->addWidget(_notice);
    _body = new QWidget(this);
    (new QVBoxLayout(_body))->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_body);
    try {
        _repository = container.read(workItemRepositoryProvider);
    } catch (...) {
    }
    watchDraft();
}

ItemDescriptionSection::~ItemDescriptionSection() {
    *_alive = false;
    _unsaved.reset();
    std::shared_ptr<Session> session = std::move(_session);
    if (!session) return;
    // Leaving with unsaved typing: saved in the background unless a conflict is still open.
    const bool unresolved = _draft && _draft->needsAttention && !session->keepingMine;
    if (session->controller->dirty() && !session->asking && !unresolved) {
        saveInBackground(session);
        return;
    }
    session->autosaver->dispose();
    session->controller->dispose();
}

namespace {

// Asks the editor for its exact text (bounded), then saves it; a refusal keeps the text as a
// draft that needs attention. Owns the session until done.
QCoro::Task<void> backgroundSave(std::shared_ptr<ItemDescriptionSection::Session> session, QString itemId,
                                 QPointer<QWidget> editor) {
    PageBodyController *controller = session->controller.get();  // await-safe: `session`, this frame's, owns it
    auto asking = controller->current();
    const PageContent content = co_await std::move(asking);
    const QString text = content.markdown;
    const qint64 base = session->baseVersion;
    std::shared_ptr<WorkItemRepository> repository = session->repository;
    std::optional<QString> refusal;
    if (pages::hasMarkdownImageUrl(text)) refusal = QStringLiteral("invalid");
    if (!refusal && repository) {
        try {
            auto saving = repository->saveDescription(itemId, text, base);
            co_await std::move(saving);
        } catch (const WorkException &e) {
            refusal = e.error().wire();
        } catch (const std::invalid_argument &) {
            refusal = QStringLiteral("invalid");
        } catch (const local_db::KeptWriteWaits &) {
            // Another organisation came on screen while the editor answered: the save is held for
            // its own (or its session ended, and that exit asked). Nothing refused the text.
        } catch (...) {
            // A full disk is no refusal: the save is kept and stored once there is room.
            if (!local_db::isDiskFull(std::current_exception())) refusal = QStringLiteral("invalid");
        }
    }
    if (refusal && repository) {
        try {
            auto keeping = repository->keepRefusedDraft(itemId, text, base, *refusal);
            co_await std::move(keeping);
        } catch (...) {
        }
    }
    controller->dispose();
    if (editor) editor->deleteLater();
}

}  // namespace

void ItemDescriptionSection::saveInBackground(std::shared_ptr<Session> session) {
    session->autosaver->dispose();
    // The editor page stays alive, out of sight, until it has answered with its text.
    QPointer<QWidget> editor = session->box;
    if (editor) {
        editor->hide();
        editor->setParent(nullptr);
    }
    auto saving = backgroundSave(std::move(session), _itemId, editor);
    Q_UNUSED(saving);
}

void ItemDescriptionSection::watchDraft() {
    if (!_repository) return;
    _draftWatch = _repository->watchDraft(_itemId);
    const auto take = [this] {
        _draft = _draftWatch->value();
        rebuildNotice();
        // The draft going (the server has the text) turns "Saved on this device" into "Saved".
        if (_session && _session->status) _session->status->rebuild();
        traceItemScreenLater(this);
    };
    connect(_draftWatch->relay(), &WorkWatchBase::changed, this, take);
    if (_draftWatch->hasValue()) take();
}

bool ItemDescriptionSection::canEdit() const { return _hasView && descriptionEditable(_view.access); }

pages::PageBodyController *ItemDescriptionSection::controller() const {
    return _session ? _session->controller.get() : nullptr;
}
pages::PageAutosaver *ItemDescriptionSection::autosaver() const {
    return _session ? _session->autosaver.get() : nullptr;
}
qint64 ItemDescriptionSection::baseVersion() const { return _session ? _session->baseVersion : 0; }
bool ItemDescriptionSection::keepingMine() const { return _session && _session->keepingMine; }
bool ItemDescriptionSection::asking() const { return _session && _session->asking; }

void ItemDescriptionSection::setView(const ItemDescriptionView &view, bool compact, bool shown) {
    const bool wasShown = _shown;
    const bool first = !_hasView;
    _view = view;
    _hasView = true;
    _compact = compact;
    _shown = shown;
    if (_session) {
        if (!canEdit()) {
            stopEditing();
            return;
        }
        followItem();
        if (wasShown && !shown) {
            QPointer<ItemDescriptionSection> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self || self->_shown) return;
                auto finishing = self->done();
                Q_UNUSED(finishing);
            });
        }
        rebuild();
        return;
    }
    Q_UNUSED(first);
    rebuild();
}

void ItemDescriptionSection::followItem() {
    if (!_session || _draft) return;
    Session &s = *_session;
    if (s.lastSaved && _view.item.description == *s.lastSaved) {
        s.baseVersion = _view.item.descriptionVersion;
        return;
    }
    if (s.controller->dirty() || s.autosaver->state() != PageSaveState::saved || s.asking) return;
    const std::optional<PageContent> &baseline = s.controller->baseline();
    if (baseline && baseline->markdown != _view.item.description) {
        s.baseVersion = _view.item.descriptionVersion;
        s.controller->replace(PageContent{_view.item.description});
    }
}

void ItemDescriptionSection::startEditing(std::optional<QString> text, std::optional<QString> saved) {
    if (_session || !_hasView) return;
    auto session = std::make_shared<Session>();
    session->repository = _repository;
    const pages::EditorHostFactory factory = _container.read(pages::editorHostFactoryProvider);
    pages::PageImageResolver resolver;
    try {
        resolver = _container.read(pages::pageImageResolverProvider);
    } catch (...) {
    }
    std::shared_ptr<TimerFactory> timers = systemTimerFactory();
    try {
        if (auto t = _container.read(timerFactoryProvider)) timers = t;
    } catch (...) {
    }
    session->controller = std::make_unique<PageBodyController>(
        true, factory(), PageContent{text.value_or(_view.item.description)}, resolver, true,
        saved ? std::optional<PageContent>(PageContent{*saved}) : std::nullopt, timers);
    PageBodyController *controller = session->controller.get();
    QPointer<ItemDescriptionSection> self(this);
    std::weak_ptr<Session> weak = session;
    session->autosaver = std::make_unique<PageAutosaver>(
        [controller]() { return controller->catchUp(); }, [controller] { return controller->dirty(); },
        [self, weak]() -> QCoro::Task<AutosaveRun> {
            return saveRun(self, weak.lock());
        },
        timers);
    session->state = std::make_unique<DescriptionSaveState>(session->autosaver.get());
    session->baseVersion = _view.item.descriptionVersion;
    PageAutosaver *autosaver = session->autosaver.get();
    connect(controller, &PageBodyController::changed, autosaver, [autosaver] { autosaver->changed(); });
    const auto traceEditor = [self, weak] {
        const std::shared_ptr<Session> s = weak.lock();
        if (!self || !s) return;
        if (s->editor) {
            s->editor->setProperty("traceReady", s->controller->ready() && s->controller->baseline().has_value());
            s->editor->setProperty("traceText", s->controller->content().markdown);
            s->editor->setProperty("traceExtra", saveStateName(s->autosaver->state()) + QStringLiteral(" v") +
                                                     QString::number(self->_view.item.descriptionVersion));
        }
        traceItemScreenLater(self);
    };
    connect(controller, &PageBodyController::changed, this, traceEditor);
    connect(autosaver, &PageAutosaver::stateChanged, this, traceEditor);
    controller->onSave = [autosaver] {
        auto flushing = autosaver->flush(true);
        Q_UNUSED(flushing);
    };
    controller->onEscape = [self] {
        if (!self) return;
        auto finishing = self->done();
        Q_UNUSED(finishing);
    };
    ProviderContainer *owner = &_container;
    controller->onOpenLink = [self, owner](const QString &href) {
        if (self) openItemLink(*owner, self, href);
    };
    _session = session;
    _unsaved = UnsavedEditRegistration(_container.read(unsavedEditsProvider), QStringLiteral("item description"),
                                       [weak](UnsavedExit) { return keepForExit(weak.lock()); });
    rebuild();
    if (_session && _session->editor) _session->editor->setFocus();
    Q_EMIT editingChanged();
}

void ItemDescriptionSection::stopEditing() {
    _unsaved.reset();
    std::shared_ptr<Session> old = std::move(_session);
    if (!old) return;
    rebuild();
    old->autosaver->dispose();
    old->controller->dispose();
    if (old->box) {
        old->box->hide();
        old->box->deleteLater();
    }
    Q_EMIT editingChanged();
}

QCoro::Task<void> ItemDescriptionSection::keepForExit(std::shared_ptr<Session> session) {
    // Saved as typing is (a refusal stays a draft that needs attention); the editor stays open.
    if (!session || session->asking) co_return;
    auto flushing = session->autosaver->flush(true);
    const PageSaveState state = co_await std::move(flushing);
    // A save that could not be made now (the store busy, the service out of reach) leaves the
    // text on screen only: the exit is told, and the autosave's retry stores it if the user stays.
    if (state != PageSaveState::saved && session->controller->dirty())
        throw std::runtime_error("the description is not stored yet");
}

QCoro::Task<void> ItemDescriptionSection::done() {
    if (!_session) co_return;
    QPointer<ItemDescriptionSection> self(this);
    std::shared_ptr<Session> session = _session;
    auto flushing = session->autosaver->flush(true);
    const PageSaveState state = co_await std::move(flushing);
    if (!self || !self->same(session)) co_return;
    if (state == PageSaveState::saved) {
        self->stopEditing();
        co_return;
    }
    if (state == PageSaveState::failed) {
        const std::exception_ptr error = session->autosaver->error();
        if (error && AppException::from(error) && !isArgumentError(error)) {
            try {
                std::rethrow_exception(error);
            } catch (const AppException &) {
                showToast(self, appErrorText(self, self->_container, error));
            } catch (...) {
            }
        }
    }
}

QCoro::Task<AutosaveRun> ItemDescriptionSection::saveRun(QPointer<ItemDescriptionSection> self,
                                                         std::shared_ptr<Session> session) {
    if (!self || !session || !self->same(session)) co_return AutosaveSaved{};
    const QString itemId = self->_itemId;
    std::shared_ptr<WorkItemRepository> repository = session->repository;
    if (!repository) co_return AutosaveSaved{};
    auto reading = currentDraft(repository, itemId);
    const std::optional<WorkDescriptionDraft> draft = co_await std::move(reading);
    if (!self || !self->same(session)) co_return AutosaveSaved{};
    if (draft && draft->needsAttention && !session->keepingMine) {
        const QString mine = session->controller->content().markdown;
        auto asking = self->ask(*draft, mine);
        const std::optional<MergeChoice> choice = co_await std::move(asking);
        if (!self || !self->same(session)) co_return AutosaveSaved{};
        if (!choice) co_return AutosaveConflict{};
        if (*choice == MergeChoice::useTheirs) {
            auto taking = self->useTheirs();
            co_await std::move(taking);
            co_return AutosaveSaved{};
        }
        session->keepingMine = true;
        if (*choice == MergeChoice::editMine) co_return AutosaveSaved{};
    }
    const QString text = session->controller->content().markdown;
    if (pages::hasMarkdownImageUrl(text)) {
        co_return AutosaveFailed{std::make_exception_ptr(linkedImageError())};
    }
    try {
        auto saving = repository->saveDescription(itemId, text, session->baseVersion);
        co_await std::move(saving);
    } catch (const WorkException &) {
        co_return AutosaveFailed{std::current_exception()};
    } catch (const std::invalid_argument &) {
        co_return AutosaveFailed{std::current_exception()};
    }
    if (!self || !self->same(session)) co_return AutosaveSaved{};
    auto rereading = currentDraft(repository, itemId);
    const std::optional<WorkDescriptionDraft> after = co_await std::move(rereading);
    if (!self || !self->same(session)) co_return AutosaveSaved{};
    if (after && after->needsAttention) {
        // The item changed since this session's base: ask once the conflict state is shown.
        QTimer::singleShot(0, self, [self, session] {
            if (!self || !self->same(session)) return;
            // One round: "Edit mine" then leaves the next save to the timers.
            auto flushing = session->autosaver->flush(true, false);
            Q_UNUSED(flushing);
        });
        co_return AutosaveConflict{};
    }
    session->keepingMine = false;
    session->lastSaved = text;
    session->controller->markSaved(PageContent{text});
    co_return AutosaveSaved{};
}

QCoro::Task<std::optional<MergeChoice>> ItemDescriptionSection::ask(WorkDescriptionDraft draft,
                                                                    std::optional<QString> mine) {
    QPointer<ItemDescriptionSection> self(this);
    std::shared_ptr<Session> session = _session;
    if (session) session->asking = true;
    const QString theirs = _view.item.description;
    const QString own = mine.value_or(draft.description);
    std::optional<MergeChoice> choice;
    try {
        if (askOverride) {
            auto answering = askOverride(own, theirs);
            choice = co_await std::move(answering);
        } else {
            auto answering = showMergeDialog(own, theirs);
            choice = co_await std::move(answering);
        }
    } catch (...) {
    }
    if (session) session->asking = false;
    co_return choice;
}

QCoro::Task<void> ItemDescriptionSection::useTheirs() {
    QPointer<ItemDescriptionSection> self(this);
    std::shared_ptr<WorkItemRepository> repository = _repository;
    const QString itemId = _itemId;
    if (repository) {
        try {
            auto discarding = repository->discardDraft(itemId);
            co_await std::move(discarding);
        } catch (...) {
        }
    }
    if (!self || !self->_session) co_return;
    Session &s = *self->_session;
    s.keepingMine = false;
    s.baseVersion = self->_view.item.descriptionVersion;
    s.controller->replace(PageContent{self->_view.item.description});
    s.autosaver->reset();
}

QCoro::Task<void> ItemDescriptionSection::resolve() {
    if (!_draft) co_return;
    QPointer<ItemDescriptionSection> self(this);
    const WorkDescriptionDraft draft = *_draft;
    auto asking = ask(draft, std::nullopt);
    const std::optional<MergeChoice> choice = co_await std::move(asking);
    if (!self || !choice) co_return;
    if (*choice == MergeChoice::useTheirs) {
        auto taking = self->useTheirs();
        co_await std::move(taking);
        co_return;
    }
    if (*choice == MergeChoice::keepMine) {
        std::shared_ptr<WorkItemRepository> repository = self->_repository;
        const QString itemId = self->_itemId;
        const qint64 version = self->_view.item.descriptionVersion;
        const std::optional<ProjectConfig> config = self->_view.config;
        if (!repository) co_return;
        try {
            auto saving = repository->saveDescription(itemId, draft.description, version);
            co_await std::move(saving);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (self && config) {
                const AppLocalizations l = AppLocalizations::of(self);
                showToast(self, itemWriteErrorText(l, error, *config, appErrorText(self, self->_container, error)));
            }
            co_return;
        }
        if (!self || !self->_session) co_return;
        self->_session->lastSaved = draft.description;
        self->_session->controller->replace(PageContent{draft.description});
        co_return;
    }
    // Edit mine: the editor starts dirty with the user's text on the current description.
    self->stopEditing();
    self->startEditing(draft.description, self->_view.item.description);
    if (self->_session) {
        self->_session->keepingMine = true;
        self->_session->baseVersion = self->_view.item.descriptionVersion;
        self->_session->autosaver->changed();
    }
}

QCoro::Task<void> ItemDescriptionSection::discard() {
    QPointer<ItemDescriptionSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> dialog = pages::makePageDialog(this, QStringLiteral("work-item-draft-discard-dialog"),
                                                     l.workItemDraftDiscardTitle());
    auto *body = new QLabel(l.workItemDraftDiscardBody(), dialog);
    body->setWordWrap(true);
    dialog->layout()->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    cancel->setObjectName(QStringLiteral("work-item-draft-discard-cancel"));
    auto *confirm = new QPushButton(l.workItemDraftDiscard(), dialog);
    confirm->setObjectName(QStringLiteral("work-item-draft-discard-confirm"));
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    static_cast<QVBoxLayout *>(dialog->layout())->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto running = pages::runPageDialog(dialog);
    const int code = co_await std::move(running);
    if (!self || code != QDialog::Accepted) co_return;
    auto taking = self->useTheirs();
    co_await std::move(taking);
}

void ItemDescriptionSection::copyDraft() {
    if (!_draft) return;
    QGuiApplication::clipboard()->setText(_draft->description);
    showToast(this, AppLocalizations::of(this).workItemDraftCopied());
}

QCoro::Task<std::optional<MergeChoice>> ItemDescriptionSection::showMergeDialog(QString mine, QString theirs) {
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> dialog = pages::makePageDialog(this, QStringLiteral("work-item-merge"), l.workItemMergeTitle(), false);
    auto *column = static_cast<QVBoxLayout *>(dialog->layout());
    auto *body = new QLabel(l.workItemMergeBody(), dialog);
    body->setWordWrap(true);
    column->addWidget(body);
    const bool wide = window() && window()->width() >= kMergeSideBySideFrom;
    auto *panes = new QWidget(dialog);
    panes->setFixedWidth(wide ? 640 : 400);
    auto *paneBox = new QBoxLayout(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, panes);
    paneBox->setContentsMargins(0, 0, 0, 0);
    paneBox->setSpacing(12);
    const auto pane = [&](const QString &key, const QString &caption, const QString &text) {
        auto *p = new QWidget(panes);
        p->setObjectName(key);
        auto *v = new QVBoxLayout(p);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto *cap = new QLabel(caption, p);
        QFont f = cap->font();
        f.setBold(true);
        cap->setFont(f);
        v->addWidget(cap);
        auto *scroll = new QScrollArea(p);
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(220);
        scroll->setFrameShape(QFrame::StyledPanel);
        if (text.trimmed().isEmpty()) {
            scroll->setWidget(mutedLabel(l.appsNoDescription(), scroll));
        } else {
            auto *preview = new ItemMarkdownPreview(_container, text, scroll);
            preview->setObjectName(key + QStringLiteral("-text"));
            scroll->setWidget(preview);
        }
        v->addWidget(scroll);
        paneBox->addWidget(p, 1);
    };
    pane(QStringLiteral("work-item-merge-theirs"), l.workItemMergeTheirs(), theirs);
    pane(QStringLiteral("work-item-merge-mine"), l.workItemMergeMine(), mine);
    column->addWidget(panes);
    auto *row = new QHBoxLayout;
    row->addStretch();
    const auto answer = [&](const QString &key, const QString &label, int code, bool filled) {
        auto *b = new QPushButton(label, dialog);
        b->setObjectName(key);
        b->setDefault(filled);
        connect(b, &QPushButton::clicked, dialog, [dialog, code] {
            if (dialog) dialog->done(code);
        });
        row->addWidget(b);
    };
    answer(QStringLiteral("work-item-merge-use-theirs"), l.workItemMergeUseTheirs(), 10, false);
    answer(QStringLiteral("work-item-merge-edit-mine"), l.workItemMergeEditMine(), 11, false);
    answer(QStringLiteral("work-item-merge-keep-mine"), l.workItemMergeKeepMine(), 12, true);
    column->addLayout(row);
    traceItemKeysLater(dialog, QStringLiteral("work-item-dialog"));
    auto running = pages::runPageDialog(dialog);
    const int code = co_await std::move(running);
    switch (code) {
    case 10: co_return MergeChoice::useTheirs;
    case 11: co_return MergeChoice::editMine;
    case 12: co_return MergeChoice::keepMine;
    default: co_return std::nullopt;
    }
}

void ItemDescriptionSection::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    // Header actions.
    QLayout *actions = _headerActions->layout();
    while (QLayoutItem *it = actions->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            if (_session && w == _session->status) {
                delete it;
                continue;
            }
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    if (_session) {
        if (!_session->status) {
            QPointer<ItemDescriptionSection> self(this);
            PageAutosaver *autosaver = _session->autosaver.get();
            _session->status = new pages::PageSaveStatus(
                _session->state.get(),
                [self] { return self && self->_draft && !self->_draft->needsAttention; },
                [autosaver] {
                    auto flushing = autosaver->flush(true);
                    Q_UNUSED(flushing);
                },
                _headerActions);
        }
        actions->addWidget(_session->status);
        auto *doneButton = new QPushButton(l.pagesDone(), _headerActions);
        doneButton->setObjectName(QStringLiteral("work-item-description-done"));
        connect(doneButton, &QPushButton::clicked, this, [this] {
            auto finishing = done();
            Q_UNUSED(finishing);
        });
        actions->addWidget(doneButton);
        // Mentionable people follow the channel's members.
        std::optional<QString> me;
        MemberMap members;
        try {
            me = _container.read(currentUserIdProvider);
            if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
                const std::shared_ptr<OrgMembersController> c = _container.read(orgMembersProvider(*orgId));
                if (c && c->state().value) members = *c->state().value;
            }
        } catch (...) {
        }
        _session->controller->setMentionables(descriptionMentionables(_view.channelMemberIds, me, members));
    } else if (canEdit()) {
        const QString pencil = QStringLiteral("\u270E");
        if (_compact) {
            auto *b = new QToolButton(_headerActions);
            b->setObjectName(QStringLiteral("work-item-description-edit"));
            b->setText(pencil);
            b->setToolTip(l.workItemDescriptionEdit());
            b->setAccessibleName(l.workItemDescriptionEdit());
            b->setAutoRaise(true);
            connect(b, &QToolButton::clicked, this, [this] { startEditing(); });
            actions->addWidget(b);
        } else {
            auto *b = new QPushButton(pencil + QLatin1Char(' ') + l.workItemDescriptionEdit(), _headerActions);
            b->setObjectName(QStringLiteral("work-item-description-edit"));
            b->setFlat(true);
            connect(b, &QPushButton::clicked, this, [this] { startEditing(); });
            actions->addWidget(b);
        }
    }
    rebuildNotice();
    rebuildBody();
    traceItemScreenLater(this);
}

void ItemDescriptionSection::rebuildNotice() {
    QLayout *box = _notice->layout();
    while (QLayoutItem *it = box->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = it->layout()) {
            while (QLayoutItem *c = inner->takeAt(0)) {
                if (QWidget *w = c->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete c;
            }
        }
        delete it;
    }
    if (!_draft || !_draft->needsAttention || !_hasView) {
        _notice->hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    _notice->setAutoFillBackground(true);
    QPalette pal = _notice->palette();
    pal.setColor(QPalette::Window, theme->color(ColorRole::errorContainer));
    pal.setColor(QPalette::WindowText, theme->color(ColorRole::onErrorContainer));
    _notice->setPalette(pal);
    auto *top = new QHBoxLayout;
    auto *icon = new QLabel(_notice);
    setThemedKitIcon(icon, KitGlyph::warning, ColorRole::onErrorContainer, 18);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new QLabel(descriptionAttentionText(l, *_draft, _view.config), _notice);
    text->setObjectName(QStringLiteral("work-item-draft-attention-text"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    top->addWidget(text, 1);
    static_cast<QVBoxLayout *>(box)->addLayout(top);
    auto *row = new QHBoxLayout;
    row->addStretch();
    const auto button = [&](const QString &key, const QString &label, std::function<void()> run) {
        auto *b = new QPushButton(label, _notice);
        b->setObjectName(key);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, std::move(run));
        row->addWidget(b);
    };
    if (canEdit() && _draft->attentionReason == QStringLiteral("overlap")) {
        button(QStringLiteral("work-item-draft-resolve"), l.workItemMergeResolve(), [this] {
            auto resolving = resolve();
            Q_UNUSED(resolving);
        });
    }
    button(QStringLiteral("work-item-draft-copy"), l.workItemDraftCopy(), [this] { copyDraft(); });
    button(QStringLiteral("work-item-draft-discard"), l.workItemDraftDiscard(), [this] {
        auto discarding = discard();
        Q_UNUSED(discarding);
    });
    static_cast<QVBoxLayout *>(box)->addLayout(row);
    _notice->show();
}

void ItemDescriptionSection::rebuildBody() {
    QLayout *box = _body->layout();
    const AppLocalizations l = AppLocalizations::of(this);
    if (_session) {
        if (_reader) {
            _reader->hide();
            _reader->deleteLater();
            _reader = nullptr;
        }
        if (_empty) {
            _empty->hide();
            _empty->deleteLater();
            _empty = nullptr;
        }
        if (!_session->box) {
            auto *frame = new QFrame(_body);
            frame->setObjectName(QStringLiteral("work-item-description-box"));
            frame->setFrameShape(QFrame::StyledPanel);
            frame->setFixedHeight(kDescriptionEditorHeight);
            auto *v = new QVBoxLayout(frame);
            v->setContentsMargins(1, 1, 1, 1);
            _session->editor = new pages::PageBodyEditor(*_session->controller, frame);
            _session->editor->setObjectName(QStringLiteral("work-item-description-editor"));
            // Kept by the session's own registration (startEditing).
            markTypedFieldKept(_session->editor);
            v->addWidget(_session->editor);
            _session->box = frame;
            box->addWidget(frame);
        }
        return;
    }
    const QString text = _hasView ? _view.item.description : QString();
    const bool blank = text.trimmed().isEmpty();
    const bool editable = canEdit();
    if (blank) {
        if (_reader) {
            _reader->hide();
            _reader->deleteLater();
            _reader = nullptr;
        }
        if (!_empty) {
            _empty = mutedLabel({}, _body);
            _empty->setObjectName(QStringLiteral("work-item-description-text"));
            _empty->installEventFilter(this);
            box->addWidget(_empty);
        }
        _empty->setText(editable ? l.workItemDescriptionAdd() : l.appsNoDescription());
        _empty->setCursor(editable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        _empty->setAccessibleDescription(editable ? l.workItemDescriptionEdit() : QString());
        return;
    }
    if (_empty) {
        _empty->hide();
        _empty->deleteLater();
        _empty = nullptr;
    }
    if (!_reader) {
        _reader = new ItemMarkdownPreview(_container, text, _body);
        _reader->setObjectName(QStringLiteral("work-item-description-text"));
        _reader->setAccessibleName(l.workItemDescriptionLabel());
        _reader->viewport()->installEventFilter(this);
        box->addWidget(_reader);
    } else {
        _reader->setMarkdown(text);
    }
    _reader->viewport()->setCursor(editable && _compact ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

bool ItemDescriptionSection::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::MouseButtonPress || !canEdit() || _session) return QWidget::eventFilter(watched, event);
    auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);
    const bool blank = !_hasView || _view.item.description.trimmed().isEmpty();
    if (watched == _empty || _compact || blank) {
        startEditing();
        return true;
    }
    // A double click of the primary button: two presses at most 500 ms and 100 px apart.
    const qint64 at = qint64(press->timestamp());
    const QPointF where = press->globalPosition();
    if (_lastPress >= 0 && at - _lastPress <= 500 && QLineF(where, _lastPressAt).length() <= 100) {
        _lastPress = -1;
        startEditing();
        return true;
    }
    _lastPress = at;
    _lastPressAt = where;
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantery::work
