// A participant tile without video shows the member's photo once it has loaded, and the
// initials before and for a member without one.

#include <gtest/gtest.h>

#include <QtGui/QImage>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/tests/fake_video_call.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

// Every picture is kept by the organisation's cache and is plain purple.
class PurpleFiles final : public AvatarFiles {
public:
    int loads = 0;
    bool keeps(const AvatarRef &) const override { return true; }
    QCoro::Task<QImage> load(AvatarRef) override {
        ++loads;
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(QColor(200, 0, 255));
        co_return image;
    }
};

bool purpleAt(ParticipantTile &tile, QPoint at) {
    const QColor c = tile.grab().toImage().pixelColor(at);
    return std::abs(c.red() - 200) < 16 && c.green() < 16 && std::abs(c.blue() - 255) < 16;
}

TEST(ParticipantTileView, TheMembersPhotoReplacesTheInitialsOnceLoaded) {
    auto files = std::make_shared<PurpleFiles>();
    auto pictures = std::make_shared<PaintedAvatars>(AvatarServices{nullptr, files, nullptr});
    QHash<QString, MemberProfile> members;
    members.insert(QStringLiteral("ben"), MemberProfile{QStringLiteral("org"), QStringLiteral("ben"), OrgRole::member, true,
                                                        QStringLiteral("Ben Ortiz"), QStringLiteral("ben.png")});
    members.insert(QStringLiteral("cy"), MemberProfile{QStringLiteral("org"), QStringLiteral("cy"), OrgRole::member, true,
                                                       QStringLiteral("Cy Young")});
    CallPeople people(members, QStringLiteral("Someone"));
    people.setPictures(pictures);

    QWidget host;
    L10nScope::install(&host, {});
    ParticipantTile tile(std::make_shared<FakeVideoProvider>(), &host);
    tile.resize(400, 300);
    const QPoint middle(200, 150);
    const VideoParticipant ben = fakes::person(QStringLiteral("ben"), false, true, false);  // no camera: the avatar
    tile.setParticipant(ben, people, false, false, true);
    EXPECT_FALSE(purpleAt(tile, middle));  // the initials while the photo loads
    ASSERT_TRUE(test::processUntil([&] { return purpleAt(tile, middle); }));
    EXPECT_EQ(files->loads, 1);

    const VideoParticipant cy = fakes::person(QStringLiteral("cy"), false, true, false);
    tile.setParticipant(cy, people, false, false, true);
    test::drainEvents();
    EXPECT_FALSE(purpleAt(tile, middle));  // no photo: initials
    EXPECT_EQ(files->loads, 1);
}

}  // namespace
}  // namespace vantery::calls
