#pragma once

// Copies a token's secret through the host's secret clipboard (marked for clipboard managers,
// cleared after 120 s). There is no quiet fallback to an ordinary copy: when the host could
// not copy it the copy fails and the caller says so.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::agents {

class TokenClipboard {
public:
    virtual ~TokenClipboard() = default;
    // False when the secret could not be put on the clipboard (nothing was copied).
    virtual QCoro::Task<bool> copy(QString secret) = 0;
};

class PlatformTokenClipboard final : public TokenClipboard {
public:
    QCoro::Task<bool> copy(QString secret) override;
};

extern const Provider<std::shared_ptr<TokenClipboard>> tokenClipboardProvider;

}  // namespace vantery::agents
