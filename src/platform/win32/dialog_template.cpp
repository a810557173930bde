// The dialog template of Windows 3.x, read from memory and written in the
// form Win32's dialog calls take.
#include "platform/win32/win32.h"

#include <string>
#include <vector>

namespace w16bind {

namespace {

// Reads the Windows 3.x in-memory dialog template and writes the Win32
// form: DWORD-aligned items, UTF-16 strings, class ordinals after 0xFFFF.
class TemplateConverter {
public:
  TemplateConverter(const BYTE *data, std::size_t size)
      : data_(data), size_(size) {}

  bool Convert(std::vector<WORD> *out) {
    out_ = out;
    ::DWORD style = 0;
    BYTE count = 0;
    WORD x = 0, y = 0, cx = 0, cy = 0;
    if (!Dword(&style) || !Byte(&count) || !Word(&x) || !Word(&y) ||
        !Word(&cx) || !Word(&cy)) {
      return false;
    }
    PutDword(style);
    PutDword(0); // extended style
    Put(count);
    Put(x);
    Put(y);
    Put(cx);
    Put(cy);
    if (!NameOrOrdinal() || !NameOrOrdinal() || !Text()) {
      return false; // menu, class, caption
    }
    if ((style & DS_SETFONT) != 0) {
      WORD points = 0;
      if (!Word(&points)) {
        return false;
      }
      Put(points);
      if (!Text()) {
        return false;
      }
    }
    for (int i = 0; i < count; ++i) {
      if (!Item()) {
        return false;
      }
    }
    return true;
  }

private:
  bool Byte(BYTE *value) {
    if (pos_ + 1 > size_) {
      return false;
    }
    *value = data_[pos_++];
    return true;
  }
  bool Word(WORD *value) {
    BYTE lo = 0, hi = 0;
    if (!Byte(&lo) || !Byte(&hi)) {
      return false;
    }
    *value = static_cast<WORD>(lo | (hi << 8));
    return true;
  }
  bool Dword(::DWORD *value) {
    WORD lo = 0, hi = 0;
    if (!Word(&lo) || !Word(&hi)) {
      return false;
    }
    *value = lo | (static_cast<::DWORD>(hi) << 16);
    return true;
  }
  void Put(WORD value) { out_->push_back(value); }
  void PutDword(::DWORD value) {
    Put(static_cast<WORD>(value & 0xFFFF));
    Put(static_cast<WORD>(value >> 16));
  }
  void Align() {
    while (out_->size() % 2 != 0) {
      Put(0);
    }
  }
  // A NUL-terminated ANSI string, written as UTF-16.
  bool Text() {
    std::string text;
    BYTE c = 0;
    for (;;) {
      if (!Byte(&c)) {
        return false;
      }
      if (c == 0) {
        break;
      }
      text += static_cast<char>(c);
    }
    for (wchar_t w : Widen(text.c_str(), CP_ACP)) {
      Put(static_cast<WORD>(w));
    }
    Put(0);
    return true;
  }
  // A string, or 0xFF and an ordinal word (Windows 3.x resource names).
  bool NameOrOrdinal() {
    if (pos_ < size_ && data_[pos_] == 0xFF) {
      ++pos_;
      WORD ordinal = 0;
      if (!Word(&ordinal)) {
        return false;
      }
      Put(0xFFFF);
      Put(ordinal);
      return true;
    }
    return Text();
  }
  bool Item() {
    WORD x = 0, y = 0, cx = 0, cy = 0, id = 0;
    ::DWORD style = 0;
    if (!Word(&x) || !Word(&y) || !Word(&cx) || !Word(&cy) || !Word(&id) ||
        !Dword(&style)) {
      return false;
    }
    Align();
    PutDword(style);
    PutDword(0);
    Put(x);
    Put(y);
    Put(cx);
    Put(cy);
    Put(id);
    // Class: a byte of 0x80 or more names a predefined class, and Win32
    // writes it as 0xFFFF and the ordinal; otherwise a name ("meter").
    if (pos_ < size_ && data_[pos_] >= 0x80) {
      Put(0xFFFF);
      Put(data_[pos_++]);
    } else if (!Text()) {
      return false;
    }
    if (!NameOrOrdinal()) {
      return false;
    }
    BYTE extra = 0;
    if (!Byte(&extra) || pos_ + extra > size_) {
      return false;
    }
    if (extra == 0) {
      Put(0);
    } else {
      // Win32 counts the size word itself.
      Put(static_cast<WORD>(extra + 2));
      std::vector<BYTE> bytes(data_ + pos_, data_ + pos_ + extra);
      bytes.resize((bytes.size() + 1) & ~std::size_t{1}, 0);
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        Put(static_cast<WORD>(bytes[i] | (bytes[i + 1] << 8)));
      }
      pos_ += extra;
    }
    return true;
  }

  const BYTE *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::vector<WORD> *out_ = nullptr;
};

} // namespace

bool ConvertDialogTemplate(const BYTE *data, std::size_t size,
                           std::vector<WORD> *out) {
  return TemplateConverter(data, size).Convert(out);
}

} // namespace w16bind
