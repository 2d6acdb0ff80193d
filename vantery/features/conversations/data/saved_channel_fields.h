#pragma once

// A channel's name and description the service saved that the device has not stored yet (the
// refresh after the change failed, as on a full disk): laid over the stored conversation by every
// read of it, so the list, the header and the details show what the user saved. A field counts
// until the stored value moves off the one the device held when it was saved: then the device
// has ours, or a newer one. UI thread only.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <optional>

#include "vantery/features/conversations/domain/conversation.h"

namespace vantery::conversations {

class SavedChannelFields final : public QObject {
    Q_OBJECT
public:
    // The service took these; none leaves a field as it is.
    void saved(const QString &conversationId, std::optional<QString> name, std::optional<QString> description);
    // `stored` with what the service saved over what the device still holds of before.
    Conversation over(Conversation stored);
    bool isEmpty() const { return _saved.isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    struct Field {
        QString value;
        std::optional<QString> before;  // what the device held, read at the first read after the save
    };
    struct Saved {
        std::optional<Field> name;
        std::optional<Field> description;
    };
    // Lays `field` over `stored`, or forgets it once the stored value is no longer the old one.
    static void lay(std::optional<QString> &stored, std::optional<Field> &field);
    QHash<QString, Saved> _saved;
};

// The process's one list.
SavedChannelFields &savedChannelFields();

}  // namespace vantery::conversations
