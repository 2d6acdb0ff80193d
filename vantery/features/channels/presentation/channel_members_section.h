#pragma once

// The members of a channel in its details: the heading with "Add people", a search field
// from 9 members on, and one painted list of member rows (avatar with presence, name, tags
// and an actions menu), the first 8 until expanded.

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/channels/domain/channel_permissions.h"
#include "vantery/features/channels/presentation/details_blocks.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantery::channels {

struct MemberRowData {
    ChannelMember member;
    std::optional<MemberProfile> profile;
    QString title;  // the name, in the you-form on the viewer's own row
    QStringList tags;
    std::vector<MemberAction> actions;
    PresenceStatus presence = PresenceStatus::offline;
    QString key;
};

class MemberRowsView : public QListView {
    Q_OBJECT
public:
    explicit MemberRowsView(QWidget *parent = nullptr);
    void setRows(std::vector<MemberRowData> rows);
    const std::vector<MemberRowData> &rows() const;
    const MemberRowData *rowOfKey(const QString &key) const;
    // The menu button's place of a row, in viewport coordinates; empty without actions.
    QRect menuRect(int row) const;
    // Asks for a row's menu at its button, as a click on the button does.
    void pressMenu(int row);
    int layouts() const { return _layouts; }
    // Members' pictures over their initials, painted as they arrive.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);

Q_SIGNALS:
    void menuRequested(int row, QPoint globalAt);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Model;
    class Delegate;
    Model *_model;
    mutable int _layouts = 0;
    std::shared_ptr<PaintedAvatars> _pictures;
    friend class Delegate;
};

class ChannelMembersSection : public QWidget {
    Q_OBJECT
public:
    ChannelMembersSection(ProviderContainer &container, conversations::Conversation conversation, QWidget *parent = nullptr);
    MemberRowsView *list() const { return _list; }
    QLineEdit *search() const { return _search; }
    QPushButton *seeAll() const { return _seeAll; }
    QPushButton *addButton() const { return _add; }
    // Builds and opens the actions menu of a row (tests pick an item by key).
    class QMenu *openMenu(int row, QPoint at);
    void runAction(const QString &userId, MemberAction action);

private:
    void refresh();
    ProviderContainer &_container;
    conversations::Conversation _conversation;
    DetailsHeading *_heading;
    QPushButton *_add;
    QWidget *_addGuard;
    QLineEdit *_search;
    QLabel *_noMatch;
    MemberRowsView *_list;
    QPushButton *_seeAll;
    bool _expanded = false;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::channels
