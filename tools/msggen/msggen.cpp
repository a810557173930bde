// Build-time generator of the stub's message table: reads the texts and the
// main dialog's template from their source file and writes a C++ source
// holding the offset words and one raw deflate block of the unpacked table,
// and a header naming each text's number, so that no number is written by
// hand.
//
//   tarvik-msggen <messages.txt> <output.cpp> [<ids.h>]
//
// Any fault in the source (a missing or repeated text, a text that cannot be
// stored, a template of the wrong size, a table too big for its block) ends
// with a message naming the line and a non-zero exit, which fails the build.
#include "platform/common/codepages.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fixed by the stub: 34 texts, then the template as entry 34; the whole
// unpacked table must fit the stub's 3,184-byte block.
constexpr int kTextCount = 34;
constexpr std::size_t kTemplateSize = 344;
constexpr std::size_t kTableSize = 3184;

std::string g_sourceName;

[[noreturn]] void Fail(int line, const std::string &why) {
  if (line > 0) {
    std::fprintf(stderr, "%s:%d: %s\n", g_sourceName.c_str(), line,
                 why.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", g_sourceName.c_str(), why.c_str());
  }
  std::exit(1);
}

// Windows 3.x style bits by name, as the template source writes them.
const std::map<std::string, std::uint32_t> &StyleNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"WS_POPUP", 0x80000000u},    {"WS_CHILD", 0x40000000u},
      {"WS_VISIBLE", 0x10000000u},  {"WS_DISABLED", 0x08000000u},
      {"WS_CAPTION", 0x00C00000u},  {"WS_BORDER", 0x00800000u},
      {"WS_SYSMENU", 0x00080000u},  {"WS_GROUP", 0x00020000u},
      {"WS_TABSTOP", 0x00010000u},  {"DS_3DLOOK", 0x0004u},
      {"DS_SETFONT", 0x0040u},      {"DS_MODALFRAME", 0x0080u},
      {"SS_LEFT", 0x0000u},         {"SS_CENTER", 0x0001u},
      {"ES_LEFT", 0x0000u},         {"ES_AUTOHSCROLL", 0x0080u},
      {"BS_PUSHBUTTON", 0x0000u},   {"BS_DEFPUSHBUTTON", 0x0001u},
      {"BS_AUTOCHECKBOX", 0x0003u},
  };
  return names;
}

constexpr std::uint32_t kDsSetFont = 0x0040u;

// UTF-8 source text to code page 437; the text must not hold a NUL, since
// the stub finds the end of every text by its NUL.
std::string ToOem(int line, const std::string &utf8) {
  if (utf8.find('\0') != std::string::npos) {
    Fail(line, "a text holds a NUL byte");
  }
  std::string oem;
  if (!cp::Utf8ToOem(utf8, &oem)) {
    Fail(line, "a character has no code in code page 437");
  }
  return oem;
}

// One line split into key=value fields; a value may be a quoted string
// (taken as it stands, no escapes).
std::map<std::string, std::string> Fields(int line, const std::string &rest) {
  std::map<std::string, std::string> fields;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {
      ++i;
    }
    if (i >= rest.size()) {
      break;
    }
    const std::size_t eq = rest.find('=', i);
    if (eq == std::string::npos) {
      Fail(line, "expected name=value");
    }
    const std::string key = rest.substr(i, eq - i);
    i = eq + 1;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      const std::size_t close = rest.find('"', i + 1);
      if (close == std::string::npos) {
        Fail(line, "unterminated string");
      }
      value = rest.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const std::size_t end = rest.find_first_of(" \t", i);
      value = rest.substr(i, end == std::string::npos ? std::string::npos
                                                      : end - i);
      i = end == std::string::npos ? rest.size() : end;
    }
    if (!fields.emplace(key, value).second) {
      Fail(line, "field " + key + " given twice");
    }
  }
  return fields;
}

std::string Take(int line, std::map<std::string, std::string> &fields,
                 const std::string &key) {
  auto it = fields.find(key);
  if (it == fields.end()) {
    Fail(line, "missing field " + key);
  }
  std::string value = it->second;
  fields.erase(it);
  return value;
}

unsigned long Number(int line, const std::string &text, unsigned long max) {
  char *end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > max) {
    Fail(line, "bad number '" + text + "'");
  }
  return v;
}

std::uint32_t Style(int line, const std::string &text) {
  std::uint32_t style = 0;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '|')) {
    auto it = StyleNames().find(part);
    style |= it != StyleNames().end()
                 ? it->second
                 : static_cast<std::uint32_t>(Number(line, part, 0xFFFFFFFFu));
  }
  return style;
}

void Put16(std::string &out, unsigned long v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutString(int line, std::string &out, const std::string &utf8) {
  out += ToOem(line, utf8);
  out += '\0';
}

// x,y,cx,cy as four 16-bit words.
void PutRect(int line, std::string &out, const std::string &text) {
  std::stringstream parts(text);
  std::string part;
  int n = 0;
  while (std::getline(parts, part, ',')) {
    Put16(out, Number(line, part, 0xFFFF));
    ++n;
  }
  if (n != 4) {
    Fail(line, "rect needs x,y,cx,cy");
  }
}

void NoMoreFields(int line, const std::map<std::string, std::string> &f) {
  if (!f.empty()) {
    Fail(line, "unknown field " + f.begin()->first);
  }
}

// The optional name between a text's number and its opening quote: upper
// case letters, digits and underscores, starting with a letter. Empty when
// the text has none.
std::string TextName(int line, const std::string &rest) {
  const std::string before = rest.substr(0, rest.find('"'));
  const std::size_t start = before.find_first_not_of(" \t");
  if (start == std::string::npos) {
    return std::string();
  }
  const std::size_t end = before.find_last_not_of(" \t");
  const std::string name = before.substr(start, end - start + 1);
  bool ok = name[0] >= 'A' && name[0] <= 'Z';
  for (char c : name) {
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  if (!ok) {
    Fail(line, "bad text name '" + name + "'");
  }
  return name;
}

// The text of a text line: between the first and the last double quote,
// with \n as one line feed and every other backslash kept.
std::string TextValue(int line, const std::string &rest) {
  const std::size_t first = rest.find('"');
  const std::size_t last = rest.rfind('"');
  if (first == std::string::npos || last == first) {
    Fail(line, "a text must stand in double quotes");
  }
  if (rest.find_first_not_of(" \t", last + 1) != std::string::npos) {
    Fail(line, "nothing may follow the closing quote");
  }
  const std::string raw = rest.substr(first + 1, last - first - 1);
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

std::string RawDeflate(const std::string &data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail(0, "zlib cannot start");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    Fail(0, "zlib cannot compress the table");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void EmitBytes(std::ostream &out, const std::string &bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 12 == 0 ? "\n   " : "") << ' ' << "0x" << std::hex
        << static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
        << std::dec << ',';
  }
  out << '\n';
}

void WriteFile(const char *path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    Fail(0, std::string("cannot write ") + path);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <messages.txt> <output.cpp> [<ids.h>]\n",
                 argv[0]);
    return 2;
  }
  g_sourceName = argv[1];
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    Fail(0, "cannot read the file");
  }

  std::vector<std::string> texts;
  std::vector<std::pair<std::string, std::size_t>> names; // name, number
  std::string dialogHeader; // everything but the control count
  std::string controls;
  int controlCount = 0;
  bool haveDialog = false;

  std::string lineText;
  int line = 0;
  while (std::getline(in, lineText)) {
    ++line;
    if (!lineText.empty() && lineText.back() == '\r') {
      lineText.pop_back();
    }
    const std::size_t start = lineText.find_first_not_of(" \t");
    if (start == std::string::npos || lineText[start] == '#') {
      continue;
    }
    const std::size_t space = lineText.find_first_of(" \t", start);
    const std::string kind = lineText.substr(start, space - start);
    const std::string rest =
        space == std::string::npos ? std::string() : lineText.substr(space);

    if (kind == "text") {
      if (haveDialog) {
        Fail(line, "texts must come before the template");
      }
      const std::size_t numberStart = rest.find_first_not_of(" \t");
      const std::size_t numberEnd = rest.find_first_of(" \t", numberStart);
      if (numberStart == std::string::npos || numberEnd == std::string::npos) {
        Fail(line, "expected text <number> \"...\"");
      }
      const unsigned long n = Number(
          line, rest.substr(numberStart, numberEnd - numberStart), 0xFFFF);
      if (n != texts.size()) {
        Fail(line, "expected text " + std::to_string(texts.size()));
      }
      if (n >= kTextCount) {
        Fail(line, "only texts 0 to 33 exist");
      }
      const std::string name = TextName(line, rest.substr(numberEnd));
      for (const auto &other : names) {
        if (!name.empty() && other.first == name) {
          Fail(line, "the name " + name + " is taken by text " +
                         std::to_string(other.second));
        }
      }
      if (!name.empty()) {
        names.emplace_back(name, n);
      }
      texts.push_back(ToOem(line, TextValue(line, rest.substr(numberEnd))));
    } else if (kind == "dialog") {
      if (haveDialog) {
        Fail(line, "one dialog only");
      }
      haveDialog = true;
      auto f = Fields(line, rest);
      const std::uint32_t style = Style(line, Take(line, f, "style"));
      Put32(dialogHeader, style);
      // The control count goes here; it is inserted once all are read.
      PutRect(line, dialogHeader, Take(line, f, "rect"));
      PutString(line, dialogHeader, Take(line, f, "menu"));
      PutString(line, dialogHeader, Take(line, f, "class"));
      PutString(line, dialogHeader, Take(line, f, "caption"));
      if (style & kDsSetFont) {
        Put16(dialogHeader, Number(line, Take(line, f, "points"), 0xFFFF));
        PutString(line, dialogHeader, Take(line, f, "face"));
      }
      NoMoreFields(line, f);
    } else if (kind == "control") {
      if (!haveDialog) {
        Fail(line, "controls follow the dialog line");
      }
      auto f = Fields(line, rest);
      PutRect(line, controls, Take(line, f, "rect"));
      Put16(controls, Number(line, Take(line, f, "id"), 0xFFFF));
      Put32(controls, Style(line, Take(line, f, "style")));
      const std::string cls = Take(line, f, "class");
      if (cls == "BUTTON") {
        controls += static_cast<char>(0x80);
      } else if (cls == "EDIT") {
        controls += static_cast<char>(0x81);
      } else if (cls == "STATIC") {
        controls += static_cast<char>(0x82);
      } else if (!cls.empty() && static_cast<unsigned char>(cls[0]) < 0x80) {
        PutString(line, controls, cls);
      } else {
        Fail(line, "bad class name");
      }
      PutString(line, controls, Take(line, f, "text"));
      controls += '\0'; // no creation data
      NoMoreFields(line, f);
      if (++controlCount > 255) {
        Fail(line, "too many controls");
      }
    } else {
      Fail(line, "unknown line kind '" + kind + "'");
    }
  }
  if (texts.size() != kTextCount) {
    Fail(0, "texts 0 to 33 are all needed");
  }
  if (!haveDialog) {
    Fail(0, "the dialog template is missing");
  }

  std::string dialogTemplate = dialogHeader.substr(0, 4);
  dialogTemplate += static_cast<char>(controlCount);
  dialogTemplate += dialogHeader.substr(4);
  dialogTemplate += controls;
  if (dialogTemplate.size() != kTemplateSize) {
    Fail(0, "the dialog template is " + std::to_string(dialogTemplate.size()) +
                " bytes; it must be " + std::to_string(kTemplateSize));
  }

  std::string table;
  std::vector<std::size_t> offsets;
  for (const std::string &t : texts) {
    offsets.push_back(table.size());
    table += t;
    table += '\0';
  }
  offsets.push_back(table.size());
  table += dialogTemplate;
  if (table.size() > kTableSize) {
    Fail(0, "texts and template take " + std::to_string(table.size()) +
                " bytes; the table holds " + std::to_string(kTableSize));
  }
  const std::string stream = RawDeflate(table);
  if (stream.size() > 0xFFFF) {
    Fail(0, "the compressed table is too long");
  }

  std::ostringstream out;
  out << "// Generated by tarvik-msggen from messages.txt; do not edit.\n"
      << "#include \"image/message_data.h\"\n\n"
      << "// " << table.size() << " bytes unpacked, the template at offset "
      << offsets.back() << ".\n"
      << "const WORD g_messageOffsets[MESSAGE_COUNT] = {";
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    out << (i % 8 == 0 ? "\n   " : "") << ' ' << offsets[i] << ',';
  }
  out << "\n};\n\n"
      << "const WORD g_messageStreamSize = " << stream.size() << ";\n"
      << "const BYTE g_messageStream[" << stream.size() << "] = {";
  EmitBytes(out, stream);
  out << "};\n";

  WriteFile(argv[2], out.str());

  if (argc == 4) {
    std::ostringstream ids;
    ids << "// Generated by tarvik-msggen from messages.txt; do not edit.\n"
        << "// The number of each named text of the message table.\n"
        << "#pragma once\n\n";
    for (const auto &[name, number] : names) {
      ids << "constexpr int MSG_" << name << " = " << number << ";\n";
    }
    WriteFile(argv[3], ids.str());
  }
  return 0;
}
