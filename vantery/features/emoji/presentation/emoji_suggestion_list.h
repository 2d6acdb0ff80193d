#pragma once

// The composer's emoji completion popup: custom emoji with their still picture, standard emoji as
// text, each titled ":name:". The composer owns the selected row and moves it with the keys.

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QFrame>
#include <functional>
#include <memory>

#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/emoji/emoji_text.h"

class QListView;

namespace vantery {

class CustomEmojiPlayers;

class EmojiSuggestionList : public QFrame {
    Q_OBJECT
public:
    using PickFn = std::function<void(const EmojiSuggestion &)>;
    static constexpr int kRowHeight = 32;
    static constexpr int kMaxHeight = 220;

    // `catalog` gives the custom emoji records behind custom suggestions; `players` draws their
    // pictures (may be null: an empty square stands in).
    EmojiSuggestionList(QList<EmojiSuggestion> suggestions, int selected, PickFn pick, CustomEmojiCatalog catalog,
                        std::shared_ptr<CustomEmojiPlayers> players, QWidget *parent = nullptr);
    void setSuggestions(QList<EmojiSuggestion> suggestions, int selected);
    // The records behind custom suggestions, as the organisation's catalog now holds them.
    void setCatalog(CustomEmojiCatalog catalog);
    void setSelected(int selected);
    int selected() const { return _selected; }
    const QList<EmojiSuggestion> &suggestions() const { return _suggestions; }
    // Picks the row as a tap would.
    void pickRow(int row);
    QSize sizeHint() const override;

private:
    QList<EmojiSuggestion> _suggestions;
    int _selected = 0;
    PickFn _pick;
    QListView *_view;
    QAbstractListModel *_model;
};

}  // namespace vantery
