#pragma once

// A text field's identity, the same for the field a rebuild of its screen makes in its place (a
// width change, the wide and narrow twins of one screen): what keys held during the rebuild go to.
// A field of a form registered with keepTypedFields is named by its form's key and its own name
// there; a field outside such a form (a search, a filter) is named on purpose, else by its own
// object name when it says why it needs no keep (fieldNeedNotKeep). Widgets inside one named on
// purpose (a web view's own) share its identity. Empty: none, the field is only itself.

#include <QtCore/QString>

class QWidget;

namespace vantery {

void setFieldIdentity(QWidget *field, const QString &identity);
// The form's fields are named by `formKey` (keepTypedFields calls it).
void setFieldsFormKey(QWidget *form, const QString &formKey);
QString fieldIdentity(const QWidget *field);
// The field's name in `form`: its own, or that of the named piece it is the line of (a kit
// field's edit). Empty for a spin box's or a combo box's own line, the value of its box.
QString fieldNameInForm(const QWidget *field, const QWidget *form);
// Whether the field is a spin box's or a combo box's own line, looked for up to and including
// `within` (the whole parent chain for none). Also declared by field_marks.h for its readers.
bool aBoxsOwnLine(const QWidget *field, const QWidget *within);

// The property a field that needs no keep carries (fieldNeedNotKeep sets it, with why).
inline constexpr char kTypedNeedNotProperty[] = "vantery_typed_need_not";

}  // namespace vantery
