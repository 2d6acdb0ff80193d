#pragma once

// A painted list as a screen reader finds it: each row's name and actions, and the buttons
// inside it with the one action each offers.

#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

namespace vantery::test {

struct ReadButton {
    QString name;
    QStringList actions;
    QAccessibleInterface *node = nullptr;
};

struct ReadRow {
    QString name;
    QStringList actions;
    QList<ReadButton> buttons;
    QAccessibleInterface *node = nullptr;
};

inline QStringList actionsOf(QAccessibleInterface *node) {
    return node && node->actionInterface() ? node->actionInterface()->actionNames() : QStringList();
}

inline QList<ReadRow> readRows(QWidget *list) {
    QList<ReadRow> rows;
    QAccessibleInterface *listed = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; listed && i < listed->childCount(); ++i) {
        QAccessibleInterface *row = listed->child(i);
        ReadRow read{row->text(QAccessible::Name), actionsOf(row), {}, row};
        for (int b = 0; b < row->childCount(); ++b) {
            QAccessibleInterface *button = row->child(b);
            read.buttons.push_back({button->text(QAccessible::Name), actionsOf(button), button});
        }
        rows.push_back(read);
    }
    return rows;
}

// The names of a row's buttons, each with its action: "Jump: Press".
inline QStringList buttonsSaid(const ReadRow &row) {
    QStringList said;
    for (const ReadButton &b : row.buttons) said << b.name + QStringLiteral(": ") + b.actions.join(QLatin1Char(','));
    return said;
}

}  // namespace vantery::test
