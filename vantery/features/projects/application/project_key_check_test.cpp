/*
 * Drives ProjectKeyCheck with a remote that holds each availability request until the test
 * releases its key, which lets a test choose the order in which answers arrive. Reports gathers
 * the emitted signals, so the tests can check the path of states as well as the last one. Requests
 * end in the event loop, so a test waits with processUntil or drainEvents before it looks at the
 * outcome.
 */
#include "vantery/features/projects/application/project_key_check.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QtCore/QHash>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/projects/data/project_admin_remote.h"

namespace vantery::projects {
namespace {

// Answers each availability request when the test releases it.
class HeldKeyRemote final : public QObject, public ProjectAdminRemote {
    Q_OBJECT
public:
    QStringList asked;
    // A key without an entry counts as available, so tests enter just the taken ones.
    QHash<QString, bool> answers;
    // Kept as a set, so a key released before it is asked for does not hold its request.
    QSet<QString> released;
    bool offline = false;
    std::optional<work::WorkErrorCode> refuse;

    void release(const QString &key) {
        // Inserted before the signal, because the waiting request looks in the set again when it
        // wakes.
        released.insert(key);
        Q_EMIT changed();
    }

    QCoro::Task<bool> keyAvailable(QString, QString key) override {
        asked.append(key);
        // Thrown ahead of the hold, so an offline request fails without a release, while `refuse`
        // takes effect after one.
        if (offline) throw work::WorkNeedsConnection();
        while (!released.contains(key)) co_await nextSignal(this, &HeldKeyRemote::changed);
        if (refuse) throw work::WorkException(work::WorkError(*refuse));
        co_return answers.value(key, true);
    }

    QCoro::Task<QString> enable(QString, QString, QString) override { co_return QString(); }
    QCoro::Task<void> archive(QString) override { co_return; }
    QCoro::Task<void> restore(QString) override { co_return; }
    QCoro::Task<void> applyWorkflow(QString, WorkflowDefinition) override { co_return; }
    QCoro::Task<void> renameKey(QString, QString) override { co_return; }
    QCoro::Task<void> renameInitiativePrefix(QString, QString) override { co_return; }
    QCoro::Task<void> updateSettings(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> saveColumns(QString, QList<work::BoardColumn>, QSet<QString>) override { co_return; }
    QCoro::Task<work::CustomFieldDef> saveField(work::CustomFieldDef f) override { co_return f; }
    QCoro::Task<void> archiveField(QString) override { co_return; }
    QCoro::Task<work::Label> saveLabel(work::Label l) override { co_return l; }
    QCoro::Task<void> deleteLabel(QString) override { co_return; }
    QCoro::Task<void> setProjectTypes(QString, QList<work::ProjectType>, QSet<QString>) override { co_return; }
    QCoro::Task<work::WorkItemType> createType(QString, QString, QString, std::optional<QString>,
                                               work::WorkItemLevel) override {
        co_return work::WorkItemType{};
    }
    QCoro::Task<void> updateType(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> addAdmin(QString, QString) override { co_return; }
    QCoro::Task<void> removeAdmin(QString, QString) override { co_return; }

Q_SIGNALS:
    void changed();
};

struct Reports {
    QList<QPair<QString, ProjectKeyState>> list;
    void attach(ProjectKeyCheck &check) {
        // The connection captures this object's address, so a Reports must stay in place for as
        // long as the check reports.
        QObject::connect(&check, &ProjectKeyCheck::reported,
                         [this](const QString &text, ProjectKeyState state) { list.append({text, state}); });
    }
};

}  // namespace

TEST(ProjectKeyCheck, FormatsWhatIsTyped) {
    EXPECT_EQ(formatProjectKey("web-1"), "WEB1");
    EXPECT_EQ(formatProjectKey("abcdefg"), "ABCDEF");
    // Upper-casing leaves the accented letters outside A-Z, and the space and underscore go too,
    // so only the digit remains.
    EXPECT_EQ(formatProjectKey(QString::fromUtf8("é ö_ 9")), "9");
}

TEST(ProjectKeyCheck, FormErrorsNeedNoRequest) {
    auto remote = std::make_shared<HeldKeyRemote>();
    ProjectKeyCheck check([remote] { return remote; }, "org", QStringLiteral("OPS"));
    Reports r;
    r.attach(check);
    // The empty text comes first on purpose: it equals the initial last text and still has to be
    // reported. "1AB" and "A" fail the form check, and "OPS" is the current key.
    for (const char *text : {"", "1AB", "A", "OPS"}) check.check(text);
    EXPECT_EQ(r.list, (QList<QPair<QString, ProjectKeyState>>{{"", ProjectKeyState::empty},
                                                             {"1AB", ProjectKeyState::invalid},
                                                             {"A", ProjectKeyState::invalid},
                                                             {"OPS", ProjectKeyState::unchanged}}));
    EXPECT_TRUE(remote->asked.isEmpty());
    check.check("OPS");  // the same text again starts nothing
    EXPECT_EQ(r.list.size(), 4);
}

TEST(ProjectKeyCheck, OnlyTheNewestAnswerCounts) {
    auto remote = std::make_shared<HeldKeyRemote>();
    // "WE" is taken, so its late answer would show up as `taken` if it were counted.
    remote->answers.insert("WE", false);
    ProjectKeyCheck check([remote] { return remote; }, "org", std::nullopt);
    Reports r;
    r.attach(check);
    check.check("WE");
    check.check("WEB");
    // The newer request is answered first. "WE" was asked as generation 1 and "WEB" as 2, so when
    // "WE" is released afterwards its 1 no longer matches.
    remote->release("WEB");
    test::processUntil([&] { return check.state() == ProjectKeyState::available; });
    remote->release("WE");
    // Gives the late answer time to arrive; without this the checks below could pass simply
    // because it was still on its way.
    test::drainEvents();
    EXPECT_EQ(remote->asked, (QStringList{"WE", "WEB"}));
    EXPECT_EQ(r.list.last(), qMakePair(QStringLiteral("WEB"), ProjectKeyState::available));
    EXPECT_EQ(check.state(), ProjectKeyState::available);
    // The last state alone would not show a `taken` that was reported briefly in between, so the
    // whole list is searched.
    for (const auto &report : r.list) EXPECT_NE(report.second, ProjectKeyState::taken);
}

TEST(ProjectKeyCheck, OfflineAndRefusedAnswers) {
    auto remote = std::make_shared<HeldKeyRemote>();
    ProjectKeyCheck check([remote] { return remote; }, "org", std::nullopt);
    remote->offline = true;
    check.check("WEB");
    test::processUntil([&] { return check.state() == ProjectKeyState::unknown; });
    EXPECT_TRUE(check.offline());
    remote->offline = false;
    remote->refuse = work::WorkErrorCode::keyInvalid;
    // Each step uses a new text, because check ignores the one checked last.
    check.check("WEBX");
    remote->release("WEBX");
    // The state is `checking` as soon as check returns, so leaving it marks the arrival of the
    // answer.
    test::processUntil([&] { return check.state() != ProjectKeyState::checking; });
    EXPECT_EQ(check.state(), ProjectKeyState::invalid);
    // A work error other than keyInvalid says nothing about the key: the state becomes `unknown`,
    // and the offline mark left by the first step is cleared.
    remote->refuse = work::WorkErrorCode::archived;
    check.check("WEBY");
    remote->release("WEBY");
    test::processUntil([&] { return check.state() != ProjectKeyState::checking; });
    EXPECT_EQ(check.state(), ProjectKeyState::unknown);
    EXPECT_FALSE(check.offline());
}

}  // namespace vantery::projects

#include "project_key_check_test.moc"
