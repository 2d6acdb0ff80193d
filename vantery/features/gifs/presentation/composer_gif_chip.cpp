/*
 * Builds the tile that shows a GIF attached in the composer: a player on the left, title and hint
 * in the middle, and a remove button on the right. Everything is set up once in the constructor
 * from the given record, and afterwards the chip only passes clicks on as a signal.
 */
#include "vantery/features/gifs/presentation/composer_gif_chip.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/gifs/domain/gif_records.h"
#include "vantery/features/gifs/presentation/gif_player.h"
#include "vantery/features/gifs/presentation/message_gif_view.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::gifs {

// The parameter is moved into _gif first, so the body must read _gif and not gif.
ComposerGifChip::ComposerGifChip(MessageGif gif, std::shared_ptr<GifPlayers> players, QWidget *parent)
    : QFrame(parent), _gif(std::move(gif)) {
    setObjectName(QStringLiteral("composer-gif"));
    // Without a parent the chip itself supplies the widget for the text lookup.
    const AppLocalizations t = AppLocalizations::of(parent ? parent : static_cast<QWidget *>(this));
    setKitLook(this, "tile");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 4, 6);
    row->setSpacing(10);
    _player = new GifPlayer(_gif.url, _gif.still, composerGifSize(_gif.w, _gif.h), gifSemanticLabel(t, _gif.title), true,
                            std::move(players), this);
    row->addWidget(_player, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = new QLabel(_gif.title.trimmed().isEmpty() ? t.gifsComposerButtonLabel() : _gif.title.trimmed(), this);
    title->setObjectName(QStringLiteral("composer-gif-title"));
    title->setWordWrap(true);
    // Caps the wrapped title at about two lines of its current font, plus 2 pixels, so a long
    // title cannot stretch the tile.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(title);
    auto *hint = new QLabel(t.gifsAttachedHint(), this);
    hint->setObjectName(QStringLiteral("composer-gif-hint"));
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.86);
    hint->setFont(small);
    setColorRole(hint, RolePart::text, ColorRole::onSurfaceVariant);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    row->addLayout(column, 1);
    auto *remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("composer-gif-remove"));
    remove->setToolTip(t.gifsRemoveAttached());
    remove->setAccessibleName(t.gifsRemoveAttached());
    remove->setIcon(themedKitIcon(remove, KitGlyph::close, ColorRole::onSurfaceVariant, 18));
    remove->setAutoRaise(true);
    // The chip does not remove itself; whoever listens to removeRequested must drop the attachment
    // and the widget.
    connect(remove, &QToolButton::clicked, this, &ComposerGifChip::removeRequested);
    row->addWidget(remove, 0, Qt::AlignTop);
}

}  // namespace vantery::gifs
