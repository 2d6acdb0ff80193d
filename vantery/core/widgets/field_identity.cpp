/*
 * Names text fields so that a field built anew can be matched with the one it replaces. Identities
 * and form keys are stored as dynamic properties on the widgets, and a lookup climbs the parents
 * to find them, stopping at the field's window.
 */
#include "vantery/core/widgets/field_identity.h"

#include <QtCore/QVariant>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

namespace vantery {

namespace {
constexpr const char *kIdentity = "vantery_field_identity";
constexpr const char *kFormKey = "vantery_field_form_key";
}  // namespace

void setFieldIdentity(QWidget *field, const QString &identity) {
    if (field) field->setProperty(kIdentity, identity);
}

void setFieldsFormKey(QWidget *form, const QString &formKey) {
    // An empty key is ignored, so it does not wipe one set earlier.
    if (form && !formKey.isEmpty()) form->setProperty(kFormKey, formKey);
}

QString fieldIdentity(const QWidget *field) {
    if (!field) return {};
    // The window itself is still looked at before the climb ends. An identity set on purpose wins
    // over any form key, even one nearer to the field.
    for (const QWidget *w = field; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (const QString own = w->property(kIdentity).toString(); !own.isEmpty()) return own;
    }
    for (const QWidget *w = field->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const QString key = w->property(kFormKey).toString();
        if (key.isEmpty()) continue;
        const QString name = fieldNameInForm(field, w);
        // With form key "login", a field named "email" becomes "login#email"; a nameless line
        // inside a piece named "email" becomes "login#email/edit". The nearest keyed form decides:
        // without a name there, no outer form is tried.
        return name.isEmpty() ? QString() : key + QLatin1Char('#') + name;
    }
    // A field that says why it needs no keep (a search, a filter) and is named on no form: its
    // own name, one such field of a kind on a screen.
    if (field->property(kTypedNeedNotProperty).isValid() && !field->objectName().isEmpty())
        return QStringLiteral("field#") + field->objectName();
    return {};
}

QString fieldNameInForm(const QWidget *field, const QWidget *form) {
    if (aBoxsOwnLine(field, form)) return {};
    for (const QObject *o = field; o && o != form; o = o->parent()) {
        if (!o->objectName().isEmpty()) return o == field ? o->objectName() : o->objectName() + QStringLiteral("/edit");
    }
    return {};
}

// The type is tested before the stop, so a box passed as `within` counts too. The field must not
// be null.
bool aBoxsOwnLine(const QWidget *field, const QWidget *within) {
    for (const QObject *p = field->parent(); p; p = p->parent()) {
        if (qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p)) return true;
        if (p == within) break;
    }
    return false;
}

}  // namespace vantery
