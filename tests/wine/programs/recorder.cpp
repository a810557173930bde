// A stand-in for a program the stub starts: it appends its command line and
// its current folder to record.txt in the folder named by TVRECORD_DIR (a
// Windows path), one "cmdline: " and one "cwd: " line per start, UTF-8.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t *text) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (::GetEnvironmentVariableW(L"TVRECORD_DIR", folder, MAX_PATH) == 0) {
    return 1;
  }
  std::wstring path = std::wstring(folder) + L"\\record.txt";
  wchar_t cwd[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  const std::string line =
      "cmdline: " + Utf8(::GetCommandLineW()) + "\ncwd: " + Utf8(cwd) + "\n";
  HANDLE file =
      ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 1;
  }
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
  ::CloseHandle(file);
  return 0;
}
