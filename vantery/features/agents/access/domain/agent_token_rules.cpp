/*
 * Holds the fixed choices behind the create-token dialog: which scopes a personal token may carry,
 * which names pass, and the set-up text shown afterwards. The functions keep no state beyond one
 * scope list, built on first use.
 */
#include "vantery/features/agents/access/domain/agent_token_rules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStringList>

namespace vantery::agents {

const QList<AgentScope> &personalTokenScopes() {
    static const QList<AgentScope> scopes = [] {
        QList<AgentScope> out;
        for (AgentScope s : allAgentScopes())
            if (s != AgentScope::filesRead && s != AgentScope::filesWrite) out << s;
        return out;
    }();
    return scopes;
}

std::optional<AgentTokenNameProblem> checkAgentTokenName(const QString &name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return AgentTokenNameProblem::empty;
    // Measured after trimming, so 40 letters between two spaces pass and 41 letters do not.
    if (trimmed.size() > kAgentTokenNameMax) return AgentTokenNameProblem::tooLong;
    return std::nullopt;
}

namespace {
// Qt's document takes an array or object at the top, so the text goes into a one-element array
// whose brackets are then cut off: a"b becomes ["a\"b"], then "a\"b" with its quotes kept.
QString jsonString(const QString &text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
}  // namespace

QString agentSetupSnippet(const QString &apiUrl) {
    const QStringList lines{
        QStringLiteral("{"),
        QStringLiteral("  \"mcpServers\": {"),
        QStringLiteral("    \"vantery\": {"),
        QStringLiteral("      \"command\": \"npx\","),
        QStringLiteral("      \"args\": [\"-y\", \"@norvale/vantery-mcp\"],"),
        QStringLiteral("      \"env\": {"),
        QStringLiteral("        \"VANTERY_API_URL\": ") + jsonString(apiUrl) + QLatin1Char(','),
        QStringLiteral("        \"VANTERY_TOKEN\": \"${VANTERY_TOKEN}\""),
        QStringLiteral("      }"),
        QStringLiteral("    }"),
        QStringLiteral("  }"),
        QStringLiteral("}"),
    };
    return lines.join(QLatin1Char('\n'));
}

}  // namespace vantery::agents
