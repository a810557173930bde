// The scripted presenter: answers and dialog actions from an answers file
// (or a test), timed or run when the dialog is idle, and the choice at
// start between it and the terminal presenter.
#include "platform/common/host_file.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/winsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <unistd.h>

namespace winsys {

namespace {

// Idle actions run one at a time while the dialog waits for input; AfterWrite ones when the busy
// pump reaches a round number; At ones when the clock reaches a moment.
enum class Trigger { Idle, AfterWrite, At };

// One scripted step. Parse cuts the trigger from words and rest, but line keeps it. The meaning of
// when depends on the trigger: a round number for AfterWrite, a clock value for At. Only timed
// actions use done, since they stay in their list after running.
struct Action {
  std::string line; // as written, for the transcript
  std::vector<std::string> words;
  std::string rest; // text after the first two words (for type)
  Trigger trigger = Trigger::Idle;
  DWORD when = 0;
  bool done = false;
};

// A button for one future message box, and how long in milliseconds the box stays up before it is
// pressed.
struct Answer {
  int id;
  DWORD hold;
};

// Case does not matter. 0 means the word is no answer, which is how Parse tells an answer line
// from an action line.
int AnswerId(const std::string &w) {
  std::string u;
  for (char c : w) {
    u += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  if (u == "OK") {
    return IDOK;
  }
  if (u == "CANCEL") {
    return IDCANCEL;
  }
  if (u == "YES") {
    return IDYES;
  }
  if (u == "NO") {
    return IDNO;
  }
  return 0;
}

// The whole word must be a number: "12" gives 12, "12x" is refused. On failure out is untouched,
// so a caller's default of 0 survives.
bool ParseNumber(const std::string &s, DWORD *out) {
  if (s.empty()) {
    return false;
  }
  char *end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (*end != '\0') {
    return false;
  }
  *out = static_cast<DWORD>(v);
  return true;
}

// The named keys: their names in one string (no table of pointers to
// relocate at start-up), and in the same order their keys and characters.
constexpr char kKeyNames[] =
    "Esc\0Enter\0Tab\0Space\0Backspace\0Left\0Right\0Home\0End\0Delete\0"
    "Up\0Down";
struct KeyName {
  BYTE vk;
  char ch;
};
constexpr KeyName kKeys[] = {
    {VK_ESCAPE, 0x1B}, {VK_RETURN, '\r'}, {VK_TAB, '\t'}, {VK_SPACE, ' '},
    {VK_BACK, '\b'},   {VK_LEFT, 0},      {VK_RIGHT, 0},  {VK_HOME, 0},
    {VK_END, 0},       {VK_DELETE, 0},    {VK_UP, 0},     {VK_DOWN, 0},
};
// Counts the zero bytes in kKeyNames. Key() walks names and kKeys in step, so a name added to one
// and not the other would go past the end of the string or pair keys wrongly; the assertion below
// stops the build instead.
constexpr bool NameForEveryKey() {
  std::size_t names = 0; // the literal's terminator ends the last one
  for (const char c : kKeyNames) {
    names += c == '\0' ? 1 : 0;
  }
  return names == std::size(kKeys);
}
static_assert(NameForEveryKey(), "a name for every key");

// The virtual key of a character key: letters and digits are their upper
// case; other characters get a code of their own above the named keys.
int CharKey(char c) {
  if (c >= 'a' && c <= 'z') {
    return c - 32;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return c;
  }
  return 0xBA;
}

// ASCII letters only. Both strings must end together, so "Es" does not match "Esc".
bool EqualNoCase(const std::string &a, const char *b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    const char x =
        (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y =
        (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return i == a.size() && b[i] == 0;
}

// The script is parsed whole at construction into three stores: answers for boxes, idle actions
// run in file order, and timed actions. DialogIdle, BoxIdle and PumpRound then draw on them. Input
// is posted to the queue rather than handled here, so each idle call does one step and returns to
// let the messages be taken.
class Scripted : public Presenter {
public:
  explicit Scripted(const std::string &script) {
    ForEachLine(script, [this](const std::string &line) {
      Parse(line);
      return true;
    });
  }

  // The order matters: the hook first, then timed actions that are due, then a running wait, and
  // only then the next idle action. So a wait holds back idle actions but not timed ones.
  void DialogIdle(Window *dialog) override {
    if (DialogIdleHook() && DialogIdleHook()(dialog)) {
      return;
    }
    if (FireDue()) {
      return;
    }
    if (Waiting()) {
      return;
    }
    if (!idle_.empty()) {
      Action a = idle_.front();
      idle_.pop_front();
      Perform(a, dialog, true);
      return;
    }
    // With no idle actions left, a pending At action still keeps the dialog open. AfterWrite
    // actions do not, as they have no moment to wait for.
    if (WaitForTimed()) {
      return;
    }
    // Nothing more will come: close the dialog rather than wait.
    if (giveUps_[dialog]++ == 0) {
      // The hint is for a run nobody scripted: it is left out once any action was performed or the
      // dialog was commanded.
      if (!dialog->commanded && performed_ == 0) {
        std::fputs("tarvik-sfx: no terminal to show the dialog; to unzip "
                   "without one, run with /AUTO [folder]\n",
                   stderr);
        std::fflush(stderr);
      }
      TranscriptLine("[dialog] nothing left to do: close");
      Post(MSG{dialog, WM_COMMAND, IDCANCEL, 0, Now(), {0, 0}});
    } else {
      // The dialog came back idle after the posted Cancel, so that did not close it; end it
      // directly.
      EndDialog(dialog, IDCANCEL);
    }
  }

  // Called repeatedly while the box is up. The first call picks the answer and fixes its due time
  // in boxes_; later calls only wait for that time, so a box uses up one answer at most. With no
  // answers left it gets SafeAnswer with no hold.
  void BoxIdle(Window *box, const BoxInfo &info) override {
    auto it = boxes_.find(box);
    if (it == boxes_.end()) {
      Answer a{SafeAnswer(info), 0};
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
        bool offered = false;
        for (int id : info.buttons) {
          offered = offered || id == a.id;
        }
        // A replaced answer keeps its hold time and is still used up, so the answers after it stay
        // matched to their boxes.
        if (!offered) {
          std::fprintf(stderr,
                       "tarvik-sfx: answer %s does not fit a box with these "
                       "buttons; answering %s\n",
                       ButtonName(a.id), ButtonName(SafeAnswer(info)));
          a.id = SafeAnswer(info);
        }
      }
      it = boxes_.emplace(box, std::make_pair(a.id, Now() + a.hold)).first;
    }
    if (FireDue()) {
      return;
    }
    const DWORD due = it->second.second;
    // The signed difference keeps the order right when the 32-bit clock wraps: at 0xFFFFFFF0 with
    // due 0x10 it is -32, so 32 ms remain. A plain comparison would take the box as overdue. The
    // other time comparisons here do the same.
    if (static_cast<std::int32_t>(Now() - due) < 0) {
      WaitUntil(due);
      return;
    }
    // The id is copied before erase ends the iterator's life. The entry must go, or a later box at
    // the same address would inherit this answer.
    const int id = it->second.first;
    boxes_.erase(it);
    if (Window *b = FindChild(box, id)) {
      PressButton(b);
    } else {
      EndDialog(box, id);
    }
  }

  // Runs once a pump round, by way of NotePeek. With "clock step 10" the clock moves 10 ms first,
  // so an At action falling due through that step fires in the same round.
  void PumpRound(unsigned n) override {
    if (step_ != 0) {
      AdvanceClockTo(Now() + step_);
    }
    for (Action &a : timed_) {
      // Testing for at most n, not equality, lets several actions share a round. done is set
      // before Perform so that the action runs once only.
      if (!a.done && a.trigger == Trigger::AfterWrite && a.when <= n) {
        a.done = true;
        Perform(a, ActiveDialog(), false);
      }
    }
    FireDue();
  }

private:
  void Parse(std::string line) {
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') {
      return;
    }
    line.erase(0, start);
    Action a;
    a.line = line;
    // Words apart at white space, as a stream's >> reads them.
    constexpr const char *kSpace = " \t\n\v\f\r";
    for (std::size_t at = line.find_first_not_of(kSpace);
         at != std::string::npos; at = line.find_first_not_of(kSpace, at)) {
      // At the last word end is npos; substr then takes the rest of the line and the next search
      // from npos ends the loop.
      const std::size_t end = line.find_first_of(kSpace, at);
      a.words.push_back(line.substr(at, end - at));
      at = end;
    }
    const std::size_t n = a.words.size();
    // A trigger needs a word before it, so words[0] still exists after the cut. "click 100 at 500"
    // becomes "click 100" with when 500; "type 100 at home" has no number last and stays an idle
    // action.
    if (n >= 3) {
      DWORD v = 0;
      if (a.words[n - 2] == "after-write" && ParseNumber(a.words[n - 1], &v)) {
        a.trigger = Trigger::AfterWrite;
        a.when = v;
      } else if (a.words[n - 2] == "at" && ParseNumber(a.words[n - 1], &v)) {
        a.trigger = Trigger::At;
        a.when = v;
      }
      if (a.trigger != Trigger::Idle) {
        // The trigger is the last two words: cut the line before them.
        line.resize(std::min(line.size(), line.rfind(a.words[n - 2])));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
          line.pop_back();
        }
        a.words.resize(n - 2);
      }
    }
    // "yes after 500" holds the box for 500 ms. Its "after" is not a trigger word, so all three
    // words are still here.
    if (const int id = AnswerId(a.words[0]); id != 0) {
      DWORD hold = 0;
      if (a.words.size() == 3 && a.words[1] == "after") {
        ParseNumber(a.words[2], &hold);
      }
      answers_.push_back(Answer{id, hold});
      return;
    }
    // This and clock take effect while the script is parsed, wherever they stand in it, and not in
    // turn with the actions.
    if (a.words[0] == "no-timers") {
      SetFailTimers(true);
      return;
    }
    if (a.words[0] == "clock") {
      SetVirtualClock(true);
      DWORD v = 0;
      if (a.words.size() == 3 && a.words[1] == "step" &&
          ParseNumber(a.words[2], &v)) {
        step_ = v;
      }
      return;
    }
    // The text of type runs from the third word to the end, spaces kept.
    if (a.words.size() >= 3) {
      // Each pass steps over one word and the blanks before it: "type 100 My  Files" gives "My
      // Files". Blanks at the end of the line were cut at the top.
      std::size_t p = 0;
      for (int word = 0; word < 2; ++word) {
        p = line.find_first_not_of(" \t", p);
        p = line.find_first_of(" \t", p);
      }
      a.rest = line.substr(line.find_first_not_of(" \t", p));
    }
    if (a.trigger == Trigger::Idle) {
      idle_.push_back(a);
    } else {
      timed_.push_back(a);
    }
  }

  // Fires all the At actions that are due, in file order rather than by time. True tells the idle
  // callers to return, so that the new input is handled before anything else.
  bool FireDue() {
    bool fired = false;
    for (Action &a : timed_) {
      if (!a.done && a.trigger == Trigger::At &&
          static_cast<std::int32_t>(Now() - a.when) >= 0) {
        a.done = true;
        Perform(a, ActiveDialog(), false);
        fired = true;
      }
    }
    return fired;
  }

  // The earliest pending At moment. when is read only once any is set, so the caller's value does
  // not count; with nothing pending it is left alone.
  bool NextTimed(DWORD *when) const {
    bool any = false;
    for (const Action &a : timed_) {
      if (!a.done && a.trigger == Trigger::At &&
          (!any || static_cast<std::int32_t>(a.when - *when) < 0)) {
        *when = a.when;
        any = true;
      }
    }
    return any;
  }

  // Lets time pass up to the given moment, or to the next timer or timed
  // action before it.
  void WaitUntil(DWORD target) {
    // With target 1500, a timer due at 1200 and an action at 1300, the clock is sent to 1200 only.
    // Callers therefore test the time again on their next idle call.
    DWORD t = target;
    DWORD other = 0;
    if (NextTimerDue(&other) && static_cast<std::int32_t>(other - t) < 0) {
      t = other;
    }
    if (NextTimed(&other) && static_cast<std::int32_t>(other - t) < 0) {
      t = other;
    }
    AdvanceClockTo(t);
  }

  // Returns true even if WaitUntil has just reached the end; the next idle call clears the flag
  // and goes on.
  bool Waiting() {
    if (!waiting_) {
      return false;
    }
    if (static_cast<std::int32_t>(Now() - waitUntil_) >= 0) {
      waiting_ = false;
      return false;
    }
    WaitUntil(waitUntil_);
    return true;
  }

  bool WaitForTimed() {
    DWORD when = 0;
    if (!NextTimed(&when)) {
      return false;
    }
    WaitUntil(when);
    return true;
  }

  // idle is true only for actions from the idle list. Timed ones may arrive while the program is
  // busy, and may find no dialog at all.
  void Perform(const Action &a, Window *dialog, bool idle) {
    ++performed_;
    TranscriptLine("[dialog] action " + a.line);
    if (dialog == nullptr) {
      Complain(a, "no dialog is running");
      return;
    }
    dialog->commanded = true;
    const std::string &verb = a.words[0];
    DWORD num = 0;
    const bool hasId = a.words.size() >= 2 && ParseNumber(a.words[1], &num);
    Window *control =
        hasId ? FindChild(dialog, static_cast<int>(num)) : nullptr;
    if (verb == "click" || verb == "check" || verb == "uncheck") {
      if (control == nullptr) {
        Complain(a, "no such control");
        return;
      }
      const bool want = verb == "check";
      // check and uncheck click only when the state differs, so "check" on a checked box does
      // nothing.
      if (verb == "click" || (control->check != 0) != want) {
        InjectClick(control);
      }
    } else if (verb == "type") {
      if (control == nullptr) {
        Complain(a, "no such control");
        return;
      }
      // Only an idle action moves the focus and selects the old text, from 0 to its size, as
      // entering the field would. A timed one just posts its keys to the control.
      if (idle && control->enabled && control->visible) {
        SetFocusWindow(control);
        control->selStart = 0;
        control->selEnd = control->text.size();
      }
      for (char c : a.rest) {
        InjectKey(control, CharKey(c), c, false);
      }
    } else if (verb == "key" && a.words.size() == 2) {
      Window *target = FocusWindow();
      // The focus may lie in another top-level window; the key then goes to the dialog itself.
      if (target == nullptr || TopLevelOf(target) != dialog) {
        target = dialog;
      }
      Key(a, target, a.words[1]);
    } else if (verb == "char" && a.words.size() >= 2) {
      Window *target = FocusWindow();
      if (target == nullptr || TopLevelOf(target) != dialog) {
        target = dialog;
      }
      InjectChar(target, a.words[1][0],
                 a.words.size() >= 3 && a.words[2] == "released");
    } else if (verb == "caption-click") {
      InjectCaptionClick(dialog);
    } else if (verb == "close-box") {
      InjectSystemMenuClick(dialog);
    } else if (verb == "move") {
      InjectMouseMove(control != nullptr ? control : dialog);
    } else if (verb == "wait" && hasId) {
      // Only notes the deadline; Waiting() holds back the idle actions that follow.
      waiting_ = true;
      waitUntil_ = Now() + num;
    } else {
      Complain(a, "unknown action");
    }
  }

  // Takes one prefix at most, spelled exactly: "Shift+Tab" loses six characters and leaves "Tab".
  // Key names themselves match in any case.
  void Key(const Action &a, Window *target, const std::string &name) {
    std::string key = name;
    bool shift = false;
    bool alt = false;
    if (key.rfind("Shift+", 0) == 0) {
      shift = true;
      key = key.substr(6);
    } else if (key.rfind("Alt+", 0) == 0) {
      alt = true;
      key = key.substr(4);
    }
    int vk = 0;
    char ch = 0;
    const char *known = kKeyNames;
    for (const KeyName &k : kKeys) {
      if (EqualNoCase(key, known)) {
        vk = k.vk;
        ch = k.ch;
      }
      // Steps over the name and its zero byte to the name of the next entry in kKeys.
      known += std::strlen(known) + 1;
    }
    // A single character stands for itself: "Alt+o" gives character 'o' with virtual key 'O'.
    if (vk == 0 && key.size() == 1) {
      ch = key[0];
      vk = CharKey(ch);
    }
    if (vk == 0) {
      Complain(a, "unknown key");
      return;
    }
    // Shift goes down and up around the key in the same queue, and the key state follows messages
    // as they are taken, so Shift reads as held just while this key is handled. An unknown key has
    // returned above and leaves no Shift down.
    if (shift) {
      Post(MSG{target, WM_KEYDOWN, VK_SHIFT, MAKELONG(1, 0), Now(), {0, 0}});
    }
    InjectKey(target, vk, ch, alt);
    if (shift) {
      Post(MSG{target,
               WM_KEYUP,
               VK_SHIFT,
               MAKELONG(1, 0) | kKeyUpBits,
               Now(),
               {0, 0}});
    }
  }

  void Complain(const Action &a, const char *why) {
    std::fprintf(stderr, "tarvik-sfx: answers file: \"%s\": %s\n",
                 a.line.c_str(), why);
  }

  Fifo<Answer> answers_;
  Fifo<Action> idle_;
  std::vector<Action> timed_;
  // For each box on screen, the chosen button id and the moment to press it.
  std::map<Window *, std::pair<int, DWORD>> boxes_;
  std::map<Window *, int> giveUps_;
  DWORD step_ = 0;
  bool waiting_ = false;
  DWORD waitUntil_ = 0;
  // Counts actions tried, including those that ended in a complaint.
  unsigned performed_ = 0;
};

std::unique_ptr<Presenter> g_presenter;
// True from the first peek of a round until the queue runs empty or a box is shown; only a peek
// that finds it false counts a new round.
bool g_roundOpen = false;
unsigned g_rounds = 0;

} // namespace

// A hook that returns true has dealt with the idle call, and the script is not consulted. The
// reference lets a caller set or clear it.
std::function<bool(HWND)> &DialogIdleHook() {
  static std::function<bool(HWND)> hook;
  return hook;
}

std::unique_ptr<Presenter> MakeScriptedPresenter(const std::string &script,
                                                 bool haveScript) {
  (void)haveScript; // a missing file and an empty one behave alike
  return std::make_unique<Scripted>(script);
}

// Never null: without a presenter set, an empty script is installed. The pointer is only good
// until SetPresenter or ResetScript replaces the owner's object.
Presenter *CurrentPresenter() {
  if (!g_presenter) {
    g_presenter = MakeScriptedPresenter("", false);
  }
  return g_presenter.get();
}

void SetPresenter(std::unique_ptr<Presenter> presenter) {
  g_presenter = std::move(presenter);
}

// Three peeks that return messages and a fourth that finds none make one round. The flag is set
// before PumpRound, so a peek made from inside it would not start another.
void NotePeek() {
  if (!g_roundOpen) {
    g_roundOpen = true;
    ++g_rounds;
    CurrentPresenter()->PumpRound(g_rounds);
  }
}

void EndPumpRound() {
  g_roundOpen = false;
}
void NoteBoxShown() {
  g_roundOpen = false;
}

void ResetScript() {
  DialogIdleHook() = nullptr;
  g_presenter.reset();
  g_roundOpen = false;
  g_rounds = 0;
  ResetTranscript();
}

unsigned PumpRounds() {
  return g_rounds;
}

// The fallback for a program linked without the terminal presenter; the ordinary definition in
// terminal.cpp takes precedence over this weak one.
__attribute__((weak)) std::unique_ptr<Presenter> MakeTerminalPresenter() {
  return nullptr;
}

} // namespace winsys

void WinsysStartPresenter() {
  using namespace winsys;
  if (const char *t = std::getenv("TARVIK_TRANSCRIPT"); t != nullptr && *t) {
    SetTranscriptFile(t);
  }
  std::string script;
  bool have = false;
  // An unreadable file is reported and then treated as not given, so a terminal or a display may
  // still take over.
  if (const char *a = std::getenv("TARVIK_ANSWERS"); a != nullptr && *a) {
    if (ReadWholeHostFile(a, &script)) {
      have = true;
    } else {
      std::fprintf(stderr, "tarvik-sfx: cannot read the answers file %s\n", a);
    }
  }
  // Who answers, first that applies: an answers file; a person at a
  // terminal (the text-mode dialog); a person at a desktop (a window on
  // the X display); else the scripted presenter, which answers for nobody.
  const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
  if (!have && terminal) {
    // Null when the terminal cannot be drawn on, such as TERM set to "dumb"; the display is tried
    // next.
    if (std::unique_ptr<Presenter> p = MakeTerminalPresenter()) {
      SetPresenter(std::move(p));
      return;
    }
  }
  if (!have) {
    if (std::unique_ptr<Presenter> p = MakeX11Presenter()) {
      SetPresenter(std::move(p));
      return;
    }
  }
  // Nobody sees a box of the scripted presenter unless it is written out:
  // without a whole terminal, or without answers, each goes to stderr.
  SetBoxesToStderr(!have || !terminal);
  SetPresenter(MakeScriptedPresenter(script, have));
}

void WinsysStopPresenter() {
  winsys::CurrentPresenter()->Stop();
  std::fflush(stderr);
}
