/*
 * Pins how repairRtxAssociations treats an RTX entry whose apt names a payload type missing from
 * its section's m-line. The tests feed it small SDP texts built by lines() and check fragments of
 * the result rather than the whole. The remote text is the one repaired; the optional local text
 * only helps to find which codec the missing number meant. Three outcomes are expected: the apt is
 * re-pointed, the entry is removed, or the input comes back as it was.
 */
#include <gtest/gtest.h>

#include "vantery/features/calls/engine/sdp_repair.h"

using vantery::calls::repairRtxAssociations;

namespace {
// The end is put after each line, the last one too, so a built text finishes with a line end.
// Passing "\n" covers texts without carriage returns.
QString lines(std::initializer_list<const char *> ls, const char *end = "\r\n") {
    QString out;
    for (const char *l : ls) out += QLatin1String(l) + QLatin1String(end);
    return out;
}

}  // namespace

TEST(SdpRepair, PointsADanglingRtxAtTheSameCodecOrRemovesIt) {
    // 99 is RTX for 100, but the remote m-line has no 100. The local section with the same mid
    // maps 100 to VP8, and VP8 is 98 on the remote side, so apt=100 has to become apt=98.
    const QString remote = lines({"v=0", "s=-", "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99", "a=mid:1", "a=rtpmap:96 H264/90000",
                                  "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:98 VP8/90000",
                                  "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=100", "a=rtcp-fb:99 nack"});
    const QString local = lines({"v=0", "s=-", "m=video 9 UDP/TLS/RTP/SAVPF 100 101", "a=mid:1", "a=rtpmap:100 VP8/90000",
                                 "a=rtpmap:101 rtx/90000", "a=fmtp:101 apt=100"});
    const QString repaired = repairRtxAssociations(remote, local);
    // The line end is part of the fragment, so a number such as 980 could not pass for 98.
    EXPECT_TRUE(repaired.contains(QLatin1String("a=fmtp:99 apt=98\r\n")));
    EXPECT_TRUE(repaired.endsWith(QLatin1String("\r\n")));

    // 98 already has an RTX entry: 99 goes, from the m-line and its own lines.
    QString covered = remote;
    // Moving 97 from 96 to 98 leaves H264 without RTX. That must not attract 99, which stood for
    // VP8.
    covered.replace(QLatin1String("a=fmtp:97 apt=96"), QLatin1String("a=fmtp:97 apt=98"));
    const QString removed = repairRtxAssociations(covered, local);
    EXPECT_TRUE(removed.contains(QLatin1String("m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\n")));
    // All three kinds of attribute are checked, since one left behind would describe a payload
    // type the m-line no longer lists.
    EXPECT_FALSE(removed.contains(QLatin1String("a=rtpmap:99")));
    EXPECT_FALSE(removed.contains(QLatin1String("a=fmtp:99")));
    EXPECT_FALSE(removed.contains(QLatin1String("a=rtcp-fb:99")));
}

TEST(SdpRepair, UnchangedInputIsTheSameString) {
    const QString sdp = lines({"v=0", "s=-", "m=video 9 RTP 96 97", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000",
                               "a=fmtp:97 apt=96"},
                              "\n");
    const QString out = repairRtxAssociations(sdp, std::nullopt);
    // isSharedWith compares the data buffer, so a rebuilt copy with equal characters fails here,
    // where plain equality would let it pass.
    EXPECT_TRUE(out.isSharedWith(sdp));
    // An apt listed in its own section is left alone even without its rtpmap.
    const QString noMap = lines({"v=0", "m=video 9 RTP 96 97", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"});
    EXPECT_TRUE(repairRtxAssociations(noMap, std::nullopt).isSharedWith(noMap));
}

// Some rows turn on which candidate wins. When local 100 has profile 4d0032, neither 102 nor 104
// matches it, so the first H264 entry, 102, is expected. When 104 differs from it only in
// parameter order, spaces and 42E01F against 42e01f, 104 wins over the earlier 102. In the
// session-level mid row, section order pairs the video section with local audio, where 100 is
// opus; the video section has no opus, so 99 goes.
TEST(SdpRepair, CasesOfTheLookUp) {
    struct Case {
        const char *name;
        QString remote;
        // With nullopt just the remote sections can say what a number means. In the first row the
        // audio section maps 100 to VP8 although its m-line lists only 111, and that still settles
        // it.
        std::optional<QString> local;
        // A fragment with a line end also pins where the line stops: "RTP 98\r\n" proves that 99
        // has left the m-line.
        QStringList contains;
        QStringList absent;
    } cases[] = {
        {"another remote section knows the codec, line ends kept as \\n",
         lines({"v=0", "m=audio 9 RTP 111", "a=mid:0", "a=rtpmap:111 opus/48000/2", "a=rtpmap:100 VP8/90000",
                "m=video 9 RTP 98 99", "a=mid:1", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=100"},
               "\n"),
         std::nullopt,
         {QStringLiteral("a=fmtp:99 apt=98\n")},
         {QStringLiteral("\r")}},
        {"no section knows it: removed",
         lines({"v=0", "m=video 9 RTP 98 99", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=100"}),
         std::nullopt,
         {QStringLiteral("m=video 9 RTP 98\r\n")},
         {QStringLiteral("a=rtpmap:99")}},
        {"two dangling entries for one payload type: the first re-pointed, the second removed",
         lines({"v=0", "m=video 9 RTP 98 99 97", "a=mid:1", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000",
                "a=fmtp:99 apt=100", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=100"}),
         lines({"v=0", "m=video 9 RTP 100", "a=mid:1", "a=rtpmap:100 VP8/90000"}),
         {QStringLiteral("a=fmtp:99 apt=98"), QStringLiteral("m=video 9 RTP 98 99\r\n")},
         {QStringLiteral("a=fmtp:97")}},
        {"same name, other profile: the first payload type with the name",
         lines({"v=0", "m=video 9 RTP 102 104 99", "a=mid:1", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 profile-level-id=42001f;packetization-mode=1", "a=rtpmap:104 H264/90000",
                "a=fmtp:104 profile-level-id=640c1f;packetization-mode=1", "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=100"}),
         lines({"v=0", "m=video 9 RTP 100", "a=mid:1", "a=rtpmap:100 H264/90000",
                "a=fmtp:100 profile-level-id=4d0032;packetization-mode=1"}),
         {QStringLiteral("a=fmtp:99 apt=102")},
         {}},
        {"parameters equal but for order, case and spaces",
         lines({"v=0", "m=video 9 RTP 102 104 99", "a=mid:1", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 profile-level-id=42001f;packetization-mode=1", "a=rtpmap:104 H264/90000",
                "a=fmtp:104 packetization-mode=1;level-asymmetry-allowed=1;profile-level-id=42E01F", "a=rtpmap:99 rtx/90000",
                "a=fmtp:99 apt=100"}),
         lines({"v=0", "m=video 9 RTP 100", "a=mid:1", "a=rtpmap:100 H264/90000",
                "a=fmtp:100 profile-level-id=42e01f; level-asymmetry-allowed=1;packetization-mode=1"}),
         {QStringLiteral("a=fmtp:99 apt=104")},
         {}},
        {"other parameters kept, the space before apt dropped",
         lines({"v=0", "m=video 9 RTP 98 99", "a=mid:1", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000",
                "a=fmtp:99 foo=1; apt=100"}),
         lines({"v=0", "m=video 9 RTP 100", "a=mid:1", "a=rtpmap:100 VP8/90000"}),
         {QStringLiteral("a=fmtp:99 foo=1;apt=98\r\n")},
         {}},
        {"a session-level mid matches no section: the local look-up goes by section order",
         lines({"v=0", "a=mid:1", "m=video 9 RTP 98 99", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000",
                "a=fmtp:99 apt=100"}),
         lines({"v=0", "m=audio 9 RTP 100", "a=mid:1", "a=rtpmap:100 opus/48000/2"}),
         {QStringLiteral("m=video 9 RTP 98\r\n")},
         {QStringLiteral("a=fmtp:99")}},
        {"numbers too long to be payload types are not numbers",
         lines({"v=0", "m=video 9 RTP 98 99", "a=rtpmap:98 VP8/90000", "a=rtpmap:99 rtx/90000",
                "a=fmtp:99 apt=99999999999999999999"}),
         std::nullopt,
         {QStringLiteral("a=fmtp:99 apt=99999999999999999999")},
         {}},
    };
    for (const Case &c : cases) {
        const QString out = repairRtxAssociations(c.remote, c.local);
        for (const QString &want : c.contains) EXPECT_TRUE(out.contains(want)) << c.name << "\n" << out.toStdString();
        // The trailing underscore is needed because "not" is an operator keyword in C++.
        for (const QString &not_ : c.absent) EXPECT_FALSE(out.contains(not_)) << c.name << "\n" << out.toStdString();
    }
}

TEST(SdpRepair, AVeryLongLineIsHandledWithoutRecursion) {
    QString huge = QStringLiteral("v=0\r\nm=video 9 RTP 98 99\r\na=rtpmap:98 VP8/90000\r\na=rtpmap:99 rtx/90000\r\na=fmtp:99 ");
    // Two million empty parameters sit before apt=100. Matching that goes one stack frame deeper
    // per character would exhaust the stack here.
    huge += QString(2'000'000, u';') + QStringLiteral("apt=100\r\n");
    const QString out = repairRtxAssociations(huge, std::nullopt);
    // No section maps 100, so 99 must go, which also shows that the apt behind all the separators
    // was found.
    EXPECT_TRUE(out.contains(QLatin1String("m=video 9 RTP 98\r\n")));
}
