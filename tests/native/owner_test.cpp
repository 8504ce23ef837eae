// Owners of native handles: each reference or allocation is released exactly
// once, whichever way the owner goes; checked on a counted stand-in and on a
// real GObject.
#include "core/owner.h"
#include "platform/linux/glib_owners.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace sorvel_desktop_lib {
namespace {

struct Counted {
  int refs = 1;  // as made: one reference, the maker's
};

int frees = 0;
Counted* ref_counted(Counted* c) {
  ++c->refs;
  return c;
}
void unref_counted(Counted* c) { --c->refs; }
int free_counted(Counted*) { return ++frees; }  // a return value, as curl's cleanups have

using CountedRef = RefOwner<Counted, ref_counted, unref_counted>;
using CountedFree = FreeOwner<Counted, free_counted>;

TEST(RefOwner, AdoptTakesTheCallersReferenceAndAddRefTakesItsOwn) {
  Counted made;
  { auto owner = CountedRef::adopt(&made); }
  EXPECT_EQ(made.refs, 0) << "adopt must not add a reference, and must drop the one it took";

  Counted borrowed;
  { auto owner = CountedRef::add_ref(&borrowed); EXPECT_EQ(borrowed.refs, 2); }
  EXPECT_EQ(borrowed.refs, 1) << "the lender's reference stays";

  auto none = CountedRef::add_ref(nullptr);
  EXPECT_FALSE(none);
}

// Each way an owner can end or pass its reference on, and the count it leaves.
TEST(RefOwner, EveryPathReleasesExactlyOnce) {
  struct Case {
    const char* path;
    std::function<void(Counted&)> run;
    int refs_after;
  };
  const std::vector<Case> cases = {
      {"moved into another owner", [](Counted& c) {
         auto a = CountedRef::adopt(&c);
         CountedRef b(std::move(a));
         EXPECT_FALSE(a);
         EXPECT_EQ(b.get(), &c);
       }, 0},
      {"move-assigned over a held one", [](Counted& c) {
         Counted other;
         auto a = CountedRef::adopt(&c);
         auto b = CountedRef::adopt(&other);
         b = std::move(a);
         EXPECT_EQ(other.refs, 0) << "the overwritten reference is dropped";
       }, 0},
      {"copied", [](Counted& c) {
         auto a = CountedRef::adopt(&c);
         CountedRef b = a;
         EXPECT_EQ(c.refs, 2);
       }, 0},
      {"assigned to itself", [](Counted& c) {
         auto a = CountedRef::adopt(&c);
         auto& same = a;
         a = same;
         EXPECT_EQ(c.refs, 1);
       }, 0},
      {"reset early", [](Counted& c) {
         auto a = CountedRef::adopt(&c);
         a.reset();
         EXPECT_EQ(c.refs, 0);
         a.reset();
       }, 0},
      {"released to a C call that takes it over", [](Counted& c) {
         auto a = CountedRef::adopt(&c);
         Counted* handed = a.release();
         EXPECT_EQ(handed, &c);
         EXPECT_FALSE(a);
       }, 1},
      {"filled by an out-parameter", [](Counted& c) {
         Counted old;
         auto a = CountedRef::adopt(&old);
         auto make = [&c](Counted** slot) { *slot = &c; };
         make(out(a));
         EXPECT_EQ(old.refs, 0) << "what it held before is dropped";
         EXPECT_EQ(a.get(), &c);
       }, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    Counted c;
    test.run(c);
    EXPECT_EQ(c.refs, test.refs_after);
  }
}

TEST(FreeOwner, FreesOnceAndNeverANullHandle) {
  Counted c;
  frees = 0;
  { CountedFree owner(&c); }
  EXPECT_EQ(frees, 1);
  { CountedFree none; }
  EXPECT_EQ(frees, 1) << "an empty owner calls nothing";
  {
    CountedFree owner;
    auto fill = [&c](Counted** slot) { *slot = &c; };
    fill(out(owner));
    EXPECT_EQ(owner.get(), &c);
    auto leave = [](Counted**) {};  // a call that fails and writes nothing
    leave(out(owner));
    EXPECT_EQ(frees, 2) << "what it held is freed when the out-parameter is taken";
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(frees, 2);
}

TEST(Box, CallbackTakesTheValueBackOrTheDestroyNotifyDropsIt) {
  Counted c;
  void* data = box(CountedRef::adopt(&c));
  EXPECT_EQ(c.refs, 1);
  { auto back = unbox<CountedRef>(data); }
  EXPECT_EQ(c.refs, 0);

  Counted dropped;
  data = box(CountedRef::adopt(&dropped));
  drop_box<CountedRef>(data);  // the call never came
  EXPECT_EQ(dropped.refs, 0);
}

// The GLib aliases against a real object: the last owner finalizes it.
TEST(ObjectOwner, LastOwnerFinalizesARealObject) {
  bool finalized = false;
  {
    auto owner = platform::ObjectOwner<GObject>::adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
    g_object_weak_ref(owner.get(), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
    auto second = platform::ObjectOwner<GObject>::add_ref(owner.get());
    owner.reset();
    EXPECT_FALSE(finalized);
  }
  EXPECT_TRUE(finalized);

  platform::ErrorOwner error;
  g_set_error_literal(out(error), g_quark_from_static_string("owner-test"), 1, "refused");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "refused");
}

}  // namespace
}  // namespace sorvel_desktop_lib
