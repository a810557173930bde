// Shared helpers of the user interface tests: the message table, a drive C:
// in a temporary folder, the program's state as start-up leaves it, a
// small stored ZIP archive as the program's own file, and the main dialog
// run from the real template with steps that act whenever it is idle.
#pragma once

#include "bytes/io.h"
#include "extract/extract.h"
#include "image/image.h"
#include "image_test_support.h"
#include "platform/winsys/testing.h"
#include "scoped_env.h"
#include "shell/shell.h"
#include "target/target.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace uitest {

namespace wt = winsys::testing;
using imagetest::Bytes;

inline void EnsureMessages() {
  if (g_window == nullptr) {
    g_window = LocalAlloc(LMEM_ZEROINIT, WINDOW_BLOCK_SIZE);
  }
  if (g_messages == nullptr) {
    ASSERT_EQ(Catch(&g_abortFrame, [] { UnpackMessageTable(); }), 0);
  }
}

// A stored (uncompressed) ZIP archive of the given members.
inline Bytes
StoredZip(const std::vector<std::pair<std::string, std::string>> &members) {
  Bytes out;
  Bytes central;
  auto put16 = [](Bytes &b, unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
  };
  auto put32 = [&](Bytes &b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  };
  for (const auto &member : members) {
    const std::string &name = member.first;
    const std::string &data = member.second;
    const Bytes bytes(data.begin(), data.end());
    const std::uint32_t crc = imagetest::ReferenceCrc(bytes);
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto header = [&](Bytes &b, bool isCentral) {
      put32(b, isCentral ? 0x02014b50u : 0x04034b50u);
      if (isCentral) {
        put16(b, 20);
      }
      put16(b, 10), put16(b, 0), put16(b, 0); // version, flags, stored
      put16(b, 0x6000), put16(b, 0x5A21);     // time, date
      put32(b, crc);
      put32(b, static_cast<std::uint32_t>(data.size()));
      put32(b, static_cast<std::uint32_t>(data.size()));
      put16(b, static_cast<unsigned>(name.size()));
      put16(b, 0);
      if (isCentral) {
        put16(b, 0), put16(b, 0), put16(b, 0); // comment, disk, internal
        put32(b, 0), put32(b, offset);         // external, offset
      }
      b.insert(b.end(), name.begin(), name.end());
    };
    header(out, false);
    out.insert(out.end(), bytes.begin(), bytes.end());
    header(central, true);
  }
  const auto centralAt = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50u);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<unsigned>(members.size()));
  put16(out, static_cast<unsigned>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, centralAt);
  put16(out, 0);
  return out;
}

using Step = std::function<void(HWND)>;

class UiTest : public imagetest::DriveC {
protected:
  void SetUp() override {
    imagetest::DriveC::SetUp();
    EnsureMessages();
    static bool registered = false;
    if (!registered) {
      RegisterMeterClass(nullptr);
      registered = true;
    }
    if (g_msgBuf == nullptr) {
      g_msgBuf = static_cast<LPSTR>(
          GlobalLock(GlobalAlloc(GMEM_ZEROINIT, MSG_BUF_SIZE)));
    }
    if (g_inBuf == nullptr) {
      AllocIoBuffers();
    }
    g_hDlg = nullptr;
    g_meterShown = 0;
    g_timerId = 0;
    g_autoMode = 0;
    g_busy = 0;
    g_overwriteSilently = 0;
    g_unzipFolder[0] = '\0';
    g_runCommand[0] = '\0';
    g_displayName[0] = '\0';
    lstrcpy(g_ownPath, "C:\\Sample Program.exe");
    Touch("Sample Program.exe", "");
    StubHeader h = saved_;
    h.totalSize = 0;
    h.archiveOffset = 0;
    imagetest::WriteStubHeader(h);
  }

  void TearDown() override {
    g_hDlg = nullptr;
    imagetest::DriveC::TearDown();
  }

  void Touch(const std::string &name, const std::string &data) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << data;
  }

  // The archive becomes the program's own file; the header's total is the
  // sum of the members' sizes unless one is given.
  void UseArchive(const std::vector<std::pair<std::string, std::string>> &m,
                  long total = -1) {
    OpenAsOwnFile(StoredZip(m), "archive.zip");
    StubHeader h = imagetest::ReadStubHeader();
    DWORD sum = 0;
    for (const auto &e : m) {
      sum += static_cast<DWORD>(e.second.size());
    }
    h.totalSize = total < 0 ? sum : static_cast<DWORD>(total);
    h.archiveOffset = 0;
    imagetest::WriteStubHeader(h);
  }

  // Runs the main dialog from the real template; each step runs once the
  // queue is empty; afterwards the script takes over (and closes the
  // dialog when it has nothing left). Returns the number of steps run.
  std::size_t RunMainDialog(std::vector<Step> steps = {}) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
    std::memcpy(GlobalLock(block), GetMessageText(TEMPLATE_ENTRY),
                TEMPLATE_SIZE);
    GlobalUnlock(block);
    std::size_t next = 0;
    wt::OnDialogIdle([&](HWND dlg) {
      if (next < steps.size()) {
        steps[next++](dlg);
        return true;
      }
      return false;
    });
    DialogBoxIndirect(nullptr, block, nullptr, MainDlgProc);
    wt::OnDialogIdle(nullptr);
    GlobalFree(block);
    return next;
  }

  std::string HostFile(const std::string &rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// How often a piece of text occurs in the transcript.
inline int Count(const std::string &text) {
  const std::string t = wt::Transcript();
  int n = 0;
  for (std::size_t at = t.find(text); at != std::string::npos;
       at = t.find(text, at + 1)) {
    ++n;
  }
  return n;
}

inline bool Before(const std::string &first, const std::string &second) {
  const std::string t = wt::Transcript();
  const auto a = t.find(first);
  const auto b = t.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

} // namespace uitest
