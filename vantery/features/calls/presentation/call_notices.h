#pragma once

// What every call view shares: the lookup of the call's members, the guard that shows video only
// while the app draws it, and the texts of call errors and notices.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery {
class AppLocalizations;
class PaintedAvatars;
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
    // For a text of the app's that names them: a member's name isolated, so it cannot turn the
    // words around it; the app's own word for an unknown person as it stands.
    QString isolatedNameOf(const QString &userId) const;
    const QHash<QString, MemberProfile> &members() const { return _members; }
    // The members' photos for the tiles; none: initials.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures) { _pictures = std::move(pictures); }
    const std::shared_ptr<PaintedAvatars> &pictures() const { return _pictures; }

private:
    QHash<QString, MemberProfile> _members;
    QString _fallback;
    std::shared_ptr<PaintedAvatars> _pictures;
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

// Makes the calls settings page's section of call defaults; the composition binds it (it needs
// the call engine's devices). Unbound, the page has no section. `anchor` wraps a row in the page's
// settings anchor of that id (the section names the ids of its keys).
using CallDefaultsSectionFactory = std::function<QWidget *(ProviderContainer &container, QWidget *parent,
                                                           std::function<QWidget *(const QString &anchorId, QWidget *row)> anchor)>;
extern const Provider<CallDefaultsSectionFactory> callDefaultsSectionProvider;

}  // namespace vantery::calls
