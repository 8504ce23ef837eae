// XTest body of the keyboard synthesizer, on a connection of its own.
//
// A character the layout has is typed with its keycode and shift level. The
// others are typed in batches through the spare keycodes (those with no
// symbols): one keymap change gives every spare a character of the batch,
// then its keys are typed. A client reads a key event with the keymap it
// holds when it handles the event, which can be well after the server sent
// it, so the spares change for the next batch, or are finally given back,
// only once the focused client has read this batch's keys. A client that
// answers pings says so; for any other the time it should have taken is
// estimated.
#include "platform/keyboard_synth.h"

#include "platform/key_grabs.h"
#include "platform/linux/lazy_library.h"
#include "platform/linux/x11_key_grab_clients.h"
#include "platform/linux/x_error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/xtestproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>
#include <poll.h>

#include "platform/linux/x11_owners.h"

// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// For a client that answers no pings: how long it is assumed to take per
// keystroke and per keymap reload (a GTK text view on an idle
// machine: about 0.3 ms and 10 ms), and the margin after that before the
// spares change again (measured: 30 ms loses characters, 60 ms does not).
constexpr auto kClientPerKeystroke = 2ms;
constexpr auto kClientPerRemap = 30ms;
constexpr auto kRemapGuard = 60ms;
// How long a client that says it answers pings may take to answer; on a
// loaded machine a GTK view can lag seconds behind the keystrokes. One that
// never answered by then is given the estimate from then on.
constexpr auto kAnswerLimit = 10s;

// One RECORD context and the connection its data comes on; each watch below
// follows one. The data connection answers nothing else until its recording
// ends.
class RecordStream {
 public:
  explicit RecordStream(Display* control) : control_(control) {}
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  ~RecordStream() {
    if (context_) {
      XRecordDisableContext(control_, context_.get());
      XSync(control_, False);
      if (data_ && enabled_) pump([this] { return ended_; }, Clock::now() + 2s);
    }
    data_.reset();
    context_.reset();
    XSync(control_, False);
  }

  // Records `range` for `clients`; `on_data` gets each piece and passes its
  // category to `note` first.
  bool start(std::vector<XRecordClientSpec> clients, XRecordRange range, XRecordInterceptProc on_data,
             XPointer closure) {
    XRecordRange* ranges[1] = {&range};
    context_ = RecordContextOwner(
        control_, XRecordCreateContext(control_, 0, clients.data(), static_cast<int>(clients.size()), ranges, 1));
    if (!context_) return false;
    XSync(control_, False);
    data_.reset(XOpenDisplay(DisplayString(control_)));
    if (!data_) return false;
    trap_ = std::make_unique<XErrorTrap>(data_.get());
    if (!XRecordEnableContextAsync(data_.get(), context_.get(), on_data, closure)) return false;
    enabled_ = true;
    // Keys sent before the recording starts would go unseen.
    return pump([this] { return started_; }, Clock::now() + 2s) && trap_->errors() == 0;
  }

  void note(int category) {
    if (category == XRecordStartOfData) started_ = true;
    if (category == XRecordEndOfData) ended_ = true;
  }

  // Reads what comes until `done()`; false past `until` or on an error.
  template <typename Done>
  bool pump(Done done, Clock::time_point until) {
    for (;;) {
      XRecordProcessReplies(data_.get());
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || trap_->errors() > 0) return false;
      pollfd p{ConnectionNumber(data_.get()), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
    }
  }

 private:
  Display* control_;
  DisplayOwner data_;
  std::unique_ptr<XErrorTrap> trap_;
  RecordContextOwner context_;
  bool enabled_ = false, started_ = false, ended_ = false;
};

// Follows the focused window's client through RECORD, in the order the server
// handles things: the key events faked here as the server delivers them (it
// may deliver them after requests sent later) and the client's answers to
// _NET_WM_PING. A client handles its events in order, so its answer to a ping
// sent after the keys means it has read them, with the keymap it held then.
// (Its keymap fetches say less: a client may fetch for an earlier reason
// with the change's notice still unread, and Xlib marks its keymap stale
// when it reads the notice, before the keys ahead of it are handled.)
class ClientWatch {
 public:
  // Null when the server has no RECORD or the focused client answers no pings.
  // Without `count_keys`, the caller knows otherwise when the server has
  // handled the keys (one recording of key events per connection: a second
  // one on the same server misses some).
  static std::unique_ptr<ClientWatch> open(Display* control, Window focus, bool count_keys) {
    int major = 0, minor = 0;
    if (focus == None || focus == PointerRoot) return nullptr;
    if (!XRecordQueryVersion(control, &major, &minor)) return nullptr;
    auto watch = std::unique_ptr<ClientWatch>(new ClientWatch(control, focus & XRecordIdBaseMask(control)));
    watch->count_keys_ = count_keys;
    watch->ping_window_ = watch->find_ping_window(focus);
    if (watch->ping_window_ == None || !watch->start(focus)) return nullptr;
    return watch;
  }

  // After each key event sent here.
  void typed() { ++keys_sent_; }
  // Keys that made no event (lost ones) are not waited for.
  void forget_unseen() { keys_seen_ = keys_sent_; }
  bool answered() const { return answers_ > 0; }

  // Until the client has read every key sent so far, or `until`.
  bool wait_read(Clock::time_point until) {
    XFlush(control_);
    if (count_keys_ && !pump([this] { return keys_seen_ >= keys_sent_; }, until)) return false;
    XClientMessageEvent ping{};
    ping.type = ClientMessage;
    ping.window = ping_window_;
    ping.message_type = wm_protocols_;
    ping.format = 32;
    ping.data.l[0] = static_cast<long>(net_wm_ping_);
    ping.data.l[1] = static_cast<long>(++token_);
    ping.data.l[2] = static_cast<long>(ping_window_);
    XSendEvent(control_, ping_window_, False, NoEventMask, reinterpret_cast<XEvent*>(&ping));
    XFlush(control_);
    return pump([this] { return answer_ == token_; }, until);
  }

 private:
  ClientWatch(Display* control, XID target) : control_(control), target_base_(target) {
    wm_protocols_ = XInternAtom(control_, "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(control_, "_NET_WM_PING", False);
  }

  // The client's top-level window, when it answers pings.
  Window find_ping_window(Window w) {
    Window root = DefaultRootWindow(control_);
    while (w != None && w != root) {
      XFreeOwner<Atom> protocols;
      int count = 0;
      if (XGetWMProtocols(control_, w, out(protocols), &count)) {
        Atom* first = protocols.get();
        return std::find(first, first + count, net_wm_ping_) != first + count ? w : None;
      }
      Window root_return = None, parent = None;
      XFreeOwner<Window> children;
      unsigned int n = 0;
      if (!XQueryTree(control_, w, &root_return, &parent, out(children), &n)) return None;
      w = parent;
    }
    return None;
  }

  bool start(Window focus) {
    XRecordRange range{};
    if (count_keys_) range.device_events = {KeyPress, KeyRelease};
    range.core_requests = {X_SendEvent, X_SendEvent};
    return stream_.start({focus}, range, &ClientWatch::on_data, reinterpret_cast<XPointer>(this));
  }

  template <typename Done>
  bool pump(Done done, Clock::time_point until) {
    return stream_.pump(done, until);
  }

  static std::uint32_t card32(const unsigned char* at, bool swapped) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return swapped ? __builtin_bswap32(v) : v;
  }

  static void on_data(XPointer closure, XRecordInterceptData* data) {
    RecordDataOwner d(data);
    auto* self = reinterpret_cast<ClientWatch*>(closure);
    self->stream_.note(d->category);
    if (d->category == XRecordFromServer && d->data_len > 0) {
      int type = d->data[0] & 0x7F;
      if (type == KeyPress || type == KeyRelease) ++self->keys_seen_;
    }
    // A SendEvent request carries the event from byte 12; a ClientMessage
    // has its message type at byte 8 and its data from byte 12.
    if (d->category == XRecordFromClient && d->id_base == self->target_base_ && d->data_len >= 11 &&
        d->data[0] == X_SendEvent) {
      const unsigned char* ev = d->data + 12;
      bool swapped = d->client_swapped;
      if ((ev[0] & 0x7F) == ClientMessage && card32(ev + 8, swapped) == self->wm_protocols_ &&
          card32(ev + 12, swapped) == self->net_wm_ping_) {
        self->answer_ = card32(ev + 16, swapped);
        ++self->answers_;
      }
    }
  }

  Display* control_;
  XID target_base_;
  Atom wm_protocols_ = None, net_wm_ping_ = None;
  Window ping_window_ = None;
  unsigned answers_ = 0;
  std::uint32_t token_ = 0, answer_ = 0;
  unsigned long keys_sent_ = 0, keys_seen_ = 0;
  bool count_keys_ = true;
  // Last, so that it ends the recording before the rest goes.
  RecordStream stream_{control_};
};

// Where each key faked here went, read on a RECORD connection of the
// typist's own, in the order the server handled things: the typist's XTest
// requests, each followed at once by the key event it made (with the
// modifiers held at that moment) and by that event as handed to one of our
// key grabs' connections, if it went there. A press that went to our grab,
// met a shortcut modifier the typist does not hold, or made no event at all
// (the key was down already) is no text in the focused window: it is lost.
class DeliveryWatch {
 public:
  // Null when the server has no RECORD. `harmful`: the modifier bits under
  // which a key is a shortcut, not its text.
  static std::unique_ptr<DeliveryWatch> open(Display* typist, unsigned harmful) {
    int major = 0, minor = 0, event = 0, error = 0, xtest = 0;
    if (!XRecordQueryVersion(typist, &major, &minor)) return nullptr;
    if (!XQueryExtension(typist, "XTEST", &xtest, &event, &error)) return nullptr;
    auto watch = std::unique_ptr<DeliveryWatch>(new DeliveryWatch(typist, harmful, xtest));
    if (!watch->start()) return nullptr;
    return watch;
  }

  // Just before each key event is faked on the typist's connection, with
  // the modifiers the typist itself holds; answers the event's number.
  std::uint64_t faking(unsigned own) {
    own_.push_back(own);
    return ++sent_;
  }

  // Until the server's handling of event `n` (a press followed by its
  // release) has been read, or `until`.
  bool wait_handled(std::uint64_t n, Clock::time_point until) {
    return pump([this, n] { return seen_ > n; }, until);
  }
  // Until the server's handling of every key faked so far has been read.
  bool wait_all_handled(Clock::time_point until) {
    return pump([this] { return seen_ >= sent_; }, until);
  }
  // Whether press `n` was lost; only once it was handled.
  bool lost(std::uint64_t n) const { return lost_.count(n) > 0; }
  // Reads what came, waiting at most `most` for something.
  void read_for(std::chrono::milliseconds most) { pump([] { return false; }, Clock::now() + most); }
  // What is known of events up to `n` is no longer needed.
  void forget(std::uint64_t n) {
    lost_.erase(lost_.begin(), lost_.upper_bound(n));
    while (own_base_ < n && !own_.empty()) {
      own_.pop_front();
      ++own_base_;
    }
  }

 private:
  DeliveryWatch(Display* typist, unsigned harmful, int xtest) : typist_(typist), harmful_(harmful), xtest_(xtest) {}

  bool start() {
    // A client's id base names it; an id nobody made yet would be refused.
    base_ = XAllocID(typist_) & XRecordIdBaseMask(typist_);
    std::vector<XRecordClientSpec> clients{base_};
    for (unsigned long id : key_grab_clients()) clients.push_back(id & XRecordIdBaseMask(typist_));
    XRecordRange range{};
    range.ext_requests.ext_major = {static_cast<unsigned char>(xtest_), static_cast<unsigned char>(xtest_)};
    range.ext_requests.ext_minor = {X_XTestFakeInput, X_XTestFakeInput};
    range.device_events = {KeyPress, KeyRelease};
    range.delivered_events = {KeyPress, KeyRelease};
    return stream_.start(std::move(clients), range, &DeliveryWatch::on_data, reinterpret_cast<XPointer>(this));
  }

  template <typename Done>
  bool pump(Done done, Clock::time_point until) {
    return stream_.pump(done, until);
  }

  static void on_data(XPointer closure, XRecordInterceptData* data) {
    RecordDataOwner d(data);
    auto* self = reinterpret_cast<DeliveryWatch*>(closure);
    self->stream_.note(d->category);
    // FakeInput: the event's type at byte 4, its keycode at byte 5.
    if (d->category == XRecordFromClient && d->id_base == self->base_ && d->data_len >= 2 &&
        d->data[0] == self->xtest_ && d->data[1] == X_XTestFakeInput) {
      self->seen_ += 1;
      self->current_ = Current{self->seen_, d->data[4], d->data[5], false};
      if (d->data[4] == KeyPress) self->lost_.insert(self->seen_);  // until its event shows
      return;
    }
    if (d->category != XRecordFromServer || d->data_len < 8 || self->current_.n == 0) return;
    Current& c = self->current_;
    int type = d->data[0] & 0x7F;
    if (type != c.type || d->data[1] != c.keycode) return;
    if (d->id_base == 0 && !c.event) {
      // The event the request made: the modifiers held before it, at byte 28.
      c.event = true;
      std::uint16_t state = 0;
      std::memcpy(&state, d->data + 28, 2);
      if (d->client_swapped) state = __builtin_bswap16(state);
      unsigned own = c.n > self->own_base_ && c.n - self->own_base_ <= self->own_.size()
                         ? self->own_[c.n - self->own_base_ - 1]
                         : 0;
      if (type == KeyPress && !(state & self->harmful_ & ~own)) self->lost_.erase(c.n);
    } else if (d->id_base != 0 && c.event && type == KeyPress) {
      // Handed to one of our key grabs.
      self->lost_.insert(c.n);
    }
  }

  struct Current {
    std::uint64_t n = 0;
    int type = 0;
    int keycode = 0;
    bool event = false;
  };

  Display* typist_;
  unsigned harmful_;
  int xtest_;
  XID base_ = 0;
  std::uint64_t sent_ = 0, seen_ = 0;
  Current current_;
  std::set<std::uint64_t> lost_;
  // The typist's own modifiers for each event not forgotten, from own_base_ + 1.
  std::deque<unsigned> own_;
  std::uint64_t own_base_ = 0;
  RecordStream stream_{typist_};
};

// The window of keys whose fate is not yet known: typing stops for it to
// catch up once this many characters are unconfirmed, and the keyboard's
// state is read every few characters.
constexpr std::size_t kUnconfirmed = 8;
constexpr int kCheckEvery = 4;
// How long the server's handling of a key may take to be read back before
// typing gives up telling where the keys went.
constexpr auto kHandledLimit = 10s;
// A character lost this many times in a row: something keeps taking it.
constexpr int kMostRetries = 5;
constexpr const char* kGivenUp = "given up while the keyboard was held";

// Margin before the spares are given back at the end to a client that
// answers no pings; nobody waits for it but the next keystroke task.
constexpr auto kRestoreSettle = 500ms;

struct Placement {
  KeyCode keycode = 0;
  bool shift = false;
};

struct Spare {
  KeyCode keycode = 0;
  char32_t ch = 0;  // 0: still without symbols
  // The key's own entry, given back at the end.
  unsigned char kt_index[XkbNumKbdGroups] = {};
  unsigned char width = 0;
};

KeySym keysym_for(char32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000 | ch;
}

std::string hex(char32_t ch) { return fmt::format("U+{:04X}", static_cast<unsigned>(ch)); }

class XTestSynth final : public KeyboardSynth {
 public:
  explicit XTestSynth(DisplayOwner display)
      : display_(std::move(display)), trap_(display_.get()), client_done_(Clock::now()) {}

  ~XTestSynth() override {
    release_all();
    std::vector<std::pair<Spare*, char32_t>> back;
    for (auto& s : spares_)
      if (s.ch) back.emplace_back(&s, 0);
    if (!back.empty()) {
      settle(kRestoreSettle);
      remap(back);
    }
    if (relock_caps_) XkbLockModifiers(display_.get(), XkbUseCoreKbd, LockMask, LockMask);
    if (relock_group_ >= 0) XkbLockGroup(display_.get(), XkbUseCoreKbd, static_cast<unsigned>(relock_group_));
    XSync(display_.get(), False);
    delivery_.reset();
    watch_.reset();
    xkb_.reset();
    display_.reset();
  }

  // A round trip, so the server has taken every key event in before the
  // caller hears back.
  void release_all() override {
    for (KeyCode kc : std::set<KeyCode>(held_)) fake(kc, false);
    XSync(display_.get(), False);
  }

  // Nothing of the keyboard's state changes here; begin() does that.
  Status connect() {
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) {
      if (!xtest_library().available()) return errf("XTest cannot be loaded: {}", xtest_library().error());
      return err("the X server has no XTEST extension");
    }
    if (!read_layout()) return err("cannot read the keyboard mapping");
    shift_ = XKeysymToKeycode(display_.get(), XK_Shift_L);
    control_ = XKeysymToKeycode(display_.get(), XK_Control_L);
    tab_ = XKeysymToKeycode(display_.get(), XK_Tab);
    enter_ = XKeysymToKeycode(display_.get(), XK_Return);
    // Every key from here on is followed, those of begin() too.
    delivery_ = DeliveryWatch::open(display_.get(), harmful_);
    return ok_status();
  }

  Delivery delivered(std::size_t start, std::size_t end, bool last) override {
    if (!delivery_) return {end, {}};
    if (end > start && last_press_) unconfirmed_.push_back({start, last_press_});
    last_press_ = 0;
    bool check = last || ++since_check_ >= kCheckEvery;
    bool taken = check && keyboard_taken();
    if (check) since_check_ = 0;
    // While the keyboard is taken, nothing more goes until what went is known.
    std::size_t keep = last || taken ? 0 : kUnconfirmed;
    if (unconfirmed_.size() > keep) {
      XFlush(display_.get());
      while (unconfirmed_.size() > keep) {
        const Unconfirmed& u = unconfirmed_.front();
        if (!delivery_->wait_handled(u.press, Clock::now() + kHandledLimit)) return untold(u.start);
        if (delivery_->lost(u.press)) return rewind();
        delivery_->forget(u.press);
        unconfirmed_.pop_front();
      }
    }
    if (taken && !wait_keyboard_free()) return {end, kGivenUp};
    return {end, {}};
  }

  Status begin() override {
    if (begun_) return ok_status();
    begun_ = true;
    bool changed = release_held_modifiers();
    // Typing reads the first group at its plain and shifted levels; a locked
    // Caps Lock or another group would turn those into other characters.
    XkbStateRec state{};
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) == Success) {
      if (state.locked_mods & LockMask) {
        XkbLockModifiers(display_.get(), XkbUseCoreKbd, LockMask, 0);
        relock_caps_ = true;
        changed = true;
      }
      if (state.group != 0) {
        XkbLockGroup(display_.get(), XkbUseCoreKbd, 0);
        relock_group_ = state.locked_group;
        changed = true;
      }
    }
    // Keys sent later on this connection come after these changes anyway;
    // the round trip only surfaces a refused change, so it is paid only when
    // there was one (it lies on the way to the first character).
    if (changed) XSync(display_.get(), False);
    return ok_status();
  }

  Status press(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    fake(kc, true);
    XFlush(display_.get());
    return checked();
  }

  Status release(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    fake(kc, false);
    XFlush(display_.get());
    return checked();
  }

  Status click(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    tap(kc);
    XFlush(display_.get());
    return checked();
  }

  void expect(std::u32string_view upcoming) override {
    plan_.assign(upcoming);
    at_ = 0;
  }

  Status enter(char32_t ch) override {
    std::size_t here = SIZE_MAX;
    if (at_ < plan_.size() && plan_[at_] == ch) here = at_++;
    if (typable(ch)) {
      const Placement& p = layout_.at(ch);
      if (p.shift) fake(shift_, true);
      tap(p.keycode);
      if (p.shift) fake(shift_, false);
      XFlush(display_.get());
      return checked();
    }
    return through_spare(ch, here);
  }

  Status click_char(char32_t ch) override {
    auto it = layout_.find(ch);
    if (it != layout_.end() && !it->second.shift) {
      tap(it->second.keycode);
      XFlush(display_.get());
      return checked();
    }
    return through_spare(ch, SIZE_MAX);
  }

 private:
  KeyCode keycode(Key key) const {
    switch (key) {
      case Key::control: return control_;
      case Key::tab: return tab_;
      case Key::enter: return enter_;
    }
    return 0;
  }

  static std::string missing(Key key) {
    switch (key) {
      case Key::control: return "the keyboard mapping has no Control key";
      case Key::tab: return "the keyboard mapping has no Tab key";
      case Key::enter: return "the keyboard mapping has no Return key";
    }
    return "no such key";
  }

  bool typable(char32_t ch) const {
    auto it = layout_.find(ch);
    return it != layout_.end() && (!it->second.shift || shift_);
  }

  void fake(KeyCode kc, bool down) {
    if (delivery_) {
      unsigned own = (held_.count(shift_) ? ShiftMask : 0u) | (held_.count(control_) ? ControlMask : 0u);
      std::uint64_t n = delivery_->faking(own);
      if (down) last_press_ = n;
    }
    XTestFakeKeyEvent(display_.get(), kc, down ? True : False, CurrentTime);
    if (watch_) watch_->typed();
    if (down)
      held_.insert(kc);
    else
      held_.erase(kc);
  }

  void tap(KeyCode kc) {
    fake(kc, true);
    fake(kc, false);
    client_done_ = std::max(client_done_, Clock::now()) + kClientPerKeystroke;
  }

  Status checked() {
    if (trap_.errors() > accepted_errors_) {
      XSync(display_.get(), False);
      return err("the X server refused a key event");
    }
    return ok_status();
  }

  Status through_spare(char32_t ch, std::size_t here) {
    auto known = spare_of_.find(ch);
    if (known == spare_of_.end()) {
      if (spares_.empty()) return err("no spare keycode to type " + hex(ch));
      if (!watch_tried_) open_watch();
      settle(kRemapGuard);
      std::vector<char32_t> batch = next_batch(ch, here);
      std::vector<Spare*> free;
      for (auto& s : spares_)
        if (std::find(batch.begin(), batch.end(), s.ch) == batch.end()) free.push_back(&s);
      std::vector<std::pair<Spare*, char32_t>> changes;
      for (char32_t c : batch) {
        if (spare_of_.count(c)) continue;
        changes.emplace_back(free.back(), c);
        free.pop_back();
      }
      remap(changes);
      known = spare_of_.find(ch);
    }
    tap(spares_[known->second].keycode);
    XFlush(display_.get());
    return checked();
  }

  // `ch` and the characters after it off the layout, as many distinct ones
  // as there are spares.
  std::vector<char32_t> next_batch(char32_t ch, std::size_t here) const {
    std::vector<char32_t> batch{ch};
    if (here == SIZE_MAX) return batch;
    for (std::size_t i = here + 1; i < plan_.size(); ++i) {
      char32_t c = plan_[i];
      if (typable(c) || std::find(batch.begin(), batch.end(), c) != batch.end()) continue;
      if (batch.size() == spares_.size()) break;
      batch.push_back(c);
    }
    return batch;
  }

  // Gives each spare its character (0: none) in one keymap change, so the
  // client gets one notice and one fetch per batch. The change spans the
  // keys between the spares too; they are sent as the server gave them.
  void remap(const std::vector<std::pair<Spare*, char32_t>>& changes) {
    if (changes.empty()) return;
    int lo = 255, hi = 0;
    XkbMapChangesRec ignored{};
    int one_level[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
    for (auto& [spare, c] : changes) {
      int kc = spare->keycode;
      if (spare->ch) spare_of_.erase(spare->ch);
      if (c) {
        XkbChangeTypesOfKey(xkb_.get(), kc, 1, XkbGroup1Mask, one_level, &ignored);
        XkbKeySymsPtr(xkb_.get(), kc)[0] = keysym_for(c);
        spare_of_[c] = static_cast<std::size_t>(spare - spares_.data());
      } else {
        XkbChangeTypesOfKey(xkb_.get(), kc, 0, XkbGroup1Mask, one_level, &ignored);
        XkbSymMapRec& entry = xkb_->map->key_sym_map[kc];
        std::copy(std::begin(spare->kt_index), std::end(spare->kt_index), entry.kt_index);
        entry.width = spare->width;
      }
      spare->ch = c;
      lo = std::min(lo, kc);
      hi = std::max(hi, kc);
    }
    XkbMapChangesRec change{};
    change.changed = XkbKeySymsMask;
    change.first_key_sym = static_cast<KeyCode>(lo);
    change.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
    XkbChangeMap(display_.get(), xkb_.get(), &change);
    XFlush(display_.get());
    client_done_ = std::max(client_done_, Clock::now()) + kClientPerRemap;
    unsettled_ = true;
  }

  // Until the client has read the keys typed with the latest change's
  // keymap: it answered a ping sent after them, or, for a client that does
  // not answer pings, `margin` after it should have handled every keystroke.
  void settle(Clock::duration margin) {
    if (!unsettled_) return;
    unsettled_ = false;
    if (watch_ && pings_) {
      auto until = Clock::now() + kAnswerLimit;
      bool read = (!delivery_ || delivery_->wait_all_handled(until)) && watch_->wait_read(until);
      pings_ = watch_->answered();
      if (read) return;
    }
    XFlush(display_.get());
    std::this_thread::sleep_until(client_done_ + margin);
  }

  // The focused window's client is the one reading the keys.
  void open_watch() {
    watch_tried_ = true;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_.get(), &focus, &revert);
    int before = trap_.errors();
    watch_ = ClientWatch::open(display_.get(), focus, !delivery_);
    XSync(display_.get(), False);
    // A focus window gone meanwhile is refused; that is no typing error.
    accepted_errors_ += trap_.errors() - before;
  }

  // Releases modifiers still held down (the user's, or a stuck one): with
  // Alt down, typed text would become shortcuts in the target. True when
  // one was released.
  bool release_held_modifiers() {
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    bool released = false;
    for (KeyCode kc : modifier_keycodes_) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      fake(kc, false);
      released = true;
    }
    return released;
  }

  // Our own key grab has the keyboard, or someone holds a modifier down
  // (the keys would go to the grab, or be shortcuts in the target). Reads
  // the keyboard's state, a round trip.
  bool keyboard_taken() {
    if (own_key_grab_active()) return true;
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    for (KeyCode kc : modifier_keycodes_)
      if ((keys[kc / 8] & (1 << (kc % 8))) && !held_.count(kc)) return true;
    return false;
  }

  // False when given up first.
  bool wait_keyboard_free() {
    if (!keyboard_taken()) return true;
    std::fprintf(stderr, "[insertion] typing paused: the keyboard is held\n");
    // The keys are the user's; their release comes when it comes.
    do {
      if (stop_ && stop_()) {
        std::fprintf(stderr, "[insertion] typing given up while the keyboard is held\n");
        return false;
      }
      delivery_->read_for(10ms);
    } while (keyboard_taken());
    std::fprintf(stderr, "[insertion] typing goes on\n");
    return true;
  }

  void give_up_when(std::function<bool()> stop) override { stop_ = std::move(stop); }

  // The first unconfirmed character was lost: once the keyboard is free and
  // the fate of every key sent is known, typing goes on from it, unless a
  // later one arrived all the same.
  Delivery rewind() {
    std::size_t from = unconfirmed_.front().start;
    if (!wait_keyboard_free()) {
      unconfirmed_.clear();
      return {from, kGivenUp};
    }
    XFlush(display_.get());
    bool scattered = false;
    for (std::size_t i = 1; i < unconfirmed_.size(); ++i) {
      if (!delivery_->wait_handled(unconfirmed_[i].press, Clock::now() + kHandledLimit)) return untold(from);
      if (!delivery_->lost(unconfirmed_[i].press)) scattered = true;
    }
    if (!unconfirmed_.empty()) delivery_->forget(unconfirmed_.back().press);
    unconfirmed_.clear();
    if (watch_) watch_->forget_unseen();
    retries_ = from == retried_at_ ? retries_ + 1 : 1;
    retried_at_ = from;
    std::fprintf(stderr, "[insertion] keys went to our own key grab or under a held modifier; typing again from %zu\n",
                 from);
    if (scattered) return {from, "keys after those our own key grab or a held modifier took reached the window all the same"};
    if (retries_ > kMostRetries) return {from, "the same keys keep going to our own key grab or under a held modifier"};
    return {from, {}};
  }

  // Where the keys from `from` on went cannot be told.
  Delivery untold(std::size_t from) {
    unconfirmed_.clear();
    delivery_.reset();
    return {from, "cannot tell whether the typed keys reached the window"};
  }

  // The characters of the first group at the plain and the shifted level,
  // and the keycodes without any symbol.
  bool read_layout() {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(display_.get(), &min_kc, &max_kc);
    xkb_.reset(XkbGetMap(display_.get(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb_) return false;
    int per = 0;
    XFreeOwner<KeySym> core(XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per));
    if (!core) return false;
    ModifierMapOwner mods(XGetModifierMapping(display_.get()));
    std::set<KeyCode> modifier_keys;
    if (mods) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        KeyCode kc = mods->modifiermap[i];
        if (!kc) continue;
        modifier_keys.insert(kc);
        // Lock's state is handled on its own in begin().
        if (i / mods->max_keypermod != 1) modifier_keycodes_.push_back(kc);
      }
    }
    for (int kc = min_kc; kc <= max_kc; ++kc) {
      const KeySym* row = core.get() + (kc - min_kc) * per;
      bool empty = std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; });
      if (empty) {
        if (!modifier_keys.count(static_cast<KeyCode>(kc)) && XkbKeyNumGroups(xkb_.get(), kc) == 0) {
          Spare spare{static_cast<KeyCode>(kc)};
          const XkbSymMapRec& entry = xkb_->map->key_sym_map[kc];
          std::copy(std::begin(entry.kt_index), std::end(entry.kt_index), spare.kt_index);
          spare.width = entry.width;
          spares_.push_back(spare);
        }
        continue;
      }
      if (XkbKeyNumGroups(xkb_.get(), kc) < 1) continue;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb_.get(), kc, 0);
      for (int level = 0; level < std::min<int>(type->num_levels, 2); ++level) {
        KeySym sym = XkbKeySymEntry(xkb_.get(), kc, level, 0);
        if (sym == NoSymbol) continue;
        if (level == 1 && !shift_selects_level_two(type)) continue;
        char32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
        if (ch < 0x20 || ch == 0x7F) continue;
        bool shift = level == 1;
        auto it = layout_.find(ch);
        if (it == layout_.end() || (it->second.shift && !shift))
          layout_[ch] = Placement{static_cast<KeyCode>(kc), shift};
      }
    }
    return true;
  }

  static bool shift_selects_level_two(XkbKeyTypePtr type) {
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.level == 1 && e.mods.mask == ShiftMask) return true;
    }
    return false;
  }

  DisplayOwner display_;
  XErrorTrap trap_;
  int accepted_errors_ = 0;
  // The server's keyboard description; spares are changed in it and sent.
  KeyboardOwner xkb_;
  std::unique_ptr<ClientWatch> watch_;
  bool watch_tried_ = false;
  // Where the keys went; null without RECORD.
  std::unique_ptr<DeliveryWatch> delivery_;
  // Characters sent whose press is not yet known to have arrived, with
  // their text position and press number.
  struct Unconfirmed {
    std::size_t start;
    std::uint64_t press;
  };
  std::deque<Unconfirmed> unconfirmed_;

  std::uint64_t last_press_ = 0;
  int since_check_ = 0;
  std::size_t retried_at_ = SIZE_MAX;
  int retries_ = 0;
  std::function<bool()> stop_;
  // Modifier bits under which a key is a shortcut, not text: Control, Alt
  // and Super. (Under Shift or the third level it is other text, which
  // typing it again would only double.)
  unsigned harmful_ = ControlMask | Mod1Mask | Mod4Mask;
  bool pings_ = true;
  // A keymap change the client may not hold yet.
  bool unsettled_ = false;
  // When a client not seen fetching should have handled everything sent so far.
  Clock::time_point client_done_;
  std::u32string plan_;
  std::size_t at_ = 0;
  std::unordered_map<char32_t, Placement> layout_;
  std::vector<Spare> spares_;
  std::unordered_map<char32_t, std::size_t> spare_of_;
  std::set<KeyCode> held_;
  // The keys bound to a modifier other than Lock, read with the layout.
  std::vector<KeyCode> modifier_keycodes_;
  KeyCode shift_ = 0, control_ = 0, tab_ = 0, enter_ = 0;
  bool relock_caps_ = false;
  int relock_group_ = -1;
  bool begun_ = false;
};

}  // namespace

Result<std::unique_ptr<KeyboardSynth>> connect_keyboard_synth() {
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) return err("cannot open the X display");
  auto synth = std::make_unique<XTestSynth>(std::move(display));
  auto connected = synth->connect();
  if (!connected) return std::move(connected).take_error();
  return std::unique_ptr<KeyboardSynth>(std::move(synth));
}

Result<std::unique_ptr<KeyboardSynth>> open_keyboard_synth() {
  auto synth = connect_keyboard_synth();
  if (!synth) return synth;
  if (auto begun = (*synth)->begin(); !begun) return std::move(begun).take_error();
  return synth;
}

}  // namespace sorvel_desktop_lib::platform
