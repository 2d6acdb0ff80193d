#pragma once

// The channel changes the user may make, one row each: rename, description, make private or
// public, who may pin, org-wide, archive or unarchive, delete. Rows follow the permissions.

#include <QtWidgets/QWidget>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/domain/conversation.h"

class QVBoxLayout;

namespace vantery::channels {

class ChannelSettingsSection : public QWidget {
    Q_OBJECT
public:
    ChannelSettingsSection(ProviderContainer &container, QString conversationId, QWidget *parent = nullptr);
    // The keys of the rows shown, in order.
    QStringList rowKeys() const;

private:
    void refresh();
    void addRow(const QString &key, const QString &label, const QIcon &icon, std::function<void()> action,
                bool danger = false);
    ProviderContainer &_container;
    QString _conversationId;
    QWidget *_rows = nullptr;
    QVBoxLayout *_column;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _rowSubs;
};

// The delete flow: the name dialog, then the backend call; goes to the conversations after.
QCoro::Task<void> deleteChannelFlow(QPointer<QWidget> context, ProviderContainer &container,
                                    conversations::Conversation conversation);

}  // namespace vantery::channels
