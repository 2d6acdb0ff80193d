#include "vantery/features/emoji/application/custom_emoji_players.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QMovie>

#include "vantery/core/focus/app_focus.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"

namespace vantery {

struct CustomEmojiPlayers::Player {
    QByteArray bytes;
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QMovie> movie;
    QSet<const void *> holders;
    bool loading = false;
    bool failed = false;
};

namespace {
QString slotKey(const QString &key, int side) { return key + QLatin1Char('@') + QString::number(side); }
}  // namespace

CustomEmojiPlayers::CustomEmojiPlayers(std::shared_ptr<CustomEmojiImages> images,
                                       std::shared_ptr<GifAnimationBudget> budget, std::shared_ptr<AppFocus> focus,
                                       QObject *parent)
    : QObject(parent), _images(std::move(images)), _budget(std::move(budget)), _focus(std::move(focus)) {
    if (_focus) {
        QPointer<CustomEmojiPlayers> self(this);
        _focusToken = _focus->addListener([self] {
            if (self) {
                self->onFocus();
            }
        });
    }
    if (_budget) {
        connect(_budget.get(), &GifAnimationBudget::changed, this, &CustomEmojiPlayers::updated);
    }
}

CustomEmojiPlayers::~CustomEmojiPlayers() {
    *_alive = false;
    if (_focus) {
        _focus->removeListener(_focusToken);
    }
    for (auto it = _holderPlayer.begin(); it != _holderPlayer.end(); ++it) {
        if (_budget) {
            _budget->release(it.key());
        }
    }
}

QImage CustomEmojiPlayers::still(const CustomEmoji &emoji, int side) {
    const std::optional<QString> key = customEmojiImageKey(emoji, false);
    if (!key || !_images) {
        return {};
    }
    const QString slot = slotKey(*key, side);
    if (const auto it = _stills.constFind(slot); it != _stills.constEnd()) {
        return *it;
    }
    if (!_loading.contains(slot)) {
        _loading.insert(slot);
        auto loading = [](CustomEmojiPlayers *self, std::shared_ptr<bool> alive, std::shared_ptr<CustomEmojiImages> images,
                          CustomEmoji emoji, QString slot, int side) -> QCoro::Task<void> {
            QImage image;
            try {
                auto task = images->load(emoji, false);
                const QByteArray bytes = co_await std::move(task);
                image = decodeCustomEmoji(bytes, side);
            } catch (...) {
            }
            if (!*alive) {
                co_return;
            }
            self->_loading.remove(slot);
            if (!image.isNull()) {
                self->_stills.insert(slot, image);
                Q_EMIT self->updated();
            }
        };
        loading(this, _alive, _images, emoji, slot, side);
    }
    return {};
}

CustomEmojiPlayers::Player *CustomEmojiPlayers::player(const CustomEmoji &emoji, int side) {
    const std::optional<QString> key = customEmojiImageKey(emoji, true);
    if (!key || !_images) {
        return nullptr;
    }
    const QString slot = slotKey(*key, side);
    std::shared_ptr<Player> &p = _players[slot];
    if (!p) {
        p = std::make_shared<Player>();
        p->loading = true;
        auto loading = [](CustomEmojiPlayers *self, std::shared_ptr<bool> alive, std::shared_ptr<CustomEmojiImages> images,
                          CustomEmoji emoji, std::shared_ptr<Player> p, int side) -> QCoro::Task<void> {
            QByteArray bytes;
            try {
                auto task = images->load(emoji, true);
                bytes = co_await std::move(task);
            } catch (...) {
                p->failed = true;
            }
            if (!*alive) {
                co_return;
            }
            p->loading = false;
            // Untrusted bytes: only a picture whose header reads and whose canvas is sane is played.
            if (!p->failed && !readPictureFacts(bytes)) {
                p->failed = true;
            }
            if (!p->failed) {
                p->bytes = bytes;
                p->buffer = std::make_unique<QBuffer>(&p->bytes);
                p->buffer->open(QIODevice::ReadOnly);
                p->movie = std::make_unique<QMovie>(p->buffer.get());
                p->movie->setCacheMode(QMovie::CacheNone);
                QSize size = p->movie->frameRect().size();
                if (size.isValid() && !size.isEmpty()) {
                    p->movie->setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
                }
                QObject::connect(p->movie.get(), &QMovie::frameChanged, self, &CustomEmojiPlayers::updated);
                if (!p->movie->isValid()) {
                    p->failed = true;
                } else if (!p->holders.isEmpty()) {
                    p->movie->start();
                }
            }
            Q_EMIT self->updated();
        };
        loading(this, _alive, _images, emoji, p, side);
    }
    return p.get();
}

QImage CustomEmojiPlayers::frame(const CustomEmoji &emoji, int side, const void *holder, bool onScreen,
                                 bool mayAnimate, bool hovered) {
    const bool animates = mayAnimate && emoji.animated && customEmojiImageKey(emoji, true) != customEmojiImageKey(emoji, false);
    const bool looking = !_focus || _focus->isLooking();
    // With the system's animations off, custom emoji stay still unless the rule says otherwise.
    const bool playsByDefault = _rule ? _rule->first : !animationsDisabled();
    const bool hoverPlays = _rule ? _rule->second : true;
    if (animates && onScreen && looking && (playsByDefault || (hovered && hoverPlays)) && _budget) {
        const QString mine = slotKey(*customEmojiImageKey(emoji, true), side);
        if (_holderPlayer.contains(holder) && _holderPlayer.value(holder) != mine) {
            release(holder);
        }
        if (_budget->request(holder)) {
            _holderPlayer.insert(holder, mine);
            Player *p = player(emoji, side);
            p->holders.insert(holder);
            if (p->movie && !p->failed) {
                if (p->movie->state() == QMovie::Paused) {
                    p->movie->setPaused(false);
                } else if (p->movie->state() == QMovie::NotRunning) {
                    p->movie->start();
                }
                const QImage current = p->movie->currentImage();
                if (!current.isNull()) {
                    return current;
                }
            }
        }
    } else {
        release(holder);
    }
    return still(emoji, side);
}

void CustomEmojiPlayers::dropHolder(const void *holder) {
    const QString slot = _holderPlayer.take(holder);
    if (slot.isEmpty()) {
        return;
    }
    if (const std::shared_ptr<Player> p = _players.value(slot)) {
        p->holders.remove(holder);
        if (p->holders.isEmpty() && p->movie) {
            p->movie->setPaused(true);
        }
    }
}

void CustomEmojiPlayers::release(const void *holder) {
    const bool held = _holderPlayer.contains(holder);
    dropHolder(holder);
    if (_budget && held) {
        _budget->release(holder);
    }
}

bool CustomEmojiPlayers::isPlaying(const void *holder) const {
    const std::shared_ptr<Player> p = _players.value(_holderPlayer.value(holder));
    return p && p->movie && p->movie->state() == QMovie::Running;
}

void CustomEmojiPlayers::setPlayRule(bool playsByDefault, bool hoverPlays) {
    const std::pair<bool, bool> rule{playsByDefault, hoverPlays};
    if (_rule == rule) {
        return;
    }
    _rule = rule;
    // Places ask again when drawn; a place that may no longer play gives its slot back then.
    Q_EMIT updated();
}

void CustomEmojiPlayers::onFocus() {
    if (_focus && !_focus->isLooking()) {
        // Nobody looks at the window: every animation stops and every slot is freed.
        const QList<const void *> holders = _holderPlayer.keys();
        for (const void *h : holders) {
            release(h);
        }
    }
    Q_EMIT updated();
}

const Provider<std::shared_ptr<CustomEmojiPlayers>> customEmojiPlayersProvider(
    QStringLiteral("customEmojiPlayersProvider"), [](Ref &ref) -> std::shared_ptr<CustomEmojiPlayers> {
        std::shared_ptr<CustomEmojiImages> images = ref.watch(customEmojiImagesProvider);
        if (!images) {
            return nullptr;
        }
        std::shared_ptr<AppFocus> focus;
        try {
            focus = ref.watch(appFocusProvider);
        } catch (...) {
            // No window yet: the app counts as looked at.
        }
        return std::make_shared<CustomEmojiPlayers>(images, ref.watch(customEmojiAnimationBudgetProvider), focus);
    });

}  // namespace vantery
