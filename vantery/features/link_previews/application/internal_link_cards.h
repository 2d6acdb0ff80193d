#pragma once

// What the in-app link cards show: the page, message or work item read from the current
// organisation's database (followed, so a card changes when sync brings or removes its
// target), and, while the target is not on the device, the backend's access answer.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/link_previews/domain/internal_links.h"

namespace vantery {

class AppLocalizations;
class InternalLinkAccessCache;
namespace local_db {
class OrgDatabase;
}

class InternalLinkCards : public QObject {
    Q_OBJECT
public:
    using MemberName = std::function<std::optional<QString>(const QString &userId)>;
    InternalLinkCards(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<InternalLinkAccessCache> access,
                      MemberName memberName, QObject *parent = nullptr);
    ~InternalLinkCards() override;

    // The language of the texts; English until set. The table must outlive this object.
    void setTexts(const AppLocalizations *texts) { _texts = texts; }
    InternalCardView view(const LinkPreview &preview);
    InternalCardResolver resolver() {
        return [this](const LinkPreview &p) { return view(p); };
    }

Q_SIGNALS:
    void changed();

private:
    struct Record {
        bool loaded = false;
        bool present = false;
        QString title;                 // page title, message body, item title
        std::optional<QString> extra;  // channel name, sender id
        bool inDm = false;
    };
    const Record &record(const QString &table, const QString &id);
    std::optional<QString> absentText(InternalTarget target, const QString &id, bool *locked);

    const AppLocalizations &texts() const;
    const AppLocalizations *_texts = nullptr;
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<InternalLinkAccessCache> _access;
    MemberName _memberName;
    QHash<QString, Record> _records;
    QHash<QString, std::shared_ptr<QObject>> _followers;
};

}  // namespace vantery
