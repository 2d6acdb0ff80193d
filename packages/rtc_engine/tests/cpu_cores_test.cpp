// The cores the video codecs are told: the process's affinity and cgroup quota, not the machine's.

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <fstream>

#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "packages/rtc_engine/native/capped_video_codecs.h"
#include "packages/rtc_engine/native/cpu_cores.h"

using namespace vantery::rtc::native;

namespace {

// The smaller of the two numbers wins, but a usable count that is absent or 0 sets no limit, and
// the result never drops under 1. So 15 offered with 2 usable gives 2, while 15 offered with 0
// usable stays 15.
TEST(CpuCores, CapsTheOfferedCoresToTheUsableOnes) {
    struct Case {
        int offered;
        std::optional<int> usable;
        int expected;
    };
    const Case cases[] = {
        {15, 2, 2},             // pinned to 2 of 15
        {1, 2, 1},              // asking for 1 stays 1
        {15, std::nullopt, 15}, // nothing known: what the library offered
        {4, 8, 4},              // more allowed than offered
        {15, 0, 15},            // an empty count is no answer
        {0, 2, 1},              // never below one
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cappedCores(c.offered, c.usable), c.expected) << c.offered << " offered";
    }
}

// The text is a quota and a period in microseconds, and their quotient is rounded up: 150000 /
// 100000 is 1.5 and gives 2, 50000 / 100000 is 0.5 and gives 1. The word "max", empty text and
// text that doesn't parse give no value rather than a number.
TEST(CpuCores, ReadsCgroupQuotas) {
    EXPECT_EQ(cpuMaxCores("200000 100000\n"), 2);
    EXPECT_EQ(cpuMaxCores("150000 100000"), 2);  // a part of a core still gets a thread
    EXPECT_EQ(cpuMaxCores("50000 100000"), 1);
    EXPECT_EQ(cpuMaxCores("max 100000"), std::nullopt);
    EXPECT_EQ(cpuMaxCores(""), std::nullopt);
    EXPECT_EQ(cpuMaxCores("abc"), std::nullopt);

    // The tightest quota on the way up counts; v1 lines are not the group's path.
    const auto root = std::filesystem::temp_directory_path() / ("cpu_cores_test_" + std::to_string(getpid()));
    // The process id in the root's name keeps test processes running at once out of each other's
    // files. Both levels must exist first, as opening an output stream creates a file but no
    // directory.
    std::filesystem::create_directories(root / "user.slice" / "app.scope");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. Opening it truncates, which lets a later write replace a group's quota.
    auto write = [](const std::filesystem::path &p, const char *text) { std::ofstream(p) << text; };
    write(root / "user.slice" / "cpu.max", "300000 100000\n");
    write(root / "user.slice" / "app.scope" / "cpu.max", "max 100000\n");
    const std::string self = "4:memory:/other\n0::/user.slice/app.scope\n";
    // The "0::" line names the group. Its own file sets no limit, so the parent's 300000 / 100000
    // decides, which is 3.
    EXPECT_EQ(cgroupQuotaCores(root.string(), self), 3);
    write(root / "user.slice" / "app.scope" / "cpu.max", "100000 100000\n");
    // Now the group's own quota of 1 is tighter than the parent's 3.
    EXPECT_EQ(cgroupQuotaCores(root.string(), self), 1);
    // The group is the root itself, where no cpu.max was written, so there is no quota to report.
    EXPECT_EQ(cgroupQuotaCores(root.string(), "0::/\n"), std::nullopt);
    EXPECT_EQ(cgroupQuotaCores(root.string(), "1:cpu:/\n"), std::nullopt);  // v1 only
    EXPECT_EQ(cgroupQuotaCores((root / "missing").string(), self), std::nullopt);
    std::filesystem::remove_all(root);
}

// Narrows the calling thread to two CPUs, takes every reading, and puts the mask back before
// checking any of them.
TEST(CpuCores, FollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    // Skipping has to come before the mask is changed, because it returns from the test at once.
    if (CPU_COUNT(&original) < 2) GTEST_SKIP() << "needs two CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two CPUs the thread may already use, as their numbers need not start at 0: a
    // mask of 4, 5 and 6 gives 4 and 5. Asking only for CPUs outside the allowed set would fail.
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const auto usable = usableCores();
    const int capped = processCoreCap()(15);
    // An engine that runs many codecs at once may give each fewer still; 0 sets no further limit.
    const int one = processCoreCap(1)(15), unlimited = processCoreCap(0)(15), eight = processCoreCap(8)(15);
    // Restored ahead of the assertions: a failed ASSERT returns immediately and would leave the
    // thread pinned for the tests that follow in this process.
    sched_setaffinity(0, sizeof(original), &original);
    ASSERT_TRUE(usable.has_value());
    EXPECT_GE(*usable, 1);  // a cgroup quota may allow fewer
    EXPECT_LE(*usable, 2);
    EXPECT_EQ(capped, *usable);
    // The limit of 1 is under or equal to any usable count, so this holds even where a quota has
    // already cut the count to 1.
    EXPECT_EQ(one, 1);
    EXPECT_EQ(unlimited, *usable);
    // A limit of 8 is above the two pinned CPUs, so the usable count still decides.
    EXPECT_EQ(eight, *usable);
}

// Stands at the end of the chain and writes the core count it is started with through a pointer
// into its factory. The test can read it there without reaching into the wrapped encoder, but the
// factory must outlive the encoder's last InitEncode.
class FakeEncoder : public webrtc::VideoEncoder {
public:
    explicit FakeEncoder(int *cores) : _cores(cores) {}
    int InitEncode(const webrtc::VideoCodec *, const Settings &settings) override {
        *_cores = settings.number_of_cores;
        return WEBRTC_VIDEO_CODEC_OK;
    }
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *) override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t Encode(const webrtc::VideoFrame &, const std::vector<webrtc::VideoFrameType> *) override { return WEBRTC_VIDEO_CODEC_OK; }
    void SetRates(const RateControlParameters &) override {}
    EncoderInfo GetEncoderInfo() const override {
        EncoderInfo info;
        info.implementation_name = "fake-encoder";
        return info;
    }

private:
    int *_cores;
};

// Hands each encoder the address of its own counter, so the counter holds the count from the
// latest InitEncode of any of them, and 0 before the first.
class FakeEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {webrtc::SdpVideoFormat("VP8")}; }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat &) override {
        return std::make_unique<FakeEncoder>(&cores);
    }
    int cores = 0;
};

// The decoder's counterpart: the count arrives in Configure, through the settings' accessor, and
// goes to the factory's counter in the same way.
class FakeDecoder : public webrtc::VideoDecoder {
public:
    explicit FakeDecoder(int *cores) : _cores(cores) {}
    bool Configure(const Settings &settings) override {
        *_cores = settings.number_of_cores();
        return true;
    }
    int32_t Decode(const webrtc::EncodedImage &, bool, int64_t) override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback *) override { return WEBRTC_VIDEO_CODEC_OK; }
    int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
    const char *ImplementationName() const override { return "fake-decoder"; }

private:
    int *_cores;
};

class FakeDecoderFactory : public webrtc::VideoDecoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {webrtc::SdpVideoFormat("VP8")}; }
    std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat &) override {
        return std::make_unique<FakeDecoder>(&cores);
    }
    int cores = 0;
};

// Sends core counts through the capping factories and reads what reaches the fakes beneath, also
// checking that formats and implementation names pass through unchanged.
TEST(CappedVideoCodecs, EncodersAndDecodersGetTheCappedCores) {
    // A fixed limit of 2 keeps the result independent of the machine's CPUs and quota.
    const CoreCap toTwo = [](int offered) { return cappedCores(offered, 2); };

    auto innerEncoders = std::make_unique<FakeEncoderFactory>();
    // The plain pointer is taken before ownership moves into the capping factory. It is used for
    // reading only, while that factory is still in scope.
    FakeEncoderFactory *encoders = innerEncoders.get();
    auto cappedEncoders = capEncoderCores(std::move(innerEncoders), toTwo);
    ASSERT_EQ(cappedEncoders->GetSupportedFormats().size(), 1u);
    auto encoder = cappedEncoders->CreateVideoEncoder(webrtc::SdpVideoFormat("VP8"));
    webrtc::VideoCodec codec;
    // The middle argument is the core count, 15 here, which the cap must bring down to 2.
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 15, 1200);
    EXPECT_EQ(encoder->InitEncode(&codec, settings), WEBRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(encoders->cores, 2);
    // One core is under the limit and stays 1. The counter changing from 2 to 1 also shows that
    // this overload reached the fake.
    EXPECT_EQ(encoder->InitEncode(&codec, 1, 1200), WEBRTC_VIDEO_CODEC_OK);  // the older entry
    EXPECT_EQ(encoders->cores, 1);
    EXPECT_EQ(encoder->GetEncoderInfo().implementation_name, "fake-encoder");

    auto innerDecoders = std::make_unique<FakeDecoderFactory>();
    FakeDecoderFactory *decoders = innerDecoders.get();
    auto cappedDecoders = capDecoderCores(std::move(innerDecoders), toTwo);
    auto decoder = cappedDecoders->CreateVideoDecoder(webrtc::SdpVideoFormat("VP8"));
    webrtc::VideoDecoder::Settings decoding;
    // Decoders get their count from a setter on the settings, so 15 is placed there and must
    // arrive as 2.
    decoding.set_number_of_cores(15);
    EXPECT_TRUE(decoder->Configure(decoding));
    EXPECT_EQ(decoders->cores, 2);
    EXPECT_STREQ(decoder->ImplementationName(), "fake-decoder");
}

}  // namespace
