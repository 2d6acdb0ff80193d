/*
 * Crash data passes through here to lose credentials, personal details and file-system paths.
 * scrubText is the core: it runs an ordered list of regular-expression rules, each on the output
 * of the one before, and then withoutLogSecrets. scrubMessage wraps it for single short lines, and
 * the breadcrumb, frame and event functions apply these to the fields of an event, removing
 * outright what is not kept. The rule list is built once, on first use, and its link rule calls
 * scrubUrl for each match.
 */
#include "vantery/core/crash_reporting/scrubber.h"

#include "vantery/core/crash_reporting/crash_event.h"
#include "vantery/core/logging/log_safe.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <functional>
#include <vector>

namespace vantery {

namespace {

constexpr int breadcrumbDataMax = 120;

struct Rule {
    QRegularExpression pattern;
    QString replacement;                                           // with \1, \2 back-references
    std::function<QString(const QRegularExpressionMatch &)> replace;  // or a computed replacement
};

QRegularExpression rx(const QString &pattern, bool ignoreCase = false) {
    return QRegularExpression(pattern, ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
}

QString prefixRule(const char *prefix) {
    return QStringLiteral("\\b") + QRegularExpression::escape(QLatin1String(prefix)) + QStringLiteral("[A-Za-z0-9]+");
}

const std::vector<Rule> &rules() {
    static const std::vector<Rule> list = [] {
        // Static, because the lambda that tests long codes uses both expressions without capturing
        // them and runs long after this builder has returned.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
        static const QRegularExpression digit(QStringLiteral("[0-9]"));
        std::vector<Rule> r;
        // The value runs to a line end, comma, semicolon or closing brace, so in "Authorization:
        // Bearer abc" the scheme word goes too, while "; Path=/" after a cookie stays.
        r.push_back({rx(QStringLiteral(R"(\b((?:proxy-)?authorization|cookie|set-cookie)(["']?\s*[:=]\s*)[^\r\n,;}]+)"),
                        true),
                     QStringLiteral("\\1\\2<redacted>"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+)"), true),
                     QStringLiteral("\\1 <redacted>"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\b(?:file|content):/*[^\s"'<>]*)"), true), QStringLiteral("<path>"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\bdata:[^\s"'<>]+)"), true), QStringLiteral("<data>"), nullptr});
        // Runs before the key=value rule, which would put a '<' into the query and so end this
        // match early.
        r.push_back({rx(QStringLiteral(R"(\b[a-z][a-z0-9+.-]*://[^\s"'<>]+)"), true), {},
                     [](const QRegularExpressionMatch &m) { return scrubUrl(m.captured(0)); }});
        // Group 2 takes an opening quote along, so 'r-tok' keeps both its quotes. The value ends
        // at '&', which leaves the next parameter readable: password=hunter2&next=1 becomes
        // password=<redacted>&next=1.
        r.push_back({rx(QStringLiteral(
                            R"(\b((?:x-)?api[-_]?key|apikey|access[-_]?token|refresh[-_]?token|id[-_]?token|token|secret|password|passwd|pwd|signature|x-amz-[a-z-]+|sig)(["']?\s*[:=]\s*["']?)[^\s"'&,;}]+)"),
                        true),
                     QStringLiteral("\\1\\2<redacted>"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)")),
                     QStringLiteral("<jwt>"), nullptr});
        r.push_back({rx(prefixRule(personalAccessTokenPrefix)), QStringLiteral("<token>"), nullptr});
        r.push_back({rx(prefixRule(appTokenPrefix)), QStringLiteral("<token>"), nullptr});
        r.push_back({rx(prefixRule(signingSecretPrefix)), QStringLiteral("<secret>"), nullptr});
        r.push_back({rx(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")), QStringLiteral("<email>"),
                     nullptr});
        // A quoted path may contain spaces. The unquoted rules below stop at a space and would
        // leave " Docs/x" of '/Users/ann/My Docs/x' behind.
        r.push_back({rx(QStringLiteral(R"((['"])(?:~?/|[A-Za-z]:[\\/]|\\\\)[^'"\r\n]*\1)")),
                     QStringLiteral("\\1<path>\\1"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\b[A-Za-z]:[\\/][^\s"'<>|]*)")), QStringLiteral("<path>"), nullptr});
        r.push_back({rx(QStringLiteral(R"(\\\\[^\s"'<>|]+)")), QStringLiteral("<path>"), nullptr});
        // A second slash is required, so "/connect" stays and "/home/ann" goes. Group 1 gives back
        // the character before the path, and the last segment stops at a colon: /a/b/c.cpp:12
        // becomes <path>:12.
        r.push_back({rx(QStringLiteral(R"((^|[\s(=:,\["'])~?/(?:[^\s/"'<>()]+/)+[^\s/"'<>():]*)")),
                     QStringLiteral("\\1<path>"), nullptr});
        r.push_back(
            {rx(QStringLiteral(
                    R"([^\s/\\"'<>:()]+\.(?:pdf|docx?|xlsx?|pptx?|txt|rtf|csv|md|pages|numbers|key|odt|ods|odp|jpe?g|png|gif|heic|heif|webp|tiff?|bmp|svg|mp4|mov|m4v|avi|mkv|webm|mp3|m4a|wav|aac|ogg|flac|zip|rar|7z|tar|gz|tgz|dmg|exe|msi|apk|ipa|json|xml|html?|eml|msg|ics|vcf|db|sqlite|log)\b)"),
                true),
             QStringLiteral("<file>"), nullptr});
        // Keeps the column names of a PostgreSQL duplicate-key detail and drops the values:
        // (name)=(ops) becomes (name)=(<redacted>).
        r.push_back({rx(QStringLiteral(R"(\bKey \(([^)]*)\)=\([^)]*\))")), QStringLiteral("Key (\\1)=(<redacted>)"),
                     nullptr});
        // Double-quoted text goes whatever it holds, so a path in double quotes, by now "<path>",
        // ends as "<redacted>"; single-quoted text is left to the other rules.
        r.push_back({rx(QStringLiteral(R"("[^"\r\n]+")")), QStringLiteral("\"<redacted>\""), nullptr});
        r.push_back({rx(QStringLiteral("\u201C[^\u201D\\r\\n]+\u201D")), QStringLiteral("\u201C<redacted>\u201D"),
                     nullptr});
        r.push_back({rx(QStringLiteral("\u00AB[^\u00BB\\r\\n]+\u00BB")), QStringLiteral("\u00AB<redacted>\u00BB"),
                     nullptr});
        r.push_back({rx(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)")), QStringLiteral("<ip>"), nullptr});
        // The hyphen belongs to the run, so a 36-character UUID is matched here and must be let
        // through explicitly. Other runs go only if they hold a digit: 40 letters in a row stay.
        r.push_back({rx(QStringLiteral(R"([A-Za-z0-9+_=-]{32,})")), {}, [](const QRegularExpressionMatch &m) {
                         const QString s = m.captured(0);
                         if (uuid.match(s).hasMatch()) {
                             return s;
                         }
                         return s.contains(digit) ? QStringLiteral("<redacted>") : s;
                     }});
        // A device code to approve an agent session, as the connect location carries it.
        r.push_back({rx(QStringLiteral(R"(\bcode=[BCDFGHJKLMNPQRSTVWXZ]{4}(?:-|%2D)?[BCDFGHJKLMNPQRSTVWXZ]{4}\b)"), true),
                     QStringLiteral("code=<redacted>"), nullptr});
        return r;
    }();
    return list;
}

QString replaceComputed(const QString &text, const Rule &rule) {
    QString out;
    qsizetype last = 0;
    auto it = rule.pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart(0) - last);
        out += rule.replace(m);
        last = m.capturedEnd(0);
    }
    out += text.mid(last);
    return out;
}

QString firstLine(const QString &text) {
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return nl < 0 ? text : text.left(nl);
}

QString cut(const QString &text, int max) {
    return text.size() > max ? text.left(max) + QChar(0x2026) : text;
}

// A module name or symbolic library reference rather than a file-system path.
bool isLibraryIdentifier(const QString &path) {
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*:(?!/)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (scheme.match(path).hasMatch()) {
        return true;  // "package:vantery/..." style
    }
    return !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'));
}

}  // namespace

QString scrubText(const QString &text) {
    QString s = text;
    for (const Rule &rule : rules()) {
        if (rule.replace) {
            s = replaceComputed(s, rule);
        } else {
            s.replace(rule.pattern, rule.replacement);
        }
    }
    // Last: a secret path segment passes the URL rule as a plain segment.
    return withoutLogSecrets(s);
}

QString scrubUrl(const QString &url) {
    static const QRegularExpression tailRx(QStringLiteral(R"([.,;:!?)\]]+$)"));
    static const QRegularExpression plainSegment(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    QString link = url;
    QString tail;
    const QRegularExpressionMatch t = tailRx.match(link);
    if (t.hasMatch()) {
        tail = t.captured(0);
        link.chop(tail.size());
    }
    const QUrl parsed(link, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.authority().isEmpty() || parsed.host().isEmpty()) {
        return QStringLiteral("<url>") + tail;
    }
    // In encoded form a space is %20, whose '%' fails plainSegment. The empty pieces beside
    // leading and trailing slashes are kept so that join restores them: /a/b.c gives "", "a",
    // "b.c" and then /a/<redacted>.
    QStringList segments = parsed.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (QString &segment : segments) {
        if (!segment.isEmpty() && !plainSegment.match(segment).hasMatch()) {
            segment = QStringLiteral("<redacted>");
        }
    }
    // Rebuilt from the parts, so a user name and password, which belong to neither scheme nor
    // host, drop out.
    QString out = parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
    if (parsed.port() != -1) {
        out += QLatin1Char(':') + QString::number(parsed.port());
    }
    out += segments.join(QLatin1Char('/'));
    if (parsed.hasQuery()) {
        out += QStringLiteral("?<redacted>");
    }
    if (parsed.hasFragment()) {
        out += QStringLiteral("#<redacted>");
    }
    return out + tail;
}

QString scrubMessage(const QString &text, int max) { return cut(scrubText(firstLine(text)), max); }

std::optional<Breadcrumb> scrubBreadcrumb(std::optional<Breadcrumb> breadcrumb) {
    if (!breadcrumb || breadcrumb->category == QLatin1String("console")) {
        return std::nullopt;
    }
    if (breadcrumb->message) {
        breadcrumb->message = scrubMessage(*breadcrumb->message);
    }
    if (breadcrumb->data) {
        QVariantMap kept;
        for (auto it = breadcrumb->data->cbegin(); it != breadcrumb->data->cend(); ++it) {
            const QVariant &v = it.value();
            // Numbers and booleans pass as they are; a string gets the same treatment as a
            // message, with the shorter limit of 120.
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::Float:
                kept.insert(it.key(), v);
                break;
            case QMetaType::QString:
                kept.insert(it.key(), cut(scrubText(firstLine(v.toString())), breadcrumbDataMax));
                break;
            default:
                break;  // lists, maps and anything else are left out
            }
        }
        breadcrumb->data = kept;
    }
    return breadcrumb;
}

void scrubFrames(std::optional<StackTrace> &stack) {
    if (!stack) {
        return;
    }
    for (StackFrame &f : stack->frames) {
        // Pointers, so that the assignment changes the frame itself.
        for (std::optional<QString> *path : {&f.absPath, &f.fileName}) {
            if (*path && !isLibraryIdentifier(**path)) {
                *path = scrubText(**path);
            }
        }
        f.contextLine.reset();
    }
}

CrashEvent scrubEvent(CrashEvent event) {
    event.serverName.reset();
    event.request.reset();
    event.extra = QJsonObject();

    // A new CrashUser carries only the id, so a field added to the type later is dropped without a
    // change here.
    if (event.user && event.user->id) {
        CrashUser idOnly;
        idOnly.id = event.user->id;
        event.user = idOnly;
    } else {
        event.user.reset();
    }

    for (ExceptionValue &e : event.exceptions) {
        // The exception object wins over the stored value: the text comes from safeErrorText, and
        // a value set beside it is overwritten.
        if (e.error) {
            e.value = scrubMessage(safeErrorText(e.error));
        } else if (e.value) {
            e.value = scrubMessage(*e.value);
        }
        scrubFrames(e.stackTrace);
    }

    for (ThreadInfo &t : event.threads) {
        if (t.name) {
            t.name = scrubMessage(*t.name);
        }
        scrubFrames(t.stackTrace);
    }

    std::vector<Breadcrumb> kept;
    for (Breadcrumb &b : event.breadcrumbs) {
        if (auto s = scrubBreadcrumb(std::move(b))) {
            kept.push_back(std::move(*s));
        }
    }
    event.breadcrumbs = std::move(kept);

    // A list of what may stay: a context under any other name is erased, so a new kind of context
    // has to be added here to be kept.
    static const QStringList allowedContexts = {
        QStringLiteral("device"),  QStringLiteral("os"),      QStringLiteral("app"),
        QStringLiteral("runtime"), QStringLiteral("runtimes"), QStringLiteral("culture"),
        QStringLiteral("gpu"),     QStringLiteral("qt"),      QStringLiteral("accessibility"),
        QStringLiteral("trace"),
    };
    for (auto it = event.contexts.begin(); it != event.contexts.end();) {
        if (!allowedContexts.contains(it.key())) {
            // erase returns the next entry, so only the other branch advances.
            it = event.contexts.erase(it);
        } else {
            ++it;
        }
    }
    // Checked first, because operator[] would insert an empty device context.
    if (event.contexts.contains(QStringLiteral("device"))) {
        event.contexts[QStringLiteral("device")].remove(QStringLiteral("name"));
    }

    for (auto it = event.tags.begin(); it != event.tags.end(); ++it) {
        it.value() = scrubMessage(it.value());
    }
    return event;
}

}  // namespace vantery
