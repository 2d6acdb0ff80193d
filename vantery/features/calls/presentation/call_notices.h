#pragma once

// What every call view shares: the lookup of the call's members, the guard that shows video only
// while the app draws it, and the texts of call errors and notices.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtWidgets/QStackedWidget>

#include <exception>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}

namespace vantery::calls {

// The members of the call's organisation by user id, and the name for someone missing.
class CallPeople {
public:
    CallPeople() = default;
    CallPeople(QHash<QString, MemberProfile> members, QString fallbackName)
        : _members(std::move(members)), _fallback(std::move(fallbackName)) {}
    std::optional<MemberProfile> member(const QString &userId) const;
    QString nameOf(const QString &userId) const;
    const QHash<QString, MemberProfile> &members() const { return _members; }

private:
    QHash<QString, MemberProfile> _members;
    QString _fallback;
};

// For a VideoException its media text (else "Something went wrong with the call."), for any other
// error the general error text.
QString callErrorText(QWidget *context, const std::exception_ptr &error);
// The same as a toast; nothing for a cancelled action.
void showCallError(QWidget *context, const std::exception_ptr &error);
void showCallNotice(QWidget *context, const QString &text, const QString &key = {});
QString screenShareEndedText(const AppLocalizations &texts, const VideoScreenShareEnded &ended);
// With VANTERY_CALL_TRACE naming a file, where the call's keyed controls are ("call-…").
void traceCallKeys(QWidget *anywhere);
// Runs an action's task on its own; the caller does not wait.
void runDetached(QCoro::Task<void> task);

// Shows its video child while the app draws video, else its fallback child.
class VideoDrawnGuard : public QStackedWidget {
    Q_OBJECT
public:
    VideoDrawnGuard(bool videoDrawn, QWidget *video, QWidget *fallback, QWidget *parent = nullptr);
    void setVideoDrawn(bool drawn);
    bool videoDrawn() const { return _drawn; }

private:
    bool _drawn;
};

}  // namespace vantery::calls
