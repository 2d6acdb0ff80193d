/*
 * Turns what happens in a call into words for the user. Errors arrive as exception pointers, are
 * rethrown to see whether they are media errors, and become either a returned text or a toast
 * through showCallNotice. CallPeople resolves user ids to names, with one fallback for ids it does
 * not hold. The rest traces keyed widgets and starts tasks whose caller does not wait.
 */
#include "vantery/features/calls/presentation/call_notices.h"

#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

std::optional<MemberProfile> CallPeople::member(const QString &userId) const {
    const auto it = _members.constFind(userId);
    if (it == _members.constEnd()) return std::nullopt;
    return *it;
}

QString CallPeople::nameOf(const QString &userId) const {
    const auto it = _members.constFind(userId);
    return it == _members.constEnd() ? _fallback : it->displayName;
}

// Membership decides, not the text: a member whose name equals the fallback is still isolated.
QString CallPeople::isolatedNameOf(const QString &userId) const {
    return _members.contains(userId) ? isolatedName(nameOf(userId)) : _fallback;
}

namespace {

// The media error inside `error`, if it is one.
const VideoException *asVideoException(const std::exception_ptr &error, std::optional<VideoException> &holder) {
    // std::rethrow_exception must not be given a null pointer.
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &e) {
        // Copied, because the caught object may be gone after the handler. The returned pointer
        // points into the caller's holder and lasts as long as that does.
        holder.emplace(e);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

QString callErrorText(QWidget *context, const std::exception_ptr &error) {
    const AppLocalizations t = AppLocalizations::of(context);
    std::optional<VideoException> holder;
    if (const VideoException *v = asVideoException(error, holder)) {
        return videoErrorText(t, *v).value_or(t.callsMediaErrorOther());
    }
    return L10nContext(t).errorText(error);
}

void showCallError(QWidget *context, const std::exception_ptr &error) {
    if (!context) return;
    const AppLocalizations t = AppLocalizations::of(context);
    std::optional<VideoException> holder;
    if (const VideoException *v = asVideoException(error, holder)) {
        if (const auto text = videoErrorText(t, *v)) showCallNotice(context, *text);
        // Returns even without a text, so a media error that has none stays silent and does not
        // fall through to the general wording.
        return;
    }
    showCallNotice(context, L10nContext(t).errorText(error));
}

void showCallNotice(QWidget *context, const QString &text, const QString &key) {
    if (!context) return;
    showToast(context, text, std::nullopt, key);
    // What the call's window says, for the outside-in tests.
    traceKeys(context->window(), QStringLiteral("toast"), "VANTERY_CALL_TRACE",
              [](const QString &name) { return name == QLatin1String("toast-message"); });
}

QString screenShareEndedText(const AppLocalizations &t, const VideoScreenShareEnded &ended) {
    // A shared screen has one text whatever the reason: a Screen source with reason Hidden still
    // reads as disconnected.
    if (ended.sourceType == VideoSharedScreen::SourceType::Screen) return t.callsShareEndedDisconnected();
    switch (ended.reason) {
        case VideoScreenShareEnded::Reason::Closed: return t.callsShareEndedClosed();
        case VideoScreenShareEnded::Reason::Hidden: return t.callsShareEndedHidden();
        case VideoScreenShareEnded::Reason::Minimized: return t.callsShareEndedMinimized();
    }
    return t.callsShareEndedUnknown();
}

const Provider<CallDefaultsSectionFactory> callDefaultsSectionProvider(
    QStringLiteral("callDefaultsSectionProvider"), [](Ref &) { return CallDefaultsSectionFactory(); },
    ProviderLifetime::KeepAlive);

void traceCallKeys(QWidget *anywhere) {
    if (!anywhere || !qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) return;
    traceKeys(anywhere->window(), QStringLiteral("call"), "VANTERY_CALL_TRACE",
              [](const QString &key) { return key.startsWith(QLatin1String("call-")) || key.startsWith(QLatin1String("video:")); });
}

void runDetached(QCoro::Task<void> task) {
    // The task is a parameter, not a capture, so it lives in the coroutine's frame after the
    // lambda itself is gone.
    [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task));
}

}  // namespace vantery::calls
