#pragma once

// What a trace reads to tell a field nothing keeps: every keep of typed text marks the field or
// the form it holds, and a field that need not be kept says why, at the moment it is made.
// A mark covers everything inside the widget (its children, a dialog parented to it too).

class QString;
class QWidget;

namespace vantery {

// The field, or the form with all its fields, is kept at every exit by a keep registered with
// UnsavedEdits (keepTypedFields marks its form itself).
void markTypedFieldKept(QWidget *fieldOrForm);

// The field's text need not be kept: `why` starts with one of the reasons tools/typed_fields
// accepts ("a search box: …", "kept as …"). One that says "kept by" another keep is a claim, not
// a let-off: that keep's own mark must cover the field.
void fieldNeedNotKeep(QWidget *field, const char *why);

// Whether the field, or a widget it sits in, is marked kept or says why it need not be.
bool typedFieldAccountedFor(const QWidget *field);

// A text field's identity, the same for the field a rebuild of its screen makes in its place (a
// width change, the wide and narrow twins of one screen): what keys held during the rebuild go to.
// A field of a form registered with keepTypedFields is named by its form's key and its own name
// there; a field outside such a form (a search, a filter) is named on purpose, else by its own
// object name when it says why it needs no keep. Widgets inside one named on purpose (a web
// view's own) share its identity. Empty: none, the field is only itself.
void setFieldIdentity(QWidget *field, const QString &identity);
void setFieldsFormKey(QWidget *form, const QString &formKey);
QString fieldIdentity(const QWidget *field);
// The field's name in `form`: its own, or that of the named piece it is the line of (a kit
// field's edit). Empty for a spin box's or a combo box's own line, the value of its box.
QString fieldNameInForm(const QWidget *field, const QWidget *form);

// Whether the field is a spin box's or a combo box's own line (its value, not typed words), looked
// for up to and including `within` (the whole parent chain for none).
bool aBoxsOwnLine(const QWidget *field, const QWidget *within = nullptr);

}  // namespace vantery
