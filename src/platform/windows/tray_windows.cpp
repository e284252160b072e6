/*
 * Shows a notification-area icon with a menu and balloons, served by a hidden window on a thread
 * of its own. The constructor only stores the spec; start() launches the thread and waits until
 * run() has published the window or an error. From then on other threads reach the window by
 * posting messages, with the balloon text passed through a mutex-guarded pair. Clicks travel from
 * the shell to proc, then handle, which calls the spec's callbacks on the tray thread.
 */
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/tray.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

namespace {

// Private messages from the WM_APP range, which Windows leaves to applications.
constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr UINT kBalloon = WM_APP + 3;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kClass = L"ZelvoTrayWindow";

class WindowsTray : public TrayIcon {
 public:
  explicit WindowsTray(TrayIconSpec spec) : spec_(std::move(spec)) {}
  // Windows lets only the creating thread destroy a window, so kQuit is posted: it leads to
  // DestroyWindow, WM_DESTROY, PostQuitMessage and the end of run(), which the join awaits. This
  // must not run inside a callback, because the tray thread cannot join itself.
  ~WindowsTray() override {
    if (hwnd_) ::PostMessageW(hwnd_, kQuit, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  // There is one slot, not a queue: a second call before the tray thread handles the first
  // replaces its text, and both messages then show the newer one.
  void balloon(const std::string& title, const std::string& body) override {
    {
      std::lock_guard lock(mu_);
      pending_ = {title, body};
    }
    if (hwnd_) ::PostMessageW(hwnd_, kBalloon, 0, 0);
  }

  Status start() {
    std::unique_lock lock(mu_);
    thread_ = std::thread([this] { run(); });
    // Waiting releases mu_, which run() needs to publish its result. Once started_ is seen, run()
    // no longer takes the lock, so the join below cannot deadlock on it.
    cv_.wait(lock, [this] { return started_; });
    if (!hwnd_) {
      thread_.join();
      return Error("start tray: " + startError_);
    }
    return {};
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    // CreateWindowExW's last argument arrives here and is kept with the window, which is how a
    // static function finds its object. Messages before this one find a null pointer and get the
    // default handling.
    if (m == WM_NCCREATE) {
      self = static_cast<WindowsTray*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
      ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self) {
      if (auto r = self->handle(h, m, w, l)) return *r;
    }
    return ::DefWindowProcW(h, m, w, l);
  }

  // An empty result sends the message on to DefWindowProcW; WM_NCCREATE needs that for the window
  // creation to go on.
  std::optional<LRESULT> handle(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Explorer broadcasts this when it creates the taskbar anew, and the icon must then be added
    // again. The id is registered at run time, so it cannot be a case label.
    if (m == taskbarCreated_ && taskbarCreated_ != 0) {
      addIcon(h);
      return 0;
    }
    switch (m) {
      case kCallback:
        switch (LOWORD(l)) {
          case WM_LBUTTONUP:
          case WM_LBUTTONDBLCLK:
            if (spec_.onActivate) spec_.onActivate();
            return 0;
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            showMenu(h);
            return 0;
          case NIN_BALLOONUSERCLICK:
            if (spec_.onBalloonClick) spec_.onBalloonClick();
            return 0;
        }
        return 0;
      case kBalloon: {
        std::pair<std::string, std::string> shown;
        {
          // Copied under the lock, so the shell call below runs without blocking balloon().
          std::lock_guard lock(mu_);
          shown = pending_;
        }
        NOTIFYICONDATAW nid = data(h);
        nid.uFlags = NIF_INFO;
        nid.dwInfoFlags = NIIF_INFO;
        // Cut to leave room for the final null, which the zeroed structure already holds: a
        // 64-unit field takes 63 units.
        const std::wstring title = win::widen(shown.first).substr(0, std::size(nid.szInfoTitle) - 1);
        const std::wstring body = win::widen(shown.second).substr(0, std::size(nid.szInfo) - 1);
        std::copy(title.begin(), title.end(), nid.szInfoTitle);
        std::copy(body.begin(), body.end(), nid.szInfo);
        ::Shell_NotifyIconW(NIM_MODIFY, &nid);
        return 0;
      }
      case WM_COMMAND: {
        // Menu ids are the index plus one: id 1 calls onItem(0), while id 0 becomes -1 and is
        // refused.
        const int item = static_cast<int>(LOWORD(w)) - 1;
        if (item >= 0 && item < static_cast<int>(spec_.menu.size()) && spec_.onItem) spec_.onItem(item);
        return 0;
      }
      case kQuit:
        ::DestroyWindow(h);
        return 0;
      case WM_DESTROY: {
        NOTIFYICONDATAW nid = data(h);
        ::Shell_NotifyIconW(NIM_DELETE, &nid);
        ::PostQuitMessage(0);
        return 0;
      }
    }
    return std::nullopt;
  }

  // The window and uID together identify the icon, so adding, changing and deleting must all start
  // from this record.
  NOTIFYICONDATAW data(HWND h) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = h;
    nid.uID = kIconId;
    return nid;
  }

  // No taskbar yet is not an error: the icon comes with it.
  void addIcon(HWND h) {
    NOTIFYICONDATAW nid = data(h);
    nid.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ ? NIF_ICON : 0);
    nid.uCallbackMessage = kCallback;
    nid.hIcon = icon_;
    const std::wstring tip = win::widen(spec_.tooltip).substr(0, std::size(nid.szTip) - 1);
    std::copy(tip.begin(), tip.end(), nid.szTip);
    ::Shell_NotifyIconW(NIM_ADD, &nid);
  }

  // The choice is not returned here: TrackPopupMenu sends it to h as WM_COMMAND, where handle()
  // turns the id back into an index.
  void showMenu(HWND h) {
    HMENU menu = ::CreatePopupMenu();
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
      ::AppendMenuW(menu, MF_STRING, i + 1, win::widen(spec_.menu[i]).c_str());
    }
    POINT at{};
    ::GetCursorPos(&at);
    ::SetForegroundWindow(h);  // so that the menu closes when the user clicks elsewhere
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, h, nullptr);
    ::PostMessageW(h, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
  }

  void run() {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.lpszClassName = kClass;
    ::RegisterClassW(&wc);
    if (!spec_.image.empty()) {
      const int cx = ::GetSystemMetrics(SM_CXSMICON), cy = ::GetSystemMetrics(SM_CYSMICON);
      icon_ = ::CreateIconFromResourceEx(const_cast<BYTE*>(spec_.image.data()), static_cast<DWORD>(spec_.image.size()),
                                         TRUE, 0x00030000, cx, cy, LR_DEFAULTCOLOR);
    }
    // Must come before the window is created, since handle() compares each message with this id.
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window hears "TaskbarCreated"; without a display
    // driver only a message-only window can be made.
    HWND h = ::CreateWindowExW(0, kClass, L"zelvo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module, this);
    if (!h) h = ::CreateWindowExW(0, kClass, L"zelvo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
    {
      std::lock_guard lock(mu_);
      hwnd_ = h;
      if (!h) startError_ = "cannot create its window (" + std::to_string(::GetLastError()) + ")";
      // Set on failure too, or start() would wait forever.
      started_ = true;
    }
    cv_.notify_all();
    if (!h) return;
    addIcon(h);
    MSG msg;
    // Zero means WM_QUIT and -1 an error; either ends the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (icon_) ::DestroyIcon(icon_);
  }

  TrayIconSpec spec_;
  // Guards started_, startError_ and pending_. hwnd_ is written once under it, before start()
  // returns.
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  std::string startError_;
  std::pair<std::string, std::string> pending_;  // the balloon to show: title, text
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> showTrayIcon(TrayIconSpec spec) {
  auto tray = std::make_unique<WindowsTray>(std::move(spec));
  // On failure start() has already joined the thread and hwnd_ is null, so destroying the tray has
  // nothing left to stop.
  if (auto st = tray->start(); !st) return st.error();
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace zelvo::platform
