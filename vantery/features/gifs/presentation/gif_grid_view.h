#pragma once

// The picker's results: one painted, scrolled view of a two-column masonry of GIF tiles (no
// widget per tile), with a footer that shows loading, a failure with its retry, an empty text,
// or rows of saved GIFs the service no longer has.

#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/gifs/domain/gif_records.h"

class QPushButton;
class QWidget;

namespace vantery {
class AppLocalizations;
}

namespace vantery::gifs {

class GifPlayers;

class GifGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct MissingRow {
        QString id;
        QString title;
    };

    GifGridView(std::shared_ptr<GifPlayers> players, QWidget *parent = nullptr);
    ~GifGridView() override;

    void setItems(QList<GifItem> items);
    void setLoading(bool loading);
    void setFailure(std::optional<GifFailure> failure);
    void setEmptyText(QString text);
    void setMissing(QList<MissingRow> rows);
    // Called near the end of the list, at most once per item count; none: no paging.
    void setNearEnd(std::function<void()> nearEnd);
    void setFavoriteIds(QSet<QString> ids);

    const QList<GifItem> &items() const { return _items; }
    // The tile rectangles in content coordinates (for tests and hit testing).
    QList<QRectF> tileRects() const { return _rects; }
    QList<int> columns() const { return _columns; }
    int contentHeight() const { return _contentHeight; }
    int hoveredIndex() const { return _hovered; }
    // The tile the keys move over; -1 before the grid first had the focus.
    int keyIndex() const { return _focused; }
    // Where tile `index` is drawn now, in the view's coordinates; empty when scrolled away.
    QRect shownRect(int index) const;
    // Picks tile `index`, as a click on it does.
    void pickAt(int index);
    // The tile's star, where it is shown (this widget's coordinates), and its click.
    QRect shownStarRect(int index) const;
    bool isFavorite(int index) const;
    void toggleFavoriteAt(int index);
    // The index at a viewport position, or -1.
    int indexAt(const QPoint &viewportPos) const;
    QRectF starRect(int index) const;
    void checkNearEnd();

Q_SIGNALS:
    void picked(const vantery::gifs::GifItem &item);
    void favoriteToggled(const vantery::gifs::GifItem &item);
    void retryRequested();
    void removeMissing(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void relayout();
    void placeFooterWidgets();
    void releaseOffscreen();

    std::shared_ptr<GifPlayers> _players;
    QList<GifItem> _items;
    QList<int> _columns;
    QList<QRectF> _rects;
    // One stable holder per tile slot, so that the players can tell the tiles apart.
    std::vector<std::unique_ptr<char>> _holders;
    QSet<QString> _favorites;
    QList<MissingRow> _missing;
    QList<QPushButton *> _missingButtons;
    bool _loading = false;
    std::optional<GifFailure> _failure;
    QString _emptyText;
    std::function<void()> _nearEnd;
    int _firedAtCount = -1;
    int _contentHeight = 0;
    int _footerTop = 0;
    int _hovered = -1;
    int _focused = -1;
    QWidget *_failureBox = nullptr;
    QPushButton *_retry = nullptr;
};

// The failure's text as the picker shows it.
QString gifFailureText(const AppLocalizations &texts, GifFailure failure);

}  // namespace vantery::gifs
