#include "vantery/features/agents/access/presentation/create_agent_token_dialog.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/access/application/token_clipboard.h"
#include "vantery/features/agents/access/domain/agent_token_rules.h"
#include "vantery/features/agents/access/presentation/agent_access_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/core/widgets/switch_button.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

constexpr int kExpiries[] = {7, 30, 90, 365};

QLabel *plain(const QString &text, QWidget *parent, const QString &key = {}, bool muted = true) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (muted) setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

QLabel *errorLine(const QString &text, QWidget *parent, const QString &key) {
    QLabel *label = plain(text, parent, key, false);
    setColorRole(label, RolePart::text, ColorRole::error);
    label->hide();
    return label;
}

QWidget *warningBox(const QString &text, const QString &key, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(key);
    setColorRole(box, RolePart::fill, ColorRole::errorContainer);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto *icon = new QLabel(box);
    icon->setPixmap(themedKitIcon(icon, KitGlyph::warning, ColorRole::onErrorContainer, 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel *body = plain(text, box, {}, false);
    setColorRole(body, RolePart::text, ColorRole::onErrorContainer);
    row->addWidget(body, 1);
    return box;
}

QLabel *codeBox(const QString &text, const QString &key, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setLayoutDirection(Qt::LeftToRight);
    label->setWordWrap(false);
    label->setContentsMargins(12, 10, 12, 10);
    setColorRole(label, RolePart::fill, ColorRole::surfaceContainerHigh);
    return label;
}

QWidget *switchRow(const QString &title, const QString &subtitle, const QString &key, QAbstractButton **out, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->addWidget(plain(title, row, {}, false));
    if (!subtitle.isEmpty()) texts->addWidget(plain(subtitle, row));
    layout->addLayout(texts, 1);
    auto *toggle = new SwitchButton(row);
    toggle->setObjectName(key);
    toggle->setCheckable(true);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    *out = toggle;
    return row;
}

}  // namespace

CreateAgentTokenDialog::CreateAgentTokenDialog(ProviderContainer &container, QString orgId, bool projectsEnabled, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)), _projectsEnabled(projectsEnabled) {
    setObjectName(QStringLiteral("agent-token-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(l.agentAccessCreateTitle());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    _title = titleText(l.agentAccessCreateTitle(), this, 18);
    _title->setObjectName(QStringLiteral("agent-token-title"));
    column->addWidget(_title);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll, 1);
    // Where the controls are after a scroll, for the outside-in tests.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { traceAgentAccessKeys(this, QStringLiteral("token")); });
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    _cancel = textButton(l.commonCancel(), this, QStringLiteral("agent-token-cancel"));
    _submit = filledButton(l.agentAccessCreateSubmit(), this, QStringLiteral("agent-token-submit"));
    auto *guard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
    _submitGuard = guard;
    _done = filledButton(l.agentAccessDone(), this, QStringLiteral("agent-token-done"));
    _done->hide();
    actions->addWidget(_cancel);
    actions->addWidget(guard);
    actions->addWidget(_done);
    column->addLayout(actions);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) QDialog::reject();
    });
    connect(_submit, &QPushButton::clicked, this, &CreateAgentTokenDialog::submit);
    connect(_done, &QPushButton::clicked, this, [this] { QDialog::accept(); });

    // Wide windows get a floating dialog of at most 560 by 760; narrow ones a full one.
    QWidget *host = parent ? parent->window() : nullptr;
    if (host && host->width() < 600) {
        resize(host->size());
    } else {
        setMaximumSize(560, 760);
        resize(560, host ? std::min(760, std::max(420, host->height() - 48)) : 700);
    }
    _watchedWindow = host;
    if (host) host->installEventFilter(this);
    installEventFilter(this);
    retraceWhenMoved(this, QStringLiteral("token"), "VANTERY_AGENTS_TRACE", [this] { traceAgentAccessKeys(this, QStringLiteral("token")); });
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { updateCover(); });

    QPointer<CreateAgentTokenDialog> self(this);
    _link = _container.listen<ConnectivityState>(
        connectivityProvider,
        [self, guard](const ConnectivityState &state) {
            guard->setConnectivity(state);
            if (self) self->refreshForm();
        },
        true);
    _keepChoices = _container.listen<std::shared_ptr<AgentProjectChoicesController>>(
        agentTokenProjectChoicesProvider, [self](const auto &) {
            if (self) self->buildForm();
        });
    buildForm();
    // The form is built again with what was typed: its fields keep their names.
    keepTypedFields(this, _container, QStringLiteral("agent-token.") + _orgId);
}

CreateAgentTokenDialog::~CreateAgentTokenDialog() {
    // The secret lives nowhere but here.
    if (_created) _created->token.fill(QLatin1Char(' '));
    _created.reset();
}

void CreateAgentTokenDialog::buildForm() {
    if (_created) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const QString typed = _name ? _name->edit()->text() : QString();
    const int scrolled = _scroll->verticalScrollBar()->value();
    _scopeBoxes.clear();
    _scopeNotes.clear();
    _expiryChips.clear();
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("agent-token-form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);
    _topAnchor = new QWidget(form);
    _topAnchor->setFixedHeight(1);
    column->addWidget(_topAnchor);
    _errorBanner = nullptr;
    if (_error) {
        _errorBanner = new ErrorBanner(AppException::from(_error)->messageIn(l), form);
        _errorBanner->setObjectName(QStringLiteral("agent-token-error"));
        column->addWidget(_errorBanner);
    }
    _name = textField(l.agentAccessNameLabel(), QStringLiteral("agent-token-name"), form);
    _name->edit()->setPlaceholderText(l.agentAccessNameHint());
    _name->edit()->setMaxLength(kAgentTokenNameMax);
    _name->setHelperText(l.agentAccessNameHelp());
    _name->edit()->setText(typed);
    connect(_name->edit(), &QLineEdit::textEdited, this, [this] {
        if (_attempted) refreshForm();
    });
    column->addWidget(_name);

    column->addWidget(agentAccessHeading(l.agentAccessScopesTitle(), form));
    if (!_projectsEnabled) column->addWidget(new InfoBanner(l.agentAccessProjectsOff(), form));
    for (AgentScope scope : personalTokenScopes()) {
        const QString wire = agentScopeWire(scope);
        auto *row = new QWidget(form);
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 2, 0, 2);
        rowColumn->setSpacing(0);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        auto *box = new QCheckBox(agentScopeLabel(l, scope), row);
        box->setObjectName(QStringLiteral("agent-scope-") + wire);
        head->addWidget(box);
        if (isSensitiveAgentScope(scope))
            head->addWidget(agentAccessBadge(l.agentAccessSensitive(), ColorRole::errorContainer, ColorRole::onErrorContainer,
                                             QStringLiteral("agent-scope-sensitive-") + wire, row));
        head->addStretch(1);
        rowColumn->addLayout(head);
        QLabel *note = plain(agentScopeDescription(l, scope), row);
        note->setContentsMargins(26, 0, 0, 0);
        rowColumn->addWidget(note);
        column->addWidget(row);
        _scopeBoxes.append({scope, box});
        _scopeNotes.append({scope, note});
        connect(box, &QCheckBox::clicked, this, [this, scope](bool on) {
            if (on) _chosen.insert(scope);
            else _chosen.remove(scope);
            refreshForm();
        });
    }
    _scopesMissing = errorLine(l.agentAccessScopesEmpty(), form, QStringLiteral("agent-scopes-missing"));
    column->addWidget(_scopesMissing);
    _sensitiveWarning = warningBox(l.agentAccessSensitiveWarning(), QStringLiteral("agent-scope-sensitive-warning"), form);
    column->addWidget(_sensitiveWarning);

    column->addWidget(agentAccessHeading(l.agentAccessLimitsTitle(), form));
    _projectSwitch = nullptr;
    _projectList = nullptr;
    _projectsMissing = nullptr;
    _projectChannels = nullptr;
    if (_projectsEnabled) {
        column->addWidget(switchRow(l.agentAccessLimitProjects(), {}, QStringLiteral("agent-limit-projects"), &_projectSwitch, form));
        _projectSwitch->setChecked(_limitProjects);
        connect(_projectSwitch, &QAbstractButton::clicked, this, [this](bool on) {
            _limitProjects = on;
            refreshForm();
        });
        _projectList = new QWidget(form);
        auto *list = new QVBoxLayout(_projectList);
        list->setContentsMargins(12, 0, 0, 0);
        const QList<AgentProjectChoice> choices = _container.read(agentTokenProjectChoicesProvider)->state();
        if (choices.isEmpty()) list->addWidget(plain(l.agentAccessNoProjects(), _projectList, QStringLiteral("agent-limit-no-projects")));
        for (const AgentProjectChoice &p : choices) {
            const QString text = p.channelName ? l.agentAccessProjectChoice(p.key, agentText(*p.channelName)) : p.key;
            auto *box = new QCheckBox(text, _projectList);
            box->setObjectName(QStringLiteral("agent-limit-project-") + p.id);
            box->setChecked(_projects.contains(p.id));
            const QString id = p.id;
            connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
                if (on) _projects.insert(id);
                else _projects.remove(id);
                refreshForm();
            });
            list->addWidget(box);
        }
        column->addWidget(_projectList);
        _projectsMissing = errorLine(l.agentAccessLimitPickOne(), form, QStringLiteral("agent-limit-projects-missing"));
        column->addWidget(_projectsMissing);
        _projectChannels = plain(l.agentAccessLimitProjectChannels(), form, QStringLiteral("agent-limit-project-channels"));
        column->addWidget(_projectChannels);
    }
    column->addWidget(switchRow(l.agentAccessLimitChannels(), l.agentAccessNoDms(), QStringLiteral("agent-limit-channels"),
                                &_channelSwitch, form));
    _channelSwitch->setChecked(_limitChannels);
    connect(_channelSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        _limitChannels = on;
        refreshForm();
    });
    _channelList = new QWidget(form);
    auto *channels = new QVBoxLayout(_channelList);
    channels->setContentsMargins(12, 0, 0, 0);
    const QList<AgentChannelChoice> channelChoices = _container.read(agentTokenChannelChoicesProvider);
    if (channelChoices.isEmpty()) channels->addWidget(plain(l.agentAccessNoChannels(), _channelList, QStringLiteral("agent-limit-no-channels")));
    for (const AgentChannelChoice &c : channelChoices) {
        auto *box = new QCheckBox(l.agentAccessChannelChoice(agentText(c.name.value_or(QString()))), _channelList);
        box->setObjectName(QStringLiteral("agent-limit-channel-") + c.id);
        box->setChecked(_channels.contains(c.id));
        const QString id = c.id;
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
            if (on) _channels.insert(id);
            else _channels.remove(id);
            refreshForm();
        });
        channels->addWidget(box);
    }
    column->addWidget(_channelList);
    _channelsMissing = errorLine(l.agentAccessLimitPickOne(), form, QStringLiteral("agent-limit-channels-missing"));
    column->addWidget(_channelsMissing);

    column->addWidget(agentAccessHeading(l.agentAccessExpiryTitle(), form));
    auto *chips = new QWidget(form);
    auto *flow = new FlowLayout(chips, 8, 8);
    auto *group = new QButtonGroup(chips);
    group->setExclusive(true);
    for (int days : kExpiries) {
        auto *chip = new QPushButton(l.agentAccessExpiryDays(days), chips);
        chip->setObjectName(QStringLiteral("agent-expiry-") + QString::number(days));
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("outlined"));
        chip->setChecked(days == _expiryDays);
        group->addButton(chip);
        flow->addWidget(chip);
        _expiryChips << chip;
        connect(chip, &QPushButton::clicked, this, [this, days] {
            _expiryDays = days;
            refreshForm();
        });
    }
    column->addWidget(chips);
    column->addStretch(1);

    QWidget *old = _scroll->takeWidget();
    _scroll->setWidget(form);
    _form = form;
    if (old) old->deleteLater();
    refreshForm();
    _scroll->verticalScrollBar()->setValue(scrolled);
    QTimer::singleShot(0, this, [self = QPointer<CreateAgentTokenDialog>(this)] {
        if (self && self->_name && !self->_created) self->_name->edit()->setFocus();
    });
}

void CreateAgentTokenDialog::refreshForm() {
    if (!_form || _created) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<AgentScope> chosen(_chosen.begin(), _chosen.end());
    const QSet<AgentScope> locked = lockedScopes(chosen);
    bool sensitive = false;
    for (const auto &[scope, box] : _scopeBoxes) {
        box->setChecked(_chosen.contains(scope) || locked.contains(scope));
        box->setEnabled(!locked.contains(scope) && !_busy);
        sensitive = sensitive || (_chosen.contains(scope) && isSensitiveAgentScope(scope));
    }
    for (const auto &[scope, note] : _scopeNotes)
        note->setText(locked.contains(scope) ? l.agentAccessScopeIncluded(agentScopeDescription(l, scope)) : agentScopeDescription(l, scope));
    _sensitiveWarning->setVisible(sensitive);
    _scopesMissing->setVisible(_attempted && _chosen.isEmpty());
    if (_projectList) {
        _projectSwitch->setChecked(_limitProjects);
        _projectList->setVisible(_limitProjects);
        _projectsMissing->setVisible(_attempted && _limitProjects && _projects.isEmpty());
        _projectChannels->setVisible(_projectsEnabled && _limitProjects && !_projects.isEmpty() &&
                                     !(_limitChannels && !_channels.isEmpty()));
    }
    _channelSwitch->setChecked(_limitChannels);
    _channelList->setVisible(_limitChannels);
    _channelsMissing->setVisible(_attempted && _limitChannels && _channels.isEmpty());
    for (QPushButton *chip : _expiryChips) chip->setChecked(chip->objectName() == QStringLiteral("agent-expiry-") + QString::number(_expiryDays));
    if (_attempted) {
        const std::optional<AgentTokenNameProblem> problem = checkAgentTokenName(_name->edit()->text());
        _name->setErrorText(!problem                                     ? QString()
                            : *problem == AgentTokenNameProblem::empty ? l.agentAccessNameEmpty()
                                                                         : l.agentAccessNameTooLong(kAgentTokenNameMax));
    }
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    _submit->setEnabled(online && !_busy);
    _cancel->setEnabled(!_busy);
    traceAgentAccessKeys(this, QStringLiteral("token"));
}

void CreateAgentTokenDialog::submit() {
    if (_busy || _created) return;
    _attempted = true;
    refreshForm();
    const bool nameOk = !checkAgentTokenName(_name->edit()->text());
    const bool scopesMissing = _chosen.isEmpty();
    const bool projectsMissing = _projectsEnabled && _limitProjects && _projects.isEmpty();
    const bool channelsMissing = _limitChannels && _channels.isEmpty();
    if (!nameOk || scopesMissing || projectsMissing || channelsMissing) {
        reveal(!nameOk            ? _topAnchor
               : scopesMissing    ? static_cast<QWidget *>(_scopesMissing)
               : projectsMissing  ? static_cast<QWidget *>(_projectsMissing)
                                  : static_cast<QWidget *>(_channelsMissing));
        return;
    }
    AgentTokenDraft draft;
    draft.name = _name->edit()->text().trimmed();
    draft.scopes = withImpliedScopes(QList<AgentScope>(_chosen.begin(), _chosen.end()));
    if (_limitProjects && _projectsEnabled) {
        QStringList ids(_projects.begin(), _projects.end());
        ids.sort();
        draft.projectIds = ids;
    }
    if (_limitChannels) {
        QStringList ids(_channels.begin(), _channels.end());
        ids.sort();
        draft.channelIds = ids;
    }
    draft.expiresInDays = _expiryDays;
    _busy = true;
    _error = nullptr;
    refreshForm();
    auto task = create(QPointer<CreateAgentTokenDialog>(this), std::move(draft));
    Q_UNUSED(task);
}

QCoro::Task<void> CreateAgentTokenDialog::create(QPointer<CreateAgentTokenDialog> self, AgentTokenDraft draft) {
    ProviderContainer *container = &self->_container;
    const QString orgId = self->_orgId;
    std::optional<CreatedAgentToken> created;
    std::exception_ptr error;
    try {
        auto creating = access::create(container, orgId, std::move(draft));
        created = co_await std::move(creating);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    self->_busy = false;
    if (created) {
        self->_created = std::move(created);
        self->showCreated();
        co_return;
    }
    self->_error = error;
    self->buildForm();
    self->reveal(self->_topAnchor);
}

void CreateAgentTokenDialog::reveal(QWidget *anchor) {
    QPointer<QWidget> target(anchor);
    QPointer<CreateAgentTokenDialog> self(this);
    QTimer::singleShot(0, this, [self, target] {
        if (!self || !target || !self->_form) return;
        QScrollBar *bar = self->_scroll->verticalScrollBar();
        const int y = target->mapTo(self->_form, QPoint(0, 0)).y();
        const int wanted = std::clamp(y - int(self->_scroll->viewport()->height() * 0.2), bar->minimum(), bar->maximum());
        auto *slide = new QPropertyAnimation(bar, "value", self);
        slide->setDuration(200);
        slide->setEndValue(wanted);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void CreateAgentTokenDialog::showCreated() {
    const AppLocalizations l = AppLocalizations::of(this);
    _title->setText(l.agentAccessCreatedTitle());
    _cancel->hide();
    _submitGuard->hide();
    _done->show();
    auto *page = new QWidget;
    auto *stack = new QGridLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    _shown = new QWidget(page);
    _shown->setObjectName(QStringLiteral("agent-token-shown"));
    auto *column = new QVBoxLayout(_shown);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);
    column->addWidget(warningBox(l.agentAccessShowOnceWarning(), QStringLiteral("agent-token-show-once"), _shown));
    // Not selectable: on X11 a selection fills the primary selection, which never expires.
    QLabel *secret = codeBox(_created->token, QStringLiteral("agent-token-value"), _shown);
    secret->setTextInteractionFlags(Qt::NoTextInteraction);
    secret->setWordWrap(true);
    secret->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(secret);
    QPushButton *copyToken = filledButton(l.agentAccessCopyToken(), _shown, QStringLiteral("agent-token-copy"));
    column->addWidget(copyToken, 0, Qt::AlignLeft);
    column->addWidget(agentAccessHeading(l.agentAccessSetupTitle(), _shown));
    column->addWidget(plain(l.agentAccessSetupBody(QStringLiteral("VANTERY_TOKEN")), _shown));
    const QString snippet = agentSetupSnippet(_container.read(agentApiUrlProvider));
    // Scrolls sideways on its own: a long address never widens the dialog.
    auto *setup = new QPlainTextEdit(snippet, _shown);
    fieldNeedNotKeep(setup, "read-only, the setup lines shown to copy");
    setup->setObjectName(QStringLiteral("agent-setup-snippet"));
    setup->setReadOnly(true);
    setup->setLineWrapMode(QPlainTextEdit::NoWrap);
    setup->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setup->setLayoutDirection(Qt::LeftToRight);
    setColorRole(setup, RolePart::fill, ColorRole::surfaceContainerHigh);
    setup->setFixedHeight(setup->fontMetrics().lineSpacing() * 12 + 28);
    column->addWidget(setup);
    QPushButton *copySetup = textButton(l.agentAccessCopySetup(), _shown, QStringLiteral("agent-setup-copy"));
    copySetup->setProperty("variant", QStringLiteral("outlined"));
    column->addWidget(copySetup, 0, Qt::AlignLeft);
    column->addStretch(1);
    stack->addWidget(_shown, 0, 0);
    _cover = new QWidget(page);
    _cover->setObjectName(QStringLiteral("agent-token-cover"));
    _cover->setAutoFillBackground(true);
    setColorRole(_cover, RolePart::fill, ColorRole::surface);
    auto *coverLayout = new QVBoxLayout(_cover);
    auto *lock = new QLabel(_cover);
    lock->setPixmap(themedKitIcon(lock, KitGlyph::lock, ColorRole::onSurfaceVariant, 48).pixmap(48, 48));
    lock->setAlignment(Qt::AlignCenter);
    coverLayout->addWidget(lock);
    stack->addWidget(_cover, 0, 0);
    _cover->hide();
    connect(copyToken, &QPushButton::clicked, this, [this] {
        if (_created) copy(_created->token, true);
    });
    connect(copySetup, &QPushButton::clicked, this, [this, snippet] { copy(snippet, false); });
    QWidget *old = _scroll->takeWidget();
    _scroll->setWidget(page);
    _form = nullptr;
    _name = nullptr;
    if (old) old->deleteLater();
    updateCover();
    traceAgentAccessKeys(this, QStringLiteral("token"));
}

void CreateAgentTokenDialog::copy(const QString &text, bool secret) {
    if (!secret) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
        copyDone(true);
        return;
    }
    // The host answers later; the dialog may be gone by then.
    auto copying = [](QPointer<CreateAgentTokenDialog> self, std::shared_ptr<TokenClipboard> clipboard,
                      QString secret) -> QCoro::Task<void> {
        QCoro::Task<bool> copy = clipboard->copy(std::move(secret));
        const bool copied = co_await std::move(copy);
        if (self) self->copyDone(copied);
    };
    copying(this, _container.read(tokenClipboardProvider), text);
}

void CreateAgentTokenDialog::copyDone(bool copied) {
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const AppLocalizations l = AppLocalizations::of(this);
    if (toaster) toaster->show(copied ? l.agentAccessCopied() : l.agentAccessCopyFailed());
    traceAgentAccessKeys(this, copied ? QStringLiteral("copied") : QStringLiteral("copy-failed"));
}

bool CreateAgentTokenDialog::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        QTimer::singleShot(0, this, [self = QPointer<CreateAgentTokenDialog>(this)] {
            if (self) self->updateCover();
        });
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void CreateAgentTokenDialog::updateCover() {
    if (!_cover) return;
    auto hidden = [](const QWidget *w) { return w && (!w->isVisible() || w->isMinimized()); };
    bool wanted = hidden(this) || hidden(_watchedWindow.data());
    // Wayland tells nobody of a minimised window: leaving the app counts as hidden there.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        wanted = wanted || QGuiApplication::applicationState() != Qt::ApplicationActive;
    if (wanted == _covered) return;
    _covered = wanted;
    _cover->setVisible(wanted);
    _shown->setVisible(!wanted);  // hidden from assistive technology as well
    traceAgentAccessKeys(this, QStringLiteral("token"));
}

void CreateAgentTokenDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && _busy) return;
    QDialog::keyPressEvent(event);
}

void CreateAgentTokenDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

CreateAgentTokenDialog *showCreateAgentTokenDialog(QWidget *context, ProviderContainer &container, const QString &orgId,
                                                   bool projectsEnabled) {
    auto *dialog = new CreateAgentTokenDialog(container, orgId, projectsEnabled, context ? context->window() : nullptr);
    dialog->open();
    return dialog;
}

}  // namespace vantery::agents
