#pragma once

// The organisation's GIF settings: whether members may search for and send GIFs, and the
// content rating of searches. Owners and admins change them; others see them.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/gifs/domain/gif_records.h"

class QCheckBox;
class QRadioButton;

namespace vantery {
class ProviderContainer;
namespace local_db {
class OrgDatabase;
}
}  // namespace vantery

namespace vantery::gifs {

// Writes the GIF columns of the local organisation row, so the picker and the composer follow.
QCoro::Task<void> writeOrgGifSettings(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, OrgGifSettings settings);

class OrgGifsSection : public QWidget {
    Q_OBJECT
public:
    OrgGifsSection(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    ~OrgGifsSection() override;
    bool saving() const { return _saving; }

private:
    void load();
    void show(const OrgGifSettings &settings);
    void save(OrgGifSettings next);
    bool canEdit() const;

    ProviderContainer &_container;
    OrgMembership _membership;
    QWidget *_content = nullptr;
    QWidget *_state = nullptr;
    QCheckBox *_switch = nullptr;
    QList<QRadioButton *> _ratings;
    std::optional<OrgGifSettings> _read;
    std::optional<OrgGifSettings> _saved;
    bool _saving = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::gifs
