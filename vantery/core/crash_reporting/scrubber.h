#pragma once

#include <QtCore/QString>

#include <optional>

namespace vantery {

struct Breadcrumb;
struct CrashEvent;
struct StackTrace;

// Applies the 22 text rules in order (credentials, tokens, links, paths, file names,
// e-mail and IP addresses, quoted texts, long digit-bearing codes).
QString scrubText(const QString &text);
// A link reduced to scheme, host, port and plain path segments; query and fragment redacted.
QString scrubUrl(const QString &url);
// The first line, scrubbed, cut to `max` characters plus "…".
QString scrubMessage(const QString &text, int max = 160);
// None drops the breadcrumb.
std::optional<Breadcrumb> scrubBreadcrumb(std::optional<Breadcrumb> breadcrumb);
// Never drops the event.
CrashEvent scrubEvent(CrashEvent event);
void scrubFrames(std::optional<StackTrace> &stack);

// Fixed prefixes of the secrets the backend issues.
inline constexpr const char *personalAccessTokenPrefix = "vty_pat_";
inline constexpr const char *appTokenPrefix = "vty_app_";
inline constexpr const char *signingSecretPrefix = "vty_whsec_";

}  // namespace vantery
