// The notification facility turns a page's options into one notice for the
// platform's notifier, and gives back the notifier's refusal as it is.
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "shell/notification/notification.h"

#include <vector>

using namespace sorvel_desktop_lib;
using sorvel_desktop_lib::testing::FakeApp;
using sorvel_desktop_lib::testing::RecordingReply;

namespace {

struct RecordingNotifier : platform::Notifier {
  std::vector<platform::Notice> shown;
  std::string refusal;
  std::string show(const platform::Notice& notice) override {
    shown.push_back(notice);
    return refusal;
  }
};

std::shared_ptr<RecordingReply> notify(FakeApp& app, Json args) {
  auto reply = std::make_shared<RecordingReply>();
  (*app.facilities().find("notification|notify"))(app, shell::FacilityCall{"notification|notify", std::move(args), "main", {}},
                                                   reply);
  return reply;
}

}  // namespace

TEST(NotificationFacility, NotifyHandsOneNoticeToTheNotifier) {
  FakeApp app;
  RecordingNotifier notifier;
  shell::notification::use_notifier(app, notifier);
  shell::notification::register_notification_facility(app.facilities());
  struct Case {
    Json args;
    const char* error;  // empty: shown
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {{{"options", {{"title", "Update ready"}, {"body", "Restart to install"}}}}, "", "Update ready", "Restart to install"},
      {{{"title", "Bare"}}, "", "Bare", ""},
      {{{"options", {{"body", "no title"}}}}, "invalid notification title", nullptr, nullptr},
      {{{"options", {{"title", 3}}}}, "invalid notification title", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    notifier.shown.clear();
    auto reply = notify(app, c.args);
    ASSERT_TRUE(reply->settled()) << c.args.dump();
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(reply->ok()) << reply->error();
      ASSERT_EQ(notifier.shown.size(), 1u);
      EXPECT_EQ(notifier.shown[0].title, c.title);
      EXPECT_EQ(notifier.shown[0].body, c.body);
      EXPECT_EQ(notifier.shown[0].app_name, app.context().product);
    } else {
      EXPECT_EQ(reply->error(), c.error);
      EXPECT_TRUE(notifier.shown.empty());
    }
  }
}

TEST(NotificationFacility, TheNotifiersRefusalIsTheAnswer) {
  FakeApp app;
  RecordingNotifier notifier;
  notifier.refusal = "notification failed: no server";
  shell::notification::use_notifier(app, notifier);
  shell::notification::register_notification_facility(app.facilities());
  auto reply = notify(app, {{"options", {{"title", "x"}}}});
  ASSERT_TRUE(reply->settled());
  EXPECT_EQ(reply->error(), "notification failed: no server");
}
