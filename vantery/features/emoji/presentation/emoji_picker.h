#pragma once

// The sheet from which one emoji is picked: the frequently used row and four categories of
// standard emoji, the organisation's custom emoji on a tab of their own, and a search over
// both. A pick is the emoji text, or the custom emoji token.

#include <QCoroTask>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/models/emoji/custom_emoji.h"

class QLineEdit;
class QStackedWidget;
class QTabBar;
class QScrollArea;

namespace vantery {

class CustomEmojiPlayers;
class ProviderContainer;

enum class EmojiCategory { smileys, hands, symbols, things };
QString emojiCategoryName(EmojiCategory category);
// Each category with its emoji, in order.
const std::vector<std::pair<EmojiCategory, QStringList>> &emojiCategories();
// The fixed frequently used row.
const QStringList &frequentEmoji();

// Standard emoji painted as 44 × 44 cells that wrap onto new lines. One widget for the whole
// grid; a click picks the cell under it, and so do Return and Space the one the keyboard is on.
// The font an emoji cell draws with: the colour emoji font first, at 24 pixels.
QFont emojiCellFont(const QFont &base);

class EmojiGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 44;
    EmojiGrid(QStringList emoji, std::function<void(const QString &)> pick, QWidget *parent = nullptr);
    const QStringList &emoji() const { return _emoji; }
    // The cell of an emoji in this grid's coordinates; empty when it is not here.
    QRect cellOf(const QString &emoji) const;
    QRect cellAt(int index) const;
    // Picks the emoji at `index`, as a click on its cell does.
    void pickAt(int index);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {kCell, kCell}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    // The arrows move a ring between the cells as they are drawn, Home and End to the ends;
    // Return and Space pick the ringed one as its click does.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

public:
    // The cell the keyboard is on.
    int keyIndex() const { return _key; }

private:
    int columns() const;
    int indexAt(QPoint point) const;
    void setKeyIndex(int index);
    QStringList _emoji;
    std::function<void(const QString &)> _pick;
    int _hover = -1;
    int _key = 0;
};

class EmojiPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 420;
    static constexpr int kMaxWidth = 520;

    EmojiPicker(bool custom, CustomEmojiCatalog catalog, std::shared_ptr<CustomEmojiPlayers> players,
                QWidget *parent = nullptr);

    const QString &query() const { return _query; }
    QLineEdit *searchField() const { return _search; }
    // The tab bar, or null when no tabs are shown (standard emoji only).
    QTabBar *tabs() const { return _tabs; }
    // How many times the results were drawn for a query (tests).
    int searchDraws() const { return _searchDraws; }
    // The standard grids on screen now (frequent row and categories, or the search's).
    QList<EmojiGrid *> visibleGrids() const;
    void setCatalog(CustomEmojiCatalog catalog);

Q_SIGNALS:
    void picked(const QString &text);

private:
    void onText(const QString &text);
    void rebuild();
    QWidget *standardTab();
    QWidget *customTab();
    QWidget *searchResults();
    QWidget *customGrid(const QList<CustomEmoji> &emoji, QWidget *parent);
    void pick(const QString &text);

    bool _custom;
    CustomEmojiCatalog _catalog;
    std::shared_ptr<CustomEmojiPlayers> _players;
    QString _query;
    QLineEdit *_search;
    QTabBar *_tabs = nullptr;
    QStackedWidget *_body;
    int _searchDraws = 0;
};

// A modal sheet holding the picker; `done` gets the pick, or none when dismissed.
QDialog *openEmojiPicker(QWidget *context, ProviderContainer &container, bool custom,
                         std::function<void(std::optional<QString>)> done);
// The same, awaited.
QCoro::Task<std::optional<QString>> showEmojiPicker(QWidget *context, ProviderContainer &container, bool custom = true);

}  // namespace vantery
