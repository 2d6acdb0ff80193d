#pragma once

// The work inbox's new entries as desktop notifications: what each says, where it opens, and
// how a batch becomes one notification per added channel, the oldest token reminder, and up to
// three notifications or one summary.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/notifications/push_payload.h"

namespace vantery {

class AppLocalizations;

// What a notification says about the entry's item and people.
struct WorkNotificationSubject {
    std::optional<QString> key;
    std::optional<QString> title;
    std::optional<QString> projectKey;
    std::optional<QString> personName;
    bool membersKnown = false;
    std::optional<QHash<QString, QString>> names;
};

QString workNotificationPath(const work::InboxEntry &entry);
// The member a left-member entry is about, else the actor.
std::optional<QString> workNotificationPerson(const work::InboxEntry &entry);
std::optional<PushPayload> workNotificationPayload(const work::InboxEntry &entry, const WorkNotificationSubject &subject,
                                                   PushPreview preview, const AppLocalizations &t);
std::optional<PushPayload> workSummaryPayload(const QString &orgId, int count, const AppLocalizations &t);
std::optional<PushPayload> channelAddedNotificationPayload(const work::InboxEntry &entry,
                                                           const std::optional<QString> &personName,
                                                           PushPreview preview, const AppLocalizations &t);

class DesktopWorkNotifier {
public:
    static constexpr int kIndividualLimit = 3;
    struct Deps {
        QString userId;
        QString orgId;
        QDateTime startedAt;  // UTC
        NowFn now;            // UTC
        std::function<QCoro::Task<WorkNotificationSubject>(work::InboxEntry)> subject;
        std::function<PushPreview()> preview;
        std::function<const AppLocalizations &()> l10n;
        bool projectsOn = false;
        std::function<void(PushPayload)> handOver;
    };
    explicit DesktopWorkNotifier(Deps deps);
    ~DesktopWorkNotifier();

    // The entries newer than this are watched.
    QDateTime since() const { return _d.startedAt.addSecs(-120); }
    void onEntries(const QList<work::InboxEntry> &entries);
    bool primed() const { return _primed; }

private:
    QCoro::Task<void> announce(QList<work::InboxEntry> channels, QList<work::InboxEntry> tokens,
                               QList<work::InboxEntry> individual);
    QCoro::Task<WorkNotificationSubject> subjectOf(work::InboxEntry entry);
    Deps _d;
    QSet<QString> _seen;
    bool _primed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery
