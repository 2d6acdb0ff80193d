#pragma once

// The app as it runs over the stand-in backend: Ann signed in to Northwind Labs, the root view
// inside the main window.

#include <QtCore/QCoreApplication>
#include <QtWidgets/QMainWindow>
#include <memory>

#include "tests/support/stand_in_backend/auth.h"
#include "vantery/app/root_view.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {

struct SignedInShell : OrgsFixture {
    std::unique_ptr<QMainWindow> window;
    VanteryApp *app = nullptr;

    void TearDown() override {
        window.reset();
        app = nullptr;
        // Pages taken out of the window are deleted on the next turn: before the store closes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OrgsFixture::TearDown();
    }
    void openShell(const QString &role) {
        addOrg(kOrgA, QStringLiteral("Northwind Labs"), kAnnId, role);
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
        ASSERT_TRUE(processUntil([&] { return container->read(currentOrgProvider).has_value(); }));
        window = std::make_unique<QMainWindow>();
        app = new VanteryApp(*container);
        window->setCentralWidget(app);
        window->resize(1200, 800);
        window->show();
        QCoreApplication::processEvents();
    }
    // Layouts a change asked for are done (a wrapped label's new height asks its parents again,
    // one level per pass).
    static void settle() {
        for (int pass = 0; pass < 6; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace vantery::test
