// The shell runtime's display-free pieces: main-thread posting, our origin,
// shortcut combinations and the opener's URL check.
#include "shell/global_shortcut/global_shortcut.h"
#include "shell/opener/opener.h"
#include "platform/linux/glib_owners.h"
#include "shell/runtime/main_thread.h"
#include "shell/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::shell {
namespace {

// X11 modifier masks (X.h defines macros that clash with the test framework).
constexpr unsigned ShiftMask = 1 << 0, ControlMask = 1 << 2, Mod1Mask = 1 << 3, Mod4Mask = 1 << 6;

void spin(GMainContext* context, const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(context, TRUE);
}

TEST(GlibMainThread, RunsTasksInPostingOrderPerThreadAndNeverReentrantly) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  runtime::GlibMainThread main(context);
  std::vector<int> seen;
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) main.post([&, t, i] { seen.push_back(t * 1000 + i); });
      done++;
    });
  }
  for (auto& p : posters) p.join();
  // A task posted from a task runs after it, not inside it.
  bool inner_ran_early = false;
  bool inner_ran = false;
  main.post([&] {
    main.post([&] { inner_ran = true; });
    inner_ran_early = inner_ran;
    EXPECT_TRUE(main.is_current());
  });
  spin(context, [&] { return inner_ran && seen.size() == 2000; });
  EXPECT_FALSE(inner_ran_early);
  ASSERT_EQ(seen.size(), 2000u);
  std::vector<int> last(4, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]) << "thread " << v / 1000 << " out of order";
    last[v / 1000] = v % 1000;
  }

  // run_sync from another thread waits for the main thread to run it.
  int value = 0;
  std::thread other([&] {
    EXPECT_FALSE(main.is_current());
    main.run_sync([&] { value = 42; });
    EXPECT_EQ(value, 42);
  });
  spin(context, [&] { return value == 42; });
  other.join();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// After the loop has ended nothing posted runs; a thread waiting for a task's
// answer is told so instead of waiting for a loop that will never turn again.
TEST(GlibMainThread, ClosingReleasesEveryWaiterOfQueuedAndLaterTasks) {
  GMainContext* context = g_main_context_new();
  runtime::GlibMainThread main(context);
  std::atomic<int> ran{0};
  auto answer_of = [&] {
    auto promise = std::make_shared<std::promise<int>>();
    auto future = promise->get_future();
    main.post([promise = std::move(promise), &ran] {
      ++ran;
      promise->set_value(1);
    });
    return future;
  };
  auto queued = answer_of();
  std::thread waiter([&] { main.run_sync([&] { ++ran; }); });
  // Whether its task is queued before or posted after this, the waiter ends.
  main.close();
  waiter.join();
  EXPECT_THROW(queued.get(), std::future_error);
  auto later = answer_of();
  EXPECT_THROW(later.get(), std::future_error);
  // Nothing left behind for a later turn of the context to call into.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 0);
  g_main_context_unref(context);
}

// Owners of GTK and WebKit objects (a page call's reply and its script
// context) ride in tasks any thread may drop: however their last holder goes,
// run, dropped unrun, or let go on another thread, after close() too, they are
// released, and on the main thread.
TEST(GlibMainThread, HeldValuesAreReleasedOnTheMainThreadWhoeverDropsThemLast) {
  struct Release {
    bool done = false;
    std::thread::id on;
  };
  auto object_for = [](Release& seen) {
    GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(
        object,
        [](gpointer data, GObject*) {
          auto* r = static_cast<Release*>(data);
          r->done = true;
          r->on = std::this_thread::get_id();
        },
        &seen);
    return platform::ObjectOwner<GObject>::adopt(object);
  };
  enum class Drop { kLetGoElsewhereWhileRunning, kQueuedAtClose, kPostedAfterCloseHere, kPostedAfterCloseElsewhere };
  for (Drop drop : {Drop::kLetGoElsewhereWhileRunning, Drop::kQueuedAtClose, Drop::kPostedAfterCloseHere,
                    Drop::kPostedAfterCloseElsewhere}) {
    SCOPED_TRACE(static_cast<int>(drop));
    GMainContext* context = g_main_context_new();
    Release seen;
    {
      runtime::GlibMainThread main(context);
      std::function<void()> task = [held = main.held_on_main(object_for(seen))] { ADD_FAILURE() << "a dropped task ran"; };
      if (drop == Drop::kLetGoElsewhereWhileRunning) {
        std::thread([held = std::exchange(task, nullptr)] {}).join();
        EXPECT_FALSE(seen.done) << "released on the thread that let go";
        spin(context, [&] { return seen.done; });
      }
      if (drop == Drop::kQueuedAtClose) main.post(std::move(task));
      main.close();
      if (drop == Drop::kPostedAfterCloseHere) main.post(std::move(task));
      if (drop == Drop::kPostedAfterCloseElsewhere) {
        std::thread([&] { main.post(std::move(task)); }).join();
        EXPECT_FALSE(seen.done) << "released on the posting thread";
      }
    }
    EXPECT_TRUE(seen.done) << "the reference was lost";
    EXPECT_EQ(seen.on, std::this_thread::get_id()) << "released on another thread";
    g_main_context_unref(context);
  }
}

TEST(AppOrigin, OnlyOurSchemeAndHostCount) {
  struct Case {
    const char* url;
    bool ours;
  } cases[] = {
      {"sorvel-app://localhost/index.html", true},
      {"sorvel-app://localhost", true},
      {"sorvel-app://localhost/history?x=1#y", true},
      {"sorvel-app://localhost.evil/index.html", false},
      {"sorvel-app://localhost:80/index.html", false},
      {"sorvel-app://other/index.html", false},
      {"sorvel://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(runtime::is_app_url(c.url), c.ours) << c.url;
}

TEST(ShortcutCombo, ParsesTheFrontEndGrammarAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* normalized;
    unsigned modifiers;
  } cases[] = {
      {"Alt+D", true, "Alt+D", Mod1Mask},
      {"CmdOrCtrl+Shift+Space", true, "Ctrl+Shift+Space", ControlMask | ShiftMask},
      {"Shift+CmdOrCtrl+Space", true, "Ctrl+Shift+Space", ControlMask | ShiftMask},
      {"F9", true, "F9", 0},
      {"Escape", true, "Escape", 0},
      {"Super+1", true, "Super+1", Mod4Mask},
      {"alt+keyd", true, "Alt+D", Mod1Mask},
      {"Ctrl+Alt+Up", true, "Ctrl+Alt+Up", ControlMask | Mod1Mask},
      {"Fn+D", false, nullptr, 0},
      {"Alt+Shift", false, nullptr, 0},
      {"Alt+", false, nullptr, 0},
      {"Alt+Alt+D", false, nullptr, 0},
      {"D+Alt", false, nullptr, 0},
      {"Alt+Ü", false, nullptr, 0},
      {"", false, nullptr, 0},
      {"F25", false, nullptr, 0},
  };
  for (auto& c : cases) {
    auto combo = global_shortcut::parse_combo(c.text);
    ASSERT_EQ(combo.ok(), c.ok) << c.text << (combo.ok() ? "" : ": " + combo.error());
    if (!c.ok) continue;
    EXPECT_EQ(combo->normalized, c.normalized) << c.text;
    EXPECT_EQ(combo->modifiers, c.modifiers) << c.text;
  }
}

TEST(OpenerScope, OpensOnlyWebMailAndPhoneLinksInsideTheScope) {
  std::vector<Json> scopes = {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                              Json{{"url", "https://*"}}};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://sorvel.app/changelog", true},
      {"http://example.com/", true},
      {"mailto:support@sorvel.app", true},
      {"tel:+33123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"sorvel://settings", false},
      {"https://user:pass@example.com/", false},
      {"ftp://example.com/", false},
      {"not a url", false},
  };
  for (auto& c : cases) EXPECT_EQ(opener::check_url(scopes, c.url).ok(), c.allowed) << c.url;
  // Outside the scope even for an otherwise allowed scheme.
  EXPECT_FALSE(opener::check_url({Json{{"url", "https://*"}}}, "mailto:a@b.c").ok());
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell
