#pragma once

// The panel in which a GIF is found and picked: a search field with suggestions, Trending
// (categories, trending pages and search results), Recent and Favorites.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/features/gifs/domain/gif_records.h"

class QLineEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QPushButton;
class QLabel;
class QHBoxLayout;

namespace vantery {
class ProviderContainer;
class Timer;
class ProviderSubscription;
}  // namespace vantery

namespace vantery::gifs {

class GifGridView;
class GifRepository;
class SavedGifsController;

class GifPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 2;
    explicit GifPicker(ProviderContainer &container, QWidget *parent = nullptr);
    ~GifPicker() override;

    // State, for tests.
    const QString &shownText() const { return _shown; }
    const QStringList &suggestions() const { return _suggestions; }
    const QList<GifCategory> &categories() const { return _categories; }
    int lastPage() const { return _page; }
    bool hasMore() const { return _hasMore; }
    bool loading() const { return _loading; }
    std::optional<GifFailure> failure() const { return _failure; }
    int currentTab() const;
    GifGridView *trendingGrid() const { return _trending; }
    GifGridView *savedGrid(SavedGifKind kind) const { return kind == SavedGifKind::recent ? _recent : _favorites; }
    QLineEdit *searchField() const { return _field; }

    void searchNow(const QString &text);
    void retry();

Q_SIGNALS:
    void picked(const vantery::gifs::GifItem &item);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GifQuery query() const;
    bool offline() const;
    void onTyped();
    void show(const QString &text);
    void loadMore();
    QCoro::Task<void> loadPage(int generation, int page, QString text);
    void loadCategories();
    void complete(const QString &text);
    void toggleFavorite(const GifItem &item);
    void refreshSaved();
    void resolve(SavedGifKind kind);
    void setChips(QWidget *row, const QStringList &texts, bool searchIcon);
    void placeAttribution();

    ProviderContainer &_container;
    std::shared_ptr<GifRepository> _repo;
    std::shared_ptr<SavedGifsController> _saved;
    QLineEdit *_field = nullptr;
    QToolButton *_clear = nullptr;
    QLabel *_attribution = nullptr;
    QHBoxLayout *_searchRow = nullptr;
    QWidget *_attributionRow = nullptr;
    QWidget *_suggestionRow = nullptr;
    QWidget *_categoryRow = nullptr;
    QTabBar *_tabs = nullptr;
    QStackedWidget *_pages = nullptr;
    GifGridView *_trending = nullptr;
    GifGridView *_recent = nullptr;
    GifGridView *_favorites = nullptr;
    QPushButton *_clearRecent = nullptr;

    std::unique_ptr<Timer> _searchTimer;
    std::unique_ptr<Timer> _suggestTimer;
    QString _shown;
    QStringList _suggestions;
    QList<GifCategory> _categories;
    QList<GifItem> _items;
    int _page = 0;
    bool _hasMore = true;
    bool _loading = false;
    std::optional<GifFailure> _failure;
    int _generation = 0;
    struct SavedTab {
        int shown = 50;
        bool loading = false;
        std::optional<GifFailure> failure;
        int generation = 0;
    };
    SavedTab _savedTabs[2];
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the picker anchored to `anchor` (a popover above it on a window 600 px wide or more,
// else a sheet of 70 % of the window's height) and answers the picked item, or none when it
// is closed without a pick.
QCoro::Task<std::optional<GifItem>> showGifPicker(QPointer<QWidget> anchor, ProviderContainer *container);
// The same with the opener given as a rectangle in global coordinates (none: a sheet) over the
// window of `context`.
QCoro::Task<std::optional<GifItem>> showGifPickerAt(QPointer<QWidget> context, std::optional<QRect> globalAnchor,
                                                    ProviderContainer *container);
// For the composer: the picked item as the record a message carries.
QCoro::Task<std::optional<MessageGif>> pickMessageGif(QPointer<QWidget> anchor, ProviderContainer *container);
QCoro::Task<std::optional<MessageGif>> pickMessageGifAt(QPointer<QWidget> context, std::optional<QRect> globalAnchor,
                                                        ProviderContainer *container);
// After a GIF was sent: it leads the Recent list.
void noteGifSent(ProviderContainer &container, const MessageGif &gif);

// The composer's "GIF" button.
class ComposerGifButton : public QWidget {
    Q_OBJECT
public:
    explicit ComposerGifButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

}  // namespace vantery::gifs
