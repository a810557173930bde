// The text-mode presenter: the dialog drawn in a terminal and keys turned
// into the input messages the dialog manager and the busy pump expect.
// The terminal is in raw mode (no echo, no line editing, no signals from
// keys) while the program runs and is put back on every way out.
#include "platform/winsys/terminal.h"
#include "platform/common/codepages.h"
#include "platform/common/safetext.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace winsys {

namespace {

// ---- Terminal state, shared with the signal handlers
// ---------------------------

termios g_saved{};
termios g_rawSettings{};
volatile std::sig_atomic_t g_raw = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_hungUp = 0;

constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Every signal whose default action ends the program, but SIGHUP (the run
// goes on without the terminal), SIGXFSZ (ignored: a write past the file
// size limit fails and is told) and SIGKILL: the terminal is put back, and
// the program ends as the signal would end it. The real-time signals
// (SIGRTMIN to SIGRTMAX) are added when the handlers are installed.
constexpr int kFatalSignals[] = {
    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
constexpr int kMaxRealTime = 64;
struct sigaction g_oldActions[std::size(kFatalSignals)];
struct sigaction g_oldRealTime[kMaxRealTime];
struct sigaction g_oldWinch;
struct sigaction g_oldHup;
struct sigaction g_oldStop;
struct sigaction g_oldContinue;

// The whole of p to the terminal, through interruptions; async-signal-safe
// (the signal handlers use it).
void WriteWhole(const char *p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Only async-signal-safe calls: it also runs inside the signal handlers.
void RestoreTerminal() {
  if (g_raw == 0) {
    return;
  }
  g_raw = 0;
  WriteWhole(kLeave, sizeof kLeave - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnFatalSignal(int sig) {
  RestoreTerminal();
  // The handler was reset on entry (SA_RESETHAND): raising again ends the
  // program the way the signal would have.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void OnResize(int) {
  g_resized = 1;
}

// Only async-signal-safe calls: raw mode and the alternate screen again.
void TakeTerminal() {
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_rawSettings) != 0) {
    return;
  }
  g_raw = 1;
  WriteWhole(kEnter, sizeof kEnter - 1);
}

// A stop asked for (kill -TSTP; the key itself is a key in raw mode): the
// shell gets the terminal as the user had it, then the program stops.
volatile std::sig_atomic_t g_stoppedRaw = 0;
void OnStop(int) {
  const int saved = errno;
  g_stoppedRaw = g_raw;
  RestoreTerminal();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &mask, nullptr);
  raise(SIGTSTP);
  // Continued: the handler is ours again for the next stop. A process
  // group without a shell to come back to is never stopped: the terminal
  // is taken again at once.
  stop.sa_handler = OnStop;
  sigaction(SIGTSTP, &stop, nullptr);
  if (g_stoppedRaw != 0 && g_raw == 0) {
    g_stoppedRaw = 0;
    TakeTerminal();
    g_resized = 1;
  }
  errno = saved;
}

// Continued after a stop (by the shell's fg, or kill -CONT): the terminal
// is taken again, in the foreground only, and the whole screen redrawn.
void OnContinue(int) {
  const int saved = errno;
  if (g_stoppedRaw != 0 && g_raw == 0 && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
    g_stoppedRaw = 0;
    TakeTerminal();
  }
  g_resized = 1;
  errno = saved;
}

// The terminal went away: the run goes on as one without a terminal would,
// rather than ending half-way through a file.
void OnHangUp(int) {
  g_hungUp = 1;
}

void RestoreAtExit() {
  RestoreTerminal();
}

void InstallHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &sa, &g_oldActions[i]);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX && s - SIGRTMIN < kMaxRealTime; ++s) {
    sigaction(s, &sa, &g_oldRealTime[s - SIGRTMIN]);
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &g_oldStop);
  stop.sa_handler = OnContinue;
  sigaction(SIGCONT, &stop, &g_oldContinue);
  struct sigaction winch {};
  winch.sa_handler = OnResize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = 0; // no restart: a resize wakes a waiting poll
  sigaction(SIGWINCH, &winch, &g_oldWinch);
  winch.sa_handler = OnHangUp;
  sigaction(SIGHUP, &winch, &g_oldHup);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreAtExit);
  }
}

void RemoveHandlers() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &g_oldActions[i], nullptr);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX && s - SIGRTMIN < kMaxRealTime; ++s) {
    sigaction(s, &g_oldRealTime[s - SIGRTMIN], nullptr);
  }
  sigaction(SIGTSTP, &g_oldStop, nullptr);
  sigaction(SIGCONT, &g_oldContinue, nullptr);
  sigaction(SIGWINCH, &g_oldWinch, nullptr);
  sigaction(SIGHUP, &g_oldHup, nullptr);
}

void TerminalSize(int *cols, int *rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
    return;
  }
  *cols = 80;
  *rows = 24;
}

// ---- Keys as Windows delivers them
// ------------------------------------------------

constexpr LPARAM kUpBits = static_cast<LPARAM>(0xC0000000u);

void PostKey(Window *target, UINT message, int vk) {
  Post(MSG{target,
           message,
           static_cast<WPARAM>(vk),
           MAKELONG(1, 0) |
               ((message == WM_KEYUP || message == WM_SYSKEYUP) ? kUpBits : 0),
           Now(),
           {0, 0}});
}

void DialogInput(Window *target, const term::Key &k) {
  using term::KeyKind;
  switch (k.kind) {
  case KeyKind::Char:
    InjectKey(target, CharVk(k.ch), k.ch, k.alt);
    break;
  case KeyKind::Ctrl:
    PostKey(target, WM_KEYDOWN, VK_CONTROL);
    InjectKey(target, k.ch, static_cast<char>(k.ch - 'A' + 1), false);
    PostKey(target, WM_KEYUP, VK_CONTROL);
    break;
  case KeyKind::Enter:
    InjectKey(target, VK_RETURN, '\r', k.alt);
    break;
  case KeyKind::Tab:
    InjectKey(target, VK_TAB, '\t', false);
    break;
  case KeyKind::BackTab:
    PostKey(target, WM_KEYDOWN, VK_SHIFT);
    InjectKey(target, VK_TAB, '\t', false);
    PostKey(target, WM_KEYUP, VK_SHIFT);
    break;
  case KeyKind::Esc:
    InjectKey(target, VK_ESCAPE, 0x1B, false);
    break;
  case KeyKind::Backspace:
    InjectKey(target, VK_BACK, '\b', false);
    break;
  case KeyKind::Delete:
    InjectKey(target, VK_DELETE, 0, false);
    break;
  case KeyKind::Left:
    InjectKey(target, VK_LEFT, 0, false);
    break;
  case KeyKind::Right:
    InjectKey(target, VK_RIGHT, 0, false);
    break;
  case KeyKind::Up:
    InjectKey(target, VK_UP, 0, false);
    break;
  case KeyKind::Down:
    InjectKey(target, VK_DOWN, 0, false);
    break;
  case KeyKind::Home:
    InjectKey(target, VK_HOME, 0, false);
    break;
  case KeyKind::End:
    InjectKey(target, VK_END, 0, false);
    break;
  case KeyKind::Ignored:
    break;
  }
}

std::vector<Window *> BoxButtons(Window *box) {
  std::vector<Window *> out;
  for (Window *c : box->children) {
    if (IsButtonClass(c) && c->visible && c->enabled) {
      out.push_back(c);
    }
  }
  return out;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A message box as a prompt: Enter for the focused (at first the default)
// button, a button's first letter, arrows or Tab to move between them.
void BoxInput(Window *box, Window *target, const term::Key &k) {
  using term::KeyKind;
  const auto buttons = BoxButtons(box);
  auto move = [&](int step) {
    if (buttons.empty()) {
      return;
    }
    const auto it = std::find(buttons.begin(), buttons.end(), FocusWindow());
    const int n = static_cast<int>(buttons.size());
    int i = it == buttons.end() ? 0 : static_cast<int>(it - buttons.begin());
    i = (i + step + n) % n;
    SetFocusWindow(buttons[static_cast<std::size_t>(i)]);
  };
  switch (k.kind) {
  case KeyKind::Enter:
    InjectKey(target, VK_RETURN, '\r', false);
    break;
  case KeyKind::Esc:
    InjectKey(target, VK_ESCAPE, 0x1B, false);
    break;
  case KeyKind::Left:
  case KeyKind::Up:
  case KeyKind::BackTab:
    move(-1);
    break;
  case KeyKind::Right:
  case KeyKind::Down:
  case KeyKind::Tab:
    move(1);
    break;
  case KeyKind::Char:
    if (k.ch == ' ') {
      InjectKey(target, VK_SPACE, ' ', false);
      break;
    }
    for (Window *b : buttons) {
      std::size_t mark = 0;
      const std::string label = term::StripMnemonic(b->text, &mark);
      if (!label.empty() && Lower(label[0]) == Lower(k.ch)) {
        SetFocusWindow(b);
        PressButton(b);
        break;
      }
    }
    break;
  default:
    break;
  }
}

// The window that takes keys: the newest running dialog or box.
Window *ModalTop() {
  Window *top = nullptr;
  for (Window *w : TopLevelWindows()) {
    if (w->isDialog && w->visible && !w->ended && !w->destroyed) {
      top = w;
    }
  }
  return top;
}

// ---- The presenter
// ---------------------------------------------------------------

// At most this many milliseconds between frames while the busy pump runs:
// about 20 a second, however often the program changes the tree.
constexpr DWORD kFrameMs = 50;
constexpr int kLongestWaitMs = 100; // longest sleep between looks at input

class TerminalPresenter final : public Presenter {
public:
  // On the process's terminal (taken over by MakeTerminalPresenter), or on
  // two descriptors of a test with a fixed size.
  TerminalPresenter() : ownsTerminal_(true) { TerminalSize(&cols_, &rows_); }
  TerminalPresenter(int in, int out, int cols, int rows)
      : in_(in), out_(out), cols_(cols), rows_(rows) {}
  ~TerminalPresenter() override { Stop(); }

  std::string ShownText() const { return shown_ ? shown_->Text() : ""; }

  void DialogIdle(Window *dialog) override {
    TakeBack();
    state_.busy = false;
    Flush(true);
    if (lost_) {
      // Nobody can answer any more: close as Close would.
      if (giveUps_[dialog]++ == 0) {
        Post(MSG{dialog, WM_COMMAND, IDCANCEL, 0, Now(), {0, 0}});
      } else {
        EndDialog(dialog, IDCANCEL);
      }
      return;
    }
    Wait(MsToNextTimer(kLongestWaitMs));
  }

  void BoxIdle(Window *box, const BoxInfo &info) override {
    TakeBack();
    Flush(true);
    if (lost_) {
      const int id = SafeAnswer(info);
      if (Window *b = FindChild(box, id)) {
        PressButton(b);
      } else {
        EndDialog(box, id);
      }
      return;
    }
    Wait(MsToNextTimer(kLongestWaitMs));
  }

  void PumpRound(unsigned n) override {
    (void)n;
    TakeBack();
    state_.busy = true;
    if (!lost_) {
      // Never blocks: the extraction goes on at once.
      while (Read(0)) {
      }
      Decode();
      DeliverOne();
    }
    Flush(false);
  }

  // Frames are drawn from the live tree and compared with the one shown,
  // so every change appears without being announced; this only keeps the
  // status line's last word for the end.
  void Changed(Window *w) override {
    if (w != nullptr && FromHandle(w) != nullptr && w->id == kStatusLineId &&
        w->parent != nullptr && w->parent->isDialog &&
        !w->parent->isMessageBox && !w->text.empty()) {
      lastStatus_ = w->text;
    }
  }

  // The started program finds the terminal as the user had it; if the
  // program ends right after, it stays so.
  void HandOver() override {
    if (!ownsTerminal_ || handedOver_ || stopped_ || g_raw == 0) {
      return;
    }
    RestoreTerminal();
    handedOver_ = true;
  }

  void Stop() override {
    if (stopped_) {
      return;
    }
    stopped_ = true;
    if (ownsTerminal_) {
      RestoreTerminal();
      RemoveHandlers();
    }
    if (!lastStatus_.empty() && !lost_) {
      // The dialog is gone with the alternate screen; its last word stays.
      // On the normal screen now: written in the safe form, as a name in
      // it may hold control characters.
      const std::string utf8 = cp::AnsiToUtf8(lastStatus_);
      std::string line(utf8.size() * 4 + 2, '\0');
      line.resize(SafeTextEscape(utf8.data(), utf8.size(), line.data(),
                                 line.size() - 1));
      line += '\n';
      Write(line);
    }
  }

private:
  // Something is to be drawn or read after a hand-over (a box saying the
  // program could not start): raw mode and the dialog's screen again.
  void TakeBack() {
    if (!handedOver_ || lost_ || stopped_) {
      return;
    }
    handedOver_ = false;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_rawSettings) != 0) {
      lost_ = true;
      return;
    }
    g_raw = 1;
    Write(std::string_view(kEnter, sizeof kEnter - 1));
    shown_.reset();
  }

  // Keys are handed over one at a time, each once the messages of the one
  // before have been taken: the window that has the focus then is the one
  // the next key goes to, as with type-ahead on Windows.
  void Wait(int timeoutMs) {
    if (keys_.empty() && Read(timeoutMs)) {
      while (Read(0)) {
      }
    }
    Decode();
    DeliverOne();
  }

  // Takes what the terminal has sent, waiting up to the timeout for the
  // first byte; false when nothing came.
  bool Read(int timeoutMs) {
    if (g_hungUp != 0) {
      lost_ = true;
    }
    if (lost_) {
      return false;
    }
    pollfd p{in_, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r <= 0) {
      return false; // timeout, or a signal (a resize) woke us
    }
    if ((p.revents & POLLIN) == 0) {
      lost_ = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      return false;
    }
    char buf[256];
    const ssize_t n = read(in_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      lost_ = true;
    }
    return false;
  }

  void Decode() {
    while (!pending_.empty()) {
      term::Key k;
      std::size_t used = term::DecodeKey(pending_, false, &k);
      if (used == 0) {
        // Perhaps the start of a longer sequence: give the rest a moment,
        // then take what there is (a lone Esc is the Esc key).
        if (Read(30)) {
          continue;
        }
        used = term::DecodeKey(pending_, true, &k);
      }
      pending_.erase(0, std::max<std::size_t>(used, 1));
      if (k.kind != term::KeyKind::Ignored) {
        keys_.push_back(k);
      }
    }
  }

  void DeliverOne() {
    if (!keys_.empty()) {
      const term::Key k = keys_.front();
      keys_.pop_front();
      Deliver(k);
    }
  }

  void Deliver(const term::Key &k) {
    Window *top = ModalTop();
    if (top == nullptr) {
      return;
    }
    Window *focus = FocusWindow();
    Window *target = focus != nullptr && FromHandle(focus) != nullptr &&
                             TopLevelOf(focus) == top
                         ? focus
                         : top;
    if (top->isMessageBox) {
      BoxInput(top, target, k);
    } else {
      DialogInput(target, k);
    }
  }

  // Draws the tree as it is now and sends what differs from the screen
  // shown. With now false (the busy pump) at most one frame per kFrameMs;
  // with now true (before waiting for input) always.
  void Flush(bool now) {
    if (g_hungUp != 0) {
      lost_ = true;
    }
    if (g_resized != 0 && ownsTerminal_) {
      g_resized = 0;
      TerminalSize(&cols_, &rows_);
      shown_.reset();
    }
    if (lost_ || stopped_) {
      return;
    }
    const DWORD t = Now();
    if (!now && shown_ && t - lastFlush_ < kFrameMs) {
      return;
    }
    lastFlush_ = t;
    auto next = std::make_unique<term::Screen>(cols_, rows_);
    term::DrawTree(*next, state_);
    if (shown_ && next->SameAs(*shown_)) {
      return;
    }
    std::string out = next->Paint(shown_.get());
    if (!shown_) {
      out.insert(0, "\x1b[0m\x1b[2J");
    }
    Write(out);
    shown_ = std::move(next);
  }

  void Write(std::string_view s) {
    const char *p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
      const ssize_t n = write(out_, p, left);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd o{out_, POLLOUT, 0};
        poll(&o, 1, 100);
        continue;
      }
      if (n <= 0) {
        lost_ = true;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  bool ownsTerminal_ = false;
  int in_ = STDIN_FILENO;
  int out_ = STDOUT_FILENO;
  int cols_ = 80;
  int rows_ = 24;
  term::DrawState state_;
  std::unique_ptr<term::Screen> shown_;
  DWORD lastFlush_ = 0;
  std::string pending_;
  Fifo<term::Key> keys_;
  std::string lastStatus_;
  std::map<Window *, int> giveUps_;
  bool handedOver_ = false;
  bool lost_ = false;
  bool stopped_ = false;
};

} // namespace

std::unique_ptr<Presenter> term::MakeTerminalPresenterOn(int in, int out,
                                                         int cols, int rows) {
  return std::make_unique<TerminalPresenter>(in, out, cols, rows);
}

std::string term::ShownScreen(Presenter *presenter) {
  auto *t = dynamic_cast<TerminalPresenter *>(presenter);
  return t != nullptr ? t->ShownText() : "";
}

std::unique_ptr<Presenter> MakeTerminalPresenter() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return nullptr;
  }
  if (const char *t = std::getenv("TERM");
      t == nullptr || *t == '\0' || std::strcmp(t, "dumb") == 0) {
    return nullptr; // no cursor addressing to draw with
  }
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    return nullptr;
  }
  termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_rawSettings = raw;
  InstallHandlers();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    RemoveHandlers();
    return nullptr;
  }
  g_raw = 1;
  g_resized = 0;
  g_hungUp = 0;
  if (write(STDOUT_FILENO, kEnter, sizeof kEnter - 1) < 0) {
    RestoreTerminal();
    RemoveHandlers();
    return nullptr;
  }
  return std::make_unique<TerminalPresenter>();
}

} // namespace winsys

void WinsysHandOverTerminal() {
  if (winsys::Presenter *p = winsys::CurrentPresenter()) {
    p->HandOver();
  }
}
