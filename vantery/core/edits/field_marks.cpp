#include "vantery/core/edits/field_marks.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QVariant>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

#include "vantery/core/widgets/field_identity.h"

namespace vantery {

namespace {
constexpr const char *kKept = "vantery_typed_kept";
constexpr const char *kNeedNot = kTypedNeedNotProperty;
}  // namespace

void markTypedFieldKept(QWidget *fieldOrForm) {
    if (fieldOrForm) fieldOrForm->setProperty(kKept, true);
}

void fieldNeedNotKeep(QWidget *field, const char *why) {
    if (field && !QByteArrayView(why).startsWith("kept by")) field->setProperty(kNeedNot, QString::fromUtf8(why));
}

bool typedFieldAccountedFor(const QWidget *field) {
    // By object parent, as keepTypedFields finds a form's fields: a dialog parented to the form counts.
    for (const QObject *o = field; o; o = o->parent()) {
        if (o->property(kKept).toBool() || o->property(kNeedNot).isValid()) return true;
        // A file dialog's own line holds a path, not written words: it is chosen again.
        if (qobject_cast<const QFileDialog *>(o)) return true;
    }
    return false;
}

// aBoxsOwnLine: with the field identity, which names a form's fields by the same rule.

}  // namespace vantery
