// Renders the save status in its seven states, light and dark, to PNG files under the build
// folder (gallery/), and checks its texts, tooltips, colours and when it can be selected.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::pages {
namespace {

// A source whose state the test sets by hand. Its error stays fixed from construction, and null
// stands for a failure without a reason.
class FixedSource final : public PageSaveStateSource {
public:
    FixedSource(PageSaveState state, std::exception_ptr error = nullptr) : state_(state), error_(std::move(error)) {}
    PageSaveState saveState() const override { return state_; }
    std::exception_ptr lastError() const override { return error_; }
    void set(PageSaveState state) {
        // Stored before the signal, because the connected rebuild() runs inside the emit and reads
        // saveState() at once.
        state_ = state;
        Q_EMIT saveStateChanged();
    }

private:
    PageSaveState state_;
    std::exception_ptr error_;
};

// The first two fields are the input, a state and the answer of savedOnDevice; the rest is what
// the status must show for them.
struct Row {
    PageSaveState state;
    bool onDevice;
    const char *text;
    const char *tooltip;
    bool selectable;
};

// Saved appears twice because savedOnDevice splits it in two. Pending answers true as well, which
// proves that the answer is ignored outside the saved state. The sources built from these rows
// carry no error, so the failed row expects the tooltip without a reason. Where the tooltip equals
// the text, the state has none of its own.
const Row kRows[] = {
    {PageSaveState::saved, true, "Saved on this device",
     "Your edits are saved on this device. They're sent to the server once it can be reached.", false},
    {PageSaveState::saved, false, "Saved", "Saved", false},
    {PageSaveState::pending, true, "Unsaved changes", "Unsaved changes", false},
    {PageSaveState::saving, false, "Saving…", "Saving…", false},
    {PageSaveState::offline, false, "Offline, will retry", "Couldn't reach the server. Select to retry now.", true},
    {PageSaveState::conflict, false, "Conflict", "Someone else changed the same part. Select to choose a version.",
     true},
    {PageSaveState::failed, false, "Not saved", "Your edits weren't saved. Select to try again.", true},
};

TEST(PageSaveStatusGallery, SevenStatesInLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        QWidget window;
        // Texts and theme go on the window before any status exists, since the constructor already
        // looks up its texts through its parent.
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, theme);
        auto *column = new QVBoxLayout(&window);
        // Held by pointer, so a source keeps its address while the vector grows. Declared after
        // the window, the sources die before the statuses do, which the widget's guarded pointer
        // allows.
        std::vector<std::unique_ptr<FixedSource>> sources;
        int selected = 0;
        std::vector<PageSaveStatus *> statuses;
        for (const Row &row : kRows) {
            sources.push_back(std::make_unique<FixedSource>(row.state));
            const bool onDevice = row.onDevice;
            auto *status = new PageSaveStatus(
                sources.back().get(), [onDevice] { return onDevice; }, [&selected] { ++selected; }, &window);
            column->addWidget(status);
            statuses.push_back(status);
        }
        window.resize(360, 260);
        window.show();
        // Lets the layout give each status its size before it is clicked and grabbed.
        QCoreApplication::processEvents();
        for (size_t i = 0; i < statuses.size(); ++i) {
            const Row &row = kRows[i];
            PageSaveStatus *status = statuses[i];
            EXPECT_EQ(status->objectName(), QStringLiteral("save-status"));
            EXPECT_EQ(status->text(), QString::fromUtf8(row.text));
            EXPECT_EQ(status->toolTip(), QString::fromUtf8(row.tooltip));
            EXPECT_EQ(status->accessibleName(), QStringLiteral("Save status: ") + QString::fromUtf8(row.text));
            EXPECT_EQ(status->isSelectable(), row.selectable) << row.text;
            // Compared per row, so a click that wrongly acts, or fails to act, is pinned to its
            // own state.
            const int before = selected;
            QTest::mouseClick(status, Qt::LeftButton);
            EXPECT_EQ(selected, before + (row.selectable ? 1 : 0)) << row.text;
            // The icon's colour: the error colour when the user is needed, muted otherwise.
            const QImage shot = status->grab().toImage();
            const QColor expected = theme->color(row.selectable ? ColorRole::error : ColorRole::onSurfaceVariant);
            bool found = false;
            // The icon spans columns 4 to 20 and the text starts at 26, so at a scale of 1 the
            // text can't supply the match. One pixel of the exact colour is enough; antialiased
            // edges are blended and don't count.
            for (int x = 0; x < 24 && !found; ++x) {
                for (int y = 0; y < shot.height() && !found; ++y) {
                    found = shot.pixelColor(x, y) == expected;
                }
            }
            EXPECT_TRUE(found) << row.text;
        }
        const QString name = QStringLiteral("%1/page_save_status_%2.png").arg(dir, dark ? "dark" : "light");
        // Saving also fails the test when the folder can't be written, and the message then gives
        // the path.
        EXPECT_TRUE(window.grab().save(name)) << name.toStdString();
    }
}

// In a crowded bar the status keeps the width its text needs: the margin, the icon, the gap,
// the text and the margin (no "Sav…").
TEST(PageSaveStatusGallery, ACrowdedBarNeverCutsTheText) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *row = new QHBoxLayout(&window);
    auto *title = new QLabel(QString(200, QLatin1Char('W')), &window);
    // The long title may shrink to almost nothing, so it is the one to give way and the statuses
    // should keep their full hint.
    title->setMinimumWidth(10);
    row->addWidget(title, 1);
    std::vector<std::unique_ptr<FixedSource>> sources;
    std::vector<PageSaveStatus *> statuses;
    for (const Row &r : kRows) {
        sources.push_back(std::make_unique<FixedSource>(r.state));
        const bool onDevice = r.onDevice;
        // No action is passed, as only the widths matter here.
        statuses.push_back(new PageSaveStatus(sources.back().get(), [onDevice] { return onDevice; }, {}, &window));
        row->addWidget(statuses.back());
    }
    // Deliberately narrow for seven statuses side by side; the layout's own minimum may hold the
    // window wider.
    window.resize(400, 60);
    window.show();
    QCoreApplication::processEvents();
    for (PageSaveStatus *status : statuses) {
        const qreal text = QFontMetricsF(status->font()).horizontalAdvance(status->text());
        // Repeats the margins, icon and gap of the widget's layout, 30 in all, and must change
        // with them. A text 52.3 wide needs at least 82.3, and the hint gives 84.
        EXPECT_GE(status->width() - (4 + 16 + 6 + 4), text) << status->text().toStdString();
    }
}

TEST(PageSaveStatusGallery, FollowsTheSourceAndNamesTheReason) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    FixedSource source(PageSaveState::saving);
    // Declared after its parent, so it is destroyed first and the host never deletes an object on
    // the stack. Both callbacks are empty, which the widget must accept.
    PageSaveStatus status(&source, {}, {}, &host);
    EXPECT_EQ(status.text(), QStringLiteral("Saving…"));
    // No event loop runs in between: the signal is delivered directly, so the new text is there
    // when set() returns.
    source.set(PageSaveState::conflict);
    EXPECT_EQ(status.text(), QStringLiteral("Conflict"));
    // A real exception takes the other branch of the failed state, where its text becomes part of
    // the tooltip.
    FixedSource failed(PageSaveState::failed, std::make_exception_ptr(AppException(ErrorTextKey::PermissionDenied, std::nullopt)));
    PageSaveStatus withReason(&failed, {}, {}, &host);
    EXPECT_TRUE(withReason.toolTip().endsWith(QStringLiteral(" Select to try again.")));
    // The tooltip without a reason has the same ending, so the check above would pass for it too;
    // this one proves that a reason was put in, without fixing its wording.
    EXPECT_NE(withReason.toolTip(), QStringLiteral("Your edits weren't saved. Select to try again."));
    EXPECT_EQ(toString(PageSaveState::offline), QStringLiteral("PageSaveState.offline"));
}

}  // namespace
}  // namespace vantery::pages
