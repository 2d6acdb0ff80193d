#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <optional>

class QWidget;

namespace vantery {

// Asks for the language of a new code block: "" for plain text, a language tag, or none when
// dismissed.
QCoro::Task<std::optional<QString>> showCodeLanguagePicker(QWidget *parent);

}  // namespace vantery
