/*
 * Turns typed or received text into capability tags and explains why a text is none. Both the
 * normaliser and the problem check trim and lower-case first, then test against one shared
 * pattern, so they accept the same texts: " Node " becomes "node", while "-gpu" is refused for its
 * leading sign.
 */
#include "vantery/features/agents/domain/agent_capabilities.h"

#include <QtCore/QRegularExpression>

namespace vantery::agents {

namespace {

const QRegularExpression &tagPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9+._-]{0,31}$"));
    return pattern;
}

}  // namespace

std::optional<QString> normalizeAgentCapability(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (!tagPattern().match(t).hasMatch()) return std::nullopt;
    return t;
}

QStringList normalizeAgentCapabilities(const QStringList &tags) {
    QStringList out;
    for (const QString &tag : tags) {
        const std::optional<QString> t = normalizeAgentCapability(tag);
        // Texts that are no tag drop out silently; duplicates are compared after normalising, so
        // "GPU" and "gpu" leave one entry.
        if (t && !out.contains(*t)) out << *t;
    }
    out.sort();
    return out;
}

std::optional<AgentCapabilityProblem> agentCapabilityProblem(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) return AgentCapabilityProblem::empty;
    // Length is tested before the pattern, which also refuses 33 characters and would report them
    // as invalid.
    if (t.size() > kAgentCapabilityMaxLength) return AgentCapabilityProblem::tooLong;
    if (!tagPattern().match(t).hasMatch()) return AgentCapabilityProblem::invalid;
    return std::nullopt;
}

const QStringList &itemNeedsSuggestions() {
    static const QStringList tags{QStringLiteral("windows"), QStringLiteral("macos"),  QStringLiteral("linux"),
                                  QStringLiteral("ios"),     QStringLiteral("android"), QStringLiteral("node"),
                                  QStringLiteral("python"),  QStringLiteral("docker"),  QStringLiteral("rust"),
                                  QStringLiteral("web"),     QStringLiteral("gpu")};
    return tags;
}

}  // namespace vantery::agents
