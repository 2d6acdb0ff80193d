#pragma once

// The tabs a channel shows above its content, how many fit into the strip, and the last tab
// each user had open in each channel.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "vantery/core/providers/provider.h"
#include "vantery/features/work/application/project_providers.h"

namespace vantery {
class AppLocalizations;
class PrefsStore;
}  // namespace vantery

namespace vantery::projects {

enum class ChannelTab { chat, docs, board, backlog, list, sprints, releases, table, calendar, reports, settings };

namespace channelTab {
QList<ChannelTab> all();
// The route segment; "" for chat, which has none.
QString segment(ChannelTab tab);
// Also the name in control keys ("channel-tab-board").
QString name(ChannelTab tab);
// Absent or unknown segment: chat.
ChannelTab fromSegment(const std::optional<QString> &segment);
QString location(ChannelTab tab, const QString &conversationId);
QString label(const AppLocalizations &texts, ChannelTab tab);
}  // namespace channelTab

// Chat and docs, then the project's work tabs in its template's order, settings last for
// project admins. A compact window shows the same tabs, the work ones under its More.
QList<ChannelTab> visibleChannelTabs(std::optional<bool> projectsFeature,
                                     const std::optional<work::ChannelProject> &project);

struct CompactSplit {
    QList<ChannelTab> primary;  // chat, docs, board, backlog, list
    QList<ChannelTab> rest;
};
CompactSplit splitCompactTabs(const QList<ChannelTab> &tabs);

struct TabFit {
    QList<ChannelTab> shown;
    QList<ChannelTab> more;
    bool scrollable = false;
    friend bool operator==(const TabFit &, const TabFit &) = default;
};
TabFit fitChannelTabs(bool compact, ChannelTab selected, const std::function<double(ChannelTab)> &widthOf,
                      const QList<ChannelTab> &visible, double moreWidth, double available);

// The window width under which a channel's tabs take their compact form.
constexpr int kCompactTabsWidth = 760;

// The last tab a user had open in each channel, in the preferences.
class ChannelTabMemory {
public:
    ChannelTabMemory(std::shared_ptr<PrefsStore> prefs, std::optional<QString> userId);
    static QString keyFor(const QString &userId, const QString &channelId);
    ChannelTab lastTab(const QString &channelId) const;
    // Chat removes the key; without a user nothing is written.
    QCoro::Task<void> remember(const QString &channelId, ChannelTab tab);

    // The tab a channel fell back from after its pull, for a while: each tab of a channel is a
    // screen of its own, so the chat screen that follows the fallback must find it here.
    void holdLate(const QString &channelId, ChannelTab tab, std::chrono::milliseconds within);
    // None once the time is up.
    std::optional<ChannelTab> late(const QString &channelId) const;
    void forgetLate(const QString &channelId);

private:
    struct Late {
        ChannelTab tab;
        QDeadlineTimer until;
    };
    std::shared_ptr<PrefsStore> prefs_;
    std::optional<QString> userId_;
    QHash<QString, Late> late_;
};

extern const Provider<std::shared_ptr<ChannelTabMemory>> channelTabMemoryProvider;

}  // namespace vantery::projects
