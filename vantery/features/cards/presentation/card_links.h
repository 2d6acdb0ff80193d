#pragma once

// A card's links (each shows its domain and opens through the masked-link opener) and the
// question a button with a confirm step asks before its answer goes.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/features/cards/application/card_app.h"

namespace vantery {

class AppLocalizations;
class ProviderContainer;

// The host of a link's address, empty when it does not parse.
QString cardLinkDomain(const QString &url);

QWidget *cardLinks(const QList<CardLinkAction> &links, bool enabled, ProviderContainer *container,
                   const AppLocalizations &texts, QWidget *parent);

// True only when the viewer pressed the confirm button; Escape and closing answer false.
QCoro::Task<bool> showCardConfirm(QWidget *context, std::optional<CardApp> app, QString label, CardConfirm confirm,
                                  bool danger);

}  // namespace vantery
