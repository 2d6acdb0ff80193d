/*
 * Reads a stored exception by rethrowing it and catching by type, then classifies it by searching
 * its text for known phrases. The text is lower-cased first, so the phrases compared with it have
 * to be lower case too.
 */
#include "vantery/features/calls/media/media_errors.h"

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

QString errorTypeName(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const MediaException &e) {
        return e.typeName();
    } catch (...) {
        EngineLogRecord r;
        r.error = error;
        return r.errorType();
    }
}

// A MediaCaptureException with message "busy" and a permission cause gives "MediaCaptureException:
// busy (cause: MediaPermissionDeniedException)". The cause adds its type only, not its message.
QString MediaException::text() const {
    QString s = typeName() + QStringLiteral(": ") + _message;
    if (_cause) s += QStringLiteral(" (cause: ") + errorTypeName(_cause) + u')';
    return s;
}

// Leaves the message out, since it may hold details not meant for a log; the cause appears only as
// the describer words it.
QString MediaException::safeLogText(const CauseDescriber &describeCause) const {
    return typeName() + (describeCause ? describeCause(_cause) : QString());
}

// The specific types must be caught before std::exception. A MediaException, for one, passes the
// fixed text "media exception" to its base, so the general branch would lose the real message and
// the classifiers would find nothing. A null error gives an empty string.
QString errorTextOf(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const rtc::RtcError &e) {
        return (QString::fromStdString(e.kind()) + u' ' + QString::fromStdString(e.nativeText())).toLower();
    } catch (const MediaException &e) {
        return e.message().toLower();
    } catch (const StateError &e) {
        return e.message.toLower();
    } catch (const ArgumentError &e) {
        return e.message.toLower();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).toLower();
    } catch (...) {
        return {};
    }
}

bool isPermissionError(const std::exception_ptr &error) {
    const QString t = errorTextOf(error);
    for (const char *w : {"notallowederror", "permission denied", "permissiondenied", "securityerror"})
        if (t.contains(QLatin1String(w))) return true;
    return false;
}

bool isSourceNotFoundError(const std::exception_ptr &error) {
    const QString t = errorTextOf(error);
    if (t.contains(QLatin1String("source not found")) || t.contains(QLatin1String("no source found"))) return true;
    // The engine's kind for a vanished screen or window.
    if (t.startsWith(QLatin1String("not_found")) && t.contains(QLatin1String("screen or window"))) return true;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_cast &) {
        return t.contains(QLatin1String("null"));
    } catch (...) {
    }
    return false;
}

}  // namespace vantery::calls
