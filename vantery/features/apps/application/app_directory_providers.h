#pragma once

// The organisation's app directory, kept for the app's life: rebuilt from the three mirrored
// app tables after every committed change to any of them.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <memory>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

namespace local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace local_db

// None until the first read has finished; a directory equal to the last one is not announced.
// A failed read keeps the last directory (and is logged).
class AppDirectoryController : public Controller<std::optional<AppDirectory>> {
public:
    explicit AppDirectoryController(std::shared_ptr<local_db::OrgDatabase> db);
    ~AppDirectoryController() override;

private:
    void reread();
    static QCoro::Task<void> readAll(QPointer<AppDirectoryController> self, std::shared_ptr<local_db::OrgDatabase> db);

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::unique_ptr<local_db::QueryWatch> _watch;
    bool _reading = false;
    bool _again = false;
};

// The current organisation's directory stream (one empty directory without an organisation).
extern const Provider<std::shared_ptr<AppDirectoryController>> appDirectoryProvider;
// Its latest value, or the empty directory while there is none. Screens read this one.
extern const Provider<AppDirectory> appsProvider;

}  // namespace vantery
