/*
 * Checks the path from raw transport reports to call decisions: counters become rates, rates
 * become a quality sample, and samples become a rating that a tracker smooths over time. It also
 * covers how audio levels pick speakers and how tile sizes pick simulcast layers. Time is passed
 * in as a value, a clock function or a FakeTime, so exact limits such as 299 ms against 300 ms can
 * be tested. Many checks build on the state left by the step before, so the order within a test
 * matters. The widget tests collect their reports by draining the Qt event loop.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "vantery/features/calls/media/active_speakers.h"
#include "vantery/features/calls/media/call_stats_reader.h"
#include "vantery/features/calls/media/connection_quality.h"
#include "vantery/features/calls/media/layer_selection.h"
#include "vantery/features/calls/media/simulcast_layer_reporter.h"
#include "vantery/features/calls/media/tests/media_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace std::chrono_literals;

namespace {

// Builds one report entry. The three common fields are inserted last, so they replace any of the
// same name in values; the timestamp is in microseconds.
QJsonObject report(const QString &id, const QString &type, double timestampUs, QJsonObject values) {
    values.insert(QStringLiteral("id"), id);
    values.insert(QStringLiteral("type"), type);
    values.insert(QStringLiteral("timestamp"), timestampUs);
    return values;
}

// Turns milliseconds into Micros: ms(150) holds 150000.
Micros ms(qint64 v) { return Micros(v * 1000); }

}  // namespace

TEST(CallStatsReader, IntervalRuleRatesAndLoss) {
    Micros now{0};
    // The reader gets its own clock by reference, separate from the timestamps inside the reports,
    // so the test can let the two drift apart.
    CallStatsReader reader([&] { return now; });
    const RemoteTrackRef ref{QStringLiteral("p/v"), TrackKind::video, QStringLiteral("1"), QStringLiteral("p"), QStringLiteral("b"),
                             TrackSource::camera, std::nullopt, QStringLiteral("v")};
    // Takes running totals, not differences; the reader must subtract the previous read itself.
    // The mid "1" is the one the ref carries.
    auto inbound = [&](double ts, double bytes, double received, double lost) {
        return QJsonArray{report(QStringLiteral("in"), QStringLiteral("inbound-rtp"), ts,
                                 {{QStringLiteral("kind"), QStringLiteral("video")},
                                  {QStringLiteral("mid"), QStringLiteral("1")},
                                  {QStringLiteral("bytesReceived"), bytes},
                                  {QStringLiteral("packetsReceived"), QString::number(received)},  // numeric text
                                  {QStringLiteral("packetsLost"), lost}})};
    };
    // With nothing to compare against, the first read gives totals but neither an interval nor a
    // rate.
    RoomStats first = reader.read(inbound(1e6, 1000, 100, 0), {}, {ref});
    EXPECT_FALSE(first.interval);
    EXPECT_FALSE(first.remote.value(QStringLiteral("p/v")).bitrate);
    EXPECT_EQ(first.remote.value(QStringLiteral("p/v")).packetsReceived, 100);

    // The report's clock advanced 1.9 s while ours advanced 2 s: 1.9 s is used.
    now = ms(2000);
    // 90 more packets received and 10 more lost make a loss of 10 / (90 + 10) = 0.1. The interval
    // handed out is still the 2 s of the local clock, though the rate uses 1.9 s.
    RoomStats second = reader.read(inbound(2.9e6, 1000 + 19000, 190, 10), {}, {ref});
    EXPECT_EQ(second.interval, ms(2000));
    EXPECT_EQ(second.remote.value(QStringLiteral("p/v")).bitrate, 80000);  // 19000 B × 8 / 1.9 s
    EXPECT_DOUBLE_EQ(*second.remote.value(QStringLiteral("p/v")).lossRatio, 0.1);

    // 4.1 s on the report's clock against 2 s of ours: ours is used; a lower packetsLost counts as 0.
    now = ms(4000);
    // 16000 B × 8 / 2 s = 64000; the report's own 4.1 s would have given about 31220. The lost
    // count drops from 10 to 5.
    RoomStats third = reader.read(inbound(7.0e6, 20000 + 16000, 290, 5), {}, {ref});
    EXPECT_EQ(third.remote.value(QStringLiteral("p/v")).bitrate, 64000);
    EXPECT_DOUBLE_EQ(*third.remote.value(QStringLiteral("p/v")).lossRatio, 0.0);

    // Counters that go back (a reset) give no rate; after reset() nothing has a rate.
    now = ms(6000);
    // The byte total falls from 36000 to 10, so a plain subtraction would give a negative rate.
    EXPECT_FALSE(reader.read(inbound(9.0e6, 10, 300, 5), {}, {ref}).remote.value(QStringLiteral("p/v")).bitrate);
    reader.reset();
    // This read is also the new baseline: the idle read below repeats its counters 2 s later.
    EXPECT_FALSE(reader.read(inbound(11.0e6, 100000, 400, 5), {}, {ref}).interval);

    // Nothing received and nothing lost over an interval: no loss figure at all (0/0 is no ratio).
    now = ms(8000);
    const RoomStats idle = reader.read(inbound(13.0e6, 100000, 400, 5), {}, {ref});
    ASSERT_TRUE(idle.interval);
    EXPECT_FALSE(idle.remote.value(QStringLiteral("p/v")).lossRatio);
    // The snapshot is compared with itself, so all differences are zero and the sample must also
    // leave the loss out.
    EXPECT_FALSE(remoteQualitySample(idle.remote.values(), idle.remote, idle.interval).loss);
}

// An outbound report names only its media source, and the source names the track, so the reader
// has to follow two steps: "src" leads to "cam", and "cam" to the ref "camera-1".
TEST(CallStatsReader, LayersSortAndMatchThroughTheMediaSource) {
    CallStatsReader reader([] { return Micros(0); });
    // The layers are listed as c, none, a, so the sorted result cannot come from the input order.
    const QJsonArray reports{
        report(QStringLiteral("src"), QStringLiteral("media-source"), 1, {{QStringLiteral("trackIdentifier"), QStringLiteral("cam")}}),
        report(QStringLiteral("o1"), QStringLiteral("outbound-rtp"), 1,
               {{QStringLiteral("kind"), QStringLiteral("video")}, {QStringLiteral("mediaSourceId"), QStringLiteral("src")},
                {QStringLiteral("rid"), QStringLiteral("c")}, {QStringLiteral("qualityLimitationReason"), QStringLiteral("bandwidth")}}),
        report(QStringLiteral("o2"), QStringLiteral("outbound-rtp"), 1,
               {{QStringLiteral("kind"), QStringLiteral("video")}, {QStringLiteral("mediaSourceId"), QStringLiteral("src")}}),
        report(QStringLiteral("o3"), QStringLiteral("outbound-rtp"), 1,
               {{QStringLiteral("kind"), QStringLiteral("video")}, {QStringLiteral("mediaSourceId"), QStringLiteral("src")},
                {QStringLiteral("rid"), QStringLiteral("a")}, {QStringLiteral("frameWidth"), QStringLiteral("x")}}),
    };
    const LocalTrackRef withSource{TrackKind::video, std::nullopt, TrackSource::camera, QStringLiteral("cam"), QStringLiteral("camera-1")};
    // Without a track identifier nothing can be matched, so this ref gets no entry at all instead
    // of an empty one.
    const LocalTrackRef nothing{TrackKind::video, std::nullopt, TrackSource::camera, std::nullopt, QStringLiteral("camera-2")};
    const RoomStats s = reader.read(reports, {withSource, nothing}, {});
    ASSERT_TRUE(s.local.contains(QStringLiteral("camera-1")));
    EXPECT_FALSE(s.local.contains(QStringLiteral("camera-2")));
    const QList<OutboundLayerStats> layers = s.local.value(QStringLiteral("camera-1")).layers;
    ASSERT_EQ(layers.size(), 3);
    // Layers are sorted by rid, and the one without a rid comes last.
    EXPECT_EQ(layers[0].rid, QStringLiteral("a"));
    EXPECT_EQ(layers[1].rid, QStringLiteral("c"));
    EXPECT_FALSE(layers[2].rid);
    EXPECT_FALSE(layers[0].frameWidth);  // not a number
    EXPECT_EQ(layers[1].qualityLimitationReason, QualityLimitationReason::bandwidth);
}

// Each row sets as few figures as possible, so that one figure alone decides the rating; the
// figures left out must not count as good or bad.
TEST(ConnectionQuality, ThresholdTable) {
    struct Case {
        QualitySample sample;
        std::optional<ConnectionQuality> expected;
    } cases[] = {
        {{ms(150)}, ConnectionQuality::excellent},
        {{ms(151)}, ConnectionQuality::good},
        {{ms(301)}, ConnectionQuality::poor},
        {{std::nullopt, 0.05}, ConnectionQuality::good},
        {{std::nullopt, 0.0501}, ConnectionQuality::poor},
        {{std::nullopt, std::nullopt, std::nullopt, 0.0}, ConnectionQuality::excellent},
        {{std::nullopt, std::nullopt, std::nullopt, 0.05}, ConnectionQuality::good},
        {{std::nullopt, std::nullopt, std::nullopt, 0.11}, ConnectionQuality::poor},
        {{ms(10), 0.0, ms(1), 0.0, true}, ConnectionQuality::good},          // bandwidth-limited
        {{ms(10), 0.0, ms(1), 0.0, false, true}, ConnectionQuality::poor},   // starved
        {{}, std::nullopt},                                                  // empty
    };
    // The limits belong to the better rating: 150 ms is still excellent and 151 ms is good, a loss
    // of 0.05 is good and 0.0501 is poor. The two flags override figures that would rate
    // excellent: the first lowers them to good, the second to poor.
    for (const Case &c : cases) EXPECT_EQ(rateQuality(c.sample), c.expected) << c.sample.text().toStdString();
}

// A change must last before it shows: 4 s for a worse rating and 6 s for a better one. The
// duration passed with each rating is added up, so no clock is needed.
TEST(ConnectionQuality, TrackerHysteresis) {
    QualityTracker t;
    EXPECT_EQ(t.add(ConnectionQuality::good, 2s), ConnectionQuality::good);  // first rating at once
    // Only 2 s of worse ratings so far, so the old quality stays.
    EXPECT_EQ(t.add(ConnectionQuality::poor, 2s), ConnectionQuality::good);
    EXPECT_EQ(t.add(ConnectionQuality::poor, 2s), ConnectionQuality::poor);  // 4 s reached

    // Begins a run of better ratings, which may vary among themselves as long as each is above the
    // current poor.
    EXPECT_EQ(t.add(ConnectionQuality::excellent, 2s), ConnectionQuality::poor);
    EXPECT_EQ(t.add(ConnectionQuality::good, 2s), ConnectionQuality::poor);
    EXPECT_EQ(t.add(ConnectionQuality::excellent, 2s), ConnectionQuality::good);  // lowest of the run after 6 s

    // set() puts the quality in place without any waiting, which gives the next run a known start.
    t.set(ConnectionQuality::excellent);
    // Good and then poor are both below excellent, so together they fill the 4 s; the result is
    // good, the milder of the two.
    t.add(ConnectionQuality::good, 2s);
    EXPECT_EQ(t.add(ConnectionQuality::poor, 2s), ConnectionQuality::good);  // best of the worse run

    // Losing the connection skips the wait, and so does the first rating after it. A missing
    // rating then changes nothing.
    EXPECT_EQ(t.add(ConnectionQuality::lost, 2s), ConnectionQuality::lost);
    EXPECT_EQ(t.add(ConnectionQuality::excellent, 2s), ConnectionQuality::excellent);
    EXPECT_EQ(t.add(std::nullopt, 2s), ConnectionQuality::excellent);
}

TEST(ConnectionQuality, SamplesFromSnapshots) {
    RoomStats stats;
    // The first field is the round trip; zero stands for not measured yet.
    stats.connection = ConnectionStats{Micros(0), 100000, std::nullopt, std::nullopt};
    OutboundLayerStats layer;
    layer.bitrate = 300000;
    layer.roundTripTime = ms(80);
    // The connection gives no loss, so the local sample takes it from the sent layer.
    layer.fractionLost = 0.02;
    stats.local.insert(QStringLiteral("cam"), {QStringLiteral("cam"), TrackKind::video, {layer}});
    const QualitySample local = localQualitySample(stats);
    EXPECT_FALSE(local.rtt);  // a zero connection round trip is no figure, layers do not stand in
    EXPECT_DOUBLE_EQ(*local.loss, 0.02);
    EXPECT_TRUE(local.starved);

    RemoteTrackStats before, after;
    before.id = after.id = QStringLiteral("p/v");
    before.kind = after.kind = TrackKind::video;
    before.totalFreezesDuration = Micros(0);
    after.totalFreezesDuration = ms(1000);
    after.bitrate = 1;
    // Frozen is the share of the interval spent in freezes: 1000 ms more over 2000 ms gives 0.5.
    EXPECT_DOUBLE_EQ(*remoteQualitySample({after}, {{after.id, before}}, ms(2000)).frozen, 0.5);
    after.totalFreezesDuration = Micros(0);
    before.totalFreezesDuration = ms(10);
    // The freeze total falls from 10 ms to 0, as after a counter reset, so there is no figure
    // instead of a negative one.
    EXPECT_FALSE(remoteQualitySample({after}, {{after.id, before}}, ms(2000)).frozen);
}

// Before any of a participant's media has come, only the call's transport is rated: its
// round trip decides, and without a measured one there is nothing to rate.
TEST(ConnectionQuality, TheTransportAloneRatesAParticipantWhoseMediaHasNotCome) {
    struct Case {
        const char *name;
        std::optional<ConnectionStats> connection;
        std::optional<ConnectionQuality> rating;
    };
    // A missing or zero round trip gives no rating, not a bad one. The measured ones fall on both
    // sides of the limits: 20 ms is excellent, 250 ms good and 900 ms poor.
    const Case cases[] = {
        {"no selected pair", std::nullopt, std::nullopt},
        {"no round trip yet", ConnectionStats{std::nullopt, 100000, std::nullopt, std::nullopt}, std::nullopt},
        {"a zero round trip", ConnectionStats{Micros(0), 100000, std::nullopt, std::nullopt}, std::nullopt},
        {"a near server", ConnectionStats{ms(20), std::nullopt, std::nullopt, std::nullopt},
         ConnectionQuality::excellent},
        {"a far one", ConnectionStats{ms(250), std::nullopt, std::nullopt, std::nullopt}, ConnectionQuality::good},
        {"a bad path", ConnectionStats{ms(900), std::nullopt, std::nullopt, std::nullopt}, ConnectionQuality::poor},
    };
    for (const Case &c : cases) {
        RoomStats stats;
        stats.connection = c.connection;
        // Whatever the sent layers say, they are ours, not the participant's.
        OutboundLayerStats layer;
        layer.bitrate = 300000;
        // A loss of 0.5 would rate poor if it leaked into the sample, so the excellent and good
        // rows would fail.
        layer.fractionLost = 0.5;
        stats.local.insert(QStringLiteral("cam"), {QStringLiteral("cam"), TrackKind::video, {layer}});
        EXPECT_EQ(rateQuality(transportQualitySample(stats)), c.rating) << c.name;
    }
}

// A participant's audio over reads 2 s apart on an injected clock, as the room rates it: the
// stream goes silent (the network is cut, the room rates it lost) and comes back on a new
// subscription, whose fresh counters must not be compared with the old stream's.
TEST(ConnectionQuality, ReSubscribedStreamIsNotComparedWithTheOldOne) {
    Micros now{0};
    CallStatsReader reader([&] { return now; });
    const RemoteTrackRef ref{QStringLiteral("p/mic"), TrackKind::audio, QStringLiteral("2"), QStringLiteral("p"), std::nullopt,
                             TrackSource::microphone, std::nullopt, QStringLiteral("mic")};
    // One read of the stream: the time in milliseconds, the report's id, its running totals, and
    // what is expected after it.
    struct Row {
        qint64 at;
        const char *stream;
        double bytes, received, lost;
        std::optional<ConnectionQuality> rating;  // of this read's sample
        ConnectionQuality tracked;                // the participant's quality afterwards
    };
    // Between the rows at 2000 and 4000, 1000 packets arrive and none are lost, which rates
    // excellent. At 6000 the totals stand still, so there is nothing to rate and the tracker keeps
    // its quality.
    const Row rows[] = {
        {0, "IT-a", 0, 0, 0, std::nullopt, ConnectionQuality::unknown},
        {2000, "IT-a", 20000, 1000, 0, ConnectionQuality::excellent, ConnectionQuality::excellent},
        {4000, "IT-a", 40000, 2000, 0, ConnectionQuality::excellent, ConnectionQuality::excellent},
        // The cut: nothing arrives; after 5 s without media the room sets lost (below).
        {6000, "IT-a", 40000, 2000, 0, std::nullopt, ConnectionQuality::excellent},
        // The new stream (a new report, mid and counters from zero) already has more packets
        // than the old one had: against the old counters it would read as 100 received, 150 lost.
        {16000, "IT-b", 42000, 2100, 150, std::nullopt, ConnectionQuality::lost},
        {18000, "IT-b", 62000, 3100, 150, ConnectionQuality::excellent, ConnectionQuality::excellent},
    };
    QualityTracker tracker;
    // Holds the tracks of the last read by id. The id "p/mic" stays the same over the new
    // subscription, so the id alone cannot tell the two streams apart.
    QMap<QString, RemoteTrackStats> previous;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.at);
        now = ms(row.at);
        // Milliseconds × 1000 gives the microseconds of the report, so both clocks agree here and
        // only the change of stream matters.
        const QJsonArray reports{report(QLatin1String(row.stream), QStringLiteral("inbound-rtp"), double(row.at) * 1000,
                                        {{QStringLiteral("kind"), QStringLiteral("audio")},
                                         {QStringLiteral("mid"), QStringLiteral("2")},
                                         {QStringLiteral("bytesReceived"), row.bytes},
                                         {QStringLiteral("packetsReceived"), row.received},
                                         {QStringLiteral("packetsLost"), row.lost},
                                         {QStringLiteral("jitter"), 0.004}})};
        const RoomStats stats = reader.read(reports, {}, {ref});
        ASSERT_TRUE(stats.remote.contains(ref.id));
        // Plays the part of the room, which sets lost by itself; it must come before the sample is
        // added, so that the row shows lost surviving a read without a rating.
        if (row.at == 16000) tracker.set(ConnectionQuality::lost);
        const QualitySample sample = remoteQualitySample(stats.remote.values(), previous, stats.interval);
        // At 16000 a comparison across the streams would give 150 / (100 + 150) = 60 % loss and so
        // poor. At 18000 the new stream is compared with itself: 1000 received and none lost.
        EXPECT_EQ(rateQuality(sample), row.rating) << qPrintable(sample.text());
        // The first read has no interval and is not added, so the tracker is still unknown after
        // it.
        if (stats.interval) tracker.add(rateQuality(sample), *stats.interval);
        EXPECT_EQ(tracker.quality(), row.tracked);
        // Replaced only after the sample is made; earlier, each read would be compared with
        // itself.
        previous = stats.remote;
    }
}

TEST(ActiveSpeakers, StartStopMutedAndDominant) {
    ActiveSpeakerDetector d(QStringLiteral("me"));
    // Polls are 250 ms apart, so the number of polls gives the time that has passed.
    auto at = [](int poll) { return ms(250LL * poll); };
    // A jump to 0.5: not yet speaking, then speaking at the next poll.
    EXPECT_TRUE(d.addSample({{QStringLiteral("a"), 0.5}}, at(0)).speakers.isEmpty());
    // One loud poll is not enough to count as speaking, which keeps short noises out of the list;
    // the second one is.
    EXPECT_EQ(d.addSample({{QStringLiteral("a"), 0.5}}, at(1)).speakers, QList<QString>{QStringLiteral("a")});
    // The first remote speaker is dominant at once.
    EXPECT_EQ(d.addSample({{QStringLiteral("a"), 0.5}}, at(2)).dominant, QStringLiteral("a"));

    // A louder "b" takes the top after starting; dominance waits 1.5 s.
    ActiveSpeakerSnapshot s;
    int poll = 3;
    // Runs polls 3 to 5. The newcomer is loud at 3, counts as speaking from 4, and leads the list
    // by its higher level.
    for (; poll < 6; ++poll) s = d.addSample({{QStringLiteral("a"), 0.1}, {QStringLiteral("b"), 0.9}}, at(poll));
    EXPECT_EQ(s.speakers.first(), QStringLiteral("b"));
    EXPECT_EQ(s.dominant, QStringLiteral("a"));
    const int topSince = poll - 2;  // b became first at poll 4
    // Runs polls 6 to 9. At poll 9 the new leader has been first for 5 × 250 ms = 1.25 s, still
    // short of the change.
    for (; poll < topSince + 6; ++poll) s = d.addSample({{QStringLiteral("a"), 0.1}, {QStringLiteral("b"), 0.9}}, at(poll));
    EXPECT_EQ(s.dominant, QStringLiteral("a"));
    // Poll 10 is 6 × 250 ms = 1.5 s after poll 4, so dominance moves exactly here.
    s = d.addSample({{QStringLiteral("a"), 0.1}, {QStringLiteral("b"), 0.9}}, at(poll++));
    EXPECT_EQ(s.dominant, QStringLiteral("b"));  // 1.5 s on top

    // The muted local participant needs the third loud poll and is never listed.
    ActiveSpeakerDetector m(QStringLiteral("me"));
    m.setLocalMuted(true);
    // Talking while muted needs three loud polls, one more than ordinary speaking.
    EXPECT_FALSE(m.addSample({{QStringLiteral("me"), 0.5}}, at(0)).localSpeakingWhileMuted);
    EXPECT_FALSE(m.addSample({{QStringLiteral("me"), 0.5}}, at(1)).localSpeakingWhileMuted);
    const ActiveSpeakerSnapshot third = m.addSample({{QStringLiteral("me"), 0.5}}, at(2));
    EXPECT_TRUE(third.localSpeakingWhileMuted);
    EXPECT_TRUE(third.speakers.isEmpty());
    m.setLocalMuted(false);
    // Even unmuted and loud, the local participant stays out of the speakers.
    EXPECT_FALSE(m.addSample({{QStringLiteral("me"), 0.5}}, at(3)).speakers.contains(QStringLiteral("me")));
}

TEST(ActiveSpeakers, LevelsFromReports) {
    // Only levelOf() is used here, so the source is built with empty arguments for the rest.
    StatsAudioLevelSource source({}, QStringLiteral("me"), {}, {});
    // Every report has the same id "r", so each call is measured against the one before it.
    auto energy = [](double e, double d, std::optional<double> level = std::nullopt) {
        QJsonObject r{{QStringLiteral("id"), QStringLiteral("r")}, {QStringLiteral("totalAudioEnergy"), e}, {QStringLiteral("totalSamplesDuration"), d}};
        if (level) r.insert(QStringLiteral("audioLevel"), *level);
        return r;
    };
    EXPECT_FALSE(source.levelOf(energy(1, 1)));                   // first report without a level
    // The level is the root of the energy gained over the time gained: 1.25 − 1 over 2 − 1.
    EXPECT_NEAR(*source.levelOf(energy(1.25, 2)), 0.5, 1e-9);     // √(0.25 / 1)
    EXPECT_DOUBLE_EQ(*source.levelOf(energy(1.0, 3)), 0.0);       // energy went back
    // The energy alone would give √(8 / 1), about 2.83, so the result shows that the level in the
    // report is used.
    EXPECT_DOUBLE_EQ(*source.levelOf(energy(9, 4, 0.3)), 0.3);    // audioLevel wins
}

TEST(LayerSelection, ChoiceTableAndDebounce) {
    const SimulcastLadder ladder = SimulcastLadder::h720();
    struct Case {
        double w, h;
        std::optional<QString> current;
        // Layer a is the largest and c the smallest. The last two rows start from a: 960×540 keeps
        // it, while 800×450 is small enough to step down to b.
        QString expected;
    } cases[] = {
        {1280, 720, std::nullopt, QStringLiteral("a")}, {640, 360, std::nullopt, QStringLiteral("b")},
        {400, 225, std::nullopt, QStringLiteral("c")},  {640, 480, std::nullopt, QStringLiteral("b")},
        {960, 540, QStringLiteral("a"), QStringLiteral("a")}, {800, 450, QStringLiteral("a"), QStringLiteral("b")},
    };
    for (const Case &c : cases) EXPECT_EQ(chooseLayer({c.w, c.h, true}, ladder, c.current).rid, c.expected) << c.w;
    // A demand whose last field is false asks for no layer, whatever its size.
    EXPECT_FALSE(chooseLayer({640, 360, false}, ladder, std::nullopt).rid);

    auto time = std::make_shared<vantery::test::FakeTime>();
    QList<std::pair<QString, LayerPreference>> changes;
    LayerSelectionController c([&](const QString &id, const LayerPreference &p) { changes.append({id, p}); }, time);
    // Only the address is used, as the identity of the view that asks.
    int view = 0;
    c.reportDemand(QStringLiteral("t"), &view, {400, 225, true});
    ASSERT_EQ(changes.size(), 1);  // the first choice at once
    EXPECT_EQ(changes.last().second.rid, QStringLiteral("c"));
    // A later change waits 300 ms, so that resizing a window does not switch layers at every step;
    // nothing is sent at 299 ms.
    c.reportDemand(QStringLiteral("t"), &view, {1280, 720, true});
    EXPECT_EQ(changes.size(), 1);
    time->advance(299ms);
    EXPECT_EQ(changes.size(), 1);
    time->advance(1ms);
    EXPECT_EQ(changes.last().second.rid, QStringLiteral("a"));
    // A tile without area needs no picture, so the preference comes without a rid.
    c.reportDemand(QStringLiteral("t"), &view, {0, 0, true});
    time->advance(300ms);
    EXPECT_FALSE(changes.last().second.rid);  // paused
    c.reportDemand(QStringLiteral("t"), &view, {640, 360, true});
    EXPECT_EQ(changes.last().second.rid, QStringLiteral("b"));  // a resume applies at once
    c.reportDemand(QStringLiteral("t"), &view, {1280, 720, true});
    // Removing the subscription must drop the waiting change to a; otherwise it would arrive
    // during the next second and the last entry would no longer be b.
    c.removeSubscription(QStringLiteral("t"));
    time->advance(1s);
    EXPECT_EQ(changes.last().second.rid, QStringLiteral("b"));

    // A small capture gets a single layer, while 960×540 is split into three.
    EXPECT_EQ(SimulcastLadder::fromPreset(479, 270).specs.size(), 1);
    EXPECT_EQ(SimulcastLadder::fromPreset(960, 540).specs.size(), 3);
    // 100000 × 100000 is 10,000,000,000, more than a 32-bit int can hold.
    EXPECT_EQ(SimulcastLadder::fromPreset(100000, 100000).specs.size(), 3);  // no overflow
}

TEST(LayerSelection, LayersToSendAndThePauser) {
    const QStringList rids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    using Set = QSet<QString>;
    // The last argument lists what the viewers want. One viewer without a known choice keeps all
    // layers on, because any of them may be needed.
    EXPECT_EQ(layersToSend(rids, rids, {QStringLiteral("c"), std::nullopt}), (Set{"a", "b", "c"}));
    EXPECT_EQ(layersToSend(rids, rids, {QStringLiteral("c")}), (Set{"c"}));
    // With no viewers the smallest layer still goes out. A rid outside the ladder, as in the next
    // check, is treated like an unknown choice and keeps everything on.
    EXPECT_EQ(layersToSend(rids, rids, {}), (Set{"c"}));
    EXPECT_EQ(layersToSend(rids, rids, {QStringLiteral("z")}), (Set{"a", "b", "c"}));

    auto time = std::make_shared<vantery::test::FakeTime>();
    QList<Set> applied;
    // The clock function reads the same FakeTime that drives the timers, so the pauser's
    // timestamps and its timers move together.
    LayerPauser p(time, [&] { return time->now().toMSecsSinceEpoch(); },
                  [&](Set s) -> QCoro::Task<void> { applied.append(s); co_return; });
    // The first set is what can be sent and the second what is wanted, so a is not needed. It is
    // paused only after 5 s without need.
    p.update({"a", "b"}, {"b"});
    time->advance(4999ms);
    EXPECT_TRUE(p.paused().isEmpty());
    time->advance(1ms);
    EXPECT_EQ(p.paused(), (Set{"a"}));
    // A wanted layer comes back at once, with no time advanced; only pausing waits.
    p.update({"a", "b"}, {"a", "b"});
    EXPECT_TRUE(p.paused().isEmpty());
}

TEST(LayerReporter, PhysicalPixelsOncePerTurnAndWithdrawal) {
    // Records the demands and counts the withdrawals. It is declared before the window, so it
    // outlives any reporter that the window still owns.
    struct Sink final : LayerDemandSink {
        QList<TileDemand> demands;
        int removed = 0;
        void reportDemand(const QString &, const void *, const TileDemand &d) override { demands.append(d); }
        void removeView(const QString &, const void *) override { ++removed; }
    } sink;
    QWidget window;
    auto *reporter = new SimulcastLayerReporter(&sink, QStringLiteral("p/v"), new QWidget(), &window);
    window.show();
    reporter->resize(300, 100);
    // Two sizes and the first show fall into one turn of the event loop; one demand with the last
    // size is expected.
    reporter->resize(320, 180);
    vantery::test::drainEvents();
    ASSERT_EQ(sink.demands.size(), 1);
    // Read from the widget instead of assumed, so the test holds on screens with any scale factor.
    const double r = reporter->devicePixelRatioF();
    EXPECT_EQ(sink.demands.last(), TileDemand::fromLogicalSize(320, 180, true, r));
    // A change of target withdraws the view from the old track and reports to the new one, which
    // leaves one withdrawal and a second demand.
    reporter->setTarget(&sink, QStringLiteral("p/other"));
    vantery::test::drainEvents();
    EXPECT_EQ(sink.removed, 1);
    EXPECT_EQ(sink.demands.size(), 2);
    // Destroying the reporter withdraws its last demand, so no layer is held for a tile that is
    // gone.
    delete reporter;
    EXPECT_EQ(sink.removed, 2);
    EXPECT_EQ(TileDemand::fromLogicalSize(320, 180, true, 2.0), (TileDemand{640, 360, true}));
}

TEST(CaptureSizeObserver, FirstSizeSilentChangesAtTheEndOfTheTurn) {
    QList<QSizeF> reports;
    QWidget window;
    auto *observer = new CaptureSizeObserver([&](QSizeF s) { reports.append(s); }, new QWidget(), &window);
    observer->resize(800, 600);
    window.show();
    vantery::test::drainEvents();
    EXPECT_TRUE(reports.isEmpty());  // the first size is silent
    // Reports wait for the end of the turn, so the callback never runs in the middle of a resize.
    observer->resize(1024, 600);
    EXPECT_TRUE(reports.isEmpty());  // not during layout
    observer->resize(1024, 768);
    vantery::test::drainEvents();
    // Both sizes of the turn arrive in order; unlike the layer reporter, this observer does not
    // merge them into the last one.
    EXPECT_EQ(reports, (QList<QSizeF>{{1024, 600}, {1024, 768}}));
    // Setting the same size again is no change and adds no report.
    observer->resize(1024, 768);
    vantery::test::drainEvents();
    EXPECT_EQ(reports.size(), 2);
}

TEST(ActiveSpeakers, MonitorPollsOneAtATimeAndStopClears) {
    // A level source that a test can hold: without a gate a poll finishes at once, with one it
    // waits until the promise is finished.
    struct Levels final : AudioLevelSource {
        std::shared_ptr<QPromise<void>> gate;
        int polls = 0;
        QHash<QString, double> levels{{QStringLiteral("a"), 0.5}};
        QCoro::Task<QHash<QString, double>> getAudioLevels() override {
            // Counted before the wait, so a poll that hangs is already seen.
            ++polls;
            if (gate) {
                QFuture<void> wait = gate->future();
                co_await wait;
            }
            QHash<QString, double> copy = levels;
            co_return copy;
        }
    };
    auto time = std::make_shared<vantery::test::FakeTime>();
    auto source = std::make_shared<Levels>();
    Micros now{0};
    auto monitor = std::make_shared<ActiveSpeakerMonitor>([&] { return now; }, QStringLiteral("me"), source, time);
    monitor->start();
    time->advance(249ms);
    EXPECT_EQ(source->polls, 0);  // the first poll one period after the start
    // The monitor's clock and the FakeTime that fires its timer are separate; the clock is moved
    // first so that the poll reads the new time.
    now = ms(250);
    time->advance(1ms);  // first poll
    now = ms(500);
    // As in the detector test, a participant counts as speaking at the second loud poll.
    time->advance(250ms);  // second: "a" speaks
    vantery::test::drainEvents();
    EXPECT_EQ(monitor->activeSpeakers.value(), QList<QString>{QStringLiteral("a")});

    // A poll that waits: the ticks meanwhile start none.
    source->gate = std::make_shared<QPromise<void>>();
    source->gate->start();
    const int before = source->polls;
    // Four periods of 250 ms pass, but only the first starts a poll; the other ticks find it still
    // waiting.
    time->advance(1s);
    EXPECT_EQ(source->polls, before + 1);
    source->gate->finish();
    // Lets the held poll finish before stop(), so the empty list below is the work of stop().
    vantery::test::drainEvents();
    monitor->stop();
    EXPECT_TRUE(monitor->activeSpeakers.value().isEmpty());
    // After dispose() the snapshot stream is closed, where stop() was only asked to clear the
    // speakers.
    monitor->dispose();
    EXPECT_TRUE(monitor->snapshot.isClosed());
}
