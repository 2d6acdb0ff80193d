#pragma once

// A message's GIF: its size, its painting inside a painted message row (no widget per
// message; the row passes its own key as the player's holder), and the actions on it: the
// full-screen viewer, the download and the report.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/features/gifs/domain/gif_records.h"

class QPainter;
class QPushButton;

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::gifs {

class GifPlayers;

// Where a message's GIF sits in a row of `availableWidth` (negative: unbounded).
struct MessageGifLayout {
    static constexpr double kTopGap = 4;
    static constexpr double kRadius = 8;
    static constexpr double kOpenButton = 24;
    bool safe = false;
    QSizeF size;  // the picture, or the "GIF unavailable" box

    static MessageGifLayout of(const MessageGif &gif, double availableWidth);
    // The whole block, the 4 px gap above the picture included.
    QSizeF blockSize() const { return {size.width(), size.height() + kTopGap}; }
    // The open button inside a picture placed at `picture` (top end corner, 2 px in).
    static QRectF openButtonRect(const QRectF &picture, bool rightToLeft = false);
};

// How a painted row shows the GIF now.
struct MessageGifPaint {
    bool onScreen = true;
    bool hovered = false;           // the pointer is over the picture
    bool openButtonVisible = false;  // hovered, or the button has keyboard focus
    std::optional<bool> choice;      // the user's tap: play or pause
};

// Paints the picture (or "GIF unavailable") into `picture`, the rectangle of
// MessageGifLayout::size. `players` may be null (the still placeholder colour shows); a
// painted row calls players->release(holder) when the row leaves the screen.
void paintMessageGif(QPainter &painter, const QRectF &picture, const MessageGif &gif, GifPlayers *players,
                     const void *holder, const MessageGifPaint &state, const AppLocalizations &texts,
                     const QWidget *themeContext, double devicePixelRatio);
// Paints "GIF unavailable" (icon and text) into `box`.
void paintGifUnavailable(QPainter &painter, const QRectF &box, const AppLocalizations &texts,
                         const QWidget *themeContext);
// The label read out for a GIF: "GIF: title", or "GIF".
QString gifSemanticLabel(const AppLocalizations &texts, const QString &title);

QString gifReportReasonLabel(const AppLocalizations &texts, GifReportReason reason);

// Asks why a GIF is reported: one reason of the list; "Report" only once one is chosen.
class GifReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit GifReportDialog(QWidget *parent = nullptr);
    std::optional<GifReportReason> reason() const { return _reason; }

private:
    std::optional<GifReportReason> _reason;
    QPushButton *_send = nullptr;
};

// The full-screen viewer of a safe GIF.
void showGifViewer(QWidget *context, ProviderContainer &container, const MessageGif &gif);

// Downloads a service GIF (at most 25 MiB) and saves it; failures show as a toast with a retry.
QCoro::Task<void> downloadKlipyGif(QPointer<QWidget> context, QPointer<ProviderContainer> container, MessageGif gif);
// Asks for a reason and reports the GIF to the service; the outcome shows as a toast.
QCoro::Task<void> reportGif(QPointer<QWidget> context, ProviderContainer *container, MessageGif gif);
// Adds the message's GIF to the favourites or removes it; the outcome shows as a toast.
QCoro::Task<void> setGifFavorite(QPointer<QWidget> context, ProviderContainer *container, MessageGif gif,
                                 bool favorite);

}  // namespace vantery::gifs
