#pragma once

// The one input for project keys: upper-case letters and digits only, the form checked at
// once and availability online, the outcome under the field and reported to the owner.

#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/features/projects/application/project_key_check.h"

class QLabel;
class QLineEdit;

namespace vantery {
class ProviderContainer;
}

namespace vantery::projects {

class ProjectKeyField final : public QWidget {
    Q_OBJECT
public:
    ProjectKeyField(ProviderContainer &container, QString orgId, std::optional<QString> currentKey, QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    ProjectKeyCheck *check() const { return _check; }
    // The owner's error from a failed save; shown until the text changes.
    void setOutsideError(const std::optional<QString> &error);
    // Checks the current text again (the field is shown anew).
    void recheck();

Q_SIGNALS:
    void reported(const QString &text, vantery::projects::ProjectKeyState state);
    // The field's text once the input rules have applied to an edit.
    void textSettled(const QString &text);

private:
    void refresh();

    ProviderContainer &_container;
    QLineEdit *_edit;
    QLabel *_error;
    QLabel *_hint;
    QLabel *_sign;
    QLabel *_commonToken;
    ProjectKeyCheck *_check;
    std::optional<QString> _outsideError;
    QString _outsideErrorFor;
};

}  // namespace vantery::projects
