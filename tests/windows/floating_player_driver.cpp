// Reads one JSON object per line from standard input, as the X11 driver does:
//   {"enabled":true,"edge":"top","id":"x","title":"T","artist":"A","playing":false,"cover":"C:\\a.png"}
//                         publishes a record ("cover": a local picture file, optional)
//   {"windows":true}      prints the floating window and its controls as the system sees them:
//                         "window LEFT TOP WIDTH HEIGHT visible|hidden foreground|background TEXT",
//                         then "control ID LEFT TOP WIDTH HEIGHT visible|hidden enabled|disabled
//                         focused|- TEXT" (relative to the window) for each control, then "end"
//   {"highContrast":true} turns the system's high contrast on (or off); prints "highContrast
//                         system" when the system reports it so, else "highContrast forced" after
//                         forcing it in the window (some systems never report it)
//   {"about":true}        prints "about VERSION DESCRIPTION" from the program's version record and
//                         "awareness N": the DPI awareness the system gave it from its manifest
//                         (0 unaware, 1 system, 2 per monitor)
//   {"close":true}        asks the floating window to close, as the system does for Alt+F4
//   {"cpu":true}          prints "cpu <microseconds>": CPU time of the floating player's thread
//   {"ping":true}         prints "pong"
//   {"quit":true}         ends the driver
// and prints one line per thing the floating player asks of the shell: "action <name>" for the
// event "orlune:notch", "show" for bringing the main window forward.
#include <windows.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/floating_player/publisher.h"
#include "platform/windows/floating_player/floating_player.h"
#include "platform/windows/floating_player/windows_system.h"

namespace orlune {
namespace {

std::mutex outputMu;

void say(const std::string& line) {
  std::lock_guard lock(outputMu);
  std::cout << line << std::endl;
}

// The driver's stand-in for the back end's publication: the newest record, started once.
std::atomic<std::shared_ptr<const NotchState>> published;
std::once_flag started;

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::string windowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return narrow(text);
}

HWND floatingWindow() { return FindWindowW(L"OrluneFloatingPlayer", nullptr); }

// What the back end's displayNotch makes of the page's report, without a library to find a
// local cover in: the cover is given directly.
void publish(const nlohmann::json& command) {
  const std::string id = command.value("id", "");
  const bool selected = !id.empty();
  std::string edge = command.value("edge", "top");
  if (edge != "top" && edge != "bottom" && edge != "left" && edge != "right") edge = "top";
  NotchState record{edge,
                    selected ? command.value("title", "") : "Orlune",
                    selected ? command.value("artist", "") : "",
                    command.value("cover", ""),
                    command.value("enabled", true),
                    command.value("playing", false),
                    selected};
  published.store(std::make_shared<const NotchState>(std::move(record)));
  std::call_once(started, [] {
    startWindowsFloatingPlayer({[] { return published.load(); },
                                [](const std::string& action) { say("action " + action); },
                                [] { say("show"); }});
  });
}

void describeWindows() {
  HWND window = floatingWindow();
  if (!window) {
    say("window none");
    say("end");
    return;
  }
  RECT frame{};
  GetWindowRect(window, &frame);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui);
  say("window " + std::to_string(frame.left) + " " + std::to_string(frame.top) + " " +
      std::to_string(frame.right - frame.left) + " " + std::to_string(frame.bottom - frame.top) + " " +
      (IsWindowVisible(window) ? "visible " : "hidden ") +
      (GetForegroundWindow() == window ? "foreground " : "background ") + windowText(window));
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    say("control " + std::to_string(GetDlgCtrlID(child)) + " " + std::to_string(rect.left) + " " +
        std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) + " " +
        std::to_string(rect.bottom - rect.top) + " " + (IsWindowVisible(child) ? "visible " : "hidden ") +
        (IsWindowEnabled(child) ? "enabled " : "disabled ") + (gui.hwndFocus == child ? "focused " : "- ") +
        windowText(child));
  }
  say("end");
}

void highContrast(bool on) {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  contrast.dwFlags = on ? HCF_HIGHCONTRASTON : 0;
  SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, SPIF_SENDCHANGE);
  HIGHCONTRASTW now{};
  now.cbSize = sizeof now;
  const bool reported = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof now, &now, 0) &&
                        ((now.dwFlags & HCF_HIGHCONTRASTON) != 0) == on;
  if (reported) {
    forceWindowsHighContrastForTesting(std::nullopt);
  } else {
    forceWindowsHighContrastForTesting(on);
  }
  if (HWND window = floatingWindow()) SendMessageW(window, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  say(reported ? "highContrast system" : "highContrast forced");
}

void about() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  std::vector<char> record(GetFileVersionInfoSizeW(path, &ignored));
  VS_FIXEDFILEINFO* fixed = nullptr;
  wchar_t* description = nullptr;
  UINT size = 0;
  if (record.empty() || !GetFileVersionInfoW(path, 0, static_cast<DWORD>(record.size()), record.data()) ||
      !VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) ||
      !VerQueryValueW(record.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                      reinterpret_cast<void**>(&description), &size)) {
    say("about none");
  } else {
    say("about " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
        std::to_string(LOWORD(fixed->dwFileVersionLS)) + " " + narrow(description));
  }
  say("awareness " + std::to_string(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext())));
}

void cpu() {
  HWND window = floatingWindow();
  DWORD threadId = window ? GetWindowThreadProcessId(window, nullptr) : 0;
  HANDLE thread = threadId ? OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId) : nullptr;
  FILETIME created, exited, kernel, user;
  long long microseconds = -1;
  if (thread && GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
    const auto ticks = [](const FILETIME& t) {
      return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    microseconds = (ticks(kernel) + ticks(user)) / 10;
  }
  if (thread) CloseHandle(thread);
  say("cpu " + std::to_string(microseconds));
}

// The lines of standard input, one at a time; false at its end. When standard input is a disk
// file the driver follows it as it grows, like tail -f, until the line {"quit":true}: under Wine a
// thread blocked reading a pipe holds up the process's other threads, the floating player's too,
// so the tests hand their commands over in a file.
class InputLines {
 public:
  InputLines() : input(GetStdHandle(STD_INPUT_HANDLE)), follow(GetFileType(input) == FILE_TYPE_DISK) {}

  bool next(std::string& line) {
    for (;;) {
      const std::size_t end = pending.find('\n');
      if (end != std::string::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) return false;
      if (got == 0) {
        if (!follow) return false;
        Sleep(10);
        continue;
      }
      pending.append(buffer, got);
    }
  }

 private:
  const HANDLE input;
  const bool follow;
  std::string pending;
};

}  // namespace
}  // namespace orlune

int main() {
  using namespace orlune;
  say("ready");
  InputLines input;
  std::string line;
  while (input.next(line)) {
    if (line.empty()) continue;
    const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object()) {
      say("error bad command");
    } else if (command.value("quit", false)) {
      break;
    } else if (command.value("windows", false)) {
      describeWindows();
    } else if (command.contains("highContrast")) {
      highContrast(command.value("highContrast", false));
    } else if (command.value("about", false)) {
      about();
    } else if (command.value("close", false)) {
      if (HWND window = floatingWindow()) PostMessageW(window, WM_CLOSE, 0, 0);
    } else if (command.value("cpu", false)) {
      cpu();
    } else if (command.value("ping", false)) {
      say("pong");
    } else {
      publish(command);
    }
  }
  return 0;
}
