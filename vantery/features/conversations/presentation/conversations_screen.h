#pragma once

// The conversations area: the channel pane or the DM pane, beside the open conversation when
// the window is wide enough; the row menu and the dialogs the panes open.

#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/domain/meeting_summary.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/conversations/presentation/conversation_list_view.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantery {
class PrefsStore;
class ShellAppBar;
class ListDetailSplit;
}  // namespace vantery

namespace vantery::conversations {

class ConversationListController;

enum class ConversationSection { channels, dms };

using Navigate = std::function<void(QString location)>;
// Builds the app bar's leading control (the account pill) for a bar; none leaves it empty.
using LeadingFactory = std::function<QWidget *(QWidget *bar)>;

// Everything a pane shows, gathered from the providers.
struct PaneInputs {
    ConversationSection section = ConversationSection::channels;
    ConversationListPtr list;
    ConversationListOrder order;
    Members members;
    QString userId;
    bool needsConnection = false;
    bool canCreate = true;  // a member who is not a guest
    DmLastMessages lastMessages;
    int threadsUnread = 0;
    std::optional<QString> selectedId;
    bool threadsOpen = false;
    bool archivedExpanded = false;
    // User id to the presence dot and its label, for the other person of one-to-one DMs.
    QHash<QString, std::pair<DotState, QString>> presence;
    calls::LiveMeetings meetings;
    // Conversations holding a card that waits for the member's answer.
    QSet<QString> awaiting;
};

// The conversations with cards waiting for the member's answer; empty unless the app binds the
// polls' answer (the polls feature sits above this one).
extern const Provider<QSet<QString>> awaitingAnswerConversationsProvider;

// The other person of a one-to-one DM (not an agent's); none for groups and self DMs.
std::optional<QString> dmPartner(const ConversationSummary &summary, const QString &userId);

// Conversation rows built before, reused while everything a row shows is unchanged: a change
// to one conversation rebuilds one row, not the list.
struct RowCache {
    struct Inputs {
        ConversationSummary summary;
        std::optional<PinPlace> pin;
        bool dmPane = false;
        bool selected = false;
        std::optional<DmLastMessage> last;
        std::optional<std::pair<DotState, QString>> presence;
        std::optional<calls::LiveMeeting> meeting;
        bool awaiting = false;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };
    struct Entry {
        Inputs inputs;
        ListRow row;
    };
    // What every row reads: names, the user, the language and the day (times say "Yesterday").
    QHash<QString, QString> names;
    QString userId;
    QString locale;
    QDate day;
    QHash<QString, Entry> entries;
    int built = 0;  // rows built, not reused (tests and benchmarks)
};

// The rows of one pane, in order; with a cache, unchanged conversations reuse their rows.
std::vector<ListRow> paneRows(const AppFormats &formats, const PaneInputs &in, RowCache *cache = nullptr);
// The pinned rows of one section, in order, with their grips showing.
std::vector<ListRow> pinnedRows(const AppFormats &formats, const PaneInputs &in);
// What a pane of `section` shows, read from the providers.
PaneInputs gatherPaneInputs(ProviderContainer &container, ConversationSection section, const QWidget *context);

class ConversationListPane final : public QWidget {
    Q_OBJECT
public:
    ConversationListPane(ProviderContainer &container, ConversationSection section, std::optional<QString> selectedId,
                         bool threadsOpen, Navigate go, QWidget *parent = nullptr);
    ~ConversationListPane() override;

    ConversationListView *view() const { return _view; }
    ShellAppBar *appBar() const { return _bar; }
    void setLeading(const LeadingFactory &leading);
    // The last text announced to assistive technology (after a pin move).
    QString lastAnnouncement() const { return _announced; }
    // Whether taps record the opening themselves (no detail pane beside the list).
    void setRecordsOpen(bool records) { _recordsOpen = records; }
    PaneInputs inputs() const;

    // Row actions as the menu runs them.
    void runAction(const ConversationSummary &summary, ConversationRowAction action, std::optional<PinPlace> pin);
    void openRowMenu(const ListRow &row, QPoint global);
    // A pinned row dropped at `target` among the other pins.
    void dropPin(const ListRow &row, int target);
    void openSortMenu(QPoint global);
    void activate(const ListRow &row);

private:
    void refresh();
    void announce(const QString &text);

    ProviderContainer &_container;
    ConversationSection _section;
    std::optional<QString> _selectedId;
    bool _threadsOpen;
    Navigate _go;
    bool _recordsOpen = true;
    bool _archivedExpanded = false;
    ShellAppBar *_bar;
    ConversationListView *_view;
    QLabel *_announcer;
    QString _announced;
    std::vector<ProviderSubscription> _subs;
    RowCache _rows;
    // Presence sources of the people shown in one-to-one DM rows, by user id.
    std::map<QString, std::vector<ProviderSubscription>> _presenceSubs;
    bool _refreshing = false;
    bool _refreshQueued = false;
    void scheduleRefresh();
    void followPresence(const PaneInputs &in);
    QMetaObject::Connection _controllerChanged;
};

// The screen of one section: the pane alone on a narrow window, the pane beside the detail
// ("Pick a conversation") in the list/detail layout.
class ConversationsScreen final : public QWidget {
    Q_OBJECT
public:
    ConversationsScreen(ProviderContainer &container, ConversationSection section, std::optional<QString> selectedId,
                        Navigate go, std::shared_ptr<PrefsStore> prefs, QWidget *parent = nullptr,
                        LeadingFactory leading = {});
    ConversationListPane *pane() const { return _pane; }
    bool isSplit() const { return _split != nullptr; }
    void setWindowWidthOverride(std::optional<double> width);
    // Puts the open conversation in the detail pane instead of "Pick a conversation".
    void setDetail(QWidget *detail);
    QWidget *detail() const { return _detail; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    ConversationListPane *_pane;
    QWidget *_detail;
    ListDetailSplit *_split = nullptr;
    std::shared_ptr<PrefsStore> _prefs;
    std::optional<double> _widthOverride;
};

// A page over the window that reorders the pins of one section: by dragging a row's grip, or
// by "Move up" and "Move down" from its menu. Its close control removes it.
class ReorderPinsScreen final : public QWidget {
    Q_OBJECT
public:
    ReorderPinsScreen(ProviderContainer &container, bool dms, QWidget *parent = nullptr);
    ~ReorderPinsScreen() override;
    ConversationListView *view() const { return _view; }
    ShellAppBar *appBar() const { return _bar; }
    QString lastAnnouncement() const { return _announced; }
    void dropPin(const ListRow &row, int target);
    void openRowMenu(const ListRow &row, QPoint global);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void announce(const QString &text);
    void move(const ListRow &row, int target, bool fromMenu);

    ProviderContainer &_container;
    ConversationSection _section;
    ShellAppBar *_bar;
    ConversationListView *_view;
    QLabel *_announcer;
    QString _announced;
    std::vector<ProviderSubscription> _subs;
};

// Opens the reorder screen of the DM pins (`dms`) or the channel pins over `context`'s window.
ReorderPinsScreen *openReorderPins(ProviderContainer &container, QWidget *context, bool dms);

// The dialogs that start a conversation live with the channels, above this feature: the app
// binds them. Each opens its dialog over `context` and goes to the new conversation after.
struct ConversationStarters {
    std::function<void(QWidget *context)> createChannel;
    std::function<void(QWidget *context)> newDm;
};
extern const Provider<ConversationStarters> conversationStartersProvider;

}  // namespace vantery::conversations
