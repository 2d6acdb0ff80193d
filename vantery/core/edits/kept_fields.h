#pragma once

// The one way a form's text fields keep what was typed through every exit (a quit, a signal, a
// sign-out, the service ending the session, an organisation switch). A form registers once, after
// its fields are made; every text field in it then counts, the ones made later too. At an exit
// the fields the user changed are stored on the device for the signed-in account and its
// organisation, and while a field is typed into, a moment after its last key (kKeepWhileTyping),
// so that a kill loses no more than that moment. The next form made with the same key starts
// with them; they stay on the device until the next keep replaces them, or the form is closed by
// the user. A field whose saved value moved on since it was typed still starts with the user's
// text, and the form says the saved value changed.
// tools/typed_fields checks that every field under vantery/features is in a registered form or
// says why it need not be.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

class QWidget;

namespace vantery {

class ProviderContainer;

// `formKey` names the form and what it edits ("release.<id>", "invite"): it must be the same
// for the form that comes next. Fields are told apart by object name; one without a name, a
// read-only one or a spin box's own line is left out.
void keepTypedFields(QWidget *form, ProviderContainer &container, const QString &formKey);

// Says, once `form` shows, that the user's kept text is back in `fields` though the saved value
// changed since it was typed (a toast, and the fields' description for a screen reader).
void sayKeptOverChanged(QWidget *form, QList<QWidget *> fields);

// What the form `formKey` keeps for its field `field`, if anything: a field made only on demand
// (a title's field) opens with it.
std::optional<QString> keptFieldText(ProviderContainer &container, const QString &formKey, const QString &field);
// Lets go of what the form `formKey` keeps (the saved value caught up with it).
void forgetKeptFields(ProviderContainer &container, const QString &formKey);

}  // namespace vantery
