#pragma once

// From a channel's Docs tab to the pages screen filtered to that channel (its home page on
// wide windows). Key "channel-pages".

#include <QtWidgets/QToolButton>

#include "vantery/features/pages/presentation/page_host.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::pages {

class ChannelPagesButton final : public QToolButton {
    Q_OBJECT
public:
    ChannelPagesButton(ProviderContainer &container, QString conversationId, PageGo go, QWidget *parent = nullptr);
    void open();

private:
    ProviderContainer &container_;
    QString conversationId_;
    PageGo go_;
};

}  // namespace vantery::pages
