#pragma once

// The small pieces every section of a conversation's details is made of (the heading, the
// badge, the action chip), the header's clickable title and members button, and the painting
// helpers the painted lists share.

#include <QtCore/QHash>
#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QPainter;

namespace vantery {
class PaintedAvatars;
}

namespace vantery::channels {

using Profiles = QHash<QString, MemberProfile>;

// A section title in the primary colour, and an optional control at the end of its row.
class DetailsHeading : public QWidget {
    Q_OBJECT
public:
    DetailsHeading(const QString &title, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    QLabel *title() const { return _title; }

private:
    QLabel *_title;
};

// A small rounded box: an optional icon, then a muted label.
class DetailsBadge : public QWidget {
    Q_OBJECT
    // A property, so that a live switch of language reaches the painted text.
    Q_PROPERTY(QString title READ label WRITE setLabel)
public:
    DetailsBadge(const QString &label, QIcon icon = {}, QWidget *parent = nullptr);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    QSize sizeHint() const override;
    // A badge with an action is clicked like a button (the project chip opens the project).
    void setOnTap(std::function<void()> onTap);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString _label;
    QIcon _icon;
    std::function<void()> _onTap;
};

// An icon over a label (and a value line): a button when it has an action, plain otherwise.
class ActionChip : public QAbstractButton {
    Q_OBJECT
    // Properties, so that a live switch of language reaches the painted texts.
    Q_PROPERTY(QString title READ label WRITE setLabel)
    Q_PROPERTY(QString subtitle READ valueText WRITE setValueText)
public:
    ActionChip(QIcon icon, const QString &label, std::optional<QString> value, std::function<void()> onTap,
               QWidget *parent = nullptr);
    bool isActionable() const { return bool(_onTap); }
    void setValue(std::optional<QString> value);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    QString valueText() const { return _value.value_or(QString()); }
    // Only a value it has: no value line is added by a retranslation.
    void setValueText(const QString &value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QIcon _chipIcon;
    QString _label;
    std::optional<QString> _value;
    std::function<void()> _onTap;
};

// Overlapping avatars of up to a few members, each ringed in the surface colour.
class MemberAvatarStack : public QWidget {
    Q_OBJECT
public:
    MemberAvatarStack(QStringList userIds, Profiles profiles, double size = 11, QWidget *parent = nullptr);
    void setMembers(QStringList userIds, Profiles profiles);
    QSizeF stackSize() const;
    QSize sizeHint() const override;
    // Members' pictures over their initials, painted as they arrive.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList _ids;
    Profiles _profiles;
    double _size;
    std::shared_ptr<PaintedAvatars> _pictures;
};

// The clickable title of a conversation header: the title with an expand mark, the
// description under it, underlined while hovered.
class ConversationTitleButton : public QAbstractButton {
    Q_OBJECT
public:
    ConversationTitleButton(const QString &title, std::optional<QString> description, const QString &hint,
                            std::function<void()> onTap, QWidget *parent = nullptr);
    void setTitle(const QString &title, std::optional<QString> description);
    QSize sizeHint() const override;
    // What is drawn: the title and the description on one line each, each isolated.
    const QString &shownTitle() const { return _title; }
    const std::optional<QString> &shownDescription() const { return _description; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _title;
    std::optional<QString> _description;
    bool _hovered = false;
};

// The header button of a channel: three of the other members and the member count. Shows
// nothing while the members load or when there are none.
class ConversationMembersButton : public QAbstractButton {
    Q_OBJECT
public:
    ConversationMembersButton(ProviderContainer &container, const QString &conversationId, std::function<void()> onTap,
                              QWidget *parent = nullptr);
    ~ConversationMembersButton() override;
    int memberCount() const { return _count; }
    MemberAvatarStack *stack() const { return _stack; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    ProviderContainer &_container;
    QString _conversationId;
    MemberAvatarStack *_stack;
    int _count = 0;
    std::vector<ProviderSubscription> _subs;
};

// Paints a member's round avatar (initials on the member's colour) into `box`.
// `pictures` (when given) has the member's picture once it has arrived; until then the initials.
void paintMemberAvatar(QPainter &painter, const QRectF &box, const QString &userId, const std::optional<MemberProfile> &profile,
                       PaintedAvatars *pictures = nullptr);
// A presence dot at the avatar's lower right.
void paintPresenceDot(QPainter &painter, const QRectF &avatar, PresenceStatus status, const QColor &ring);

}  // namespace vantery::channels
