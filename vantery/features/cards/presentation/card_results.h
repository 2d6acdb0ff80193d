#pragma once

// The counts of a card: bars for the options of a choice input (a bar may also be the control that
// answers or ticks its option) and chips for the buttons.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/features/cards/domain/card_view_state.h"

namespace vantery {

class AppFormats;

struct CardResultBarsSpec {
    QList<CardTally> tallies;
    bool poll = false;
    bool pending = false;
    std::optional<QHash<QString, QStringList>> names;
    std::function<void(const QString &)> onChoose;
    std::optional<QSet<QString>> selected;
    std::function<void(const QString &)> onToggle;
    std::optional<QString> error;
};

QWidget *cardResultBars(const CardResultBarsSpec &spec, const AppFormats &formats, QWidget *parent);
QWidget *cardResultChips(const QList<CardTally> &tallies, const std::optional<QHash<QString, QStringList>> &names,
                         const AppFormats &formats, QWidget *parent);

}  // namespace vantery
