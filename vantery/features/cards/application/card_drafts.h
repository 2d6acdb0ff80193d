#pragma once

// Values typed into cards and not sent yet, by message id and input id. In memory only: they
// survive a card scrolling out of the timeline and back, and go when the organisation or the
// user changes.

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <utility>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Input id -> value, in the order the inputs were first set.
using CardDraftValues = QList<std::pair<QString, QJsonValue>>;

class CardDrafts final : public QObject {
    Q_OBJECT
public:
    CardDraftValues of(const QString &messageId) const;
    QJsonValue valueOf(const QString &messageId, const QString &inputId) const;
    // A null or undefined value removes the input; an empty list is a value.
    void set(const QString &messageId, const QString &inputId, const QJsonValue &value);
    void replace(const QString &messageId, CardDraftValues values);
    // Tells nobody when the message has no drafts.
    void clear(const QString &messageId);
    // The messages with drafts, the last changed last.
    QList<QString> messages() const;

Q_SIGNALS:
    // Only the drafts of this message changed; a card watches its own entry alone.
    void changed(const QString &messageId);

private:
    void install(const QString &messageId, CardDraftValues values);
    QList<std::pair<QString, CardDraftValues>> _entries;
};

// Built again, empty, when the organisation or the signed-in user changes.
extern const Provider<std::shared_ptr<CardDrafts>> cardDraftsProvider;

}  // namespace vantery
