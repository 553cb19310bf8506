// The webview kit over the real browser engine, in a window on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/bridge_script.h"
#include "platform/webview/webview.h"
#include "tests/support/virtual_display.h"

namespace {

// What the page reports through the native "report"; the loop ends after `expected` reports.
struct Reports {
  webview_t window = nullptr;
  std::vector<std::string> texts;  // each report's argument array, as JSON text
  // A page that reports fewer times than this leaves the loop to the watchdog in run.
  std::size_t expected = 1;
};

// The native answers the page's promise first and then checks the count, so the last expected
// report is also answered before the loop is told to end.
void report(const char* id, const char* request, void* arg) {
  auto* reports = static_cast<Reports*>(arg);
  reports->texts.push_back(request);
  webview_return(reports->window, id, 0, "null");
  if (reports->texts.size() >= reports->expected) webview_terminate(reports->window);
}

class WebviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display has to exist before the window is created on it.
    ASSERT_TRUE(test_display::ensureVirtualDisplay()) << "Xvfb could not be started";
    window = webview_create(0, nullptr);
    ASSERT_NE(window, nullptr);
    // Set before the binding, because report uses this handle to answer and to end the loop.
    reports.window = window;
    ASSERT_EQ(webview_bind(window, "report", report, &reports), WEBVIEW_ERROR_OK);
  }
  // A test that destroys the window itself must set the field to null, or it would be destroyed a
  // second time here.
  void TearDown() override {
    if (window != nullptr) webview_destroy(window);
  }

  // Runs the loop until it is ended, or ends it after the limit (then timedOut is set).
  void run(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // webview_run blocks this thread, so the limit has to be kept by another one.
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested under the mutex before waiting, so a loop that ends before the
      // watchdog starts to wait is not missed, and a spurious wake-up does not count as the end.
      if (!done.wait_for(lock, limit, [&] { return finished; })) {
        timedOut = true;
        webview_terminate(window);
      }
    });
    webview_run(window);
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    done.notify_all();
    // The watchdog refers to locals of this function, so it must end before they do. The join also
    // makes timedOut readable without a lock afterwards.
    watchdog.join();
  }

  // The script stands inside the page's markup as it is, so a script holding a closing script tag
  // would be cut off there.
  void page(const std::string& script) {
    webview_set_html(window, ("<!DOCTYPE html><html><body><p id='t'>test page</p><script>" + script + "</script></body></html>").c_str());
  }

  webview_t window = nullptr;
  Reports reports;
  bool timedOut = false;
};

void sum(const char* id, const char* request, void* arg) {
  // The request is the argument array: "[2,3]" for sum(2, 3).
  int a = 0, b = 0;
  std::sscanf(request, "[%d,%d]", &a, &b);
  // Status 0 resolves the promise, and the text is read as JSON: "[2,3]" is answered with 5, a
  // number.
  webview_return(static_cast<webview_t>(arg), id, 0, std::to_string(a + b).c_str());
}

void refuse(const char* id, const char*, void* arg) {
  // A status other than 0 rejects the promise, with the parsed object as the reason; the page
  // reads its why field.
  webview_return(static_cast<webview_t>(arg), id, 1, "{\"why\":\"refused\"}");
}

TEST_F(WebviewTest, BoundNativesResolveAndRejectTheirPromises) {
  ASSERT_EQ(webview_bind(window, "sum", sum, window), WEBVIEW_ERROR_OK);
  ASSERT_EQ(webview_bind(window, "refuse", refuse, window), WEBVIEW_ERROR_OK);
  // The refused second binding must leave the first one working: sum(2, 3) below still gives 5.
  EXPECT_EQ(webview_bind(window, "sum", sum, window), WEBVIEW_ERROR_DUPLICATE);
  reports.expected = 3;
  page(R"JS(
    sum(2, 3).then(function (v) { report('sum', v); });
    refuse().then(function () { report('resolved'); }, function (e) { report('rejected', e.why); });
    missing_native_is_undefined = typeof window.notBound;
    report('typeof', missing_native_is_undefined);
  )JS");
  run();
  ASSERT_FALSE(timedOut);
  // The promises settle in no fixed order relative to the direct report, so the texts are sorted
  // before they are compared.
  std::sort(reports.texts.begin(), reports.texts.end());
  EXPECT_EQ(reports.texts, (std::vector<std::string>{R"(["rejected","refused"])", R"(["sum",5])", R"(["typeof","undefined"])"}));
}

// The name is bound and unbound before any page is set, so the page must see no function of that
// name. A second unbind finds nothing to remove.
TEST_F(WebviewTest, UnboundNativeIsGoneFromTheNextPage) {
  ASSERT_EQ(webview_bind(window, "sum", sum, window), WEBVIEW_ERROR_OK);
  ASSERT_EQ(webview_unbind(window, "sum"), WEBVIEW_ERROR_OK);
  EXPECT_EQ(webview_unbind(window, "sum"), WEBVIEW_ERROR_NOT_FOUND);
  page("report(typeof window.sum);");
  run();
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(reports.texts, std::vector<std::string>{R"(["undefined"])"});
}

// What the posted callbacks leave behind: the indices in the order they ran, and whether they all
// ran on the thread that runs the loop.
struct Order {
  std::mutex mutex;
  std::vector<int> seen;
  std::thread::id uiThread;
  bool allOnUiThread = true;
  webview_t window = nullptr;
};

// The argument of one dispatch. The one marked last ends the loop, so it has to be posted after
// the others.
struct Posted {
  Order* order;
  int index;
  bool last;
};

void recordPosted(webview_t, void* arg) {
  auto* posted = static_cast<Posted*>(arg);
  Order& order = *posted->order;
  // The flag is combined with its old value, so one callback on a wrong thread keeps it false
  // whatever follows.
  order.allOnUiThread = order.allOnUiThread && std::this_thread::get_id() == order.uiThread;
  order.seen.push_back(posted->index);
  if (posted->last) webview_terminate(order.window);
}

TEST_F(WebviewTest, DispatchFromAnotherThreadRunsOnTheUiThreadInOrder) {
  Order order;
  order.uiThread = std::this_thread::get_id();
  order.window = window;
  std::vector<Posted> posts;
  // The vector is filled completely before the poster takes addresses of its elements, since
  // growing it later could move them. Index 199 is the last of the 200.
  for (int i = 0; i < 200; ++i) posts.push_back({&order, i, i == 199});
  std::thread poster([&] {
    for (Posted& post : posts) webview_dispatch(window, recordPosted, &post);
  });
  run();
  // The poster uses the locals of this test, so it is joined before an assertion can leave the
  // function.
  poster.join();
  ASSERT_FALSE(timedOut);
  ASSERT_EQ(order.seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order.seen[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(order.allOnUiThread);
}

// The loop is never run here, so the callback could get its turn only while the window is being
// destroyed; an empty list shows that it did not.
TEST_F(WebviewTest, DispatchesPendingAtDestructionAreDropped) {
  Order order;
  order.window = window;
  Posted post{&order, 1, false};
  webview_dispatch(window, recordPosted, &post);
  webview_destroy(window);
  // Keeps TearDown from destroying the same window again.
  window = nullptr;
  EXPECT_TRUE(order.seen.empty());
}

TEST_F(WebviewTest, QuotedTextsSurviveTheTripIntoScript) {
  const std::string text = "it's \"quoted\"\\path\nline\r\t\x01 é \xE2\x80\xA8 </script>";
  const std::string script = "report(" + webview_layer::quoteScriptString(text) + ");";
  webview_init(window, script.c_str());  // runs at the start of the page
  page("");
  run();
  ASSERT_FALSE(timedOut);
  ASSERT_FALSE(reports.texts.empty());
  EXPECT_EQ(reports.texts.back(), "[\"it's \\\"quoted\\\"\\\\path\\nline\\r\\t\\u0001 é \xE2\x80\xA8 </script>\"]");
}

// The address is reported before the attempt and again 800 milliseconds after it, which gives a
// navigation time to happen. Both reports must be equal.
TEST_F(WebviewTest, ThePageCannotNavigateAway) {
  reports.expected = 2;
  page(R"JS(
    report(location.href);
    location.href = 'http://127.0.0.1:9/elsewhere';
    setTimeout(function () { report(location.href); }, 800);
  )JS");
  run();
  ASSERT_FALSE(timedOut);
  ASSERT_EQ(reports.texts.size(), 2u);
  EXPECT_EQ(reports.texts[0], reports.texts[1]);
  EXPECT_EQ(reports.texts[1].find("elsewhere"), std::string::npos);
}

struct Shot {
  webview_t window;
  // Starts at a value that differs from the expected 1, so a callback that never came is noticed.
  int ok = -1;
};

void shotTaken(webview_t window, int ok, void* arg) {
  static_cast<Shot*>(arg)->ok = ok;
  webview_terminate(window);
}

// The page's call is answered before the picture is asked for. The loop goes on until shotTaken
// ends it, because the result arrives through that callback.
void takeShot(const char* id, const char*, void* arg) {
  auto* shot = static_cast<Shot*>(arg);
  webview_return(shot->window, id, 0, "null");
  webview_snapshot_png(shot->window, "webview_snapshot.png", shotTaken, shot);
}

TEST_F(WebviewTest, SnapshotWritesAPngOfThePage) {
  Shot shot{window};
  webview_set_title(window, "Snapshot");
  webview_set_size(window, 640, 480, WEBVIEW_HINT_FIXED);
  webview_bind(window, "takeShot", takeShot, &shot);
  // An animation frame and a further 200 milliseconds give the new background time to be painted
  // before the picture is taken.
  page("document.body.style.background = '#00F0FF'; requestAnimationFrame(function () { setTimeout(takeShot, 200); });");
  run();
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(shot.ok, 1);
  std::ifstream png("webview_snapshot.png", std::ios::binary);
  // Zero-filled, so a missing or short file fails the comparison with the eight-byte PNG
  // signature.
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The request has to be remembered until the loop starts; if it were lost, run would last until
// its 30-second limit and set timedOut.
TEST_F(WebviewTest, TerminateBeforeRunEndsTheLoopAtOnce) {
  webview_terminate(window);
  run();
  EXPECT_FALSE(timedOut);
}

TEST(WebviewWithoutWindow, EveryCallFailsWithoutEffect) {
  EXPECT_EQ(webview_set_title(nullptr, "x"), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_set_size(nullptr, 1, 1, WEBVIEW_HINT_NONE), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_bind(nullptr, "x", report, nullptr), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_set_html(nullptr, ""), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_eval(nullptr, ""), WEBVIEW_ERROR_INVALID_ARGUMENT);
  // recordPosted would dereference its null argument, so this line also shows that the callback is
  // not run.
  EXPECT_EQ(webview_dispatch(nullptr, recordPosted, nullptr), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_return(nullptr, "1", 0, "null"), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_run(nullptr), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_terminate(nullptr), WEBVIEW_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(webview_destroy(nullptr), WEBVIEW_ERROR_INVALID_ARGUMENT);
}

TEST(WebviewWithoutDisplay, CreationFailsWithNullWindow) {
  // In a fresh process: a process that has opened a display keeps it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program anew for the child. With both display variables
  // gone and the backend fixed to X11, the child has no display to open, and exit code 0 reports
  // the null window.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ::_exit(webview_create(0, nullptr) == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
