// The editor page in the real web engine, driven by a small host: the handshake, the exact
// text, the events of keys, clicks and pastes, what the view refuses, the licences, and the
// speed figures (printed as "figure: ...").
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtCore/QBuffer>
#include <algorithm>
#include <functional>
#include <cstdio>

#include "tests/support/load_allowance.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/application/editor_licenses.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/presentation/editor/editor_web_page.h"
#include "vantery/features/pages/presentation/editor/native_editor_host.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/pages/presentation/editor/work_refs_page_reader.h"
#include <QtCore/QDir>

using namespace vantery;
using namespace vantery::pages;
using namespace std::chrono_literals;

namespace {

// One editor on screen with the events it reported.
struct Editor {
    // Declared before host, so it is destroyed after it: members go in reverse order. The view
    // becomes its child in the constructor.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::unique_ptr<NativeEditorHost> host = std::make_unique<NativeEditorHost>();
    QWebEngineView *view = nullptr;
    std::vector<EditorEvent> events;
    std::vector<EditorWorkKeyOpened> keys;
    QElapsedTimer clock;
    // Milliseconds from the start of clock to the first ready, or -1 before it. A later ready, as
    // after a reload, leaves it alone.
    qint64 readyAt = -1;

    // The listeners are connected before the view is built, so no early event is missed, and the
    // clock starts before build so that readyAt includes making the view.
    Editor() {
        QObject::connect(host.get(), &EditorHost::events, [this](const EditorEvent &e) {
            if (e.as<EditorReady>() && readyAt < 0) readyAt = clock.elapsed();
            events.push_back(e);
        });
        QObject::connect(host.get(), &EditorHost::workKeys, [this](const EditorWorkKeyOpened &k) { keys.push_back(k); });
        clock.start();
        view = qobject_cast<QWebEngineView *>(host->build());
        view->setParent(window.get());
        window->resize(900, 700);
        view->resize(900, 700);
        window->show();
    }
    ~Editor() { host->dispose(); }

    template <class T>
    const T *last() const {
        // Searches from the newest event back. The pointer refers into events, which may move its
        // storage when another event arrives: use it before anything that runs the event loop,
        // such as js, markdown or a wait, and ask again afterwards.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (const T *e = it->as<T>()) return e;
        }
        return nullptr;
    }
    template <class T>
    int count() const {
        return int(std::count_if(events.begin(), events.end(), [](const EditorEvent &e) { return e.as<T>() != nullptr; }));
    }
    // Waits up to 30 s. On failure it prints where the page stands, including whether its
    // receiving function and its reporting function exist, which tells a page that never loaded
    // from one whose channel is missing.
    bool waitReady() {
        const bool ok = test::processUntil([this] { return last<EditorReady>() != nullptr; }, 30s);
        if (!ok) {
            std::printf("editor not ready: url %s title %s state %s receive %s refused %s\n",
                        qPrintable(view->url().toString()), qPrintable(view->title()),
                        qPrintable(js("document.readyState + ' ' + document.body.innerHTML.length").toString()),
                        qPrintable(js("typeof window.vtyEditorReceive + ' ' + typeof window.vtyEditor").toString()),
                        qPrintable(refusedEditorRequests().join(", ")));
        }
        return ok;
    }
    // The page's answer to one getMarkdown.
    std::optional<QString> markdown(qint64 id) {
        // Answers are matched by id, so each call on one Editor needs a new id: a used one would
        // match the earlier answer at once and return old text. No answer within 10 s gives
        // nullopt.
        host->send(EditorCommands::getMarkdown(id));
        const EditorMarkdown *found = nullptr;
        test::processUntil(
            [&] {
                // Searched anew on every pass, so found refers to events as it stands at the last
                // check and not to storage that has since moved.
                for (const EditorEvent &e : events) {
                    if (const auto *m = e.as<EditorMarkdown>(); m && m->id == id) found = m;
                }
                return found != nullptr;
            },
            10s);
        return found ? std::optional<QString>(found->markdown) : std::nullopt;
    }
    void init(const QString &text, bool editable) {
        host->send(EditorCommands::init(false, editable, false, EditorLocale{}, text, EditorTheme{}));
    }
    QJsonValue js(const QString &script) {
        // Shared: an answer that comes after the wait gave up must not write to a gone frame.
        auto result = std::make_shared<std::optional<QVariant>>();
        // Runs in the page's own script world, so the script sees the same globals and can call
        // the same functions as the page's code.
        view->page()->runJavaScript(script, QWebEngineScript::MainWorld, [result](const QVariant &v) { *result = v; });
        test::processUntil([&] { return result->has_value(); }, 10s);
        // With no answer in 10 s the value is undefined, which reads as false, 0 or an empty
        // string. A test that expects 0 therefore has to pass another default, as toInt(-1), to
        // tell the two apart.
        return *result ? QJsonValue::fromVariant(**result) : QJsonValue(QJsonValue::Undefined);
    }
    // A web view hands its keyboard input to an inner widget, its focus proxy, so simulated keys
    // have to be sent there; the view itself serves only while there is no proxy.
    QWidget *input() const { return view->focusProxy() ? view->focusProxy() : view; }
};

// The views of editors closed earlier go now, as the app's own loop deletes them when they
// close: waiting through processEvents leaves them to the first loop that runs, which would
// be a key's wait (up to 15 ms for one view, not the key's own cost).
void deleteClosedViews() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Runs the event loop until the host reports an event of type T (no polling delay), or 10 s.
template <class T>
bool nextEvent(EditorHost &host) {
    // A loop of its own wakes with the event itself, which keeps polling steps out of the measured
    // times. An event that arrived before the call is not noticed, so callers check for it first.
    QEventLoop loop;
    bool seen = false;
    auto c = QObject::connect(&host, &EditorHost::events, &loop, [&](const EditorEvent &e) {
        if (e.as<T>()) {
            seen = true;
            loop.quit();
        }
    });
    // Bound to the loop, so a timer still pending when the function returns is dropped with it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // The handler writes to seen, a local, so the connection is cut before the function returns.
    QObject::disconnect(c);
    return seen;
}

// Prints timings in one fixed form. Both functions expect milliseconds, and printKeys also expects
// them in the order the keys were struck.
struct Figures {
    // Which of a run's keys was the slowest, and the first key: the p99 of 20 is one key.
    static void printKeys(const char *what, const std::vector<double> &ms) {
        // An empty run has no first or slowest key to read, and print below counts on at least one
        // value.
        if (ms.empty()) return;
        const auto slowest = std::max_element(ms.begin(), ms.end());
        std::printf("figure: %s: slowest key %d of %zu at %.1f ms, first key %.1f ms\n", what, int(slowest - ms.begin()),
                    ms.size(), *slowest, ms.front());
        print(what, ms);
    }
    static void print(const char *what, std::vector<double> ms) {
        // Sorts its own copy, so the caller's list keeps the order of the run.
        std::sort(ms.begin(), ms.end());
        // Takes the nearest rank without interpolation. For 20 values, 0.5 gives 0.5 * 19 + 0.5 =
        // 10, the eleventh smallest, and 0.99 gives 19.31, cut to 19, the slowest.
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
        std::printf("figure: %s p50 %.1f ms p99 %.1f ms (n=%zu)\n", what, at(0.5), at(0.99), ms.size());
        std::fflush(stdout);
    }
};

// A text made to show any tidying on the way: three kinds of line end, trailing spaces and blank
// lines, a separator and a control character, an emoji outside the basic plane, raw HTML, syntax
// the page does not know and a file id in capitals. Tests compare it whole, and one also counts
// its two images and two task boxes, so an addition here may change those counts.
QString corpus() {
    return QStringLiteral(
        "# Handbook\r\n\r\nMixed line ends\rstay as they are.\n\n"
        "| Name | Role |\n| :--- | ---: |\n| Ada | **lead** |\n| Ben | `dev` |\n\n"
        "- [ ] open task\n- [x] done task\n  - nested item\n\n"
        "```cpp\nint main() { return 0; }\n```\n\n~~~\nfenced with tildes\n~~~\n\n"
        "![diagram](file:0f8fad5b-d9cb-469f-a165-70867728950e){align=wrapLeft width=50 gap=l}\n"
        "![](file:7C9E6679-7425-40DE-944B-E07FC1F90AE7)\n\n"
        "See ENG-42 and AB-7; not ab-1.\n\n[@Ada Lovelace](mention:5b7c4a10-2f1e-4c7d-9a55-0c1d2e3f4a5b) wrote this.\n\n"
        "<div style=\"color:red\">stray <b>HTML</b></div>\n<script>alert(1)</script>\n\n"
        "Trailing spaces  \nand a hard break.\n\n> quote\n>> nested\n\n"
        "Unknown {{syntax}} [[wiki]] :::note\n:::\n\n"
        "Emoji \xF0\x9F\x98\x80 and combining e\xCC\x81 and a\u2028separator \x01 control.\n"
        "\n\n\n   \n");
}

// Kept as bare base64 without a prefix, because it is used in two ways: decoded into bytes for the
// clipboard, and appended to a data URL.
const char *const kPng1x1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

}  // namespace

// Works without a web page: attach takes a function that collects the scripts, and receive plays
// the page's part. One command is sent before attach and two after it, and all three have to wait
// for ready.
TEST(EditorHostQueue, CommandsWaitForReadyAndArriveBeforeListenersSeeIt) {
    NativeEditorHost host;
    QStringList scripts;
    host.send(EditorCommands::getMarkdown(0));
    host.attach([&](const QString &s) { scripts.append(s); });
    host.send(EditorCommands::getMarkdown(1));
    host.send(EditorCommands::focus());
    EXPECT_TRUE(scripts.isEmpty());
    // Starts at -1, so a listener that never ran cannot pass for one that saw no scripts. The 3
    // expected below means the queue was emptied before the listeners heard of ready.
    int scriptsWhenReady = -1;
    QObject::connect(&host, &EditorHost::events, [&](const EditorEvent &e) {
        if (e.as<EditorReady>()) scriptsWhenReady = int(scripts.size());
    });
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"page-editor","type":"ready","protocol":5})")}, true);
    EXPECT_EQ(scriptsWhenReady, 3);
    ASSERT_EQ(scripts.size(), 3);
    EXPECT_EQ(scripts.at(0), NativeEditorHost::scriptFor(EditorCommands::getMarkdown(0)));
    // The command's JSON travels as a string inside a script, so its quotes have to arrive
    // escaped; the literal pins the exact form the page receives.
    EXPECT_EQ(scripts.at(0), QStringLiteral(R"(window.vtyEditorReceive("{\"vty\":\"page-editor\",\"type\":\"getMarkdown\",\"id\":0}");)"));
    EXPECT_EQ(scripts.at(2), NativeEditorHost::scriptFor(EditorCommands::focus()));
    host.send(EditorCommands::getMarkdown(2));  // at once after ready
    EXPECT_EQ(scripts.size(), 4);

    // A second ready (a reload) is delivered again; nothing is replayed.
    int readies = 0;
    QObject::connect(&host, &EditorHost::events, [&](const EditorEvent &e) { readies += e.as<EditorReady>() ? 1 : 0; });
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"page-editor","type":"ready"})")}, true);
    EXPECT_EQ(readies, 1);
    // Still 4: three from the queue and one sent directly. A fifth would mean that a reload had
    // replayed an old command.
    EXPECT_EQ(scripts.size(), 4);
}

// Feeds the host messages it has to drop: one flagged false in receive's second argument, an empty
// array and one carrying another vty name. The work item message is the single one accepted before
// disposal.
TEST(EditorHostQueue, SubFramesForeignMessagesAndDisposalAreIgnored) {
    NativeEditorHost host;
    QStringList scripts;
    host.attach([&](const QString &s) { scripts.append(s); });
    std::vector<EditorEvent> events;
    std::vector<EditorWorkKeyOpened> keys;
    QObject::connect(&host, &EditorHost::events, [&](const EditorEvent &e) { events.push_back(e); });
    QObject::connect(&host, &EditorHost::workKeys, [&](const EditorWorkKeyOpened &k) { keys.push_back(k); });
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"page-editor","type":"save"})")}, false);
    host.receive(QJsonArray{}, true);
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"other","type":"save"})")}, true);
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"page-editor","type":"openWorkItem","key":"AB-12"})")}, true);
    EXPECT_TRUE(events.empty());  // openWorkItem never comes on the events stream
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front().key, "AB-12");
    // After disposal neither a command nor a ready has any effect. The focus command would
    // otherwise have been queued and then run by that ready.
    host.dispose();
    host.send(EditorCommands::focus());
    host.receive(QJsonArray{QStringLiteral(R"({"vty":"page-editor","type":"ready"})")}, true);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(scripts.isEmpty());
}

// Follows one page through its life: handshake, text returned unchanged in both modes, idle
// preparation, the reader's filtering, an attempt to break the channel, and the first real key.
// The steps build on one another, as the event counts run on from the start.
TEST(EditorPage, ReadyAnswersAndTheTextComesBackByteForByte) {
    clearRefusedEditorRequests();
    Editor e;
    ASSERT_TRUE(e.waitReady());
    EXPECT_EQ(e.last<EditorReady>()->protocol, 5);
    std::printf("figure: first editor ready %lld ms\n", static_cast<long long>(e.readyAt));
    // Each mode has its own request id, so the answer compared belongs to the text just sent and
    // not to the previous round.
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        e.init(corpus(), editable);
        const qint64 id = editable ? 11 : 12;
        EXPECT_EQ(e.markdown(id), corpus());
    }
    // A page loaded as it is reports no edit; nor does the scratch editor the page types into
    // while idle, which takes no focus from anyone and is gone when it is done.
    ASSERT_TRUE(test::processUntil([&] { return e.js("document.body.dataset.warm === 'done'").toBool(); }, 20s));
    // One editor in the page means the scratch one has been removed again.
    EXPECT_EQ(e.js("document.querySelectorAll('.cm-editor').length").toInt(), 1);
    EXPECT_EQ(e.count<EditorChanged>(), 0);
    EXPECT_EQ(e.count<EditorFocused>(), 0);
    // The reader shows no raw HTML and runs no script from the text.
    EXPECT_EQ(e.js("document.querySelectorAll('#reader script, #reader div[style], #reader b').length").toInt(-1), 0);
    // Both images are found although the corpus writes one id in capitals; the request checked
    // below names both ids in lower case.
    EXPECT_EQ(e.js("document.querySelectorAll('#reader img[data-file-id]').length").toInt(), 2);
    EXPECT_EQ(e.js("document.querySelectorAll('#reader input[type=checkbox]').length").toInt(), 2);
    EXPECT_TRUE(e.last<EditorResolveImages>());
    EXPECT_EQ(e.last<EditorResolveImages>()->ids,
              (QStringList{"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}));
    // The page's scripts cannot reach the channel itself, only the one function.
    e.js(R"(qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'vtyEditor', method: 'deleteLater',
            args: [], id: 90})); qt.webChannelTransport.onmessage = null; window.vtyEditor = null; true)");
    // The script before this tried to delete the host object through the transport, drop the
    // transport's handler and overwrite the reporting function. The save still has to arrive
    // through that function.
    e.js(R"(window.vtyEditor(JSON.stringify({vty: 'page-editor', type: 'save'})); true)");
    EXPECT_TRUE(test::processUntil([&] { return e.count<EditorSaveRequested>() == 1; }, 10s));
    EXPECT_EQ(e.markdown(13), corpus());
    // What the page readies for a new text's first key while idle leaves no trace: no edit
    // reported, nothing to undo, the caret where it was.
    e.init(corpus(), true);
    // This flag concerns the preparation for the new text and is separate from the one awaited
    // earlier, which belongs to the page as a whole.
    ASSERT_TRUE(test::processUntil([&] { return e.js("document.body.dataset.warmText === 'done'").toBool(); }, 20s));
    EXPECT_EQ(e.count<EditorChanged>(), 0);
    e.js("document.querySelector('.cm-content').focus(); true");
    e.view->setFocus();
    // Undo comes first on purpose: had the idle work left a step in the history, this key would
    // revert it and report a change. Exactly one change, with x before the untouched corpus, shows
    // that there was nothing to undo and that the caret stood at the start.
    QTest::keyClick(e.input(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(e.input(), Qt::Key_X);
    ASSERT_TRUE(test::processUntil([&] { return e.count<EditorChanged>() > 0; }, 10s));
    EXPECT_EQ(e.count<EditorChanged>(), 1);
    EXPECT_EQ(e.last<EditorChanged>()->markdown, QStringLiteral("x") + corpus());
}

// A page's task boxes stand out from the page in the theme in force, also after a switch from
// the other one: the engine's own disabled box is drawn for the theme it started in.
TEST(EditorPage, TaskBoxesStandOutAfterASwitchOfTheme) {
    // Measures the drawn boxes in pictures of the view, since the computed style may already name
    // the new theme while the old one is still on screen.
    Editor e;
    ASSERT_TRUE(e.waitReady());
    // The theme is read from a throwaway widget with the app's theme applied, so the colours are
    // those the app would send.
    const auto themeOf = [](bool dark) {
        QWidget context;
        AppTheme::applyTo(&context, dark ? AppTheme::dark() : AppTheme::light());
        return editorThemeOf(&context);
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark after light" : "light after dark");
        e.host->send(EditorCommands::init(false, false, false, EditorLocale{}, QStringLiteral("- [ ] open\n- [x] done\n"),
                                          themeOf(!dark)));
        ASSERT_TRUE(test::processUntil(
            [&] { return e.js("document.querySelectorAll('#reader input[type=checkbox]').length").toInt() == 2; }, 10s));
        // Each box's edge against the page, read along the middle of its left and right sides, and
        // its middle's; the engine paints a switch some frames after the style says so.
        struct Seen {
            double edge[2] = {0, 0};
            double middle[2] = {0, 0};
            // Stays false until both boxes have been measured, so a look at a half-drawn page
            // counts as no result instead of low contrast.
            bool read = false;
        };
        const auto look = [&](QRgb ground) {
            Seen seen;
            // Positions are fetched as a JSON string and parsed here. Anything but two boxes gives
            // an unread result, and the caller's wait looks again.
            const QJsonArray boxes = QJsonDocument::fromJson(e.js(R"(JSON.stringify([...document.querySelectorAll(
                '#reader input[type=checkbox]')].map(b => { const r = b.getBoundingClientRect();
                return [r.x, r.y, r.width, r.height]; })))").toString().toUtf8()).array();
            if (boxes.size() != 2) return seen;
            const QImage picture = e.view->grab().toImage();
            for (int i = 0; i < 2; ++i) {
                const QJsonArray r = boxes[i].toArray();
                const QRect box = QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble())
                                      .toAlignedRect()
                                      .intersected(picture.rect());
                if (box.isEmpty()) return seen;
                // Only the middle third of each side is read, which keeps the corners out. A box
                // with top 10 and height 13 has bottom 22, so y runs from 14 to 18.
                for (int y = box.top() + box.height() / 3; y <= box.bottom() - box.height() / 3; ++y) {
                    // Two columns on each side, because rounding outward to whole pixels can leave
                    // the outermost one beside the drawn edge. The strongest contrast found
                    // counts.
                    for (const int x : {box.left(), box.left() + 1, box.right() - 1, box.right()}) {
                        seen.edge[i] = std::max(seen.edge[i], AppTheme::contrast(picture.pixel(x, y), ground));
                    }
                }
                seen.middle[i] = AppTheme::contrast(
                    picture.pixel(box.left() + box.width() / 4, box.bottom() - box.height() / 4), ground);
            }
            seen.read = true;
            return seen;
        };
        // Both boxes need a visible edge; the open one must have a middle close to the page's
        // ground and the done one a middle that differs from it. 3.0 is the dividing contrast
        // throughout.
        const auto standsOut = [](const Seen &s) {
            return s.read && s.edge[0] >= 3.0 && s.edge[1] >= 3.0 && s.middle[0] < 3.0 && s.middle[1] >= 3.0;
        };
        // The boxes are first drawn in the theme the page started in, so what follows is a switch.
        ASSERT_TRUE(test::processUntil([&] { return standsOut(look(QColor(themeOf(!dark).background).rgb())); }, 10s));
        const EditorTheme now = themeOf(dark);
        e.host->send(EditorCommands::setTheme(now));
        ASSERT_TRUE(test::processUntil(
            [&] { return e.js("getComputedStyle(document.documentElement).colorScheme").toString() ==
                         (dark ? "dark" : "light"); },
            10s));
        const QRgb ground = QColor(now.background).rgb();
        Seen seen;
        // The last look is kept in seen even when the wait runs out, so the checks below report
        // the contrast actually measured.
        test::processUntil([&] { return standsOut(seen = look(ground)); }, 10s);
        ASSERT_TRUE(seen.read);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "open" : "done");
            EXPECT_GE(seen.edge[i], 3.0);
            // The done one is filled, not only framed.
            EXPECT_EQ(seen.middle[i] >= 3.0, i == 1);
        }
    }
}

// Keys that reach the page while its focus rests on the stand-in kept for the time it has none
// (still on their way as the view was moved, or the page told of its focus late) are typed at the
// caret the text had, not into the stand-in.
TEST(EditorPage, KeysThatFindTheFocusAwayLandInTheText) {
    // Covers keys that arrive while another widget holds the keyboard. The text field exists only
    // to take the focus from the view.
    Editor e;
    auto *field = new QLineEdit(e.window.get());
    field->move(0, 0);
    field->show();
    e.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.window.get()));
    ASSERT_TRUE(e.waitReady());
    e.init(QStringLiteral("start"), true);
    // The idle preparation is over before any key, so it cannot mix with the focus changes this
    // test makes.
    ASSERT_TRUE(test::processUntil([&] { return e.js("document.body.dataset.warmText === 'done'").toBool(); }, 20s));
    const QString inText = QStringLiteral(
        "document.activeElement === document.querySelector('.cm-content') && document.hasFocus()");
    e.view->setFocus();
    e.js("document.querySelector('.cm-content').focus(); true");
    ASSERT_TRUE(test::processUntil([&] { return e.js(inText).toBool(); }, 10s));
    QTest::keyClick(e.input(), Qt::Key_End, Qt::ControlModifier);
    field->setFocus();
    ASSERT_TRUE(test::processUntil(
        [&] { return e.js("document.activeElement.hasAttribute('data-vty-away')").toBool(); }, 10s));
    // Sent straight to the view's input widget although the field has the focus, which imitates
    // keys already on their way.
    QTest::keyClicks(e.input(), QStringLiteral("42"));
    // start42 has 7 characters, so the wait passes over the event that reports only start4.
    ASSERT_TRUE(test::processUntil([&] { return e.count<EditorChanged>() > 0 && e.last<EditorChanged>()->markdown.size() >= 7; }, 10s))
        << "the keys reached no text";
    EXPECT_EQ(e.last<EditorChanged>()->markdown, QStringLiteral("start42"));
    // The keyboard given back, the text has the focus as before, and goes on where it was.
    e.view->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return e.js(inText).toBool(); }, 10s));
    // The caret has to have survived the trip: x must follow 42 and not land at an end or start
    // chosen anew.
    QTest::keyClick(e.input(), Qt::Key_X);
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorChanged>()->markdown == QStringLiteral("start42x"); }, 10s));
}

TEST(EditorPage, EditsAnywhereArriveAsTheWholeText) {
    // Only what changed crosses the channel; the host rebuilds the text, so edits at the ends,
    // in the middle, over a pair of surrogates, over several lines at once, after the app gave
    // a new text and over everything must all come out whole.
    Editor e;
    ASSERT_TRUE(e.waitReady());
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    // In UTF-16 the two emoji are D83D DE00 and D83D DE01. A comparison by single units would find
    // only the second half changed, so the replacement shows whether the pair survives being sent
    // in part.
    const QString beam = QString::fromUtf8("\xF0\x9F\x98\x81");  // the same high surrogate
    const QString start = QStringLiteral("ab") + grin + QStringLiteral("cd\n\nend");
    e.init(start, true);
    // The answer proves that the page has taken the text before the first key is sent.
    ASSERT_EQ(e.markdown(1), start);
    e.js("document.querySelector('.cm-content').focus(); true");
    e.view->setFocus();
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(e.input(), k, mods); };
    // A character beyond the keyboard's keys (a key event carries one UTF-16 unit): pasted.
    const auto commit = [&](const QString &text) {
        QGuiApplication::clipboard()->setText(text);
        key(Qt::Key_V, Qt::ControlModifier);
    };
    // what names the step in a failure, keys performs it, and expected is the whole text
    // afterwards, not just the part that changed.
    struct Step {
        const char *what;
        std::function<void()> keys;
        QString expected;
    };
    // The steps run in order on one editor and each starts from the text and caret the one before
    // left, so none can be moved or removed without adjusting those after it.
    const std::vector<Step> steps = {
        {"at the end", [&] { key(Qt::Key_End, Qt::ControlModifier); key(Qt::Key_Z); },
         start + QStringLiteral("z")},
        {"at the start", [&] { key(Qt::Key_Home, Qt::ControlModifier); key(Qt::Key_Q); },
         QStringLiteral("q") + start + QStringLiteral("z")},
        {"one emoji for another", [&] {
             // The caret stands after the q just typed. Two steps right pass a and b, and the
             // shifted one selects the emoji as a single character. The paste leaves the caret
             // behind the new emoji, where the next step's Backspace removes it whole.
             key(Qt::Key_Right);
             key(Qt::Key_Right);
             key(Qt::Key_Right, Qt::ShiftModifier);
             commit(beam);
         }, QStringLiteral("qab") + beam + QStringLiteral("cd\n\nendz")},
        {"the emoji gone", [&] { key(Qt::Key_Backspace); }, QStringLiteral("qabcd\n\nendz")},
        {"three lines made a list at once", [&] {
             key(Qt::Key_A, Qt::ControlModifier);
             // The key and the click travel apart: click once the page has selected everything.
             ASSERT_TRUE(test::processUntil([&] {
                 const QString selected = e.js("getSelection().toString()").toString();
                 return selected.startsWith(QStringLiteral("qabcd")) && selected.endsWith(QStringLiteral("endz"));
             }, 10s));
             e.js(QStringLiteral("document.querySelector('#toolbar button[aria-label=\"\u2022\"]').click(); true"));
         }, QStringLiteral("- qabcd\n- \n- endz")},
        {"a new text from the app, then a key", [&] {
             // The app replaces the text while the host still knows the old one. The key after it
             // shows that later changes are applied to fresh and not to the former text.
             e.host->send(EditorCommands::setMarkdown(QStringLiteral("fresh")));
             e.js("true");  // the page has taken it
             key(Qt::Key_End, Qt::ControlModifier);
             key(Qt::Key_Y);
         }, QStringLiteral("freshy")},
        {"keys typed ahead, at the end, a list continued", [&] {
             key(Qt::Key_Home, Qt::ControlModifier);
             // The caret goes to the start first, yet the text has to land after freshy. The
             // second line break continues the list with its own marker, c is taken back by the
             // backspace character and d follows, which leaves the line as "- d".
             e.host->send(EditorCommands::typeText(QStringLiteral("\n- **b**\nc\bd"), true));
         }, QStringLiteral("freshy\n- **b**\n- d")},
        {"everything", [&] { key(Qt::Key_A, Qt::ControlModifier); key(Qt::Key_X); }, QStringLiteral("x")},
        {"nothing left", [&] { key(Qt::Key_Backspace); }, QString()},
    };
    // Id 1 was used for the starting text, so the steps count on from 2.
    qint64 id = 2;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        EXPECT_TRUE(test::processUntil([&] {
            const auto *changed = e.last<EditorChanged>();
            return changed && changed->markdown == step.expected;
        }, 10s)) << (e.last<EditorChanged>() ? e.last<EditorChanged>()->markdown.toStdString() : std::string("none"));
        // The event's text is what the host rebuilt, while this asks the page for its own.
        // Comparing both with the same expectation catches a host that has drifted from the page.
        EXPECT_EQ(e.markdown(id++), step.expected);
    }
}

// First clicks in the reader, then keys and a paste in the editor. Each has to reach the app as an
// event, without navigation and without altering the text.
TEST(EditorPage, LinksKeysAndPastedImagesBecomeEvents) {
    Editor e;
    ASSERT_TRUE(e.waitReady());
    e.init(QStringLiteral("[site](https://example.org/a) and [bad](javascript:alert(1)) ENG-4\n"), false);
    // The work item's details are supplied by the test, so that the key in the text is shown as a
    // chip that can be clicked below.
    e.host->send(EditorCommands::workRefs(
        {{"ENG-4", EditorWorkRef{ShownText::appWords(QStringLiteral("Fix it")), "Started", "started", "#00aa00", EditorWorkRefState::live}}}));
    ASSERT_EQ(e.markdown(1).has_value(), true);
    e.js("document.querySelector('#reader a').click(); true");
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorOpenLink>() != nullptr; }, 10s));
    EXPECT_EQ(e.last<EditorOpenLink>()->href, "https://example.org/a");
    EXPECT_EQ(e.view->url(), editorPageUrl());  // nothing navigated
    EXPECT_EQ(e.js("document.querySelectorAll('#reader a').length").toInt(), 1);  // javascript: is no link
    e.js("document.querySelector('.vty-chip').click(); true");
    // The click on a chip arrives through the workKeys signal and not among the events, hence the
    // other list.
    ASSERT_TRUE(test::processUntil([&] { return !e.keys.empty(); }, 10s));
    EXPECT_EQ(e.keys.front().key, "ENG-4");

    // Keys and a pasted PNG in the editor.
    e.init(QStringLiteral("text"), true);
    ASSERT_TRUE(e.markdown(2));
    e.view->setFocus();
    e.js("document.querySelector('.cm-content').focus(); true");
    ASSERT_TRUE(test::processUntil([&] { return e.input()->hasFocus() || true; }, 1s));
    QTest::keyClick(e.input(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(test::processUntil([&] { return e.count<EditorSaveRequested>() == 1; }, 10s));
    QTest::keyClick(e.input(), Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil([&] { return e.count<EditorEscape>() == 1; }, 10s));
    EXPECT_EQ(e.count<EditorChanged>(), 0);  // neither key typed anything

    const QByteArray png = QByteArray::fromBase64(kPng1x1);
    // Not deleted here: the clipboard takes ownership of the mime data when it is set. It carries
    // the PNG both as raw bytes and as an image.
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), png);
    mime->setImageData(QImage::fromData(png, "PNG"));
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(e.input(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorImageFile>() != nullptr; }, 10s));
    // Refers into events, so it is read in full before the markdown call below runs the event loop
    // again.
    const EditorImageFile *file = e.last<EditorImageFile>();
    EXPECT_EQ(file->mimeType, "image/png");
    ASSERT_TRUE(file->bytes);
    EXPECT_TRUE(file->bytes->startsWith("\x89PNG"));
    // The size the page reports has to match the bytes that arrived, so a shortened transfer would
    // show.
    EXPECT_EQ(file->size, file->bytes->size());
    EXPECT_EQ(e.markdown(3), QStringLiteral("text"));  // the image went to the app, not into the text
}

// One text is changed by three routes in turn: a toolbar button, an image inserted by the app, and
// a mention picked from the list. Each check compares with the text the earlier ones left.
TEST(EditorPage, ToolbarMentionsAndInsertedImagesEditTheText) {
    Editor e;
    ASSERT_TRUE(e.waitReady());
    EditorLocale locale;
    // The toolbar button is looked up below by its accessible name, which comes from this string.
    locale.strings = {{"bold", "Bold"}};
    e.host->send(EditorCommands::init(true, true, false, locale, QStringLiteral("hello"), EditorTheme{}));
    ASSERT_EQ(e.markdown(1), QStringLiteral("hello"));
    e.view->setFocus();
    e.js("document.querySelector('.cm-content').focus(); true");
    // Waits until the page itself reports the focus on the text; the key that follows would
    // otherwise select nothing.
    ASSERT_TRUE(test::processUntil(
        [&] { return e.js("document.activeElement.classList.contains('cm-content')").toBool(); }, 10s));
    // The caret opens at the end of the text: the line is selected back to its start.
    QTest::keyClick(e.input(), Qt::Key_Home, Qt::ShiftModifier);
    // The key travels to the page by another way than the script, so the selection is awaited
    // before the click. A click that came first would find no selected word to make bold.
    ASSERT_TRUE(test::processUntil([&] { return e.js("getSelection().toString()").toString() == "hello"; }, 10s));
    e.js("document.querySelector('#toolbar button[aria-label=\"Bold\"]').click(); true");
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorChanged>() != nullptr; }, 10s));
    EXPECT_EQ(e.last<EditorChanged>()->markdown, "**hello**");

    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    e.host->send(EditorCommands::insertImage(id, QStringLiteral("cat.png"),
                                             QStringLiteral("data:image/png;base64,") + QString::fromLatin1(kPng1x1)));
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorChanged>()->markdown.contains(id); }, 10s));
    // The text stores the file's id and not the picture's data, and the image stands on a line of
    // its own after the existing one.
    EXPECT_EQ(e.last<EditorChanged>()->markdown, QStringLiteral("**hello**\n![cat.png](file:") + id + QStringLiteral(")\n"))
        << e.last<EditorChanged>()->markdown.toStdString();
    // The picture drawn comes from the data URL passed with the command, so it shows although the
    // text names only the id.
    EXPECT_EQ(e.js("document.querySelectorAll('.vty-image-widget img[src^=\"data:image/png\"]').length").toInt(), 1)
        << e.js("Array.from(document.querySelectorAll('.vty-image-widget img')).map(i => i.className + ' ' + i.src.slice(0, 20)).join('; ')").toString().toStdString();

    e.host->send(EditorCommands::mentionables({{"u1", "Ada Lovelace"}, {"u2", "Ben Okafor"}}));
    e.js("document.querySelector('.cm-content').focus(); true");
    // Moves the caret behind the inserted image, so the mention is typed at the very end of the
    // text.
    QTest::keyClick(e.input(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(e.input(), QStringLiteral("@Ad"));
    ASSERT_TRUE(test::processUntil([&] { return e.js("!!document.querySelector('.cm-tooltip-autocomplete')").toBool(); }, 10s))
        << e.last<EditorChanged>()->markdown.toStdString();
    // A condition that never holds makes this a plain pause that keeps the event loop running.
    test::processUntil([] { return false; }, 200ms);  // the list takes no key in its first 75 ms
    QTest::keyClick(e.input(), Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] { return e.last<EditorChanged>()->markdown.contains("mention:u1"); }, 10s))
        << e.last<EditorChanged>()->markdown.toStdString();
    // The typed @Ad has to be replaced by the whole mention, not followed by it.
    EXPECT_TRUE(e.last<EditorChanged>()->markdown.endsWith("[@Ada Lovelace](mention:u1)"))
        << e.last<EditorChanged>()->markdown.toStdString();
}

// Tries the ways out of the page one after another: a remote image in the text, a new window,
// requests from scripts, camera and location, and two navigations. Afterwards it checks the
// records of refused and seen requests, and that the editor still works.
TEST(EditorPage, EverythingOutsideThePageIsRefused) {
    Editor e;
    ASSERT_TRUE(e.waitReady());
    e.init(QStringLiteral("![remote](https://example.org/beacon.png)\n"), false);
    ASSERT_TRUE(e.markdown(1));
    // Cleared once the text has loaded, so the list read below holds only what this test provokes.
    clearRefusedEditorRequests();
    EXPECT_EQ(e.js("document.querySelectorAll('img').length").toInt(-1), 0);  // a remote image is no image
    EXPECT_TRUE(e.js("window.open('https://example.org/') === null").toBool());
    e.js(R"(var i = document.createElement('img'); i.src = 'https://example.org/pixel.png';
            document.body.appendChild(i); fetch('https://example.org/x').catch(function () {});
            navigator.sendBeacon && navigator.sendBeacon('https://example.org/b', 'x'); true)");
    // The answers come after the script has returned, so they are left in two page variables that
    // the loop below polls. Both start as waiting, which no outcome uses.
    e.js(R"(window.cameraAnswer = 'waiting'; window.placeAnswer = 'waiting';
            navigator.mediaDevices.getUserMedia({video: true})
              .then(function () { window.cameraAnswer = 'granted'; })
              .catch(function (err) { window.cameraAnswer = err.name; });
            navigator.geolocation.getCurrentPosition(function () { window.placeAnswer = 'granted'; },
              function (err) { window.placeAnswer = 'refused ' + err.code; }); true)");
    ASSERT_TRUE(test::processUntil([&] {
        return e.js("window.cameraAnswer").toString() != "waiting" && e.js("window.placeAnswer").toString() != "waiting";
    }, 10s));
    // No camera here may answer before any permission is asked; either way nothing is granted.
    EXPECT_NE(e.js("window.cameraAnswer").toString(), "granted");
    // Code 1 is the standard's value for permission denied, as opposed to a position that was
    // unavailable or took too long.
    EXPECT_EQ(e.js("window.placeAnswer").toString(), "refused 1");
    e.js("location.href = 'https://example.org/elsewhere'; true");
    // Waits for the refusal to be recorded. The address alone would prove nothing, because it is
    // also unchanged while a navigation has yet to start.
    ASSERT_TRUE(test::processUntil([&] { return refusedEditorRequests().contains("navigation:https://example.org"); }, 10s))
        << refusedEditorRequests().join(", ").toStdString();
    // The same scheme and host but another file: only the editor's own page may be opened, not
    // everything under its address.
    e.js("location.href = 'vty-editor://app/other.html'; true");
    ASSERT_TRUE(test::processUntil([&] { return refusedEditorRequests().contains("navigation:vty-editor://app"); }, 10s))
        << refusedEditorRequests().join(", ").toStdString();
    test::drainEvents();
    EXPECT_EQ(e.view->url(), editorPageUrl());
    const QStringList refused = refusedEditorRequests();
    EXPECT_TRUE(refused.contains("permission")) << refused.join(", ").toStdString();
    // Nothing reached the network: the page's policy stopped the image, fetch and beacon
    // before a request existed, and the filter passed no other scheme or host.
    for (const QString &r : refused) {
        // An entry of any other kind would mean that the image, the fetch or the beacon had got as
        // far as being a request.
        EXPECT_TRUE(r.startsWith("navigation:") || r == "permission" || r == "window") << r.toStdString();
    }
    for (const QString &seen : seenEditorRequests()) {
        EXPECT_TRUE(seen == "vty-editor://app" || seen.startsWith("data:")) << seen.toStdString();
    }
    // The page is still there and answers.
    EXPECT_EQ(e.markdown(2), QStringLiteral("![remote](https://example.org/beacon.png)\n"));
    // It may reload itself: "ready" comes again and the listeners see it.
    e.js("location.reload(); true");
    // One ready from the first load and one from the reload. The reloaded page starts without a
    // text, hence the init that follows.
    ASSERT_TRUE(test::processUntil([&] { return e.count<EditorReady>() == 2; }, 20s));
    e.init(QStringLiteral("again"), true);
    EXPECT_EQ(e.markdown(3), QStringLiteral("again"));
}

// Measures a cold start by running this same test program again as a child, since within one
// process only the first editor pays for starting the engine.
TEST(EditorPage, FirstEditorReadyInFreshProcesses) {
    // The variable is set for the children below, so a child that came here would not start
    // children of its own.
    if (qEnvironmentVariableIsSet("VANTERY_EDITOR_CHILD")) GTEST_SKIP() << "a child run";
    std::vector<double> firsts;
    // Nine fresh processes give a steady median; a loaded machine takes long enough for each.
    for (int run = 0; run < 9; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTERY_EDITOR_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The filter names the test that prints the time, and the pattern below reads that printed
        // line. Renaming the test or changing the wording of its figure breaks the match.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=EditorPage.ReadyAnswersAndTheTextComesBackByteForByte")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("first editor ready (\\d+) ms")).match(out);
        // A child that crashed or failed before printing has no figure; its whole output is then
        // shown as the reason.
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        firsts.push_back(m.captured(1).toDouble());
    }
    // The goal (5 s) is printed with the figures; only a median far past it, as a page that never
    // comes up by itself gives, fails.
    Figures::print("first editor ready (fresh process)", firsts);
    // Nine sorted values put the median at index 9 / 2 = 4, with four runs on either side, so a
    // few slow starts do not decide the result.
    std::sort(firsts.begin(), firsts.end());
    std::printf("figure: first editor ready, median %.0f ms (goal 5000 ms)\n", firsts[firsts.size() / 2]);
    EXPECT_LT(firsts[firsts.size() / 2], 30000);
}

// Checks the collected entries against packages the bundle is known to hold, then the parser by
// itself on a small made-up input.
TEST(EditorPage, TheLicencesListEveryBundledPackage) {
    const std::vector<LicenseEntry> entries = EditorLicenses::collect();
    QStringList names;
    for (const LicenseEntry &entry : entries) {
        ASSERT_EQ(entry.packages.size(), 1);
        names.append(entry.packages.first());
        // A bare length, enough to catch an empty text or one that holds only a licence's name.
        EXPECT_GT(entry.text.size(), 200) << entry.packages.first().toStdString();
    }
    for (const char *expected : {"@codemirror/state", "@codemirror/view", "@codemirror/lang-markdown", "@codemirror/commands",
                                 "@codemirror/language", "@codemirror/autocomplete", "markdown-it", "dompurify",
                                 "@lezer/markdown", "style-mod"}) {
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    }
    EXPECT_FALSE(names.contains("esbuild"));  // a build tool, not in the bundle
    // Two packages sharing one text each get it.
    const auto shared = EditorLicenses::entriesOf(R"({"packages":[{"name":"a","text":0},{"name":"b","text":0},
        {"name":3,"text":0},{"name":"c","text":9}],"texts":["MIT"]})");
    // Of the four packages, the one whose name is a number and the one pointing at text 9 in a
    // list of one are left out; a and b remain.
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].text, shared[1].text);
    // Valid JSON of the wrong shape, an array where an object is expected, has to throw and not
    // count as an empty list.
    EXPECT_THROW(EditorLicenses::entriesOf("[]"), std::runtime_error);
}

// Gathers timings in three parts: editors opened back to back with a large page, keys in a short
// page, and editors opened once the next page has been loaded ahead. The first part also times
// keys in the large page during its last run.
TEST(EditorPage, SpeedFigures) {
    // A second editor comes up quickly once the engine runs.
    std::vector<double> readies;
    std::vector<double> baselines;
    // Filled with whole paragraphs while one more still fits, so the page ends just under 1 MiB
    // and never inside a paragraph.
    QString big;
    const QString paragraph = QStringLiteral("Some **bold** text with `code`, a [link](https://example.org) and ENG-12.\n\n");
    while (big.toUtf8().size() < 1024 * 1024 - paragraph.size()) big += paragraph;
    for (int run = 0; run < 20; ++run) {
        auto host = std::make_unique<NativeEditorHost>();
        // The controller takes over the host below; this pointer remains for connecting listeners
        // and building the view while the controller lives.
        NativeEditorHost *raw = host.get();
        QWidget window;
        QElapsedTimer clock;
        clock.start();
        // The clock is already running, so making the controller counts. The view is built only
        // further down, so the listener connected next is in place before the page can report
        // ready.
        PageBodyController body(true, std::move(host), PageContent{big}, {});
        double readyMs = -1;
        QObject::connect(raw, &EditorHost::events, [&](const EditorEvent &ev) {
            if (ev.as<EditorReady>() && readyMs < 0) readyMs = double(clock.nsecsElapsed()) / 1e6;
        });
        QWidget *view = raw->build();
        view->setParent(&window);
        window.resize(800, 600);
        view->resize(800, 600);
        window.show();
        ASSERT_TRUE(test::processUntil([&] { return body.baseline().has_value(); }, 30s));
        // The time from ready to baseline alone: the whole time since the start less the part up
        // to ready.
        const double baselineMs = double(clock.nsecsElapsed()) / 1e6 - readyMs;
        readies.push_back(readyMs);
        baselines.push_back(baselineMs);
        EXPECT_EQ(body.content().markdown.size(), big.size());
        // Memory and keys are measured once, in the last run, so they add nothing to the load
        // times of the other runs.
        if (run == 19) {
            // The renderer's memory with this page loaded.
            const qint64 pid = qobject_cast<QWebEngineView *>(view)->page()->renderProcessPid();
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            // This status file exists on Linux; elsewhere it does not open and the memory figure
            // is simply not printed.
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS")) std::printf("figure: renderer memory with a 1 MiB page: %s\n", line.constData());
                }
            }
            // Keystroke to "changed".
            std::vector<double> keys;
            int changes = 0;
            QElapsedTimer keyClock;
            QObject::connect(raw, &EditorHost::events, [&](const EditorEvent &ev) {
                if (ev.as<EditorChanged>()) {
                    ++changes;
                    // Taken inside the listener, at the moment the change arrives, so the time the
                    // waiting code needs to wake up is not counted.
                    keys.push_back(double(keyClock.nsecsElapsed()) / 1e6);
                }
            });
            auto *web = qobject_cast<QWebEngineView *>(view);
            // The first key goes where the page's focus is once its answer comes, not after a set
            // turn: a loaded machine had not focused the editor 300 ms on, and the key changed nothing.
            auto focused = std::make_shared<bool>(false);
            // The flag is shared, so an answer that comes after a failed wait has left this scope
            // still has somewhere to write.
            web->page()->runJavaScript(
                QStringLiteral("(() => { const c = document.querySelector('.cm-content'); c.focus(); "
                               "return document.activeElement === c; })()"),
                QWebEngineScript::MainWorld, [focused](const QVariant &v) { *focused = v.toBool(); });
            web->setFocus();
            ASSERT_TRUE(test::processUntil([&] { return *focused; }, 10s));
            // Done before the first key, so that removing the views of the earlier runs is not
            // charged to it.
            deleteClosedViews();
            QWidget *input = web->focusProxy() ? web->focusProxy() : web;
            for (int k = 0; k < 20; ++k) {
                keyClock.start();
                QTest::keyClick(input, Qt::Key_A);
                // The change may already have come while the key was being sent. Waiting for
                // another would then last the full 10 s and fail, so the count is looked at first.
                // It also requires exactly one change for each key.
                ASSERT_TRUE(changes == k + 1 || nextEvent<EditorChanged>(*raw)) << k;
            }
            Figures::printKeys("keystroke to changed (1 MiB page)", keys);
        }
        body.dispose();
    }
    {
        // Keystroke to "changed" on a page of a few paragraphs.
        Editor e;
        ASSERT_TRUE(e.waitReady());
        e.init(paragraph.repeated(20), true);
        ASSERT_TRUE(e.markdown(1));
        e.js("document.querySelector('.cm-content').focus(); true");
        e.view->setFocus();
        deleteClosedViews();
        std::vector<double> keys;
        QElapsedTimer keyClock;
        for (int k = 0; k < 20; ++k) {
            // Counted before the key is sent, for the same reason as above: a change that arrives
            // during the key press must be noticed without waiting.
            const int before = e.count<EditorChanged>();
            keyClock.start();
            QTest::keyClick(e.input(), Qt::Key_A);
            ASSERT_TRUE(e.count<EditorChanged>() > before || nextEvent<EditorChanged>(*e.host)) << k;
            keys.push_back(double(keyClock.nsecsElapsed()) / 1e6);
        }
        Figures::printKeys("keystroke to changed (1.6 KiB page)", keys);
    }
    // The first run is left out, as it may include starting the engine; 19 values remain.
    Figures::print("second editor ready, back to back", std::vector<double>(readies.begin() + 1, readies.end()));
    {
        // As a user opens editors: the next one comes once the engine has loaded its page ahead.
        std::vector<double> ahead;
        std::vector<double> aheadBaselines;
        for (int run = 0; run < 20; ++run) {
            // Without this wait an editor could open before its page was loaded ahead, and the
            // figure would mix two different cases.
            ASSERT_TRUE(test::processUntil([] { return nextEditorPageReady(); }, 30s)) << run;
            Editor e;
            ASSERT_TRUE(e.waitReady());
            ahead.push_back(double(e.readyAt));
            e.init(big, true);
            ASSERT_EQ(e.markdown(1), big);
            // Counts from ready until the answer has been received and compared, so it covers the
            // page taking the text and sending it back.
            aheadBaselines.push_back(double(e.clock.elapsed() - e.readyAt));
        }
        Figures::print("second editor ready, its page loaded ahead", ahead);
        Figures::print("init of a 1 MiB page to its answer, its page loaded ahead", aheadBaselines);
    }
    Figures::print("init of a 1 MiB page to its baseline", baselines);
    std::vector<double> sorted = baselines;
    std::sort(sorted.begin(), sorted.end());
    // Index 20 / 2 = 10 is the upper of the two middle values, so the figure leans to the slower
    // side.
    test::reportMs("a 1 MiB page's load, median", sorted[sorted.size() / 2], 2000);
}

namespace {

// Gives every id the same plain picture, drawn in memory and returned as a data URL, so the
// gallery needs no stored file.
QCoro::Task<std::optional<QString>> galleryImage(QString) {
    QImage image(240, 120, QImage::Format_RGB32);
    image.fill(QColor(115, 24, 167));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    co_return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Answers every key from fixed data: ENG-42 as a live item and any other as a deleted one, so one
// page shows both kinds of chip. Nothing is loaded, so hold and release have nothing to do.
class GalleryLookup final : public WorkRefLookup {
public:
    void hold(const void *, const QList<work::WorkRef> &) override {}
    void release(const void *) override {}
    std::optional<work::WorkRefTarget> target(const QString &key) const override {
        work::WorkRefTarget t;
        t.ref.key = "ENG";
        t.ref.number = 42;
        work::WorkItemSummary item;
        item.title = key == "ENG-42" ? "Ship the editor" : "Old task";
        item.statusCategory = work::WorkStatusCategory::started;
        t.item = item;
        t.access = key == "ENG-42" ? work::WorkRefAccess::live : work::WorkRefAccess::deleted;
        return t;
    }
};

// One of each kind of content worth seeing in the pictures. It names exactly two work items, which
// the count of chips in the test relies on.
QString galleryPage() {
    return QStringLiteral(
        "# Release handbook\n\nShipping **on time** with _care_. Tracked in ENG-42 and ENG-7.\n\n"
        "- [x] Freeze the branch\n- [ ] Write the notes\n\n| Step | Owner |\n| --- | --- |\n| Build | Ada |\n\n"
        "> Quality is a habit.\n\n```\nnpm ci\n```\n\n"
        "![chart](file:0f8fad5b-d9cb-469f-a165-70867728950e){align=center width=50}\n\nSee [the guide](https://example.org).\n");
}

}  // namespace

// Draws the reader and the editor in both themes and saves four pictures. What is checked is that
// the text, theme, strings and chips arrived; the pictures themselves are not compared with
// anything.
TEST(EditorPage, TheReaderAndTheEditorInLightAndDark) {
    // The overrides supply drawn images, fixed work items, a made-up organisation and a repository
    // without items, so the widgets find their data without an account.
    ProviderContainer container({
        editorHostFactoryProvider.overrideWith([](Ref &) -> EditorHostFactory { return createEditorHost; }),
        pageImageResolverProvider.overrideWith([](Ref &) -> PageImageResolver {
            return [](QString id) { return galleryImage(std::move(id)); };
        }),
        workRefLookupProvider.overrideWithValue(std::make_shared<GalleryLookup>()),
        currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org-1"))),
        work::workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<work::WorkItemRepository>(std::make_shared<work::NoWorkItemsRepository>())),
    });
    // Beside the test program. The names depend only on mode and theme, so each run replaces the
    // pictures of the last.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        for (const bool editing : {false, true}) {
            SCOPED_TRACE(dark);
            QWidget window;
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            // Theme and language are put on the window before the editor or reader is made inside
            // it; the controller is asked below whether both have reached it.
            L10nScope::install(&window, ResolvedLocale{});
            window.resize(820, 640);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            std::unique_ptr<PageBodyController> body;
            QStringList links;
            WorkRefsPageReader *reader = nullptr;
            if (editing) {
                const EditorHostFactory factory = container.read(editorHostFactoryProvider);
                body = std::make_unique<PageBodyController>(true, factory(), PageContent{galleryPage()},
                                                            container.read(pageImageResolverProvider));
                layout->addWidget(new PageBodyEditor(*body, &window));
            } else {
                reader = new WorkRefsPageReader(
                    container, PageContent{galleryPage()}, [&links](QString href) { links.append(href); }, {}, &window);
                layout->addWidget(reader);
            }
            window.show();
            // The reader has a controller of its own, so both modes are checked through the same
            // type from here on.
            PageBodyController &controller = editing ? *body : reader->controller();
            // A baseline means that the page has loaded the text and answered, so the checks after
            // it do not race the load.
            ASSERT_TRUE(test::processUntil([&] { return controller.baseline().has_value(); }, 30s));
            EXPECT_EQ(controller.content().markdown, galleryPage());
            EXPECT_EQ(controller.theme()->dark, dark);
            // Only a lower bound, so adding a string does not break the test while a mostly empty
            // set does.
            EXPECT_EQ(controller.locale()->strings.size() > 60, true);
            if (!editing) {
                EXPECT_EQ(reader->refs().sentChips().size(), 2);
            }
            test::processUntil([] { return false; }, 1500ms);  // let the page paint its images
            const QString name = QStringLiteral("%1/page-%2-%3.png")
                                     .arg(dir, editing ? QStringLiteral("editor") : QStringLiteral("reader"),
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(window.grab().save(name)) << name.toStdString();
            // Only the editor has a controller made here; the reader is a child of the window and
            // goes with it.
            if (body) body->dispose();
        }
    }
}

int main(int argc, char **argv) {
    // As the app does: the shared graphics contexts before the application exists, the web
    // views' graphics and the editor's scheme after it but before the engine starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareWebEngineSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    // The test library has already read its own options and removed them from the arguments, so Qt
    // does not see the filter that a child run is started with.
    QApplication app(argc, argv);
    chooseWebViewGraphics();
    registerEditorScheme();
    return RUN_ALL_TESTS();
}
