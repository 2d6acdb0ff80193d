#pragma once

// Copies a secret so that it does not linger: marked for clipboard managers as a password (they
// neither keep nor show it), never put in the X11 selection, cleared after 120 s while the app
// still owns the clipboard, and cleared when the app quits. There is no quiet fallback to an
// ordinary copy: when the clipboard cannot be taken the copy fails and the caller says so.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <chrono>
#include <memory>

#include "vantery/core/providers/provider.h"

class QClipboard;
class QMimeData;

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::agents {

inline constexpr std::chrono::seconds kSecretClipboardLifetime{120};
// The entry that marks a clipboard item as a secret for clipboard managers.
inline constexpr char kPasswordHintMime[] = "x-kde-passwordManagerHint";

class TokenClipboard {
public:
    virtual ~TokenClipboard() = default;
    // False when the secret could not be put on the clipboard (nothing was copied).
    virtual bool copy(const QString &secret) = 0;
};

class SystemTokenClipboard final : public QObject, public TokenClipboard {
    Q_OBJECT
public:
    explicit SystemTokenClipboard(std::shared_ptr<TimerFactory> timers, QObject *parent = nullptr);
    ~SystemTokenClipboard() override;
    bool copy(const QString &secret) override;
    // Clears the clipboard when it still holds the secret copied last (at quit and on expiry).
    void clearOwn();

private:
    std::shared_ptr<TimerFactory> _timers;
    std::unique_ptr<Timer> _expiry;
    QPointer<QMimeData> _copied;
};

extern const Provider<std::shared_ptr<TokenClipboard>> tokenClipboardProvider;

}  // namespace vantery::agents
