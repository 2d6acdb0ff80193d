#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_gifs/stand_in_gifs.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/features/gifs/data/gif_repository.h"

using namespace vantery;
using namespace vantery::gifs;
using vantery::test::StandInGifs;

namespace {

// Records what would be sent and answers one canned body.
class CapturingHttp final : public HttpClient {
public:
    // Kept in sending order, so a test can index the requests and also prove that a refused call
    // never got here.
    QList<HttpRequest> sent;
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        sent.append(request);
        HttpResponse r;
        r.status = 200;
        // Serves every call, reports included. The list holds a blank entry and one with a
        // trailing space, to show which of them autocomplete drops.
        r.body = R"({"result":true,"data":["cats","Cats ","  ","dogs"]})";
        co_return r;
    }
};

// The server is declared first and so destroyed last, after the client, provider and repository
// that talk to it.
struct Service {
    StandInGifs gifs;
    std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
    std::shared_ptr<KlipyGifProvider> provider;
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::unique_ptr<GifRepository> repo;
    GifQuery query{GifContentRating::pg13, QStringLiteral("en_US")};

    // The default of 12 s leaves ordinary replies ample time; the failure test passes 300 ms so
    // that a delayed reply runs into it.
    explicit Service(std::chrono::milliseconds timeout = std::chrono::seconds(12)) {
        // Set through a free function rather than on the provider, so each Service names its own
        // server's hosts before it asks for anything.
        setKlipyMediaHosts(gifs.mediaHosts());
        provider = std::make_shared<KlipyGifProvider>(gifs.url().toString(), gifs.key(), http, timeout);
        repo = std::make_unique<GifRepository>(provider, time->nowFn());
    }
};

// Returns the failure carried by the GifException that run() throws. If nothing is thrown, the
// returned value may equal the expected one, so it is ADD_FAILURE that fails the test. Exceptions
// of other types pass through to the test.
GifFailure failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const GifException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no GifException";
    return GifFailure::failed;
}

}  // namespace

TEST(GifService, RequestsCarryTheKeyInThePathAndTheirParametersInOrder) {
    Service s;
    // The text is trimmed but keeps its case: " Cats " arrives as q=Cats.
    const GifPage page = test::await(s.provider->search(s.query, QStringLiteral(" Cats "), 2));
    EXPECT_FALSE(page.hasNext);
    EXPECT_EQ(page.items.size(), 0);  // page 2 of a short search
    const GifPage trending = test::await(s.provider->trending(s.query, 1));
    EXPECT_TRUE(trending.hasNext);
    EXPECT_EQ(trending.items.size(), 24);
    test::await(s.provider->categories(s.query));
    test::await(s.provider->items(s.query, {QStringLiteral("cat-1"), QStringLiteral("dog-2")}));
    const QString base = "/api/v1/" + s.gifs.key() + "/";
    // ASSERT rather than EXPECT, because the next lines index the first request.
    ASSERT_EQ(s.gifs.requestCount("gifs/search"), 1);
    EXPECT_EQ(s.gifs.requests("gifs/search")[0].path, base + "gifs/search");
    // Compared as one raw string, so a changed order or encoding fails as well as a changed value.
    // The pg13 rating travels as content_filter=low.
    EXPECT_EQ(s.gifs.requests("gifs/search")[0].rawQuery, "content_filter=low&locale=en_US&q=Cats&page=2&per_page=24");
    EXPECT_EQ(s.gifs.requests("gifs/trending")[0].rawQuery, "content_filter=low&locale=en_US&page=1&per_page=24");
    EXPECT_EQ(s.gifs.requests("gifs/categories")[0].rawQuery, "content_filter=low&locale=en_US");
    // The comma between the ids is encoded as %2C, which keeps both ids inside one parameter
    // value.
    EXPECT_EQ(s.gifs.requests("gifs/items")[0].rawQuery, "content_filter=low&locale=en_US&slugs=cat-1%2Cdog-2");
    // The typed text goes into the path here, so the query holds just the limit and the locale.
    const QStringList cats = test::await(s.provider->autocomplete(s.query, QStringLiteral("ca")));
    EXPECT_EQ(s.gifs.requests("autocomplete")[0].rawQuery, "limit=6&locale=en_US");
    EXPECT_FALSE(cats.isEmpty());
}

TEST(GifService, TypedTextAndReportIdsStayOneEncodedPathSegment) {
    auto http = std::make_shared<CapturingHttp>();
    KlipyGifProvider provider(QStringLiteral("https://api.gifs.test"), QStringLiteral("KEY123"), http);
    const GifQuery q{GifContentRating::g, QStringLiteral("en")};
    const QStringList got = test::await(provider.autocomplete(q, QStringLiteral("a/b")));
    // The blank entry is dropped, while "Cats " comes back with its space and is not merged with
    // "cats".
    EXPECT_EQ(got, (QStringList{"cats", "Cats ", "dogs"}));
    // Qt sends "%2E" as ".": a text or id that would be a dot segment is never sent.
    EXPECT_TRUE(test::await(provider.autocomplete(q, QStringLiteral(".."))).isEmpty());
    EXPECT_TRUE(test::await(provider.autocomplete(q, QStringLiteral("."))).isEmpty());
    // Autocomplete answers a dot segment with an empty list; a report has no such answer to give,
    // so it throws.
    EXPECT_EQ(failureOf([&] { test::await(provider.report(QStringLiteral(".."), QStringLiteral("spam"))); }),
              GifFailure::failed);
    // Slashes in typed text turn into spaces, so this becomes ".. gifs report x?y#z". That is no
    // longer a bare dot segment and is sent, with ? and # encoded.
    test::await(provider.autocomplete(q, QStringLiteral("../gifs/report/x?y#z")));
    test::await(provider.report(QStringLiteral("a/../b"), QStringLiteral("spam")));
    // Two autocompletes and one report; the three dot calls above left no request.
    ASSERT_EQ(http->sent.size(), 3);
    auto encoded = [&](int i) { return http->sent[i].url.toEncoded().toStdString(); };
    EXPECT_EQ(encoded(0), "https://api.gifs.test/api/v1/KEY123/autocomplete/a%20b?limit=6&locale=en");
    EXPECT_EQ(encoded(1),
              "https://api.gifs.test/api/v1/KEY123/autocomplete/..%20gifs%20report%20x%3Fy%23z?limit=6&locale=en");
    EXPECT_EQ(encoded(2), "https://api.gifs.test/api/v1/KEY123/gifs/report/a%2F..%2Fb");
    // One slash each before api, v1, KEY123, gifs, report and the id make six. An unencoded slash
    // in the id would raise the count.
    EXPECT_EQ(http->sent[2].url.path(QUrl::FullyEncoded).count('/'), 6) << "the id is one segment";
    EXPECT_EQ(http->sent[2].method, "POST");
    EXPECT_EQ(http->sent[2].header("Content-Type"), "application/json");
    EXPECT_EQ(*http->sent[2].body, R"({"reason":"spam"})");
}

TEST(GifService, FailuresMapToOfflineRateLimitedAndFailed) {
    Service s(std::chrono::milliseconds(300));
    // The reply comes after 3000 ms against a timeout of 300 ms, so the call gives up first and
    // counts as offline.
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.delayMs = 3000});
    EXPECT_EQ(failureOf([&] { test::await(s.provider->trending(s.query, 1)); }), GifFailure::offline);
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.status = 429});
    EXPECT_EQ(failureOf([&] { test::await(s.provider->trending(s.query, 1)); }), GifFailure::rateLimited);
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.status = 503});
    EXPECT_EQ(failureOf([&] { test::await(s.provider->trending(s.query, 1)); }), GifFailure::failed);
    // No error status is set here: a reply whose result flag is false is a failure by itself.
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.resultFalse = true});
    EXPECT_EQ(failureOf([&] { test::await(s.provider->trending(s.query, 1)); }), GifFailure::failed);
    // Qt sends a GET again once when the connection closes unanswered.
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.drop = true, .times = 3});
    EXPECT_EQ(failureOf([&] { test::await(s.provider->trending(s.query, 1)); }), GifFailure::offline);
    s.gifs.fault("gifs/trending", StandInGifs::Fault{.cutBody = true});
    // A body that breaks off may show up as a connection error or as text that cannot be parsed,
    // so either failure is accepted.
    const GifFailure cut = failureOf([&] { test::await(s.provider->trending(s.query, 1)); });
    EXPECT_TRUE(cut == GifFailure::offline || cut == GifFailure::failed);
    EXPECT_EQ(test::await(s.provider->trending(s.query, 1)).items.size(), 24);
}

TEST(GifService, RepeatedQuestionsAreAnsweredFromMemoryAndSharedInFlight) {
    Service s;
    test::await(s.repo->trending(s.query, 1));
    // 599 s is still served from memory; one more second makes 600 and the same question goes to
    // the server again.
    s.time->advance(std::chrono::seconds(599));
    test::await(s.repo->trending(s.query, 1));
    EXPECT_EQ(s.gifs.requestCount("gifs/trending"), 1);
    s.time->advance(std::chrono::seconds(1));
    test::await(s.repo->trending(s.query, 1));
    EXPECT_EQ(s.gifs.requestCount("gifs/trending"), 2);

    // "Cats " and "cats" share one request, sent as "Cats"; both callers wait on it.
    auto first = s.repo->search(s.query, QStringLiteral("Cats "), 1);
    // Started before the first is awaited, so both are under way together. Awaiting the first here
    // would test the stored answer instead of the shared request.
    auto second = s.repo->search(s.query, QStringLiteral("cats"), 1);
    const GifPage a = test::await(std::move(first));
    const GifPage b = test::await(std::move(second));
    EXPECT_EQ(a.items, b.items);
    ASSERT_EQ(s.gifs.requestCount("gifs/search"), 1);
    EXPECT_EQ(s.gifs.requests("gifs/search")[0].queryValue("q"), "Cats");

    // A failure under way reaches every waiter and leaves nothing behind.
    s.gifs.fault("gifs/search", StandInGifs::Fault{.status = 500});
    auto x = s.repo->search(s.query, QStringLiteral("dog"), 1);
    auto y = s.repo->search(s.query, QStringLiteral("DOG"), 1);
    EXPECT_EQ(failureOf([&] { test::await(std::move(x)); }), GifFailure::failed);
    EXPECT_EQ(failureOf([&] { test::await(std::move(y)); }), GifFailure::failed);
    // One request for the cats pair and one for the dog pair, although four searches were made.
    EXPECT_EQ(s.gifs.requestCount("gifs/search"), 2);
    // The failure was not stored as an answer: the same question is sent again and now succeeds.
    EXPECT_FALSE(test::await(s.repo->search(s.query, QStringLiteral("dog"), 1)).items.isEmpty());
}

TEST(GifService, After429UncachedQuestionsWaitThirtySecondsWhileCachedOnesAreServed) {
    Service s;
    test::await(s.repo->trending(s.query, 1));
    s.gifs.fault("gifs/search", StandInGifs::Fault{.status = 429});
    EXPECT_EQ(failureOf([&] { test::await(s.repo->search(s.query, QStringLiteral("cat"), 1)); }), GifFailure::rateLimited);
    // Taken after the 429, so an equal count below proves that neither the new search, the report
    // nor the stored trending page reached the server.
    const int asked = int(s.gifs.allRequests().size());
    EXPECT_EQ(failureOf([&] { test::await(s.repo->search(s.query, QStringLiteral("wave"), 1)); }), GifFailure::rateLimited);
    // The pause covers reports too, not just the kind of request that met the 429.
    EXPECT_EQ(failureOf([&] { test::await(s.repo->report(QStringLiteral("cat-1"), QStringLiteral("spam"))); }),
              GifFailure::rateLimited);
    EXPECT_EQ(test::await(s.repo->trending(s.query, 1)).items.size(), 24);
    EXPECT_EQ(int(s.gifs.allRequests().size()), asked);
    // Exactly 30 s is enough, and "wave", refused a moment ago, is then really asked.
    s.time->advance(std::chrono::seconds(30));
    EXPECT_FALSE(test::await(s.repo->search(s.query, QStringLiteral("wave"), 1)).items.isEmpty());
}

TEST(GifService, ItemsByIdUseTheSeenItemsAndRememberMissingOnes) {
    Service s;
    const GifPage page = test::await(s.repo->trending(s.query, 1));
    ASSERT_FALSE(page.items.isEmpty());
    const QString seen = page.items[0].id;
    // Three cases in one call: an item already seen on the trending page, one only the server
    // knows, and one nobody knows.
    const QList<GifItem> got = test::await(s.repo->items(s.query, {seen, QStringLiteral("hello-4"), QStringLiteral("gone")}));
    EXPECT_EQ(got.size(), 2);
    ASSERT_EQ(s.gifs.requestCount("gifs/items"), 1);
    // The seen id is left out of the request; the other two go in one request in the order given.
    EXPECT_EQ(s.gifs.requests("gifs/items")[0].queryValue("slugs"), "hello-4,gone");
    EXPECT_TRUE(s.repo->isMissing(s.query, QStringLiteral("gone")));
    test::await(s.repo->items(s.query, {QStringLiteral("gone")}));
    EXPECT_EQ(s.gifs.requestCount("gifs/items"), 1);
}

TEST(GifService, MemoryIsBoundedLeastRecentlyUsedFirst) {
    LruMap<int> map(3);
    map.put("a", 1);
    map.put("b", 2);
    map.put("c", 3);
    // find() counts as a use and makes "a" the newest, which leaves "b" as the oldest when "d"
    // needs room.
    ASSERT_TRUE(map.find("a"));
    map.put("d", 4);
    EXPECT_TRUE(map.contains("a"));
    EXPECT_FALSE(map.contains("b"));
    EXPECT_EQ(map.size(), 3);

    Service s;
    // Asks pages 6 to kAnswers + 25, each a different question, which is 20 more than the
    // repository keeps. Page 6 is therefore among those pushed out.
    for (int page = 1; page <= GifRepository::kAnswers + 20; ++page) {
        test::await(s.repo->trending(s.query, 5 + page));  // empty pages past the end
    }
    const int before = s.gifs.requestCount("gifs/trending");
    test::await(s.repo->trending(s.query, 6));  // the oldest answer was dropped
    EXPECT_EQ(s.gifs.requestCount("gifs/trending"), before + 1);
}

TEST(GifService, TheStandInServesRealAnimatedPictures) {
    const QByteArray webp = StandInGifs::animatedWebp(40, 30, 10, 4);
    EXPECT_TRUE(webp.startsWith("RIFF"));
    QBuffer buffer;
    // The data must be set before open(), since QBuffer ignores setData() while it is open.
    buffer.setData(webp);
    buffer.open(QIODevice::ReadOnly);
    // The format is named outright, so the checks below need Qt's WebP image plugin.
    QImageReader reader(&buffer, "webp");
    EXPECT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.imageCount(), 4);
    EXPECT_EQ(reader.read().size(), QSize(40, 30));
}
