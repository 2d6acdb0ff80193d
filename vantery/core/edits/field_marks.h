#pragma once

// What a trace reads to tell a field nothing keeps: every keep of typed text marks the field or
// the form it holds, and a field that need not be kept says why, at the moment it is made.
// A mark covers everything inside the widget (its children, a dialog parented to it too).

class QWidget;

namespace vantery {

// The field, or the form with all its fields, is kept at every exit by a keep registered with
// UnsavedEdits (keepTypedFields marks its form itself).
void markTypedFieldKept(QWidget *fieldOrForm);

// The field's text need not be kept: `why` starts with one of the reasons tools/typed_fields
// accepts ("a search box: …", "kept as …"). One that says "kept by" another keep is a claim, not
// a let-off: that keep's own mark must cover the field.
void fieldNeedNotKeep(QWidget *field, const char *why);

// Whether the field, or a widget it sits in, is marked kept or says why it need not be; a file
// dialog's own line (a path) need not be.
bool typedFieldAccountedFor(const QWidget *field);

// Whether the field is a spin box's or a combo box's own line (its value, not typed words), looked
// for up to and including `within` (the whole parent chain for none).
bool aBoxsOwnLine(const QWidget *field, const QWidget *within = nullptr);

}  // namespace vantery
