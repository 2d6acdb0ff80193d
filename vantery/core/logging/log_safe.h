#pragma once

#include <QtCore/QString>
#include <exception>
#include <functional>

namespace vantery {

// The one logging call of the app: "area: what failed", ": ", then the safe text of the
// error. A stack, when given, is written as a second entry, cut to 12 lines and a count
// of the rest. Never throws.
void logSafe(const QString &message, std::exception_ptr error = nullptr, const QString &stack = {});

// The safe one-line description of an error: its type and codes, never its payload.
QString safeErrorText(const std::exception_ptr &error);

// The first line of `text`, cut to 160 characters plus "…".
QString clipLogText(const QString &text);

// A stack's text cut to its first 12 lines plus "… N more frames".
QString trimStack(const QString &stack);

// `text` with the query and fragment of every URL in it cut off ("https://h.io/p?key=x" ->
// "https://h.io/p"): Qt's own messages name whole request URLs.
QString withoutUrlQueries(const QString &text);

// Secrets that travel inside URL paths (a service key is one path segment), where cutting
// queries does not reach them: every log line, Qt message and crash report text has each
// registered secret replaced by "<redacted>". Texts shorter than 8 characters are ignored.
void addLogSecret(const QString &secret);
QString withoutLogSecrets(const QString &text);

// Routes every Qt message (qDebug, qWarning, Qt's own warnings) through logSafe as
// "qt (<kind>): <message>", with URL queries cut and the text clipped. Idempotent.
void installQtMessageRouting();

// Where finished log entries go (standard error by default). Tests capture entries here.
using LogSink = std::function<void(const QString &line)>;
void setLogSink(LogSink sink);

// Receives every log line (not the frames) once crash reporting runs; empty by default.
using LogForwarder = std::function<void(const QString &line)>;
void setLogForwarder(LogForwarder forwarder);

}  // namespace vantery
