/*
 * Shows a modal three-step dialog that turns a channel into a project and hands back the new
 * project's id. Each step change goes through go(), which sets the step and has build() make a
 * fresh body, so what must outlive a step is kept in the dialog's fields. ProjectKeyField reports
 * the state of the key, and refreshButtons() turns that, the connectivity and the busy flag into
 * what the buttons allow. On submit, run() enables the project remotely, loads it onto the device,
 * stores the id in result_ and then accepts. The coroutine at the end waits for the close and
 * reads result_.
 */
#include "vantery/features/projects/presentation/enable_project_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/l10n/locale_resolution.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/application/project_admin_actions.h"
#include "vantery/features/projects/application/project_menu_rules.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/features/projects/presentation/project_key_field.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {

// The order counts: Back and Next step by adding or subtracting one, and build() uses the value as
// an index into its three step names. A new step needs a name there, a new total and a branch for
// its body.
enum class EnableStep { templateStep, key, confirm };

// Fixed to plain text because callers pass project keys, error texts and names, which Qt's
// automatic format could otherwise read as markup. The key becomes the object name, and an empty
// one leaves the name unset.
QLabel *plain(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

// A type key without a system name is shown as the key itself, so the list has one entry for each
// key given.
QString typeNames(const AppLocalizations &l, const QStringList &keys) {
    QStringList names;
    for (const QString &k : keys) names.append(work::workTypeSystemName(l, k).value_or(k));
    return joinNames(l, names);
}

// Gives a colour that can be put straight into the style attribute in preview(). A template's own
// colour is used when it is a valid colour of the form #RRGGBB; "red" and "#fff" are valid to
// QColor but fail the length test, so they get the colour of the status category instead.
QString statusColour(const TemplateStatus &s) {
    if (QColor(s.color).isValid() && s.color.size() == 7 && s.color.startsWith(QLatin1Char('#'))) return s.color;
    switch (s.category) {
        case work::WorkStatusCategory::notStarted: return QStringLiteral("#8A8F98");
        case work::WorkStatusCategory::started: return QStringLiteral("#2563EB");
        case work::WorkStatusCategory::done: return QStringLiteral("#16A34A");
        case work::WorkStatusCategory::canceled: return QStringLiteral("#9CA3AF");
    }
    // Reached only by a category value outside the four enumerators; it gets the same grey as
    // notStarted.
    return QStringLiteral("#8A8F98");
}

// Picks the language for texts that templates carry themselves, such as field names and starter
// document titles. A locale that maps to no app language falls back to English.
AppLanguage appLanguageOf(const AppLocalizations &l) {
    return languageOf(Locale::fromTag(l.localeName()), true).value_or(AppLanguage::english);
}

class EnableDialog final : public QDialog {
public:
    // The lasting widgets come first, because build() and refreshButtons() write to the step line,
    // the error label and the buttons without checking for null. The key suggestion also precedes
    // build(), though the first body shown is the template step.
    EnableDialog(ProviderContainer &container, QString channelId, MemberText channelName, QString orgId,
                 QWidget *parent)
        : QDialog(parent),
          _container(container),
          _channelId(std::move(channelId)),
          _channelName(std::move(channelName)),
          _orgId(std::move(orgId)) {
        setObjectName(QStringLiteral("enable-project-dialog"));
        setModal(true);
        setMaximumWidth(560);
        setMinimumWidth(480);
        const AppLocalizations l = AppLocalizations::of(parent);
        // The channel's name as the one helper draws it: one line, no controls, blanks collapsed.
        const QString heading = l.projectEnableTitle(memberLine(_channelName, l.conversationsUnnamedChannel()));
        setWindowTitle(windowTitleText(heading));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(12);
        auto *title = titleText(heading, this);
        title->setTextFormat(Qt::PlainText);
        column->addWidget(title);
        _stepLine = plain({}, this, QStringLiteral("enable-step"));
        column->addWidget(_stepLine);
        _scroll = new QScrollArea(this);
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setMinimumHeight(320);
        column->addWidget(_scroll, 1);
        _error = plain({}, this, QStringLiteral("enable-error"));
        QPalette p = _error->palette();
        p.setColor(QPalette::WindowText, QColor(0xDC, 0x26, 0x26));
        _error->setPalette(p);
        column->addWidget(_error);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        _cancel = textButton(l.commonCancel(), this, QStringLiteral("enable-cancel"));
        _back = textButton(l.commonBack(), this, QStringLiteral("enable-back"));
        makeBack(_back);
        _next = filledButton(l.projectEnableNext(), this, QStringLiteral("enable-next"));
        _submit = filledButton(l.projectEnableSubmit(), this, QStringLiteral("enable-submit"));
        for (QPushButton *b : {_cancel, _back, _next}) buttons->addWidget(b);
        // The guard wraps the submit button, so refreshButtons() shows and hides the guard and not
        // the button inside it.
        _submitGuard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
        buttons->addWidget(_submitGuard);
        column->addLayout(buttons);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(_back, &QPushButton::clicked, this, [this] { go(EnableStep(int(_step) - 1)); });
        connect(_next, &QPushButton::clicked, this, [this] { go(EnableStep(int(_step) + 1)); });
        connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
        // The new state is not taken from the argument: refreshButtons() reads it from the
        // container, so a call from here and a call from anywhere else work from the same source.
        _offlineSub = container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &) { refreshButtons(); });
        // A first suggestion from the channel name alone, so that the key field has text even if
        // the list of projects is late or fails.
        _keyText = work::suggestProjectKey(_channelName.written());
        suggestFromProjects();
        build();
    }

    // Set by run() just before accept(), so it stays empty when the dialog is cancelled or the
    // enable fails.
    std::optional<QString> result_;

private:
    // Checks the suggested key against the organisation's existing projects once their list is
    // there. Until then, and if the list fails, the suggestion made from the name alone stands.
    void suggestFromProjects() {
        auto repository = _container.read(work::projectRepositoryProvider);
        _projectsWatch = repository->watchProjects(_orgId);
        auto apply = [this] {
            // apply can be queued twice, once by the signal and once by the call at the end of
            // this method. The first run that finds a value drops the watch, and a later one stops
            // here.
            if (!_projectsWatch || !_projectsWatch->hasValue()) return;
            QSet<QString> taken;
            for (const work::Project &p : _projectsWatch->value()) taken.insert(p.key);
            const QString suggestion = work::suggestProjectKey(_channelName.written(), taken);
            // The key is replaced only when another project holds it. If _keyText is WEB and WEB
            // is taken, the new suggestion goes in; if the user has meanwhile typed a free key,
            // that stays. The field exists on the key step only, and on the others the new
            // _keyText is picked up when keyStep() next runs.
            if (_keyText != suggestion && taken.contains(_keyText)) {
                _keyText = suggestion;
                if (_keyField) _keyField->edit()->setText(suggestion);
            }
            _projectsWatch.reset();  // read once
        };
        // Queued because apply destroys the watch, which should not happen while the watch is
        // still sending its signal.
        QObject::connect(_projectsWatch->relay(), &work::WorkWatchBase::changed, this, apply, Qt::QueuedConnection);
        QObject::connect(_projectsWatch->relay(), &work::WorkWatchBase::failed, this, [this] {
            logSafe(QStringLiteral("projects: key suggestion failed"), _projectsWatch ? _projectsWatch->error() : nullptr);
        });
        // A list that is already loaded may send no further change, so apply is asked for
        // directly. Queuing it lets the constructor finish build() first.
        if (_projectsWatch->hasValue()) QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
    }

    // Clears the general error, which belongs to the attempt just left, but leaves _keyError
    // alone: run() sets that one right before coming here so that keyStep() can show it.
    void go(EnableStep step) {
        _step = step;
        _errorText.reset();
        build();
    }

    // _templateKey has to name an existing template, since the result is dereferenced without a
    // check. It starts as software_scrum and is afterwards set only from the keys of a template
    // family.
    const ProjectTemplate &selected() const { return *projectTemplate(_templateKey); }

    QWidget *familyCard(TemplateFamily family, QWidget *parent) {
        const AppLocalizations l = AppLocalizations::of(this);
        auto *card = new QPushButton(parent);
        card->setObjectName(QStringLiteral("enable-family-") + templateFamily::name(family));
        card->setCheckable(true);
        // The chosen family is not stored but derived from the template key, so the two cannot
        // disagree.
        const bool on = templateFamily::of(_templateKey) == family;
        card->setChecked(on);
        card->setAccessibleName(templateFamily::label(l, family));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(12, 8, 12, 8);
        auto *name = plain((on ? QString(QChar(0x2714)) + QLatin1Char(' ') : QString()) + templateFamily::label(l, family), card);
        QFont bold = name->font();
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        column->addWidget(name);
        column->addWidget(plain(templateFamily::description(l, family), card));
        // A push button takes its size hint from its own text and icon and not from a layout
        // placed inside it, so room for the two labels is reserved here.
        card->setMinimumHeight(76);
        card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        setKitLook(card, on ? "choice-card-on" : "choice-card");
        // A family stands for its first template until a method is picked. Clicking the family
        // that is already on also goes back to that first template. build() may run directly here
        // because it leaves the old card alive until control is back in the event loop.
        connect(card, &QPushButton::clicked, this, [this, family] {
            _templateKey = templateFamily::keys(family).first();
            build();
        });
        return card;
    }

    // Shows what the template brings: its description, the statuses of each workflow, then the
    // work types. The main workflow has a general heading, and the others name the types that use
    // them.
    QWidget *preview(const ProjectTemplate &t, QWidget *parent) {
        const AppLocalizations l = AppLocalizations::of(this);
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("template-preview-") + t.key);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 8, 0, 0);
        column->addWidget(plain(projectTemplateDescription(l, t.key), box));
        // The main workflow leads and the others follow in their listed order. It is recognised by
        // address, which relies on mainWorkflow() returning a reference to an element of
        // t.workflows; a copy would make it appear twice. The pointers stay good as long as t
        // does.
        QList<const TemplateWorkflow *> order{&t.mainWorkflow()};
        for (const TemplateWorkflow &w : t.workflows)
            if (&w != &t.mainWorkflow()) order.append(&w);
        for (const TemplateWorkflow *w : order) {
            const QString heading = w == &t.mainWorkflow() ? l.projectEnablePreviewStatuses()
                                                           : l.projectEnablePreviewStatusesFor(typeNames(l, t.typesOf(*w)));
            auto *h = plain(heading, box);
            QFont bold = h->font();
            bold.setWeight(QFont::DemiBold);
            h->setFont(bold);
            column->addWidget(h);
            QStringList chips;
            for (const TemplateStatus &s : w->statuses) {
                // A status without a system name is shown under the name of its category.
                const QString name =
                    work::workStatusSystemName(l, s.systemKey).value_or(work::workCategoryName(l, s.category));
                // The name is escaped because the row is rich text, while the colour can go in as
                // it is after statusColour(). Both are filled in by one arg() call, so a percent
                // sign in a name is not taken for a placeholder.
                chips.append(QStringLiteral("<span style='color:%1'>&#9679;</span> %2")
                                 .arg(statusColour(s), name.toHtmlEscaped()));
            }
            auto *row = new QLabel(chips.join(QStringLiteral("&nbsp;&nbsp;&nbsp;")), box);
            row->setTextFormat(Qt::RichText);
            row->setWordWrap(true);
            column->addWidget(row);
        }
        auto *types = plain(l.projectEnablePreviewTypes(), box);
        QFont bold = types->font();
        bold.setWeight(QFont::DemiBold);
        types->setFont(bold);
        column->addWidget(types);
        column->addWidget(plain(typeNames(l, t.types), box));
        return box;
    }

    QWidget *templateStep() {
        const AppLocalizations l = AppLocalizations::of(this);
        auto *body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 8, 0);
        // One template of the four: a reader hears radio buttons, one of them chosen.
        auto *families = new QButtonGroup(body);
        families->setExclusive(true);
        for (TemplateFamily f : templateFamily::all()) {
            QWidget *card = familyCard(f, body);
            // The cast holds because familyCard() makes a QPushButton and returns it as a plain
            // QWidget.
            families->addButton(static_cast<QPushButton *>(card));
            column->addWidget(card);
        }
        const TemplateFamily family = templateFamily::of(_templateKey);
        const QStringList keys = templateFamily::keys(family);
        // A family with a single template has nothing to choose between, so it gets no method row.
        // Any key other than software_kanban is labelled as Scrum, so a further method needs its
        // own label here.
        if (keys.size() >= 2) {
            column->addWidget(plain(l.projectEnableSoftwareMethod(), body));
            auto *method = new QWidget(body);
            method->setObjectName(QStringLiteral("enable-method"));
            auto *row = new QHBoxLayout(method);
            row->setContentsMargins(0, 0, 0, 0);
            auto *group = new QButtonGroup(method);
            group->setExclusive(true);
            for (const QString &key : keys) {
                auto *segment = new QRadioButton(key == u"software_kanban" ? l.projectTemplateSoftwareKanbanMethod()
                                                                           : l.projectTemplateSoftwareScrumMethod(),
                                                 method);
                segment->setObjectName(QStringLiteral("enable-method-") + key);
                // Checked before the signal is connected, so drawing the current choice does not
                // count as a new one.
                segment->setChecked(key == _templateKey);
                group->addButton(segment);
                row->addWidget(segment);
                connect(segment, &QRadioButton::toggled, this, [this, key](bool on) {
                    // One click makes two buttons toggle, the one switched on and the one switched
                    // off; only the first may set the template.
                    if (!on || _templateKey == key) return;
                    _templateKey = key;
                    // Queued so that the button group can finish switching before build() replaces
                    // its buttons.
                    QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
                });
            }
            row->addStretch();
            column->addWidget(method);
        }
        column->addWidget(preview(selected(), body));
        column->addStretch();
        return body;
    }

    // Makes the key field anew from _keyText each time the step is entered, so going to another
    // step and back keeps what was typed. The field's two signals keep the dialog up to date: one
    // carries the text, the other the text together with its checked state.
    QWidget *keyStep() {
        const AppLocalizations l = AppLocalizations::of(this);
        auto *body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        auto *intro = plain({}, body, QStringLiteral("enable-key-intro"));
        column->addWidget(intro);
        _keyField = new ProjectKeyField(_container, _orgId, std::nullopt, body);
        column->addWidget(_keyField);
        column->addStretch();
        auto example = [this, intro] {
            const QString text = _keyField->edit()->text();
            // The intro shows what the project's first work key would look like. While the typed
            // text is not a valid key, WEB stands in, so the sentence still has a proper example.
            const QString base = work::isValidProjectKey(text) ? text : QStringLiteral("WEB");
            intro->setText(AppLocalizations::of(this).projectEnableKeyIntro(work::formatWorkKey(base, 1).value_or(base)));
        };
        // Text and error go in before the signals are connected. The state for this text comes
        // from the recheck queued below, and until it arrives the buttons go by the last report.
        _keyField->edit()->setText(_keyText);
        _keyField->setOutsideError(_keyError);
        connect(_keyField, &ProjectKeyField::textSettled, this, [this, example](const QString &text) {
            _keyText = text;
            example();
        });
        connect(_keyField, &ProjectKeyField::reported, this, [this](const QString &text, ProjectKeyState state) {
            // An error from the backend belongs to the key that was sent. If WEB was refused, a
            // new report for WEB keeps the error, while a report for WEBS drops it.
            if (text != _reportText) _keyError.reset();
            _reportText = text;
            _reportState = state;
            refreshButtons();
        });
        example();
        _keyField->edit()->setFocus();
        // The queued call may run after another step has replaced the body, so the field is held
        // through a QPointer and skipped when it is gone. Queuing also lets the report arrive
        // after build() is done.
        QPointer<ProjectKeyField> field(_keyField);
        QMetaObject::invokeMethod(this, [field] {
            if (field) field->recheck();
        }, Qt::QueuedConnection);
        return body;
    }

    QWidget *confirmStep() {
        const AppLocalizations l = AppLocalizations::of(this);
        const ProjectTemplate &t = selected();
        const AppLanguage language = appLanguageOf(l);
        auto *body = new QWidget(this);
        body->setObjectName(QStringLiteral("enable-confirm"));
        auto *column = new QVBoxLayout(body);
        column->addWidget(plain(l.projectEnableConfirmIntro(), body));
        QStringList tabs, fields, docs;
        for (const QString &word : t.tabOrder) tabs.append(channelTab::label(l, channelTab::fromSegment(word)));
        for (const TemplateField &f : t.fields) fields.append(f.name.inLanguage(language));
        for (const TemplateDoc &d : t.starterDocs) docs.append(d.title.inLanguage(language));
        // The key shown is _reportText, the same string run() sends, and not _keyText, so the user
        // confirms exactly what is submitted.
        const QList<QPair<QString, QString>> rows{
            {l.projectEnableConfirmTemplate(), projectTemplateName(l, t.key)},
            {l.projectEnableStepKey(), _reportText},
            {l.projectEnableConfirmTabs(), joinNames(l, tabs)},
            {l.projectEnableConfirmTypes(), typeNames(l, t.types)},
            {l.projectEnableConfirmFields(), joinNames(l, fields)},
            {l.projectEnableConfirmDocs(), joinNames(l, docs)},
        };
        for (const auto &row : rows) {
            auto *label = plain(row.first, body);
            QFont bold = label->font();
            bold.setWeight(QFont::DemiBold);
            label->setFont(bold);
            column->addWidget(label);
            column->addWidget(plain(row.second, body));
        }
        auto *later = plain(l.projectEnableConfirmLater(), body);
        later->setEnabled(false);
        column->addWidget(later);
        column->addStretch();
        return body;
    }

    // Replaces the whole body for the current step, and is also called within a step when the
    // template changes. Nothing typed may live in the widgets alone, because they are thrown away
    // here.
    void build() {
        const AppLocalizations l = AppLocalizations::of(this);
        const QString names[] = {l.projectEnableStepTemplate(), l.projectEnableStepKey(), l.projectEnableStepConfirm()};
        // Steps count from zero inside and from one on screen, so confirm, with value 2, reads as
        // step 3 of 3.
        _stepLine->setText(l.projectEnableStepOf(int(_step) + 1, 3, names[int(_step)]));
        // The old field is about to be deleted, so the pointer is cleared first. keyStep() sets it
        // again, and on the other steps it stays null.
        _keyField = nullptr;
        QWidget *body = _step == EnableStep::templateStep ? templateStep()
                        : _step == EnableStep::key        ? keyStep()
                                                          : confirmStep();
        // setWidget() would delete the previous body at once, perhaps while one of its buttons is
        // still handling the click that led here. Taking the body out and deleting it later lets
        // that click finish.
        if (QWidget *old = _scroll->takeWidget()) old->deleteLater();
        _scroll->setWidget(body);
        refreshButtons();
    }

    // Derives the error line and the state of all buttons from the fields, so it can be called at
    // any time after the constructor has made the widgets. Code that changes _busy, _errorText,
    // _step or the reported key state has to see that it runs.
    void refreshButtons() {
        const AppLocalizations l = AppLocalizations::of(this);
        _error->setText(_errorText.value_or(QString()));
        _error->setVisible(_errorText.has_value());
        _back->setVisible(_step != EnableStep::templateStep);
        _next->setVisible(_step != EnableStep::confirm);
        _submitGuard->setVisible(_step == EnableStep::confirm);
        _cancel->setEnabled(!_busy);
        _back->setEnabled(!_busy);
        // The template step has a choice from the start, so Next is open there. On the key step,
        // unknown passes as well as available: a key that could not be checked is left to the
        // backend, and run() comes back to this step if it is refused.
        _next->setEnabled(_step == EnableStep::templateStep ||
                          _reportState == ProjectKeyState::available || _reportState == ProjectKeyState::unknown);
        const ConnectivityState connectivity = _container.read(connectivityProvider);
        _submitGuard->setConnectivity(connectivity);
        _submit->setEnabled(connectivity != ConnectivityState::offline && !_busy);
        _submit->setText(_busy ? QStringLiteral("…") : l.projectEnableSubmit());
        traceKeyedLater(this, QStringLiteral("dialog"));
    }

    // _busy is set and shown before run() starts, which disables the submit button and keeps a
    // second click from sending a second enable. The returned task is not awaited; the coroutine
    // starts at once and goes on by itself.
    void submit() {
        _busy = true;
        _errorText.reset();
        refreshButtons();
        run();
    }

    // Loads one scope and turns an exception into the shared flag, so that a failure of one load
    // does not stop the caller from awaiting the other. It is static and takes its arguments by
    // value, which lets it go on after the dialog is gone.
    static QCoro::Task<void> loadQuietly(std::shared_ptr<sync::ProjectScopeLoader> loader, QString projectId, bool org,
                                         std::shared_ptr<bool> failed) {
        try {
            auto loading = org ? loader->loadOrgScope() : loader->loadProject(projectId);
            co_await std::move(loading);
        } catch (...) {
            *failed = true;
        }
    }

    QCoro::Task<void> run() {
        QPointer<EnableDialog> self(this);
        // The project is made and loaded even when the dialog went meanwhile; the container may go too (a quit).
        QPointer<ProviderContainer> container(&_container);
        // Copied before the first await, because the dialog and its fields may be gone when the
        // coroutine resumes. After that, the dialog is reached through self and only once self has
        // been checked.
        const QString key = _reportText;
        const QString templateKey = _templateKey;
        const QString channelId = _channelId;
        const QString orgId = _orgId;
        std::optional<QString> projectId;
        std::exception_ptr error;
        try {
            std::shared_ptr<ProjectAdminRemote> remote = container->read(projectAdminRemoteProvider);
            auto enabling = remote->enable(channelId, key, templateKey);
            projectId = co_await std::move(enabling);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (!self) co_return;
            const std::optional<work::WorkError> workError = work::WorkError::from(error);
            // A WorkError is an expected answer and is just shown to the user; anything else is
            // also logged.
            if (!workError) logSafe(QStringLiteral("projects: enable failed"), error);
            // Cleared before go() or refreshButtons() runs, since both draw the buttons from it.
            self->_busy = false;
            const QString text = projectAdminErrorText(AppLocalizations::of(self), error);
            // A key that is taken or invalid can be mended only on the key step, so the user is
            // taken there with the message at the field. _keyError must be set before go(), which
            // builds the field from it. Other errors stay on the confirm step, where submitting
            // again is possible.
            if (workError && (workError->code() == work::WorkErrorCode::keyTaken ||
                              workError->code() == work::WorkErrorCode::keyInvalid)) {
                self->_keyError = text;
                self->go(EnableStep::key);
            } else {
                self->_errorText = text;
                self->refreshButtons();
            }
            co_return;
        }
        // Both scopes at once; when either fails, a pull brings the rows.
        auto failed = std::make_shared<bool>(false);
        if (!container) co_return;
        // Without a loader both loads are skipped and the failed flag stays false, so no pull is
        // started either.
        std::shared_ptr<sync::ProjectScopeLoader> loader = container->read(sync::projectScopeLoaderProvider(orgId));
        if (loader) {
            // Both tasks start running when they are created, so the second load does not wait for
            // the first; the awaits below just collect them.
            auto project = loadQuietly(loader, *projectId, false, failed);
            auto org = loadQuietly(loader, *projectId, true, failed);
            co_await std::move(project);
            co_await std::move(org);
        }
        if (*failed && container) {
            logSafe(QStringLiteral("projects: loading a new project failed"));
            if (std::shared_ptr<sync::SyncEngine> engine = container->read(sync::currentOrgSyncProvider)) {
                // The project already exists at this point, so a failed pull is swallowed and the
                // dialog still closes with the new id.
                try {
                    auto pulling = engine->pullNow(QStringLiteral("project_enabled"));
                    co_await std::move(pulling);
                } catch (...) {
                }
            }
        }
        if (!self) co_return;
        // Set before accept(), because the close is what wakes the waiting coroutine that reads
        // it.
        self->result_ = projectId;
        self->accept();
    }

    ProviderContainer &_container;
    QString _channelId;
    MemberText _channelName;
    QString _orgId;
    EnableStep _step = EnableStep::templateStep;
    QString _templateKey = QStringLiteral("software_scrum");
    // Two copies of the key are kept: _keyText is what the field is filled with, and _reportText
    // below is the text that _reportState speaks about and that gets submitted.
    QString _keyText;
    QString _reportText;
    // Starts as empty, which keeps Next disabled on the key step until the field has reported.
    ProjectKeyState _reportState = ProjectKeyState::empty;
    // Shown at the key field and kept across go(), unlike _errorText, which is shown under the
    // body and cleared by each step change.
    std::optional<QString> _keyError;
    std::optional<QString> _errorText;
    bool _busy = false;
    QLabel *_stepLine;
    QScrollArea *_scroll;
    QLabel *_error;
    QPushButton *_cancel;
    QPushButton *_back;
    QPushButton *_next;
    QPushButton *_submit;
    NeedsConnection *_submitGuard;
    ProjectKeyField *_keyField = nullptr;
    ProviderSubscription _offlineSub;
    // Null once the list has been read, which is also how apply knows that its work is done.
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projectsWatch;
};

}  // namespace

// Opens the dialog without blocking and suspends until it closes. The id comes back only from a
// dialog that still exists and was accepted.
QCoro::Task<std::optional<QString>> showEnableProjectDialog(QWidget *context, ProviderContainer &container,
                                                            QString channelId, MemberText channelName, QString orgId) {
    // The dialog belongs to the caller's window, which can destroy it while this coroutine is
    // suspended; the QPointer then reads as null and the answer is none.
    QPointer<EnableDialog> dialog = new EnableDialog(container, std::move(channelId), std::move(channelName),
                                                     std::move(orgId), context ? context->window() : nullptr);
    // The dialog has to survive its own close so that result_ can be read, and it is deleted by
    // hand afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await dialogClosed(dialog.data());
    if (!dialog) co_return std::nullopt;
    std::optional<QString> result = dialog->result_;
    dialog->deleteLater();
    co_return result;
}

}  // namespace vantery::projects
