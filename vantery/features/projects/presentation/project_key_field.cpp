/*
 * Builds an input for a project key whose text is rewritten as it is typed and whose outcome is
 * shown in labels around it. An edit first passes the input formatter, then a queued call reads
 * the settled text, drops an outside error that no longer fits it and hands the text to the check.
 * The check answers through its reported signal, which repaints the labels and is passed on to the
 * owner. An error set from outside is tied to the text it was given for and wins over the check's
 * own state.
 */
#include "vantery/features/projects/presentation/project_key_field.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/projects/data/project_admin_remote.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

ProjectKeyField::ProjectKeyField(ProviderContainer &container, QString orgId, std::optional<QString> currentKey,
                                 QWidget *parent)
    : QWidget(parent), _container(container) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(l.projectEnableKeyLabel(), this);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    _edit = new QLineEdit(this);
    fieldNeedNotKeep(_edit, "a value: the project's short key");
    _edit->setObjectName(QStringLiteral("project-key-field"));
    _edit->setAccessibleName(l.projectEnableKeyLabel());
    row->addWidget(_edit, 1);
    _sign = new QLabel(this);
    _sign->setObjectName(QStringLiteral("project-key-sign"));
    _sign->setFixedWidth(40);
    _sign->setAlignment(Qt::AlignCenter);
    row->addWidget(_sign);
    column->addLayout(row);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("project-key-error"));
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    QPalette errorColours = _error->palette();
    errorColours.setColor(QPalette::WindowText, QColor(0xDC, 0x26, 0x26));
    _error->setPalette(errorColours);
    column->addWidget(_error);
    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("project-key-hint"));
    _hint->setWordWrap(true);
    _hint->setTextFormat(Qt::PlainText);
    column->addWidget(_hint);
    _commonToken = new QLabel(this);
    _commonToken->setObjectName(QStringLiteral("project-key-common-token"));
    _commonToken->setWordWrap(true);
    _commonToken->setTextFormat(Qt::PlainText);
    column->addWidget(_commonToken);

    installInputFormatter(_edit, [](const FieldEdit &, const FieldEdit &after) {
        const QString text = formatProjectKey(after.text);
        // The caret keeps its place among the characters that stayed.
        const int cursor = int(formatProjectKey(after.text.left(std::max(0, after.end))).size());
        // If formatting drops one of three characters before the caret, the caret lands at 2. The
        // cap covers a prefix that keeps more characters by itself than the whole text does.
        return FieldValue{text, std::min(cursor, int(text.size()))};
    });
    ProviderContainer *c = &container;
    // The remote is looked up when the check asks for it, not while the field is built, so the
    // container has to outlive the check.
    _check = new ProjectKeyCheck([c] { return c->read(projectAdminRemoteProvider); }, std::move(orgId),
                                 std::move(currentKey), this);
    connect(_check, &ProjectKeyCheck::reported, this, [this](const QString &text, ProjectKeyState state) {
        refresh();
        Q_EMIT reported(text, state);
    });
    // The formatter rewrites the text after the edit; the check reads what the field holds then.
    connect(_edit, &QLineEdit::textChanged, this, [this] {
        // With the field as context, a queued call is dropped if the field is destroyed before the
        // event loop gets to it.
        QMetaObject::invokeMethod(this, [this] {
            const QString text = _edit->text();
            // The owner's error stays until the text it was given for changes.
            if (_outsideError && text != _outsideErrorFor) _outsideError.reset();
            _check->check(text);
            Q_EMIT textSettled(text);
        }, Qt::QueuedConnection);
    });
    // Nothing has been reported yet, so this hides the empty labels from the start.
    refresh();
}

// Remembering the text with the error lets refresh show it just while the field still holds that
// text. An empty error uncovers the check's state again.
void ProjectKeyField::setOutsideError(const std::optional<QString> &error) {
    _outsideError = error;
    _outsideErrorFor = _edit->text();
    refresh();
}

void ProjectKeyField::recheck() { _check->recheck(_edit->text()); }

void ProjectKeyField::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const ProjectKeyState state = _check->state();
    QString error;
    // One error shows at a time: the owner's first, then a bad form, then a taken key.
    if (_outsideError && _edit->text() == _outsideErrorFor)
        error = *_outsideError;
    else if (state == ProjectKeyState::invalid)
        error = l.workErrorKeyInvalid();
    else if (state == ProjectKeyState::taken)
        error = l.workErrorKeyTaken();
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    QString hint;
    if (state == ProjectKeyState::checking) hint = l.projectEnableKeyChecking();
    if (state == ProjectKeyState::available) hint = l.projectEnableKeyAvailable();
    if (state == ProjectKeyState::unknown)
        hint = _check->offline() ? l.localDataNeedsConnection() : l.projectEnableKeyUnchecked();
    _hint->setText(hint);
    _hint->setVisible(!hint.isEmpty());
    _sign->setText(state == ProjectKeyState::checking ? QStringLiteral("…")
                   : state == ProjectKeyState::available ? QString(QChar(0x2713))
                                                         : QString());
    const QString text = _edit->text();
    // A note, not an error: it appears for a well-formed key without an error and leaves the
    // reported state as it is.
    const bool common = error.isEmpty() && work::isValidProjectKey(text) && work::keyCollidesWithCommonToken(text);
    _commonToken->setText(common ? QString(QChar(0x26A0)) + QLatin1Char(' ') + l.projectEnableKeyCommonToken(text) : QString());
    _commonToken->setVisible(common);
}

}  // namespace vantery::projects
