// A Windows program that runs the Windows bodies under Wine for
// tests/windows/bodies_test.cpp: `probe.exe MODE [ARGS...]` does one thing
// with a body and prints what it saw, one "name value" line each, for the
// driver to check. Texts travel as hexadecimal UTF-8, so neither the console
// code page nor the Unix locale can change them on the way.
#include "platform/audio_input.h"
#include "platform/autostart.h"
#include "platform/foreground_window.h"
#include "platform/island_window.h"
#include "platform/key_grabs.h"
#include "platform/keyboard_synth.h"
#include "platform/machine_id.h"
#include "platform/master_volume.h"
#include "platform/unicode.h"
#include "platform/update_files.h"
#include "hex_text.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::platform;

namespace {

// The compiler's thread library has no std::mutex; a slim lock does.
class Lock {
 public:
  explicit Lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Lock() { ReleaseSRWLockExclusive(&lock_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  SRWLOCK& lock_;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}


std::string utf8(std::wstring_view w) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring wide(std::string_view s) {
  auto u = utf8_to_utf16(s);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string status_text(const Status& s) { return s ? "ok" : "error " + hex(s.error()); }

std::wstring own_path() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

// Dispatches messages until `done` or `limit_ms` passed; whether `done` came.
bool pump_until(const std::function<bool()>& done, DWORD limit_ms = 20000) {
  const ULONGLONG until = GetTickCount64() + limit_ms;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(until - now, 50)), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// ---- a plain top-level window with an edit control, as the focused application ----

std::function<void(HWND, UINT, WPARAM, LPARAM)> g_on_message;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_on_message) g_on_message(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window(const wchar_t* title, DWORD ex_style, DWORD style, int x, int y, int w, int h) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"SorvelProbe";
    RegisterClassW(&wc);
    registered = true;
  }
  return CreateWindowExW(ex_style, L"SorvelProbe", title, style, x, y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

struct EditWindow {
  HWND frame = nullptr;
  HWND edit = nullptr;
};

// Shown and active, with the keyboard focus in its edit control.
EditWindow focused_edit(const wchar_t* title) {
  EditWindow w;
  w.frame = make_window(title, 0, WS_OVERLAPPEDWINDOW, 40, 200, 640, 320);
  w.edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
                           600, 260, w.frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(w.frame, SW_SHOW);
  SetForegroundWindow(w.frame);
  SetFocus(w.edit);
  const bool focused =
      pump_until([&] { return GetForegroundWindow() == w.frame && GetFocus() == w.edit; });
  say(std::string("focused ") + (focused ? "yes" : "no"));
  return w;
}

std::string edit_text(HWND edit) {
  std::wstring buf(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  buf.resize(static_cast<std::size_t>(GetWindowTextW(edit, buf.data(), static_cast<int>(buf.size()))));
  return utf8(buf);
}

// ---- modes ----

// Typing: every character of the text through enter(), tab and line feed as
// clicks; then the edit control's whole text.
int type_text(const std::string& text) {
  EditWindow w = focused_edit(L"Sorvel typing target");
  auto synth = open_keyboard_synth();
  if (!synth) {
    say("open error " + hex(synth.error()));
    return 1;
  }
  std::string failure;
  for (char32_t ch : decode_utf8(text)) {
    Status s = ch == U'\t' ? (*synth)->click(Key::tab) : ch == U'\n' ? (*synth)->click(Key::enter) : (*synth)->enter(ch);
    if (!s && failure.empty()) failure = s.error();
  }
  say("typed " + (failure.empty() ? std::string("ok") : "error " + hex(failure)));
  // The multi-line edit control stores a line feed as CR LF.
  std::string want;
  for (char c : text) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
  pump_until([&] { return edit_text(w.edit).size() >= want.size(); }, 10000);
  say("edit " + hex(edit_text(w.edit)));
  return 0;
}

// Control+V through press, click_char and release, then the synthesizer
// dropped with Control still down: it must let go of it.
int paste(const std::string& text) {
  EditWindow w = focused_edit(L"Sorvel paste target");
  std::wstring units = wide(text);
  if (OpenClipboard(w.frame)) {
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(mem), units.c_str(), (units.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
  }
  {
    auto synth = open_keyboard_synth();
    if (!synth) return 1;
    Status press = (*synth)->press(Key::control);
    Status click = (*synth)->click_char(U'v');
    Status release = (*synth)->release(Key::control);
    say("steps " + status_text(press) + " " + status_text(click) + " " + status_text(release));
    Status keyless = (*synth)->click_char(U'\u6F22');
    say("keyless " + (keyless ? std::string("ok") : "error " + keyless.error()));
  }
  pump_until([&] { return edit_text(w.edit) == text; }, 10000);
  say("edit " + hex(edit_text(w.edit)));
  {
    auto synth = open_keyboard_synth();
    if (!synth) return 1;
    (void)(*synth)->press(Key::control);
    pump_until([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }, 10000);
    say(std::string("control held ") + ((GetAsyncKeyState(VK_CONTROL) & 0x8000) ? "yes" : "no"));
  }
  pump_until([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) == 0; }, 10000);
  say(std::string("control after drop ") + ((GetAsyncKeyState(VK_CONTROL) & 0x8000) ? "down" : "up"));
  return 0;
}

// The foreground window's title (the text given, as hex) and executable.
int foreground(const std::string& title) {
  std::wstring t = wide(title);
  focused_edit(t.c_str());
  auto found = foreground_window();
  if (!found) {
    say("foreground none");
    return 0;
  }
  say("title " + hex(utf16_to_utf8(found->title)));
  say("exe " + hex(found->exe_path));
  say("own " + hex(utf8(own_path())));
  return 0;
}

std::string ex_style_text(HWND window) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return buf;
}

// The island's styles on a hidden popup beside a focused edit control; then
// it is shown without activation and clicked by the driver.
int island() {
  EditWindow w = focused_edit(L"Sorvel island neighbour");
  auto rect = [](const ScreenRect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " + std::to_string(r.height);
  };
  auto screens = read_screens();
  if (!screens) {
    say("screens error " + hex(screens.error()));
  } else {
    say("monitors " + std::to_string(screens->monitors.size()));
    for (const auto& m : screens->monitors) {
      char scale[32];
      std::snprintf(scale, sizeof scale, "%.2f", m.scale_factor);
      say("monitor " + hex(m.name.value_or("")) + " " + scale + " bounds " + rect(m.bounds) + " work " + rect(m.work_area));
    }
    say("reference " + (screens->reference ? rect(*screens->reference) : std::string("none")));
  }
  HWND pill = make_window(L"island", 0, WS_POPUP, 500, 0, 280, 60);
  RECT before{};
  GetWindowRect(pill, &before);
  say("before " + ex_style_text(pill));
  auto styles = window_styles(pill);
  if (!styles) {
    say("styles none");
    return 1;
  }
  // In the order of the island's set-up.
  say("focusable " + status_text(set_window_focusable(pill, false)));
  say("add " + status_text(styles->add(kIslandStyles)));
  auto read = styles->read();
  say("read " + (read ? std::to_string(*read) : "error " + hex(read.error())));
  say("refresh " + status_text(styles->refresh()));
  say("after " + ex_style_text(pill));
  // A second run leaves the style as it is.
  (void)styles->add(kIslandStyles);
  (void)styles->refresh();
  say("again " + ex_style_text(pill));
  RECT after{};
  GetWindowRect(pill, &after);
  say(std::string("moved ") + (std::memcmp(&before, &after, sizeof before) ? "yes" : "no"));
  say(std::string("visible ") + (IsWindowVisible(pill) ? "yes" : "no"));
  say(std::string("not a window ") + (window_styles(reinterpret_cast<void*>(0x1234)) ? "styles" : "none"));
  (void)set_window_focusable(pill, true);
  say("focusable true " + ex_style_text(pill));
  (void)set_window_focusable(pill, false);
  say("focusable false " + ex_style_text(pill));

  std::atomic<bool> clicked{false};
  g_on_message = [&](HWND window, UINT message, WPARAM, LPARAM) {
    if (window == pill && message == WM_LBUTTONDOWN) clicked = true;
  };
  ShowWindow(pill, SW_SHOWNOACTIVATE);
  pump_until([&] { return IsWindowVisible(pill) != FALSE; });
  GetWindowRect(pill, &after);
  say("shown " + std::to_string(after.left) + " " + std::to_string(after.top) + " " +
      std::to_string(after.right - after.left) + " " + std::to_string(after.bottom - after.top));
  say(std::string("after show foreground ") + (GetForegroundWindow() == w.frame ? "edit" : "other") + " focus " +
      (GetFocus() == w.edit ? "edit" : "other"));
  // The driver clicks the pill through the X server and closes stdin once it did.
  std::atomic<bool> eof{false};
  HANDLE reader = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        char ch;
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ch, 1, &n, nullptr) && n == 1) {
        }
        static_cast<std::atomic<bool>*>(p)->store(true);
        return 0;
      },
      &eof, 0, nullptr);
  const bool came = pump_until([&] { return clicked.load(); });
  say(std::string("clicked ") + (came ? "yes" : "no"));
  pump_until([&] { return eof.load(); });
  CloseHandle(reader);
  auto name = [&](HWND h) { return std::string(h == w.frame ? "edit" : h == w.edit ? "edit" : h == pill ? "island" : h ? "other" : "none"); };
  say("after click foreground " + name(GetForegroundWindow()) + " focus " + name(GetFocus()));
  return 0;
}

// ---- key grabs: commands on stdin, events on stdout ----

UINT g_main_thread = 0;
constexpr UINT kLineMessage = WM_APP + 1;

DWORD WINAPI read_lines(LPVOID) {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
    if (c == '\r') continue;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    PostThreadMessageW(g_main_thread, kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    line.clear();
  }
  PostThreadMessageW(g_main_thread, kLineMessage, 0, 0);
  return 0;
}

const char* kind_name(GrabAnswer::Kind k) {
  switch (k) {
    case GrabAnswer::grabbed: return "grabbed";
    case GrabAnswer::unavailable: return "unavailable";
    case GrabAnswer::no_such_key: return "no_such_key";
    case GrabAnswer::taken_elsewhere: return "taken_elsewhere";
  }
  return "?";
}

// Lines: "grab MODS KEY", "ungrab MODS KEY", "probe MODS KEY", "quit"
// (MODS the modifier bits in decimal). Answers "grab KIND KEYCODE",
// "probe KIND"; events "press KEY MODS" and "release KEY MODS"; a key the
// edit control gets as an ordinary key press "keydown VK".
int grabs(bool with_window) {
  g_main_thread = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before the reader posts
  EditWindow w;
  if (with_window) {
    w = focused_edit(L"Sorvel key grabs");
    g_on_message = nullptr;
  }
  auto grabs = open_key_grabs([](const KeyGrabEvent& e) {
    say(std::string(e.pressed ? "press " : "release ") + std::to_string(e.key) + " " + std::to_string(e.modifiers));
  });
  std::map<std::string, std::uint32_t> keys;
  CreateThread(nullptr, 0, read_lines, nullptr, 0, nullptr);
  say("ready");
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kLineMessage) {
      auto* line = reinterpret_cast<std::string*>(msg.lParam);
      if (!line) break;
      char verb[16] = {}, key[16] = {};
      unsigned mods = 0;
      std::sscanf(line->c_str(), "%15s %u %15s", verb, &mods, key);
      std::string v = verb;
      delete line;
      if (v == "quit") break;
      if (v == "grab") {
        auto a = grabs->grab(mods, key);
        if (a.kind == GrabAnswer::grabbed) keys[std::to_string(mods) + key] = a.key;
        say(std::string("grab ") + kind_name(a.kind) + " " + std::to_string(a.key));
      } else if (v == "ungrab") {
        grabs->ungrab(mods, keys[std::to_string(mods) + key]);
        say("ungrabbed");
      } else if (v == "probe") {
        say(std::string("probe ") + kind_name(grabs->probe(mods, key)));
      }
      continue;
    }
    if (with_window && msg.hwnd == w.edit && msg.message == WM_KEYDOWN) say("keydown " + std::to_string(msg.wParam));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// ---- launch at login ----

std::string reg_value(const wchar_t* key_path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "nokey";
  DWORD type = 0, bytes = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  std::string data(bytes, '\0');
  if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "none";
  if (type == REG_SZ) {
    std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return "sz " + hex(utf8(w));
  }
  return "type" + std::to_string(type) + " " + hex(data);
}

constexpr const wchar_t* kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApproved = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

int autostart(const std::string& executable) {
  auto entry = system_autostart({"Sorvel", "app.sorvel.desktop", std::filesystem::path(wide(executable))});
  auto enabled = [&] {
    auto e = entry->is_enabled();
    return e ? (*e ? std::string("true") : std::string("false")) : "error " + hex(e.error());
  };
  say("initially " + enabled());
  say("enable " + status_text(entry->enable()));
  say("run " + reg_value(kRun, L"Sorvel"));
  say("approval " + reg_value(kApproved, L"Sorvel"));
  say("enabled " + enabled());
  // What the system's list of start-up applications writes when the user turns the entry off.
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, kApproved, 0, KEY_SET_VALUE, &key);
  const BYTE off[12] = {0x03, 0, 0, 0, 0x5a, 0x1c, 0x33, 0x4e, 0x77, 0x10, 0xdb, 0x01};
  RegSetValueExW(key, L"Sorvel", 0, REG_BINARY, off, sizeof off);
  RegCloseKey(key);
  say("turned off by the user " + enabled());
  say("enable again " + status_text(entry->enable()));
  say("approval again " + reg_value(kApproved, L"Sorvel"));
  say("enabled again " + enabled());
  say("disable " + status_text(entry->disable()));
  say("run after disable " + reg_value(kRun, L"Sorvel"));
  say("enabled after disable " + enabled());
  say("disable again " + status_text(entry->disable()));
  return 0;
}

// ---- update files ----

int update(const std::string& record) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(GetTempPathW(MAX_PATH + 1, temp.data()));
  say("temp " + hex(utf8(temp)));
  const std::filesystem::path installed = own_path();
  {
    // Never started: the file and its folder go with it.
    auto staged = StagedUpdate::create_beside(installed);
    if (!staged) {
      say("stage error " + hex(staged.error()));
      return 1;
    }
    (void)(*staged)->append("partial");
    say("dropped folder " + hex(utf8((*staged)->folder().wstring())));
    say("dropped file " + hex(utf8((*staged)->file().wstring())));
  }
  // A folder an earlier run left mid-download.
  std::filesystem::path left = std::filesystem::path(temp) / L"sorvel-update-1-2";
  std::filesystem::create_directories(left);
  std::ofstream(left / L"sorvel-update.exe") << "half";
  say("leftovers " + std::to_string(StagedUpdate::remove_leftovers_beside(installed)));
  say(std::string("leftover gone ") + (std::filesystem::exists(left) ? "no" : "yes"));

  // The download is this program itself, so the started installer is a probe that records its arguments.
  std::ifstream self(installed, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  auto staged = StagedUpdate::create_beside(installed);
  if (!staged) return 1;
  say("folder " + hex(utf8((*staged)->folder().wstring())));
  say("file " + hex(utf8((*staged)->file().wstring())));
  std::size_t at = 0;
  Status appended = ok_status();
  for (std::size_t chunk : {std::size_t(1), std::size_t(4095), std::size_t(65536)}) {
    if (appended) appended = (*staged)->append(std::string_view(bytes).substr(at, chunk));
    at += chunk;
  }
  if (appended) appended = (*staged)->append(std::string_view(bytes).substr(at));
  say("append " + status_text(appended));
  auto back = (*staged)->read_back();
  say(std::string("read back ") + (back && *back == bytes ? "same" : "different") + " " + std::to_string(bytes.size()));
  SetEnvironmentVariableW(L"SORVEL_PROBE_RECORD", wide(record).c_str());
  auto outcome = (*staged)->install_over(installed);
  say("install " + (outcome ? std::string(*outcome == InstallOutcome::process_exits ? "process_exits" : "replaced")
                            : "error " + hex(outcome.error())));
  const std::filesystem::path file = (*staged)->file();
  staged->reset();
  say(std::string("started file kept ") + (std::filesystem::exists(file) ? "yes" : "no"));
  return 0;
}

// Started by a body (as the installer, or as the program started again):
// records how it was started.
int record_start(int argc, wchar_t** argv) {
  wchar_t record[4096] = {};
  if (!GetEnvironmentVariableW(L"SORVEL_PROBE_RECORD", record, 4096)) return 3;
  std::string text = "path " + hex(utf8(own_path())) + "\ncommand " + hex(utf8(GetCommandLineW())) + "\n";
  for (int i = 1; i < argc; ++i) text += "arg " + hex(utf8(argv[i])) + "\n";
  std::wstring partial = std::wstring(record) + L".part";
  { std::ofstream(std::filesystem::path(partial), std::ios::binary) << text; }
  MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING);
  return 0;
}

// The program found by name, then started again with the arguments given
// (as hex), in place of this process.
int restart(int argc, wchar_t** argv, const std::string& record) {
  auto program = running_executable();
  say("running " + (program ? hex(utf8(program->wstring())) : "error " + hex(program.error())));
  say("own " + hex(utf8(own_path())));
  if (!program) return 1;
  std::vector<std::string> args{"probe.exe", "restarted"};
  for (int i = 3; i < argc; ++i) args.push_back(unhex(utf8(argv[i])));
  SetEnvironmentVariableW(L"SORVEL_PROBE_RECORD", wide(record).c_str());
  Status started = replace_process(*program, args);
  say("replace " + status_text(started));
  return 1;
}

// ---- capture ----

// Records the default input in its native configuration until stdin ends and
// writes the samples, as float, to `out`. "playing" once the first buffer
// came, then "frames N" every tenth of a second of input, so the driver can
// wait for what it played to have arrived. The data callback stalls once for
// `stall_ms` at the first sound, as a busy machine stalls it.
int capture(const std::string& out, DWORD stall_ms) {
  auto session = system_audio_input()->connect();
  if (!session) {
    say("connect error " + hex(session.error()));
    return 1;
  }
  auto device = (*session)->default_device();
  if (!device || !*device) {
    say("device none");
    return 1;
  }
  auto config = (*session)->default_config(**device);
  if (!config) {
    say("config error " + hex(config.error()));
    return 1;
  }
  say("config " + std::to_string(config->sample_rate) + " " + std::to_string(config->channels) + " " +
      std::string(sample_format_name(config->format)));
  SRWLOCK mutex = SRWLOCK_INIT;
  std::vector<float> samples;
  std::string failure;
  const SampleFormat format = config->format;
  const std::size_t step = config->sample_rate / 10 * config->channels;
  bool stalled = false;
  StreamCallbacks callbacks;
  callbacks.on_data = [&](const InputBuffer& b) {
    std::size_t before, after;
    bool loud = false;
    {
      Lock lock(mutex);
      before = samples.size();
      for (std::size_t i = 0; i < b.samples; ++i) {
        if (format == SampleFormat::F32) samples.push_back(static_cast<const float*>(b.data)[i]);
        else if (format == SampleFormat::I16) samples.push_back(static_cast<const std::int16_t*>(b.data)[i] / 32767.0f);
        loud = loud || std::fabs(samples.back()) > 0.02f;
      }
      after = samples.size();
    }
    if (loud && !stalled) {
      stalled = true;
      Sleep(stall_ms);
    }
    if (before == 0 && after > 0) say("playing");
    if (before / step != after / step) say("frames " + std::to_string(after / config->channels));
  };
  callbacks.on_error = [&](std::string cause) {
    Lock lock(mutex);
    failure = cause;
  };
  auto stream = (*session)->build_stream(**device, *config, callbacks);
  if (!stream) {
    say("stream error " + hex(stream.error()));
    return 1;
  }
  Status played = (*stream)->play();
  if (!played) {
    say("play " + status_text(played));
    return 1;
  }
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
  }
  (*stream)->close();
  Lock lock(mutex);
  std::ofstream(std::filesystem::path(wide(out)), std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  say("samples " + std::to_string(samples.size()) + (failure.empty() ? "" : " error " + hex(failure)));
  return 0;
}

// ---- master volume: "volume" alone reads; "volume LEVEL" sets and puts back on stdin EOF ----

int volume(int argc, wchar_t** argv) {
  auto master = system_master_volume();
  auto reading = master->read();
  if (!reading) {
    say("read error " + hex(reading.error()));
    return 0;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "read %.4f", reading->level);
  say(buf);
  if (argc < 3) return 0;
  const float level = static_cast<float>(_wtof(argv[2]));
  say("set " + status_text(master->set_level(*reading, level)));
  auto now = master->read();
  std::snprintf(buf, sizeof buf, "now %.4f", now ? now->level : -1.0f);
  say(buf);
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
  }
  say("put back " + status_text(master->put_back(*reading)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The update test starts this program as its installer, with the unattended flag only.
  if (argc >= 2 && std::wstring(argv[1]) == L"/S") return record_start(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"restarted") return record_start(argc, argv);
  if (argc < 2) return 2;
  const std::string mode = utf8(argv[1]);
  const std::string arg = argc >= 3 ? utf8(argv[2]) : std::string();
  if (mode == "type") return type_text(unhex(arg));
  if (mode == "paste") return paste(unhex(arg));
  if (mode == "foreground") return foreground(unhex(arg));
  if (mode == "island") return island();
  if (mode == "grabs") return grabs(true);
  if (mode == "grabs-hidden") return grabs(false);
  if (mode == "autostart") return autostart(unhex(arg));
  if (mode == "machine-id") {
    auto id = read_machine_id();
    say(id ? "id " + *id : "error " + hex(id.error()));
    return 0;
  }
  if (mode == "update") return update(unhex(arg));
  if (mode == "restart") return restart(argc, argv, unhex(arg));
  if (mode == "capture") return capture(unhex(arg), argc >= 4 ? static_cast<DWORD>(_wtoi(argv[3])) : 0);
  if (mode == "volume") return volume(argc, argv);
  return 2;
}
