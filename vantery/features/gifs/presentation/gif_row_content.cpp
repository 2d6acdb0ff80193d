/*
 * Places a message's GIF in its painted timeline row and carries out the GIF entries of the
 * message menu. contentsFor() makes one content object per call, which uses its own address as the
 * holder with the shared players and enters itself in _shown when painted. When the players report
 * an update, the source looks up _shown and asks for a repaint of those messages. Taps are stored
 * in the source by message id, so they outlast a content object that is built anew.
 */
#include "vantery/features/gifs/presentation/gif_row_content.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/presentation/message_gif_view.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

using timeline::RowContentPart;

// Contents are handed out as shared pointers and can outlive their source, hence the QPointer that
// is tested before each use. The players are co-owned, so release() still reaches them when the
// source is gone.
class GifRowContent final : public timeline::RowContent {
public:
    // Needs message.gif to be set, which contentsFor() checks beforehand. The texts are kept as a
    // bare pointer and must outlive this object; null means English.
    GifRowContent(GifRowContents *source, Message message, MessageGifLayout layout, const AppLocalizations *texts,
                  Qt::LayoutDirection direction)
        : _source(source), _players(source->_players), _gif(*message.gif), _id(message.id), _layout(layout),
          _texts(texts), _rtl(direction == Qt::RightToLeft) {}
    ~GifRowContent() override { release(); }

    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    QSizeF size() const override { return _layout.blockSize(); }

    std::vector<RowContentPart> parts() const override {
        const QString label = gifSemanticLabel(texts(), _gif.title);
        // When the layout is not marked safe there is a single part and no open button, and
        // activate() ignores presses on it too.
        if (!_layout.safe) return {RowContentPart{pictureKey(), picture(), false, label}};
        return {RowContentPart{pictureKey(), picture(), true, label},
                RowContentPart{openKey(), MessageGifLayout::openButtonRect(picture(), _rtl), true, label}};
    }

    void paint(QPainter &painter, const QRectF &box, const timeline::RowContentPaint &state) const override {
        const QRectF pic = picture().translated(box.topLeft());
        MessageGifPaint paint;
        paint.onScreen = true;
        // The open button lies on the picture and shows only while hovered, so its own key must
        // count as well; otherwise it would vanish as the pointer reached it.
        paint.hovered = state.hoverKey == pictureKey() || state.hoverKey == openKey();
        paint.openButtonVisible = paint.hovered;
        paint.choice = choiceOf();
        // Null when the painter draws on something other than a widget, such as an image; the
        // fallback colours and default font then apply.
        const QWidget *themeContext = dynamic_cast<const QWidget *>(painter.device());
        paintMessageGif(painter, pic, _gif, _players.get(), this, paint, texts(), themeContext,
                        state.devicePixelRatio);
        // Entered at paint time, so a row that was built but not yet drawn causes no repaints.
        // Painting again just overwrites the same entry.
        if (_source && _layout.safe) _source->_shown.insert(this, _id);
    }

    void activate(const QString &key, QWidget *host) override {
        if (!_layout.safe) return;
        if (key == openKey()) {
            if (_source && _source->_container && host) showGifViewer(host, *_source->_container, _gif);
            return;
        }
        if (key == pictureKey() && _players && _source) {
            // Stores the opposite of what is happening now, not of the stored choice: an
            // autoplaying GIF without an entry gets false and stops.
            _source->_choices.insert(_id, !_players->isAnimating(this));
            // The repaint is what hands the new choice to the players, through choiceOf() in
            // paint().
            Q_EMIT _source->repaintWanted(_id);
        }
    }

    // Gives up the hold and the _shown entry but keeps the tap's choice, so a later paint
    // registers the row again in the state the user left it.
    void hidden() override { release(); }
    QString accessibleText() const override { return gifSemanticLabel(texts(), _gif.title); }
    // The picture's press plays or pauses it, its open button opens the viewer: each named so.
    std::vector<timeline::RowContentAccessiblePart> accessibleParts() const override {
        if (!_layout.safe) return {};
        const bool playing = _players ? _players->isAnimating(this) : false;
        return {{pictureKey(), playing ? texts().gifsPause() : texts().gifsPlay()}, {openKey(), texts().gifsOpen()}};
    }

private:
    // Three states: no value while the user has not tapped, true for play, false for pause.
    std::optional<bool> choiceOf() const {
        if (!_source || !_source->_choices.contains(_id)) return std::nullopt;
        return _source->_choices.value(_id);
    }
    void release() {
        if (_players) _players->release(this);
        // The key is this object's address, so the entry must go before the object does; a stale
        // one would keep asking for repaints of its row. Removing a missing key does nothing, so
        // hidden() followed by the destructor is fine.
        if (_source) _source->_shown.remove(this);
    }
    const AppLocalizations &texts() const { return _texts ? *_texts : englishL10n(); }
    QRectF picture() const {
        return QRectF(0, MessageGifLayout::kTopGap, _layout.size.width(), _layout.size.height());
    }
    QString pictureKey() const { return QStringLiteral("message-gif-") + _id; }
    QString openKey() const { return QStringLiteral("gif-open-") + _id; }

    QPointer<GifRowContents> _source;
    std::shared_ptr<GifPlayers> _players;
    MessageGif _gif;
    QString _id;
    MessageGifLayout _layout;
    const AppLocalizations *_texts;
    bool _rtl;
};

GifRowContents::GifRowContents(ProviderContainer *container, std::shared_ptr<GifPlayers> players)
    : _container(container), _players(std::move(players)) {
    if (_players) {
        // A frame advanced or a still arrived: only the rows showing a GIF paint again.
        connect(_players.get(), &GifPlayers::updated, this, [this] {
            // The ids are gathered first for two reasons: two contents of one message ask for a
            // single repaint, and a slot that hides or drops a row at once can change _shown,
            // which must not happen during the loop over it.
            QSet<QString> ids;
            for (auto it = _shown.constBegin(); it != _shown.constEnd(); ++it) ids.insert(*it);
            for (const QString &id : std::as_const(ids)) Q_EMIT repaintWanted(id);
        });
    }
}

GifRowContents::~GifRowContents() = default;

std::vector<std::shared_ptr<timeline::RowContent>> GifRowContents::contentsFor(const Message &message, qreal width,
                                                                             const timeline::RowContentEnv &env) {
    if (!message.gif || message.deletedAt) return {};
    // A bubble width of zero or less means no limit of its own: 300 in a row of 360 gives 300,
    // while 0 gives 360.
    const double available = env.bubbleWidth > 0 ? std::min<double>(env.bubbleWidth, width) : width;
    const MessageGifLayout layout = MessageGifLayout::of(*message.gif, available);
    const AppLocalizations *texts = env.formats ? &env.formats->l10n() : nullptr;
    return {std::make_shared<GifRowContent>(this, message, layout, texts, env.direction)};
}

void GifRowContents::addPermissions(const Message &message, timeline::MessagePermissions &p) const {
    if (!message.gif || message.deletedAt || !_container) return;
    // The menu offers the GIF's actions only while the GIF service is configured.
    if (_container->read(gifServiceConfigProvider).key.isEmpty()) return;
    p.gif = *message.gif;
    if (const std::shared_ptr<SavedGifsController> saved = _container->read(savedGifsProvider)) {
        p.gifFavorite = saved->state().isFavorite(message.gif->id);
    }
    // Rests on the same check that runAction() repeats before it opens the viewer or downloads.
    p.gifMedia = isSafeMessageGif(*message.gif);
}

bool GifRowContents::runAction(const Message &message, const timeline::MessageAction &action, QWidget *host) {
    using Kind = timeline::MessageActionKind;
    // The result tells whether the action was a GIF one, not whether it succeeded: false leaves
    // other kinds to someone else, and true comes back even when the GIF, container or host is
    // missing.
    if (action.kind != Kind::gifFavorite && action.kind != Kind::gifFullScreen && action.kind != Kind::gifDownload &&
        action.kind != Kind::gifReport) {
        return false;
    }
    if (!message.gif || !_container || !host) return true;
    const MessageGif gif = *message.gif;
    const QPointer<QWidget> context(host);
    switch (action.kind) {
        case Kind::gifFavorite: {
            // The argument "1" adds the favorite; any other value removes it.
            auto running = setGifFavorite(context, _container, gif, action.argument == QLatin1String("1"));
            // Dropping the task does not cancel it: a QCoro coroutine runs on by itself, which is
            // why it is given a QPointer and a copy of the GIF.
            Q_UNUSED(running);
            break;
        }
        case Kind::gifFullScreen:
            if (isSafeMessageGif(gif)) showGifViewer(host, *_container, gif);
            break;
        case Kind::gifDownload: {
            if (!isSafeMessageGif(gif)) break;
            auto running = downloadKlipyGif(context, _container, gif);
            Q_UNUSED(running);
            break;
        }
        case Kind::gifReport: {
            auto running = reportGif(context, _container, gif);
            Q_UNUSED(running);
            break;
        }
        default: break;
    }
    return true;
}

}  // namespace vantery::gifs
