#pragma once

// The one way a form's text fields keep what was typed through every exit (a quit, a signal, a
// sign-out, the service ending the session, an organisation switch). A form registers once, after
// its fields are made; every text field in it then counts, the ones made later too. At an exit
// the fields the user changed are stored on the device for the signed-in account and its
// organisation; the next form made with the same key starts with them, once. A field whose
// starting text has changed since (the saved value moved on) keeps the new one.
// tools/typed_fields checks that every field under vantery/features is in a registered form or
// says why it need not be.

#include <QtCore/QString>

class QWidget;

namespace vantery {

class ProviderContainer;

// `formKey` names the form and what it edits ("release.<id>", "invite"): it must be the same
// for the form that comes next. Fields are told apart by object name; one without a name, a
// read-only one or a spin box's own line is left out.
void keepTypedFields(QWidget *form, ProviderContainer &container, const QString &formKey);

}  // namespace vantery
