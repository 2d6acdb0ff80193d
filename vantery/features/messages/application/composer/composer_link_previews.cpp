/*
 * Keeps the list of links in the text being written and the preview card of each. textChanged
 * stores the links, fills in on-device previews and starts a debounce timer; the timer starts run,
 * which asks the fetcher for the links that wanted accepts, stores the answers and schedules a
 * retry while some are unfinished. visible and kept both leave out the links the user removed.
 * beginEdit puts the whole state aside and endEdit brings it back.
 */
#include "vantery/features/messages/application/composer/composer_link_previews.h"

#include <QtCore/QPointer>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/message_text.h"

namespace vantery::composer {

ComposerLinkPreviews::ComposerLinkPreviews(std::shared_ptr<ComposerPreviewFetcher> fetcher,
                                           std::shared_ptr<ComposerPreviewRules> rules,
                                           std::shared_ptr<TimerFactory> timers, QObject *parent)
    : QObject(parent), _fetcher(std::move(fetcher)), _rules(std::move(rules)), _timers(std::move(timers)) {
    if (!_rules) _rules = std::make_shared<DefaultComposerPreviewRules>();
    if (!_timers) _timers = systemTimerFactory();
}

ComposerLinkPreviews::~ComposerLinkPreviews() = default;

bool ComposerLinkPreviews::timerPending() const { return _timer && _timer->isActive(); }

void ComposerLinkPreviews::textChanged(const QString &text) {
    const QStringList links = _rules->previewableLinks(text);
    // Typing that leaves the links unchanged ends here, so it neither restarts the timer nor
    // notifies. Cards in _fetched stay when a link leaves the text, so a link typed back shows at
    // once without a request.
    if (links == _links) return;
    _links = links;
    for (const QString &link : links) {
        if (_internal.contains(link)) continue;
        if (std::optional<LinkPreview> preview = _rules->internalLinkPreview(link)) _internal.insert(link, *preview);
    }
    notify();
    schedule(kDebounce);
}

void ComposerLinkPreviews::remove(const QString &url) {
    if (_removed.contains(url)) return;
    _removed.insert(url);
    notify();
}

// A link is asked for when it has no answer yet or a pending one. An answer of another status is
// final, while a failed request leaves no entry, so the link counts as unanswered until its
// attempts reach kMaxAttempts.
bool ComposerLinkPreviews::wanted(const QString &url) const {
    if (_removed.contains(url) || _inFlight.contains(url) || _internal.contains(url)) return false;
    if (_attempts.value(url) >= kMaxAttempts) return false;
    const auto it = _fetched.constFind(url);
    return it == _fetched.constEnd() || it->status == ComposerPreviewStatus::pending;
}

void ComposerLinkPreviews::schedule(std::chrono::milliseconds delay) {
    _timer.reset();
    if (_disposed || !_fetcher) return;
    QPointer<ComposerLinkPreviews> self(this);
    _timer = _timers->oneShot(delay, [self] {
        if (self) run(self);
    });
}

QCoro::Task<void> ComposerLinkPreviews::run(QPointer<ComposerLinkPreviews> self) {
    QStringList urls;
    for (const QString &link : self->_links) {
        if (self->wanted(link)) urls.append(link);
    }
    if (urls.isEmpty() || self->_disposed) co_return;
    for (const QString &url : urls) {
        // Marked and counted before the wait, so a run started meanwhile skips these links, and a
        // request that fails still uses up an attempt: after three failures the link is not asked
        // for again.
        self->_inFlight.insert(url);
        self->_attempts[url] += 1;
    }
    std::shared_ptr<ComposerPreviewFetcher> fetcher = self->_fetcher;
    QList<ComposerLinkPreview> answer;
    bool ok = true;
    try {
        auto request = fetcher->fetch(self->_conversationId, urls);
        answer = co_await std::move(request);
    } catch (...) {
        ok = false;  // asked again later, up to the attempt limit
    }
    // The object may be destroyed during the wait, so nothing of it is read before this check. The
    // in-flight marks come off after success and failure alike, or wanted would refuse these links
    // for good.
    if (!self) co_return;
    for (const QString &url : urls) self->_inFlight.remove(url);
    if (self->_disposed) co_return;
    if (ok) {
        for (const ComposerLinkPreview &p : answer) self->_fetched.insert(p.url, p);
    }
    self->notify();
    for (const QString &link : self->_links) {
        if (self->wanted(link)) {
            self->schedule(kRetry);
            break;
        }
    }
}

ComposerLinkPreviews::State ComposerLinkPreviews::snapshot() const {
    return State{_links, _fetched, _internal, _removed, _attempts};
}

void ComposerLinkPreviews::restore(const State &state) {
    _links = state.links;
    _fetched = state.fetched;
    _internal = state.internal;
    _removed = state.removed;
    _attempts = state.attempts;
}

// Leaves _inFlight alone: a request under way still ends in run, which takes its own marks off.
void ComposerLinkPreviews::clear() {
    _timer.reset();
    _links.clear();
    _fetched.clear();
    _internal.clear();
    _removed.clear();
    _attempts.clear();
}

void ComposerLinkPreviews::notify() {
    if (!_disposed) Q_EMIT changed();
}

void ComposerLinkPreviews::beginEdit(const QString &messageId, const std::optional<QList<LinkPreview>> &previews) {
    // A second beginEdit without an endEdit keeps the first snapshot, which is the draft's; a new
    // one would hold the previous edit's previews instead.
    if (!_saved) _saved = std::make_unique<State>(snapshot());
    clear();
    for (const LinkPreview &p : previews.value_or(QList<LinkPreview>{})) {
        if (p.removed) {
            _removed.insert(p.url);
        } else if (p.kind == LinkPreviewKind::internal && p.isCard()) {
            _internal.insert(p.url, p);
        } else if (p.isCard()) {
            _fetched.insert(p.url, ComposerLinkPreview{p.url, ComposerPreviewStatus::ok, p, std::nullopt,
                                                       std::nullopt, messageId});
        }
    }
    notify();
}

void ComposerLinkPreviews::endEdit() {
    if (!_saved) return;
    const State saved = *_saved;
    _saved.reset();
    clear();
    restore(saved);
    notify();
}

void ComposerLinkPreviews::reset() {
    _saved.reset();
    clear();
    notify();
}

void ComposerLinkPreviews::dispose() {
    _disposed = true;
    _timer.reset();
    disconnect(this, &ComposerLinkPreviews::changed, nullptr, nullptr);
}

QList<ComposerLinkPreview> ComposerLinkPreviews::visible() const {
    QList<ComposerLinkPreview> out;
    for (const QString &link : _links) {
        if (_removed.contains(link)) continue;
        if (auto it = _internal.constFind(link); it != _internal.constEnd()) {
            if (it->isCard()) out.append(ComposerLinkPreview{link, ComposerPreviewStatus::ok, *it, {}, {}, {}});
            continue;
        }
        if (auto it = _fetched.constFind(link);
            it != _fetched.constEnd() && it->status == ComposerPreviewStatus::ok && it->card) {
            out.append(*it);
        }
    }
    return out;
}

QStringList ComposerLinkPreviews::kept(const QString &text) const {
    QStringList out;
    for (const QString &link : _rules->previewableLinks(text)) {
        if (!_removed.contains(link)) out.append(link);
    }
    return out;
}

}  // namespace vantery::composer
