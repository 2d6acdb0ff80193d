#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vantery {

class AppLocalizations;
class ShellAccount;

// A write of the organisation's outbox that the server dropped or refused: the table of
// its entity and the reason code.
struct ShellOutboxNotice {
    QString entityTable;
    QString reason;
};

// The current organisation's notices as the outbox delivers them.
class OutboxNoticeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void notice(const vantery::ShellOutboxNotice &notice);
};

using OutboxNoticeText = std::function<std::optional<QString>(const AppLocalizations &, const ShellOutboxNotice &)>;

// The chat texts: an edit of a deleted message, a pin over the limit.
std::optional<QString> chatOutboxNoticeText(const AppLocalizations &l10n, const ShellOutboxNotice &notice);

// Tables whose notices a screen shows itself while it is visible.
class OutboxNoticeClaims {
public:
    void claim(const QString &table) { ++_counts[table]; }
    void release(const QString &table);
    bool claims(const QString &table) const { return _counts.value(table) > 0; }

private:
    QHash<QString, int> _counts;
};

// Turns notices into toasts of `context`'s window: read-only organisations get their own
// text ("outbox-notice-org-read-only"); others the first text a function gives
// ("outbox-notice"), unless a screen claims the table.
class OutboxNoticeHost : public QObject {
    Q_OBJECT
public:
    OutboxNoticeHost(QWidget *context, ShellAccount *account, QList<OutboxNoticeText> texts,
                     std::shared_ptr<OutboxNoticeClaims> claims);
    // Listens to the current organisation's source from now on (none: nothing).
    void setSource(OutboxNoticeSource *source);
    // The toast text of a notice, or none when nothing is shown.
    std::optional<std::pair<QString, QString>> textOf(const ShellOutboxNotice &notice) const;

private:
    void show(const ShellOutboxNotice &notice);
    QPointer<QWidget> _context;
    ShellAccount *_account;
    QList<OutboxNoticeText> _texts;
    std::shared_ptr<OutboxNoticeClaims> _claims;
    QMetaObject::Connection _connection;
};

}  // namespace vantery
