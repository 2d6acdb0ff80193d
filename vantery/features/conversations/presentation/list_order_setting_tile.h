#pragma once

// The preferences tile "Channel and DM order": for channels and for direct messages, a
// two-segment choice (A–Z, Recent activity) of the list order, the same one the list panes'
// sort buttons set.

#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/providers/provider_container.h"

class QToolButton;

namespace vantery::conversations {

class ConversationListOrderController;

class ListOrderSettingTile final : public QWidget {
    Q_OBJECT
public:
    explicit ListOrderSettingTile(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QToolButton *_channelsAz;
    QToolButton *_channelsRecent;
    QToolButton *_dmsAz;
    QToolButton *_dmsRecent;
    ProviderSubscription _sub;
    QMetaObject::Connection _changed;
};

}  // namespace vantery::conversations
