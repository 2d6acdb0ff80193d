#pragma once

// A conversation's pins: the full filterable list (painted rows with their new marks, jump
// and menu), the short preview of the details, the panel header, the page, the empty state.

#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/features/messages/data/pinned_messages.h"
#include "vantery/l10n/app_formats.h"

class QLabel;
class QLineEdit;
class QMenu;

namespace vantery {
class PaintedAvatars;
}

namespace vantery::channels {

using conversations::Conversation;
using JumpTo = std::function<void(const QString &messageId)>;

struct PinnedRowData {
    messages::PinnedMessage pinned;
    QString sender;
    std::optional<MemberProfile> senderProfile;
    QString pinnedBy;
    QString time;
    QString text;  // plain text of the body, or the loading text
    bool loading = false;
    bool isNew = false;
    bool inThread = false;
    bool expanded = false;
    QString media;  // a line naming the attachments
    QString key;
};

class PinnedRowsView : public QListView {
    Q_OBJECT
public:
    explicit PinnedRowsView(bool archived, QWidget *parent = nullptr);
    void setRows(std::vector<PinnedRowData> rows);
    const std::vector<PinnedRowData> &rows() const;
    const PinnedRowData *rowOfKey(const QString &key) const;
    enum class Part { none, menu, jump, more };
    QRect partRect(int row, Part part) const;
    // Whether the row's text needs more than three lines at the current width.
    bool collapsible(int row) const;
    void toggleExpanded(int row);
    // Runs a part as its click does; what it opens goes by the part, not by the pointer.
    void pressPart(int row, Part part);
    // The parts a row paints that a click acts on, in their painted order.
    QList<Part> partsOf(int row) const;
    // Senders' pictures over their initials, painted as they arrive.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);

Q_SIGNALS:
    void partClicked(int row, PinnedRowsView::Part part, QPoint globalAt);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Model;
    class Delegate;
    Model *_model;
    bool _archived;
    std::shared_ptr<PaintedAvatars> _pictures;
    friend class Delegate;
};

class PinnedMessagesView : public QWidget {
    Q_OBJECT
public:
    PinnedMessagesView(ProviderContainer &container, Conversation conversation, JumpTo jump, QWidget *parent = nullptr);
    ~PinnedMessagesView() override;
    PinnedRowsView *list() const { return _list; }
    QLineEdit *filter() const { return _filter; }
    bool marked() const { return _marking; }
    const std::optional<QDateTime> &rememberedSeen() const { return _seen; }
    QMenu *openMenu(int row);
    void act(const QString &messageId, bool unpin);

private:
    void refresh();
    void markSeen();
    ProviderContainer &_container;
    Conversation _conversation;
    JumpTo _jump;
    std::unique_ptr<messages::ConversationPinsValue> _pins;
    std::unique_ptr<messages::PinnedMessagesValue> _pinned;
    std::optional<QDateTime> _seen;
    bool _seenTaken = false;
    bool _marking = false;
    QWidget *_archived;
    QWidget *_empty;
    QLineEdit *_filter;
    QLabel *_noMatch;
    PinnedRowsView *_list;
    std::vector<ProviderSubscription> _subs;
};

class PinnedEmptyState : public QWidget {
    Q_OBJECT
public:
    PinnedEmptyState(const Conversation &conversation, bool compact, QWidget *parent = nullptr);
};

// How many pins, how many are new, and the first three, with "See all".
class PinnedPreviewSection : public QWidget {
    Q_OBJECT
public:
    PinnedPreviewSection(ProviderContainer &container, Conversation conversation, std::function<void()> seeAll,
                         JumpTo open, QWidget *parent = nullptr);
    ~PinnedPreviewSection() override;

private:
    void refresh();
    ProviderContainer &_container;
    Conversation _conversation;
    std::function<void()> _seeAll;
    JumpTo _open;
    std::unique_ptr<messages::ConversationPinsValue> _pins;
    std::unique_ptr<messages::PinnedMessagesValue> _pinned;
    QWidget *_content = nullptr;
};

class PinnedPanelHeader : public QWidget {
    Q_OBJECT
public:
    PinnedPanelHeader(ProviderContainer &container, QString conversationId, std::function<void()> back,
                      std::function<void()> close, QWidget *parent = nullptr);
    ~PinnedPanelHeader() override;

private:
    std::unique_ptr<messages::ConversationPinsValue> _pins;
};

class PinnedMessagesScreen : public QWidget {
    Q_OBJECT
public:
    PinnedMessagesScreen(ProviderContainer &container, Conversation conversation, std::function<void()> back,
                         QWidget *parent = nullptr);
    ~PinnedMessagesScreen() override;
    PinnedMessagesView *view() const { return _view; }

private:
    std::unique_ptr<messages::ConversationPinsValue> _pins;
    PinnedMessagesView *_view;
};

QString pinnedTitle(const AppLocalizations &l10n, int count);
// "# name" for a channel; the list's title of a DM, empty when it is not listed.
QString detailsConversationTitle(ProviderContainer &container, const AppFormats &formats, const Conversation &conversation);
QString messageLink(const QString &conversationId, const QString &messageId, bool isDm, const std::optional<QString> &orgId);
QString conversationLink(const QString &conversationId, bool isDm, const std::optional<QString> &orgId);
// A watch of the conversation's pins in the current organisation; null without one.
std::unique_ptr<messages::ConversationPinsValue> watchPins(ProviderContainer &container, const QString &conversationId);
std::unique_ptr<messages::PinnedMessagesValue> watchPinned(ProviderContainer &container, const QString &conversationId);

}  // namespace vantery::channels
