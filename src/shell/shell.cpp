// The program's main routine: start-up, the initialisation sequence, the
// optional 3-D controls and the one shutdown sequence every exit runs.
#include "shell/shell.h"

#include "bytes/crc32.h"
#include "bytes/io.h"
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "target/target.h"
#include "ui/ui.h"

#include <initializer_list>

HINSTANCE g_ctl3dLibrary;
WORD g_ctl3dRegistered;
FARPROC g_ctl3dUnregister;

namespace {

constexpr WORD VERSION_WIN31 = 0x0A03;
constexpr WORD VERSION_WIN95 = 0x5F03;

void FreeStartupMessage() {
  if (g_startupMessage) {
    LocalFree(g_startupMessage);
    g_startupMessage = nullptr;
  }
}

// Everything after a successful initialisation: options, the start-up
// message, the command line, the long-name question and the dialog.
void RunConfigured(HINSTANCE instance, LPSTR commandTail) {
  const BYTE options = g_stubHeader.options;
  Setup3dControls(options & OPT_3D_CONTROLS, instance);
  g_overwriteSilently = options & OPT_OVERWRITE_DEFAULT;
  RegisterMeterClass(instance);

  if (g_startupMessage) {
    // Stored in OEM as the folder and the command are; shown in ANSI.
    OemToAnsi(reinterpret_cast<LPSTR>(g_startupMessage),
              reinterpret_cast<LPSTR>(g_startupMessage));
    MessageBox(nullptr, reinterpret_cast<LPCSTR>(g_startupMessage), TEXT_TITLE,
               MB_OK);
    FreeStartupMessage();
  }
  ParseCommandLine(commandTail);

  if (HasLongNameSupport() == 0 && (options & OPT_WARN_NO_LONG_NAMES)) {
    if (MessageBox(nullptr, GetMessageText(MSG_LONG_NAME_QUESTION), TEXT_TITLE,
                   MB_YESNO | MB_ICONQUESTION) != IDYES) {
      return;
    }
  }

  LockedGlobal dialogTemplate(GMEM_MOVEABLE | GMEM_ZEROINIT,
                              TEMPLATE_BLOCK_SIZE);
  if (dialogTemplate.data() == nullptr) {
    return; // no dialog, and nothing to say
  }
  CopyBytes(dialogTemplate.data(), GetMessageText(TEMPLATE_ENTRY),
            TEMPLATE_SIZE);
  DialogBoxIndirect(instance, dialogTemplate.handle(), nullptr, MainDlgProc);
}

// The program's run, the dialog's or a check run's: one start-up and one
// shutdown for both. Inlined into each entry, so that a program whose
// start-up never asks for a check run carries none of its code.
[[gnu::always_inline]] inline WORD RunProgram(HINSTANCE instance,
                                              LPSTR commandTail, WORD check) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const WORD version = LOWORD(GetVersion());
  g_isWin31 = version == VERSION_WIN31 ? 1 : 0;
  g_isWin95 = version == VERSION_WIN95 ? 1 : 0;

  // Most formatted messages are built in this buffer; without it the
  // program cannot go on, and says so in the one text it can show.
  const HGLOBAL msgBlock = GlobalAlloc(GMEM_ZEROINIT, MSG_BUF_SIZE);
  g_msgBuf = msgBlock ? static_cast<LPSTR>(GlobalLock(msgBlock)) : nullptr;
  if (g_msgBuf == nullptr) {
    if (msgBlock) {
      GlobalFree(msgBlock);
    }
    MessageBox(nullptr, TEXT_NO_MEMORY, TEXT_TITLE, MB_ICONHAND);
    return EXIT_STOPPED;
  }
  // Until a run has unzipped everything, not everything is unzipped.
  g_exitCode = EXIT_NOT_ALL;

  GetModuleFileName(instance, g_ownPath, sizeof g_ownPath - 1);
  char shortPath[sizeof g_ownPath];
  lstrcpy(shortPath, g_ownPath);
  DosLongPathName(g_ownPath, shortPath, PATH_LONG_FORM);
  OemToAnsi(g_ownPath, g_ownPath);

  const int code = Catch(&g_abortFrame, [&] {
    InitExtractor();
    // A check run lists or tests the members for whoever started the
    // program and shows nothing of the dialog's.
    if (check != CHECK_NONE) {
      g_exitCode = CheckAll(check);
    } else {
      RunConfigured(instance, commandTail);
    }
  });
  if (code != 0) {
    // An unwind may leave the start-up text behind, not yet shown.
    FreeStartupMessage();
    g_exitCode = EXIT_STOPPED;
  }

  Setup3dControls(0, instance);
  ReleaseResources();
  GlobalUnlock(msgBlock);
  GlobalFree(msgBlock);
  g_msgBuf = nullptr;
  return g_exitCode;
}

} // namespace

WORD RunExtractor(HINSTANCE instance, HINSTANCE, LPSTR commandTail, int) {
  return RunProgram(instance, commandTail, CHECK_NONE);
}

WORD RunCheck(HINSTANCE instance, LPSTR commandTail) {
  const WORD check = ParseCheckSwitch(commandTail);
  return check != CHECK_NONE ? RunProgram(instance, commandTail, check)
                             : RunExtractor(instance, nullptr, commandTail, 0);
}

void InitExtractor() {
  BuildCrcTable();
  OpenOwnFile();
  if (g_stubHeader.imageCrc != 0) {
    VerifyImageCrc(g_stubHeader.archiveOffset, g_stubHeader.imageCrc,
                   &g_stubHeader);
  }
  g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  AllocIoBuffers();
  if (g_window == nullptr || g_inBuf == nullptr || g_outBuf == nullptr) {
    ReportHeaderCorrupt();
  }
  UnpackMessageTable();
  LoadConfigBlock();
  if (HeaderEndRecordOffset() != 0) {
    CheckEndRecord();
  }
}

void AllocIoBuffers() {
  g_inBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
  g_outBuf = LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE);
}

void ReleaseResources() {
  for (HLOCAL *block : {&g_window, &g_inBuf, &g_outBuf}) {
    if (*block) {
      LocalFree(*block);
      *block = nullptr;
    }
  }
  // A failed open leaves -1, which names no file.
  for (HFILE *file : {&g_archiveFile, &g_outputFile}) {
    if (*file != 0 && *file != -1) {
      DosClose(*file);
    }
    *file = 0;
  }
}

void Setup3dControls(WORD enable, HINSTANCE instance) {
  if (g_isWin95) {
    return; // the system draws its dialogs in 3-D itself
  }
  if (!enable) {
    if (g_ctl3dRegistered) {
      reinterpret_cast<CTL3DPROC>(g_ctl3dUnregister)(instance);
    }
    return;
  }
  HINSTANCE library = LoadLibrary("CTL3DV2.DLL");
  if (HandleValue(library) < 32) {
    library = LoadLibrary("CTL3D.DLL");
    if (HandleValue(library) < 32) {
      return;
    }
  }
  g_ctl3dLibrary = library;
  const FARPROC autoSubclass = GetProcAddress(library, "Ctl3dAutoSubclass");
  const FARPROC registerProc = GetProcAddress(library, "Ctl3dRegister");
  g_ctl3dUnregister = GetProcAddress(library, "Ctl3dUnregister");
  if (autoSubclass && registerProc && g_ctl3dUnregister) {
    g_ctl3dRegistered = 1;
    reinterpret_cast<CTL3DPROC>(registerProc)(instance);
    reinterpret_cast<CTL3DPROC>(autoSubclass)(instance);
  } else {
    g_ctl3dLibrary = nullptr; // plain controls; the library stays loaded
  }
}
