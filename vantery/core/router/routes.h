#pragma once

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

class QRegularExpression;

namespace vantery {

// The sections of a conversation's details panel, in declaration order.
enum class DetailsSection { about, members, settings, pinned };

QString detailsSectionName(DetailsSection section);
// The section whose name equals `text` exactly; none for anything else.
std::optional<DetailsSection> tryParseDetailsSection(const QString &text);

// Builders of every in-app location: a path beginning with "/", optionally "?" and
// key=value pairs. Screens never assemble locations by hand.
class Routes {
public:
    struct ChatOptions {
        std::optional<QString> message;
        std::optional<QString> details;
    };

    static QString conversation(const QString &id, const ChatOptions &options = {});
    static QString dm(const QString &id, const ChatOptions &options = {});
    static QString chat(const QString &id, bool isDirect, const ChatOptions &options = {});
    static QString conversationTab(const QString &id, const QString &segment);
    static QString conversationItem(const QString &id, const QString &itemId);
    static QString conversationDocsPage(const QString &id, const QString &pageId);
    static QString conversationDetails(const QString &id, bool isDirect,
                                       const std::optional<QString> &section = std::nullopt);
    static QString call(const QString &callId);
    static QString workItem(const QString &keyOrId);
    static QString workInitiative(const QString &id);
    static QString workKey(const QString &key);
    static QString workInboxEntry(const QString &id);
    static QString page(const QString &pageId);
    static QString orgApp(const QString &appId);
    static QString agentConnectCode(const QString &code);
    static QString openInOrg(const QString &orgId, const QString &target);

    // A project key of 2 to 6 characters, "-", an item number without a leading zero;
    // matched without regard to case.
    static const QRegularExpression &workKeyPattern();

    // Fixed locations.
    static inline const QString root = QStringLiteral("/");
    static inline const QString splash = QStringLiteral("/splash");
    static inline const QString login = QStringLiteral("/login");
    static inline const QString forgotPassword = QStringLiteral("/forgot-password");
    static inline const QString forgotPasswordCode = QStringLiteral("/forgot-password/code");
    static inline const QString resetPassword = QStringLiteral("/reset-password");
    static inline const QString invite = QStringLiteral("/invite");
    static inline const QString noOrg = QStringLiteral("/no-org");
    static inline const QString signInCode = QStringLiteral("/sign-in/code");
    static inline const QString twoFactor = QStringLiteral("/two-factor");
    static inline const QString start = QStringLiteral("/start");
    static inline const QString deleteAccount = QStringLiteral("/delete-account");
    static inline const QString open = QStringLiteral("/open");
    static inline const QString openOrg = QStringLiteral("/open-org");
    static inline const QString search = QStringLiteral("/search");
    static inline const QString connect = QStringLiteral("/connect");
    static inline const QString conversations = QStringLiteral("/conversations");
    static inline const QString conversationsBrowse = QStringLiteral("/conversations/browse");
    static inline const QString conversationsThreads = QStringLiteral("/conversations/threads");
    static inline const QString dms = QStringLiteral("/dms");
    static inline const QString pages = QStringLiteral("/pages");
    static inline const QString schedule = QStringLiteral("/schedule");
    static inline const QString settings = QStringLiteral("/settings");
    static inline const QString settingsAccountDelete = QStringLiteral("/settings/account/delete");
    static inline const QString work = QStringLiteral("/work");
};

// Prints a location from a path and query parameters (in order; a none value is left
// out), escaping keys and values with the form encoding of query components.
QString buildLocation(const QString &path, const std::vector<std::pair<QString, std::optional<QString>>> &query);

// The form encoding of one query component: letters, digits and "-._~" stay, a space
// becomes "+", every other UTF-8 byte "%XX".
QString encodeQueryComponent(const QString &text);

// "/search?conversation=…&org=…&q=…" with the parts given, in this order; the query trimmed and
// left out when empty.
QString searchLocation(const std::optional<QString> &query, const std::optional<QString> &conversationId = {},
                       const std::optional<QString> &orgId = {});

}  // namespace vantery
