/*
 * Builds small widgets for the settings sections, each created under the caller's parent, which
 * owns it, and given an object name by which it can be found.
 */
#include "vantery/features/profile_settings/presentation/settings_pieces.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

QFrame *settingsDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("settings-divider"));
    line->setFixedHeight(1);
    setKitLook(line, "divider");
    return line;
}

QPushButton *outlinedButton(const QString &text, const QString &key, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setProperty("variant", QStringLiteral("outlined"));
    return b;
}

NameBox nameBox(const QString &label, const QString &fieldKey, const QString &saveLabel, const QString &saveKey,
                const QString &text, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *field = new OutlinedTextField(label, box);
    // The helper itself keeps no typed text. A caller has to register that, as
    // GlobalProfileSection does with keepWhileAlive() and keepTypedFields().
    fieldNeedNotKeep(field, "kept by the keep each caller registers (the display name, the organisation's name)");
    field->setObjectName(fieldKey);
    // The limit is set before the text, so a longer name is cut to 100 characters. setText()
    // leaves the field unmodified, and GlobalProfileSection::setState() relies on that to tell
    // typed text from saved text.
    field->edit()->setMaxLength(100);
    field->edit()->setText(text);
    column->addWidget(field);
    QPushButton *save = filledButton(saveLabel, box, saveKey);
    column->addWidget(save, 0, Qt::AlignRight);
    return {box, field, save};
}

}  // namespace vantery
