#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::local_db {

// The kinds of writes the user makes, as a quit warning and the next start count them.
// New kinds go last: the ledger a run leaves names the counts by position.
enum class UnstoredKind { message, comment, workEdit, description, page, setting, messageEdit, draft, reply };
inline constexpr int kUnstoredKinds = 9;

// What the user wrote that the device could not store (its disk was full): it lives only in
// memory until a write succeeds, so a quit says how much would be lost and offers the text.
// Each write belongs to the account that made it (`owner`, a user id; none for the device's own
// settings): while another account is signed in it is neither counted, shown nor copied, and
// that account's sign-in lets go of it (releaseAllBut). UI thread only.
class UnstoredWrites : public QObject {
    Q_OBJECT
public:
    // `org`: the organisation it was made in, when it has one.
    void hold(const QString &id, const QString &text, UnstoredKind kind, const QString &owner = {},
              const QString &org = {});
    void release(const QString &id);
    // The account signed in now; none between sessions, when the last account's writes show.
    void setAccount(const std::optional<QString> &userId);
    // Lets go of every write of another account than `userId`; gives their ids.
    QStringList releaseAllBut(const QString &userId);
    // The ids held for `userId`, of `orgId` only when given, in the order they were held.
    QStringList idsOf(const QString &userId, const std::optional<QString> &orgId = std::nullopt) const;
    // The texts of `ids` (the empty ones left out), in the order they were held.
    QStringList textsOf(const QStringList &ids) const;
    // How many of `ids` are of each kind, indexed by UnstoredKind.
    QList<int> countsByKind(const QStringList &ids) const;
    // The address `userId` signs in with, told by the sign-out: the next sign-in of another
    // address warns of that account's writes first.
    void setOwnerEmail(const QString &userId, const QString &email);
    // The accounts with writes held and a known address, by user id.
    QHash<QString, QString> ownersWithEmail() const;
    // The organisations other than `orgId` that writes the signed-in account may see were made
    // in, in the order they were held, and how many of those writes there are: they wait for
    // their organisation to be open, not (or not only) for the disk.
    QStringList orgsBesides(const QString &orgId) const;
    int countBesides(const QString &orgId) const;
    // Those the signed-in account may see.
    int count() const;
    // Those of `userId`, whoever is signed in: a sign-in screen warns of them.
    int countOf(const QString &userId) const;
    // The text held under `id`, if the signed-in account may see it.
    std::optional<QString> text(const QString &id) const;
    // The texts in the order they were held (the empty ones left out), of the signed-in account.
    QStringList texts() const;
    // How many are held of each kind, indexed by UnstoredKind, of every account: what a kill loses.
    QList<int> countsByKind() const;

Q_SIGNALS:
    void changed();
    // Writes of `userId` were let go of without the user having been asked (the organisation
    // they were made in was removed for the account): how many of each kind, to be told once.
    void lost(const QString &userId, const QList<int> &countsByKind);
    // The copy of an organisation gone for `userId` was removed with what waited in it to be
    // sent or was kept only there: how many of each kind, and of other changes, to be told once.
    void copyLost(const QString &userId, const QList<int> &countsByKind, int otherChanges);

private:
    struct Held {
        QString text;
        UnstoredKind kind;
        QString owner;
        QString org;
    };
    bool visible(const Held &held) const;
    QHash<QString, Held> _texts;
    QStringList _order;
    std::optional<QString> _account;
    QHash<QString, QString> _emails;
};

// The process's one list.
UnstoredWrites &appUnstoredWrites();

}  // namespace vantery::local_db
