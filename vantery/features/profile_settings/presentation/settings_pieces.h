#pragma once

// Pieces the profile and organisation settings sections share.

#include <QtCore/QString>

class QFrame;
class QPushButton;
class QWidget;

namespace vantery {

class OutlinedTextField;

// A 1-unit line in the outline-variant colour between settings sections.
QFrame *settingsDivider(QWidget *parent);
QPushButton *outlinedButton(const QString &text, const QString &key, QWidget *parent);

// A name field (at most 100 characters) with its Save button aligned to the end below it.
struct NameBox {
    QWidget *box;
    OutlinedTextField *field;
    QPushButton *save;
};
NameBox nameBox(const QString &label, const QString &fieldKey, const QString &saveLabel, const QString &saveKey,
                const QString &text, QWidget *parent);

}  // namespace vantery
