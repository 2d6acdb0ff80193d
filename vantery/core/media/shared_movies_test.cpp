/*
 * Drives the shared movies with a generated 64 by 64 animation and with bytes that are no picture.
 * The first test follows one slot from creation through two holders to its pause; the second
 * checks the failed state.
 */
#include "vantery/core/media/shared_movies.h"

#include <gtest/gtest.h>

#include <QtCore/QObject>

#include "tests/support/stand_in_gifs/stand_in_gifs.h"
#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

QSize half(QSize s) { return s / 2; }

TEST(SharedMovies, PlacesShareOneMovieThatPausesWhenTheLastLetsGo) {
    QObject context;
    SharedMovies movies;
    int a = 0, b = 0;
    bool created = false;
    std::shared_ptr<SharedMovie> movie = movies.movie(QStringLiteral("dance@32"), &created);
    ASSERT_TRUE(created);
    movies.attach(&a, QStringLiteral("dance@32"));
    movies.attach(&b, QStringLiteral("dance@32"));
    EXPECT_EQ(movies.movie(QStringLiteral("dance@32"), &created), movie);
    EXPECT_FALSE(created);
    int frames = 0;
    ASSERT_TRUE(movie->open(test::StandInGifs::animatedWebp(64, 64, 120), half, &context, [&] { ++frames; }));
    // More than one frame shows that playback moves on, not merely that a first picture was
    // decoded.
    ASSERT_TRUE(test::processUntil([&] { return !movie->play().isNull() && frames > 1; }));
    // `half` turns the 64 by 64 frame into 32 by 32 at decoding.
    EXPECT_EQ(movie->play().size(), QSize(32, 32));
    EXPECT_TRUE(movie->isRunning());

    EXPECT_TRUE(movies.detach(&a));
    EXPECT_FALSE(movies.detach(&a)) << "a place lets go once";
    EXPECT_TRUE(movie->isRunning()) << "another place still shows it";
    // The last place moves to another picture: the first one pauses.
    movies.attach(&b, QStringLiteral("other@32"));
    EXPECT_FALSE(movie->isRunning());
    EXPECT_EQ(movies.slotOf(&b), QStringLiteral("other@32"));
    // The paused movie still counts, because moving away does not remove its slot.
    EXPECT_EQ(movies.count(), 2);
}

TEST(SharedMovies, BytesThatAreNoMovieFail) {
    QObject context;
    SharedMovie movie;
    EXPECT_TRUE(movie.loading());
    EXPECT_FALSE(movie.open(QByteArray("not a picture"), half, &context, [] {}));
    EXPECT_TRUE(movie.failed());
    // A failed movie gives a null image instead of trying to start.
    EXPECT_TRUE(movie.play().isNull());
}

}  // namespace
}  // namespace vantery
