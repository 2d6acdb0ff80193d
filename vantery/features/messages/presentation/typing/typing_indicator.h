#pragma once

// The line under a timeline naming the members who are typing. It takes no space without
// typers; appearing and disappearing animate its height over 150 ms.

#include <QtCore/QHash>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::messages {

class TypingIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 150;

    TypingIndicator(ProviderContainer *container, QString conversationId, QWidget *parent = nullptr);
    ~TypingIndicator() override;

    // The organisation's members by user id (their display names); typers not among them are
    // neither named nor counted.
    void setMembers(QHash<QString, MemberProfile> members);
    // The shown text; empty without a named typer.
    const QString &text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QFont lineFont() const;
    int lineHeight() const;

    ProviderContainer *_container;
    QString _conversationId;
    QHash<QString, MemberProfile> _members;
    QStringList _typers;
    QString _text;
    ProviderSubscription _subscription;
    QVariantAnimation _height;
};

}  // namespace vantery::messages
