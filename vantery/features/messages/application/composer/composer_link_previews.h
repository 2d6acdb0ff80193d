#pragma once

// The previews of the links being written: which links of the text get one, asking the preview
// service after a pause in typing (and again for unfinished ones, three times at most), the
// links the user removed, and the state kept aside while an existing message is edited.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"
#include "vantery/features/link_previews/domain/composer_link_preview.h"
#include "vantery/features/link_previews/domain/preview_links.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::composer {

using vantery::ComposerLinkPreview;
using vantery::ComposerPreviewStatus;

// The bytes of a link preview's picture or icon: its key, the message it belongs to (an edited
// message's previews) and the address the preview service gave.
using ComposerPreviewImages =
    std::function<QCoro::Task<QByteArray>(QString key, std::optional<QString> messageId, std::optional<QUrl> url)>;

// Asks the link preview service for a batch of links.
class ComposerPreviewFetcher {
public:
    virtual ~ComposerPreviewFetcher() = default;
    virtual QCoro::Task<QList<ComposerLinkPreview>> fetch(QString conversationId, QStringList urls) = 0;
};

// Which links get previews, and which of them are the app's own (previewed on the device).
class ComposerPreviewRules {
public:
    virtual ~ComposerPreviewRules() = default;
    virtual QStringList previewableLinks(const QString &text) const = 0;
    virtual std::optional<LinkPreview> internalLinkPreview(const QString &url) const = 0;
};

// The default rules: the links the previews feature previews, and no in-app links.
class DefaultComposerPreviewRules final : public ComposerPreviewRules {
public:
    QStringList previewableLinks(const QString &text) const override { return link_previews::previewableLinks(text); }
    std::optional<LinkPreview> internalLinkPreview(const QString &) const override { return std::nullopt; }
};

class ComposerLinkPreviews : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce{500};
    static constexpr std::chrono::milliseconds kRetry{1500};
    static constexpr int kMaxAttempts = 3;

    ComposerLinkPreviews(std::shared_ptr<ComposerPreviewFetcher> fetcher, std::shared_ptr<ComposerPreviewRules> rules,
                         std::shared_ptr<TimerFactory> timers, QObject *parent = nullptr);
    ~ComposerLinkPreviews() override;

    // The conversation the service is asked for.
    void setConversation(QString conversationId) { _conversationId = std::move(conversationId); }
    void textChanged(const QString &text);
    void remove(const QString &url);
    void beginEdit(const QString &messageId, const std::optional<QList<LinkPreview>> &previews);
    void endEdit();
    void reset();
    void dispose();

    // The previews to show, in text order.
    QList<ComposerLinkPreview> visible() const;
    // The links of `text` that the user did not remove.
    QStringList kept(const QString &text) const;

    const QStringList &links() const { return _links; }
    int attempts(const QString &url) const { return _attempts.value(url); }
    bool inEdit() const { return _saved != nullptr; }
    bool timerPending() const;

Q_SIGNALS:
    void changed();

private:
    struct State {
        QStringList links;
        QHash<QString, ComposerLinkPreview> fetched;
        QHash<QString, LinkPreview> internal;
        QSet<QString> removed;
        QHash<QString, int> attempts;
    };
    State snapshot() const;
    void restore(const State &state);
    void clear();
    void notify();
    void schedule(std::chrono::milliseconds delay);
    bool wanted(const QString &url) const;
    static QCoro::Task<void> run(QPointer<ComposerLinkPreviews> self);

    std::shared_ptr<ComposerPreviewFetcher> _fetcher;
    std::shared_ptr<ComposerPreviewRules> _rules;
    std::shared_ptr<TimerFactory> _timers;
    QString _conversationId;
    QStringList _links;
    QHash<QString, ComposerLinkPreview> _fetched;
    QHash<QString, LinkPreview> _internal;
    QSet<QString> _removed;
    QHash<QString, int> _attempts;
    QSet<QString> _inFlight;
    std::unique_ptr<Timer> _timer;
    bool _disposed = false;
    std::unique_ptr<State> _saved;
};

}  // namespace vantery::composer
