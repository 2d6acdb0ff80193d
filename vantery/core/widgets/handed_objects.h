#pragma once

// For the functions the toolkit hands any object of the app (app-wide event filters, accessibility
// factories): the web engine's objects carry no type information, and the sanitizer build's type
// check stops on every member call made on one in our code, Qt's inline casts included. These
// helpers make those calls with the check off.

#include <QtCore/QObject>
#include <QtWidgets/QWidget>

namespace vantery {

// The object as a widget, or null: qobject_cast<QWidget *> asks the object inline.
__attribute__((no_sanitize("vptr"))) inline QWidget *widgetOf(QObject *object) {
    return object && object->isWidgetType() ? static_cast<QWidget *>(object) : nullptr;
}

}  // namespace vantery
