#include "vantery/features/agents/access/application/token_clipboard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::agents {

SystemTokenClipboard::SystemTokenClipboard(std::shared_ptr<TimerFactory> timers, QObject *parent)
    : QObject(parent), _timers(std::move(timers)) {
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SystemTokenClipboard::clearOwn);
}

SystemTokenClipboard::~SystemTokenClipboard() { clearOwn(); }

bool SystemTokenClipboard::copy(const QString &secret) {
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        logSafe(QStringLiteral("agent token copy failed: no clipboard"));
        return false;
    }
    auto *mime = new QMimeData;
    mime->setText(secret);
    mime->setData(QString::fromLatin1(kPasswordHintMime), QByteArrayLiteral("secret"));
    QPointer<QMimeData> guard(mime);
    // The clipboard only: the selection would keep the secret with no expiry.
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    if (!guard || clipboard->mimeData(QClipboard::Clipboard) != guard.data()) {
        logSafe(QStringLiteral("agent token copy failed: the clipboard was not taken"));
        return false;
    }
    _copied = mime;
    _expiry = _timers->oneShot(std::chrono::duration_cast<std::chrono::milliseconds>(kSecretClipboardLifetime),
                               [this] { clearOwn(); });
    return true;
}

void SystemTokenClipboard::clearOwn() {
    _expiry.reset();
    if (!_copied) return;
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    // Another program (or another copy here) took the clipboard meanwhile: theirs stays.
    if (clipboard && clipboard->mimeData(QClipboard::Clipboard) == _copied.data())
        clipboard->clear(QClipboard::Clipboard);
    _copied.clear();
}

const Provider<std::shared_ptr<TokenClipboard>> tokenClipboardProvider(
    QStringLiteral("tokenClipboardProvider"),
    [](Ref &ref) -> std::shared_ptr<TokenClipboard> {
        return std::make_shared<SystemTokenClipboard>(ref.read(timerFactoryProvider));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::agents
