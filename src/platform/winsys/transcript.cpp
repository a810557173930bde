// The transcript: every box, dialog state and status line of a run as
// text, appended to a file per event and, for tests that read it back,
// kept in memory. Also the answer that loses nothing when nobody gives one.
#include "platform/common/codepages.h"
#include "platform/common/safetext.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/winsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace winsys {

namespace {
std::string g_transcript; // kept only for tests that read it back
bool g_keepTranscript = false;
std::string g_transcriptPath;
bool g_boxesToStderr = false;
// The transcript file as made at start: a later event that finds another
// file under its name (an extracted member took it) writes nothing.
dev_t g_transcriptDevice = 0;
ino_t g_transcriptInode = 0;

bool SameTranscriptFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == g_transcriptDevice &&
         st.st_ino == g_transcriptInode;
}

void DropTranscriptFile() {
  std::fprintf(stderr,
               "tarvik-sfx: the transcript file %s is now another file (a "
               "member's); nothing more is written to it\n",
               g_transcriptPath.c_str());
  g_transcriptPath.clear();
}

void Emit(const std::string &utf8) {
  // A run writes one status line per member: held in memory it would grow
  // with the archive, so only a test that reads it back keeps it.
  if (g_keepTranscript) {
    g_transcript += utf8;
  }
  if (!g_transcriptPath.empty()) {
    // Appended and closed per event, so that nothing is lost however the
    // program ends; only to the file made at start, never through a link.
    const int fd = open(g_transcriptPath.c_str(),
                        O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !SameTranscriptFile(fd)) {
      if (fd >= 0) {
        close(fd);
      }
      DropTranscriptFile();
      return;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
      const ssize_t n = write(fd, utf8.data() + done, utf8.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }
}

const char *IconName(UINT type) {
  switch (type & MB_ICONMASK) {
  case MB_ICONHAND:
    return "hand";
  case MB_ICONQUESTION:
    return "question";
  case MB_ICONEXCLAMATION:
    return "exclamation";
  case MB_ICONASTERISK:
    return "asterisk";
  default:
    return "none";
  }
}

// A text of the transcript as written: UTF-8, with every control character
// (line breaks among them) and every backslash that would read as an escape
// written as \xhh. No text of an archive or a configuration can then start
// a line of its own or reach a terminal that shows the transcript or
// standard error.
void AppendEscaped(std::string_view ansi, std::string *out) {
  const std::string utf8 = cp::AnsiToUtf8(ansi);
  const std::size_t at = out->size();
  out->resize(at + utf8.size() * 4 + 1); // an escape is 4 per byte
  out->resize(at + SafeTextEscape(utf8.data(), utf8.size(), out->data() + at,
                                  out->size() - at, SAFETEXT_REVERSIBLE));
}

} // namespace

void SetTranscriptFile(const std::string &path) {
  g_transcriptPath.clear();
  if (path.empty()) {
    return;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
           0666);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "tarvik-sfx: no transcript: cannot make %s\n",
                 path.c_str());
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  close(fd);
  g_transcriptDevice = st.st_dev;
  g_transcriptInode = st.st_ino;
  g_transcriptPath = path;
}
std::string &TranscriptText() {
  return g_transcript;
}
void KeepTranscript(bool on) {
  g_keepTranscript = on;
}
void SetBoxesToStderr(bool on) {
  g_boxesToStderr = on;
}

void TranscriptLine(std::string_view line) {
  std::string out;
  AppendEscaped(line, &out);
  out += '\n';
  Emit(out);
}

// A line of a head and a number, as "[meter] 40".
void TranscriptNumber(const char *head, long n) {
  char line[48];
  std::snprintf(line, sizeof line, "%s%ld", head, n);
  TranscriptLine(line);
}

std::string UnescapeTranscript(const std::string &text) {
  std::string out(text.size() + 1, '\0');
  out.resize(
      SafeTextUnescape(text.data(), text.size(), out.data(), out.size()));
  return out;
}

void TranscriptBox(const BoxInfo &box, int answer) {
  std::string b = "[box]\nowner: ";
  b += box.owner != nullptr ? "dialog" : "none";
  b += "\ncaption: ";
  AppendEscaped(box.caption, &b);
  b += "\nicon: ";
  b += IconName(box.type);
  b += "\nbuttons:";
  for (int id : box.buttons) {
    b += ' ';
    b += ButtonName(id);
    if (id == box.defaultButton) {
      b += '*';
    }
  }
  b += "\nanswer: ";
  b += ButtonName(answer);
  // The text on one line: its line breaks are escaped with the rest.
  b += "\ntext:\n";
  AppendEscaped(box.text, &b);
  b += "\n[end]\n";
  Emit(b);
  if (g_boxesToStderr) {
    std::fwrite(b.data(), 1, b.size(), stderr);
    std::fflush(stderr);
  }
}

void TranscriptDialogState(Window *dialog) {
  std::string line = "[dialog] open \"";
  line += dialog->text;
  line += '"';
  TranscriptLine(line);
  for (Window *c : dialog->children) {
    char head[40];
    std::snprintf(head, sizeof head, "[dialog] control %d ", c->id);
    line = head;
    line += c->cls->name;
    line += c->visible ? " visible" : " hidden";
    if (!c->enabled) {
      line += " disabled";
    }
    if (IsButtonClass(c) && (c->style & 0x0F) == BS_AUTOCHECKBOX) {
      line += c->check != 0 ? " checked" : " unchecked";
    }
    if (c->id == dialog->defId && IsButtonClass(c)) {
      line += " default";
    }
    if (c == FocusWindow()) {
      line += " focus";
    }
    line += " \"";
    line += c->text;
    line += '"';
    TranscriptLine(line);
  }
}

namespace {
int g_meterMark = 0; // the percentage last recorded plus one; 0: none shown

// One line each time the percentage a shown meter shows changes, so that
// the transcript follows the run (at most one per percent).
void TranscriptMeter(Window *w) {
  int percent = 0;
  if (!MeterPercent(w, &percent)) {
    return;
  }
  if (!IsShown(w)) {
    g_meterMark = 0;
    return;
  }
  if (percent + 1 != g_meterMark) {
    g_meterMark = percent + 1;
    TranscriptNumber("[meter] ", percent);
  }
}
} // namespace

bool MeterPercent(Window *w, int *percent) {
  if (w == nullptr || w->cls == nullptr || w->extra.size() < 4 ||
      w16::lstrcmpi(w->cls->name.c_str(), "meter") != 0) {
    return false;
  }
  const long total = GetWindowWord(w, 0);
  const long pos = GetWindowWord(w, 2);
  *percent =
      total == 0 ? 0 : static_cast<int>(std::min(100L, pos * 100 / total));
  return true;
}

void NoteVisibility(Window *w) {
  if (w->parent != nullptr && w->parent->isDialog && !w->parent->isMessageBox) {
    TranscriptNumber(w->visible ? "[dialog] show " : "[dialog] hide ", w->id);
  }
  TranscriptMeter(w);
  CurrentPresenter()->Changed(w);
}

void NoteWindowWords(Window *w) {
  TranscriptMeter(w);
  CurrentPresenter()->Changed(w);
}

int SafeAnswer(const BoxInfo &box) {
  switch (box.type & MB_TYPEMASK) {
  case MB_YESNOCANCEL:
    return IDNO; // keep the existing file
  case MB_OKCANCEL:
    return IDOK; // skip the file, go on
  case MB_YESNO:
    return box.text == "Abort unzip operation?" ? IDNO : IDYES;
  case 2:
    return IDIGNORE;
  case 5:
    return IDCANCEL;
  default:
    return IDOK;
  }
}

Window *ActiveDialog() {
  Window *found = nullptr;
  for (Window *w : TopLevelWindows()) {
    if (w->isDialog && !w->isMessageBox && !w->ended) {
      found = w;
    }
  }
  return found;
}

void ResetTranscript() {
  g_meterMark = 0;
  g_transcript.clear();
  g_transcriptPath.clear();
  g_boxesToStderr = false;
}

} // namespace winsys
