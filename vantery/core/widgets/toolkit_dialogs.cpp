#include "vantery/core/widgets/toolkit_dialogs.h"

#include <QtCore/QMetaObject>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <cstring>

namespace vantery {

// Sees the web engine's objects too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool inToolkitDialog(const QObject *object) {
    while (object && !object->isWidgetType()) object = object->parent();
    if (!object) return false;
    const QWidget *window = static_cast<const QWidget *>(object)->window();
    // The app's dialogs are plain ones or its own classes; any class of the toolkit's between the
    // window's and QDialog makes it the toolkit's.
    for (const QMetaObject *m = window->metaObject(); m; m = m->superClass()) {
        if (m == &QDialog::staticMetaObject) return false;
        if (std::strncmp(m->className(), "vantery::", 9) != 0) {
            for (const QMetaObject *up = m->superClass(); up; up = up->superClass())
                if (up == &QDialog::staticMetaObject) return true;
            return false;
        }
    }
    return false;
}

}  // namespace vantery
