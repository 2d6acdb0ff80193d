#pragma once

// A conversation's details: the scrolling body of sections (about, quick actions, pinned
// preview, the people of a DM, members, settings, leave) and its two hosts, the side panel
// beside a conversation and the full page of narrow windows.

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/conversations/domain/conversation.h"

class QLabel;
class QVBoxLayout;

namespace vantery::channels {

using conversations::Conversation;
using conversations::ConversationSummary;

// The conversation by id in the loaded list, with the user's summary when a member.
struct FoundConversation {
    Conversation conversation;
    std::optional<ConversationSummary> summary;
};
// None while the list loads or when no list holds the id.
std::optional<FoundConversation> conversationOf(ProviderContainer &container, const QString &conversationId);

class ConversationDetailsBody : public QScrollArea {
    Q_OBJECT
public:
    ConversationDetailsBody(ProviderContainer &container, QString conversationId, DetailsSection section,
                            std::function<void()> openPinned = {}, std::function<void(QString)> jumpToPinned = {},
                            QWidget *parent = nullptr);
    ~ConversationDetailsBody() override;
    QWidget *sectionWidget(DetailsSection section) const;
    bool scrolled() const { return _scrolled; }

private:
    void rebuild();
    void build();
    void scrollToSection();
    void followAnchor();
    ProviderContainer &_container;
    QString _id;
    DetailsSection _section;
    std::function<void()> _openPinned;
    std::function<void(QString)> _jump;
    QWidget *_content = nullptr;
    QHash<int, QWidget *> _anchors;
    bool _scrolled = false;
    bool _following = false;
    // Where the user was when the sections were rebuilt (a setting changed): held while the
    // new content lays out, until the user moves the bar.
    std::optional<int> _keptScroll;
    bool _rebuildQueued = false;
    QString _shape;  // what the sections were built from; a rebuild happens only when it changes
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _sectionSubs;
};

class ConversationDetailsPanel : public QWidget {
    Q_OBJECT
public:
    ConversationDetailsPanel(ProviderContainer &container, QString conversationId, DetailsSection section,
                             std::function<void()> close, std::function<void(DetailsSection)> changeSection,
                             std::function<void(QString)> goToMessage, QWidget *parent = nullptr);
    void setSection(DetailsSection section);
    DetailsSection section() const { return _section; }

private:
    void rebuild();
    ProviderContainer &_container;
    QString _id;
    DetailsSection _section;
    std::function<void()> _close;
    std::function<void(DetailsSection)> _change;
    std::function<void(QString)> _goTo;
    QWidget *_inner = nullptr;
    QLabel *_title = nullptr;
    bool _found = false;
    std::vector<ProviderSubscription> _subs;
};

class ConversationDetailsScreen : public QWidget {
    Q_OBJECT
public:
    // `back` goes back when the router can; false makes the screen go to the conversation.
    ConversationDetailsScreen(ProviderContainer &container, QString conversationId, DetailsSection section, bool isDm,
                              std::function<bool()> back, QWidget *parent = nullptr);
};

// The people of a DM: one person's card, or everyone with presence and "New group".
class DmDetailsSection : public QWidget {
    Q_OBJECT
public:
    DmDetailsSection(ProviderContainer &container, ConversationSummary summary, QWidget *parent = nullptr);

private:
    std::vector<ProviderSubscription> _subs;
};

// Carried by a conversation screen: opens its details at a section. Anything inside the
// screen (the channel menu, event lines, a message's pin action) finds it with maybeOf.
class ConversationDetailsOpener : public QObject {
    Q_OBJECT
public:
    ConversationDetailsOpener(QWidget *screen, std::function<void(DetailsSection)> open);
    // The nearest opener around `context`, or null outside a conversation screen.
    static ConversationDetailsOpener *maybeOf(const QWidget *context);
    void open(DetailsSection section) const;
    void setAction(std::function<void(DetailsSection)> open);

Q_SIGNALS:
    // The carried action changed: dependents rebuild.
    void changed();

private:
    std::function<void(DetailsSection)> _open;
};

// Pushes the pinned messages page over the window (the details page's see-all).
void pushPinnedMessages(ProviderContainer &container, QWidget *context, const Conversation &conversation);

}  // namespace vantery::channels
