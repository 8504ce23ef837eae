// `make bench`: typing throughput of the XTest synthesizer into a real GTK text
// view, from the command's start until the view holds the whole text, and the
// share of characters that arrived right, for mostly Latin prose and for a
// text made mostly of characters outside the layout (typed through remapped
// spare keycodes). Runs on the session's display (tests/desktop/session.sh
// with WM=1).
#include "insertion/insertion.h"
#include "platform/unicode.h"
#include "x_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace sorvel_desktop_lib;

namespace {

std::string text(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// Dictation-like prose in several languages, with line breaks, a tab, a few
// emoji and symbols.
std::string corpus() {
  const std::u8string parts[] = {
      u8"Thanks for the update. I reviewed the draft this morning and left a few comments on sections 2 and 4.\n",
      u8"Bonjour \u00e0 tous, la r\u00e9union de l\u2019\u00e9quipe est d\u00e9plac\u00e9e \u00e0 jeudi ; merci de confirmer votre pr\u00e9sence.\n",
      u8"Die Pr\u00e4sentation f\u00fcr M\u00fcnchen ist fertig, gr\u00fc\u00dfe an alle \u00fcbrigen Kollegen.\n",
      u8"Next steps:\t1) ship the fix, 2) update the docs (\u2248 30 min), 3) celebrate \U0001F389\n",
      u8"Price: 42.50 \u20ac per seat, or $45 \u2014 whichever is lower. \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1! \U0001F44D\n",
  };
  std::string out;
  for (int i = 0; platform::decode_utf8(out).size() < 3000; ++i) out += text(parts[i % 5]);
  return out;
}

// About 900 characters, most of them outside a US layout: Greek, CJK and
// emoji, with Latin words and punctuation between them.
std::string mixed_corpus() {
  const std::u8string parts[] = {
      u8"Καλημέρα σε όλους, η συνάντηση είναι στις 10. ",
      u8"今天的会议改到星期四下午，请大家准时参加。 ",
      u8"会議の資料は共有フォルダにあります。 👍🎉 ",
      u8"회의는 목요일입니다. Ευχαριστώ! 😀 ok ",
      u8"数据库迁移已完成，测试全部通过 ✅ αβγδ 🚀\n",
  };
  std::string out;
  for (int i = 0; platform::decode_utf8(out).size() < 900; ++i) out += text(parts[i % 5]);
  return out;
}

double share_correct(const std::string& got, const std::string& want) {
  auto g = platform::decode_utf8(got), w = platform::decode_utf8(want);
  std::size_t same = 0;
  for (std::size_t i = 0; i < std::min(g.size(), w.size()); ++i) same += g[i] == w[i];
  return w.empty() ? 1.0 : static_cast<double>(same) / static_cast<double>(std::max(g.size(), w.size()));
}

struct Figures {
  std::size_t chars = 0;
  std::vector<double> rates, shares, answers;
};

bool measure(const std::string& want, Figures& f) {
  f.chars = platform::decode_utf8(want).size();
  for (int run = 0; run < 3; ++run) {
    // After hundreds of keymap changes the window manager may still be
    // catching up on them and give the next window its focus late.
    std::optional<sorvel_test_x::TextReceiver> receiver;
    for (int attempt = 0; attempt < 4 && !(receiver && receiver->ready()); ++attempt) receiver.emplace();
    if (!receiver->ready()) {
      std::fprintf(stderr, "insertion bench: the text receiver did not get the focus (run %d)\n", run + 1);
      break;
    }
    insertion::InputWorker worker;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point answered;
    std::thread typing([&] {
      auto status = insertion::insert_at_cursor(worker, platform::open_keyboard_synth, want);
      if (!status) std::fprintf(stderr, "insertion bench: %s\n", status.error().c_str());
      answered = std::chrono::steady_clock::now();
    });
    std::string got = receiver->wait_for(want, std::chrono::seconds(60));
    auto arrived = std::chrono::steady_clock::now();
    typing.join();
    double seconds = std::chrono::duration<double>(arrived - start).count();
    f.rates.push_back(static_cast<double>(f.chars) / seconds);
    f.shares.push_back(share_correct(got, want));
    f.answers.push_back(std::chrono::duration<double>(answered - start).count());
  }
  std::sort(f.rates.begin(), f.rates.end());
  return !f.rates.empty();
}

void print(const char* what, const Figures& f) {
  double worst_share = *std::min_element(f.shares.begin(), f.shares.end());
  std::printf("insertion, %zu %s into a GTK text view (%zu runs):\n", f.chars, what, f.rates.size());
  std::printf("  throughput  median %.0f chars/s (min %.0f, max %.0f)   goal >= 1,000 chars/s\n",
              f.rates[f.rates.size() / 2], f.rates.front(), f.rates.back());
  std::printf("  correct     %.1f%% (worst run)                      goal 100%%\n", worst_share * 100.0);
  std::printf("  command answered after");
  for (double a : f.answers) std::printf(" %.2f s", a);
  std::printf(" (the keymap is given back after that)\n");
}

}  // namespace

int main() {
  Figures latin, mixed;
  if (!measure(corpus(), latin)) return 1;
  print("mixed characters, mostly Latin,", latin);
  std::fflush(stdout);
  if (!measure(mixed_corpus(), mixed)) return 1;
  print("characters mostly outside the layout (Greek, CJK, emoji),", mixed);
  return 0;
}
