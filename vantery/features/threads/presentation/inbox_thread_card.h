#pragma once

// The threads inbox as one painted list: a card per thread (conversation title, mention and
// new markers, the root and newest replies as excerpts, more-replies and reply buttons, the
// card menu) and a footer row (loading more, or a failure with "Try again"). Each card is laid
// out once per content and width; only visible rows are painted.

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/features/threads/presentation/thread_views.h"

namespace vantery::threads {

struct InboxRow {
    enum class Kind { card, loadingMore, loadMoreFailed };
    Kind kind = Kind::card;
    ThreadInboxItem item;
    QString title;       // empty when the conversation is not in the list
    bool isDm = false;
    bool canReply = false;
    // Room under the card for its inline reply; 0 when it has none.
    int inlineHeight = 0;
    QString key() const;  // "inbox-thread-<root>", "threads-loading-more", "threads-load-more-failed"
    friend bool operator==(const InboxRow &, const InboxRow &) = default;
};

class InboxListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The same rows change nothing.
    bool setRows(std::vector<InboxRow> rows);
    const InboxRow *rowAt(int row) const;
    int indexOfKey(const QString &key) const;
    void setMembers(MemberProfiles members);
    const MemberProfiles &members() const { return _members; }

Q_SIGNALS:
    void membersChanged();

private:
    std::vector<InboxRow> _rows;
    MemberProfiles _members;
};

// The hit regions of a card.
enum class CardPart { none, open, menu, more, reply, retry };

class InboxCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit InboxCardDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    CardPart partAt(const InboxRow &row, const MemberProfiles &members, const QRect &rect, const QWidget *widget,
                    QPoint at) const;
    // Where a part of a card is painted, in the coordinates of `rect`; empty when it has none.
    QRect partRect(const InboxRow &row, const MemberProfiles &members, const QRect &rect, const QWidget *widget,
                   CardPart part) const;
    // The text a part reads as: its label, its tooltip for the menu.
    QString partText(const InboxRow &row, const MemberProfiles &members, int width, const QWidget *widget,
                     CardPart part) const;
    // Layouts computed so far (a repaint reuses them).
    int layouts() const { return _layouts; }
    void forget() { _cache.clear(); }
    void setPictures(std::shared_ptr<PaintedAvatars> pictures) { _pictures = std::move(pictures); }

private:
    struct Excerpt {
        std::optional<MemberProfile> member;  // the sender's profile, for the picture
        QString userId;
        QString name;
        QString time;
        QStringList lines;
        bool deleted = false;
        double radius = 14;
        QRectF box;
    };
    struct Layout {
        InboxRow row;
        int width = 0;
        int height = 0;
        QRectF card, titleBox, mentionBox, markerBox, menuBox, moreBox, replyBox, repliesBox;
        QString title, more, reply;
        Excerpt root;
        std::vector<Excerpt> replies;
    };
    const Layout &layoutOf(const InboxRow &row, const MemberProfiles &members, int width,
                           const QWidget *widget) const;
    mutable QHash<QString, Layout> _cache;
    mutable int _layouts = 0;
    std::shared_ptr<PaintedAvatars> _pictures;
};

class InboxListView final : public QListView {
    Q_OBJECT
public:
    explicit InboxListView(QWidget *parent = nullptr);
    InboxListModel *listModel() const { return _model; }
    InboxCardDelegate *cardDelegate() const { return _delegate; }
    QRect rectOfKey(const QString &key) const;
    // Where the inline reply of the row with `key` goes, in viewport coordinates; empty without one.
    QRect inlineRectOfKey(const QString &key) const;
    // The point of a part of the row with `key`, in viewport coordinates (tests and menus).
    std::optional<QPoint> pointOf(const QString &key, CardPart part) const;
    void click(const QString &key, CardPart part);
    // The buttons a row paints on its card, in their painted order.
    QList<CardPart> buttonsOf(int row) const;
    QRect partRectOf(int row, CardPart part) const;
    // Runs a part of a row as its click does; what it opens goes by the part, not by the pointer.
    void pressPart(int row, CardPart part);
    // Lays the cards out again for the time now (the replies' ages).
    void refreshTimes();
    // Members' pictures over their initials, painted as they arrive.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);

Q_SIGNALS:
    void partClicked(vantery::threads::InboxRow row, vantery::threads::CardPart part, QPoint global);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    InboxListModel *_model;
    InboxCardDelegate *_delegate;
};

}  // namespace vantery::threads
