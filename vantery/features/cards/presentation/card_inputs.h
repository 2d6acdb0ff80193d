#pragma once

// One input of a card: a choice (radios or checks under 6 options or with descriptions, else a
// drop-down or a menu of checks), a free text with its code-point limit and counter, or a date
// with its picker. The views keep no value: they show the caller's and report every change.

#include <QtCore/QJsonValue>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/cards/interactive_card.h"

class QDate;

namespace vantery {

class AppFormats;

struct CardInputSpec {
    CardInput input;
    QJsonValue value;
    bool enabled = true;
    std::function<void(const QJsonValue &)> onChanged;  // null for none
    std::optional<QString> error;
    std::optional<QString> sentTo;
    bool showLabel = true;
};

QWidget *cardInputView(const CardInputSpec &spec, const AppFormats &formats, QWidget *parent);

// The picker's range: the card's bounds, else 1900-01-01..2100-12-31, never inverted.
std::pair<QDate, QDate> cardDateRange(const CardDateInput &input);

// The remaining count shown under a text field, none below 80 % of the limit.
std::optional<int> cardTextCounter(qsizetype codePointLength, int maxLength);

// The text cut to at most `max` code points.
QString cardCutToCodePoints(const QString &text, int max);

}  // namespace vantery
