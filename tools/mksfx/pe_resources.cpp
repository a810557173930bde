// The Windows stub's resources as the author wants them: the icon group
// from an .ico file and a version record from the texts given. The
// resource tree is read whole, changed and written again as the image's
// last section, so that it may grow or shrink without moving anything the
// program's code points at; the sections that followed it (the base
// relocations, which nothing but the data directory names) move down in
// front of it.
#include "image/pe_fields.h"
#include "mksfx.h"
#include "platform/common/utf8.h"
#include "winpe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace mksfx {

namespace {

constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeGroupIcon = 14;
constexpr std::uint16_t kTypeVersion = 16;
constexpr std::uint16_t kLangUsEnglish = 0x0409;
constexpr std::uint16_t kCodePageUnicode = 1200;
constexpr int kDirResource = 2;
constexpr int kDirRelocations = 5;
constexpr std::size_t kSectionHeader = 40;
// The most an icon file may hold: its images go whole into the stub,
// which must stay a small program.
constexpr std::size_t kMaxIconFile = 1 << 20;

void Put32At(std::vector<std::uint8_t> *v, std::size_t at, std::uint32_t x) {
  Set32(v->data() + at, x);
}
void Put16At(std::vector<std::uint8_t> *v, std::size_t at, std::uint32_t x) {
  (*v)[at] = static_cast<std::uint8_t>(x);
  (*v)[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
std::uint32_t Align(std::uint32_t x, std::uint32_t unit) {
  return (x + unit - 1) / unit * unit;
}

// ---- The PE headers ---------------------------------------------------------

struct Section {
  std::size_t header; // file offset of its section header
  std::uint32_t virtualSize, rva, rawSize, rawAt;
};

struct Pe {
  std::size_t optional = 0;  // file offset of the optional header
  std::size_t directory = 0; // file offset of the data directory
  std::uint32_t directories = 0;
  std::uint32_t fileAlign = 0, sectionAlign = 0;
  std::vector<Section> sections;
};

std::uint32_t DirRva(const std::vector<std::uint8_t> &image, const Pe &pe,
                     std::uint32_t i) {
  return i < pe.directories ? Get32(image.data() + pe.directory + 8 * i) : 0;
}

Pe ReadPe(const std::vector<std::uint8_t> &image, const std::string &name) {
  const auto bad = [&name](const std::string &why) {
    return Failure(Quote(name) + ": " + why +
                   "; --icon, --sign and the version options need a "
                   "Windows stub");
  };
  const std::uint8_t *p = image.data();
  const std::size_t n = image.size();
  if (n < 0x40 || p[0] != 'M' || p[1] != 'Z') {
    throw bad("not a Windows program");
  }
  const std::uint32_t pe = Get32(p + 0x3C);
  if (pe > n || n - pe < 24 || Get32(p + pe) != 0x00004550) {
    throw bad("not a Windows program");
  }
  Pe r;
  const std::uint32_t sections = Get16(p + pe + 6);
  const std::uint32_t optionalSize = Get16(p + pe + 20);
  r.optional = pe + 24;
  if (n - r.optional < optionalSize + std::size_t{sections} * kSectionHeader ||
      optionalSize < 96) {
    throw bad("its headers are cut short");
  }
  const std::uint32_t magic = Get16(p + r.optional);
  r.directory = r.optional + (magic == 0x20B ? 112 : 96);
  if ((magic != 0x10B && magic != 0x20B) ||
      r.directory > r.optional + optionalSize) {
    throw bad("its optional header is of an unknown kind");
  }
  r.directories = Get32(p + r.directory - 4);
  if (r.directory + std::size_t{r.directories} * 8 >
      r.optional + optionalSize) {
    throw bad("its data directory is cut short");
  }
  r.sectionAlign = Get32(p + r.optional + 32);
  r.fileAlign = Get32(p + r.optional + 36);
  if (r.fileAlign == 0 || r.sectionAlign < r.fileAlign) {
    throw bad("its alignments are unusable");
  }
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t h = r.optional + optionalSize + i * kSectionHeader;
    Section s{h, Get32(p + h + 8), Get32(p + h + 12), Get32(p + h + 16),
              Get32(p + h + 20)};
    if (s.rawSize != 0 && (std::uint64_t{s.rawAt} + s.rawSize > n)) {
      throw bad("a section lies past the end of the file");
    }
    r.sections.push_back(s);
  }
  return r;
}

// The PE checksum: the file's 16-bit words summed with their carries
// folded back (the checksum field itself left out), plus the file's length.
// Fed in pieces of even length from the start of the file.
class PeSum {
public:
  explicit PeSum(std::size_t checksumAt) : checksumAt_(checksumAt) {}
  void Add(const std::uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 2, at_ += 2) {
      if (at_ == checksumAt_ || at_ == checksumAt_ + 2) {
        continue;
      }
      sum_ +=
          p[i] | (i + 1 < n ? static_cast<std::uint32_t>(p[i + 1]) << 8 : 0u);
      sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
    length_ += n;
  }
  std::uint32_t Value() const {
    return static_cast<std::uint32_t>(((sum_ & 0xFFFF) + (sum_ >> 16)) +
                                      length_);
  }

private:
  std::size_t checksumAt_;
  std::size_t at_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t length_ = 0;
};

std::uint32_t PeChecksum(const std::vector<std::uint8_t> &image,
                         std::size_t checksumAt) {
  PeSum sum(checksumAt);
  sum.Add(image.data(), image.size());
  return sum.Value();
}

// ---- The resource tree ------------------------------------------------------

// A name or number of the tree: names sort before numbers.
struct Key {
  bool named = false;
  std::uint16_t id = 0;
  std::u16string name;

  bool operator<(const Key &o) const {
    if (named != o.named) {
      return named;
    }
    if (!named) {
      return id < o.id;
    }
    // Names compare as Windows stores them: upper case.
    const auto up = [](char16_t c) {
      return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    return std::lexicographical_compare(
        name.begin(), name.end(), o.name.begin(), o.name.end(),
        [&up](char16_t a, char16_t b) { return up(a) < up(b); });
  }
  bool operator==(const Key &o) const {
    return named == o.named && id == o.id && name == o.name;
  }
};

Key Id(std::uint16_t id) {
  Key k;
  k.id = id;
  return k;
}

struct Leaf {
  Key type, name;
  std::uint16_t lang = 0;
  std::uint32_t codePage = 0;
  std::vector<std::uint8_t> data;
};

class TreeReader {
public:
  TreeReader(const std::vector<std::uint8_t> &image, const Section &s,
             std::uint32_t rootRva, const std::string &stubName)
      : image_(image), section_(s), stubName_(stubName),
        root_(rootRva - s.rva) {}

  std::vector<Leaf> Read() {
    std::vector<Leaf> leaves;
    Leaf path;
    Walk(root_, 0, &path, &leaves);
    return leaves;
  }

private:
  [[noreturn]] void Bad() const {
    throw Failure(Quote(stubName_) + ": its resources are damaged");
  }
  // The section's bytes at an offset from its start, checked.
  const std::uint8_t *At(std::uint32_t off, std::uint32_t len) const {
    if (off > section_.rawSize || section_.rawSize - off < len) {
      Bad();
    }
    return image_.data() + section_.rawAt + off;
  }
  Key KeyOf(std::uint32_t field) const {
    Key k;
    if ((field & 0x80000000u) == 0) {
      k.id = static_cast<std::uint16_t>(field);
      return k;
    }
    k.named = true;
    const std::uint32_t off = field & 0x7FFFFFFFu;
    const std::uint32_t len = Get16(At(off, 2));
    const std::uint8_t *s = At(off + 2, 2 * len);
    for (std::uint32_t i = 0; i < len; ++i) {
      k.name.push_back(static_cast<char16_t>(Get16(s + 2 * i)));
    }
    return k;
  }
  void Walk(std::uint32_t off, int level, Leaf *path, std::vector<Leaf> *out) {
    if (level > 2) {
      Bad();
    }
    const std::uint8_t *dir = At(off, 16);
    const std::uint32_t count = Get16(dir + 12) + Get16(dir + 14);
    const std::uint8_t *entries = At(off + 16, 8 * count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t nameField = Get32(entries + 8 * i);
      const std::uint32_t target = Get32(entries + 8 * i + 4);
      const Key key = KeyOf(nameField);
      if (level == 0) {
        path->type = key;
      } else if (level == 1) {
        path->name = key;
      } else {
        path->lang = key.id;
      }
      if (target & 0x80000000u) {
        Walk(target & 0x7FFFFFFFu, level + 1, path, out);
        continue;
      }
      if (level != 2) {
        Bad();
      }
      const std::uint8_t *entry = At(target, 16);
      const std::uint32_t rva = Get32(entry);
      const std::uint32_t size = Get32(entry + 4);
      if (rva < section_.rva) {
        Bad();
      }
      const std::uint8_t *data = At(rva - section_.rva, size);
      Leaf leaf = *path;
      leaf.codePage = Get32(entry + 8);
      leaf.data.assign(data, data + size);
      out->push_back(std::move(leaf));
    }
  }

  const std::vector<std::uint8_t> &image_;
  const Section &section_;
  const std::string &stubName_;
  std::uint32_t root_;
};

// Writes the tree of 'leaves' for a section at 'rva': the directories
// breadth first, then the names, the data entries and the data.
std::vector<std::uint8_t> WriteTree(std::vector<Leaf> leaves,
                                    std::uint32_t rva) {
  std::sort(leaves.begin(), leaves.end(), [](const Leaf &a, const Leaf &b) {
    if (!(a.type == b.type)) {
      return a.type < b.type;
    }
    if (!(a.name == b.name)) {
      return a.name < b.name;
    }
    return a.lang < b.lang;
  });
  // The directories: the root, one per type, one per (type, name).
  struct Dir {
    std::vector<std::pair<Key, std::size_t>> entries; // key, child or leaf
    std::size_t at = 0;
  };
  std::vector<Dir> types(1), names, langs;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Leaf &l = leaves[i];
    if (i == 0 || !(l.type == leaves[i - 1].type)) {
      types[0].entries.push_back({l.type, names.size()});
      names.emplace_back();
    }
    if (i == 0 || !(l.type == leaves[i - 1].type) ||
        !(l.name == leaves[i - 1].name)) {
      names.back().entries.push_back({l.name, langs.size()});
      langs.emplace_back();
    }
    langs.back().entries.push_back({Id(l.lang), i});
  }
  std::size_t at = 0;
  for (auto *level : {&types, &names, &langs}) {
    for (Dir &d : *level) {
      d.at = at;
      at += 16 + 8 * d.entries.size();
    }
  }
  std::map<std::u16string, std::size_t> strings;
  for (auto *level : {&types, &names}) {
    for (Dir &d : *level) {
      for (auto &[key, child] : d.entries) {
        if (key.named && strings.emplace(key.name, at).second) {
          at += 2 + 2 * key.name.size();
        }
      }
    }
  }
  at = Align(static_cast<std::uint32_t>(at), 4);
  const std::size_t entriesAt = at;
  at += 16 * leaves.size();
  std::vector<std::size_t> dataAt;
  for (const Leaf &l : leaves) {
    at = Align(static_cast<std::uint32_t>(at), 8);
    dataAt.push_back(at);
    at += l.data.size();
  }
  std::vector<std::uint8_t> out(at);

  const auto writeDir = [&](const Dir &d, auto childOffset) {
    std::size_t named = 0;
    for (const auto &e : d.entries) {
      named += e.first.named ? 1 : 0;
    }
    Put16At(&out, d.at + 12, static_cast<std::uint32_t>(named));
    Put16At(&out, d.at + 14,
            static_cast<std::uint32_t>(d.entries.size() - named));
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      const Key &key = d.entries[i].first;
      const std::size_t e = d.at + 16 + 8 * i;
      Put32At(&out, e,
              key.named
                  ? 0x80000000u | static_cast<std::uint32_t>(strings[key.name])
                  : key.id);
      Put32At(&out, e + 4, childOffset(d.entries[i].second));
    }
  };
  for (const Dir &d : types) {
    writeDir(d, [&](std::size_t c) {
      return 0x80000000u | static_cast<std::uint32_t>(names[c].at);
    });
  }
  for (const Dir &d : names) {
    writeDir(d, [&](std::size_t c) {
      return 0x80000000u | static_cast<std::uint32_t>(langs[c].at);
    });
  }
  for (const Dir &d : langs) {
    writeDir(d, [&](std::size_t c) {
      return static_cast<std::uint32_t>(entriesAt + 16 * c);
    });
  }
  for (const auto &[name, off] : strings) {
    Put16At(&out, off, static_cast<std::uint32_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) {
      Put16At(&out, off + 2 + 2 * i, name[i]);
    }
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const std::size_t e = entriesAt + 16 * i;
    Put32At(&out, e, rva + static_cast<std::uint32_t>(dataAt[i]));
    Put32At(&out, e + 4, static_cast<std::uint32_t>(leaves[i].data.size()));
    Put32At(&out, e + 8, leaves[i].codePage);
    std::copy(leaves[i].data.begin(), leaves[i].data.end(),
              out.begin() + static_cast<std::ptrdiff_t>(dataAt[i]));
  }
  return out;
}

// ---- The icon
// ----------------------------------------------------------------

// The images of an .ico file as icon resources, and the group that lists
// them (the file's directory with resource numbers for file offsets).
void ReplaceIcon(const std::string &path, std::vector<Leaf> *leaves) {
  const std::vector<std::uint8_t> file = ReadWholeFile(path);
  const auto bad = [&path](const std::string &why) {
    return Failure(Quote(path) + ": " + why);
  };
  if (file.size() > kMaxIconFile) {
    throw bad("an icon file of more than 1 MiB");
  }
  if (file.size() < 6 || Get16(&file[0]) != 0 || Get16(&file[2]) != 1) {
    throw bad("not an icon file (.ico)");
  }
  const std::uint32_t count = Get16(&file[4]);
  if (count == 0 || file.size() < 6 + 16 * std::size_t{count}) {
    throw bad(count == 0 ? "the icon file holds no image"
                         : "the icon file is cut short");
  }
  Key groupName = Id(1);
  std::uint16_t lang = kLangUsEnglish;
  for (const Leaf &l : *leaves) {
    if (l.type == Id(kTypeGroupIcon)) {
      groupName = l.name;
      lang = l.lang;
      break;
    }
  }
  std::erase_if(*leaves, [](const Leaf &l) {
    return l.type == Id(kTypeIcon) || l.type == Id(kTypeGroupIcon);
  });
  Leaf group;
  group.type = Id(kTypeGroupIcon);
  group.name = groupName;
  group.lang = lang;
  Put16(&group.data, 0);
  Put16(&group.data, 1);
  Put16(&group.data, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t *e = &file[6 + 16 * i];
    const std::uint32_t size = Get32(e + 8);
    const std::uint32_t offset = Get32(e + 12);
    if (size < 8 || offset > file.size() || file.size() - offset < size) {
      throw bad("image " + std::to_string(i + 1) +
                " lies outside the icon file");
    }
    // A bitmap starts with its 40-byte header, a compressed image with
    // the PNG signature.
    const std::uint8_t *image = &file[offset];
    if (!(Get32(image) == 40 ||
          std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0)) {
      throw bad("image " + std::to_string(i + 1) +
                " is neither a bitmap nor a PNG image");
    }
    Leaf icon;
    icon.type = Id(kTypeIcon);
    icon.name = Id(static_cast<std::uint16_t>(i + 1));
    icon.lang = lang;
    icon.data.assign(image, image + size);
    leaves->push_back(std::move(icon));
    group.data.insert(group.data.end(), e, e + 12); // sizes, colours, bits
    Put16(&group.data, i + 1);
  }
  leaves->push_back(std::move(group));
}

// ---- The version record ----------------------------------------------------

// UTF-8 to UTF-16 by the program's one UTF-8 rule; false on malformed
// text.
bool ToUtf16(std::string_view s, std::u16string *out) {
  out->clear();
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    if (!utf8::Decode(s, &i, &c)) {
      return false;
    }
    if (c >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

// One node of the record: its length, its value's length, its kind (1 for
// text), its key, then the value and the children, each on a 4-byte
// boundary.
struct Node {
  std::u16string key;
  bool text = true;
  std::vector<std::uint8_t> value;
  std::uint32_t valueLength = 0; // characters for text, else bytes
  std::vector<Node> children;
};

void Pad4(std::vector<std::uint8_t> *v) {
  while (v->size() % 4 != 0) {
    v->push_back(0);
  }
}

std::vector<std::uint8_t> WriteNode(const Node &n) {
  std::vector<std::uint8_t> out(6);
  for (char16_t c : n.key) {
    Put16(&out, c);
  }
  Put16(&out, 0);
  Pad4(&out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node &child : n.children) {
    Pad4(&out);
    const std::vector<std::uint8_t> c = WriteNode(child);
    out.insert(out.end(), c.begin(), c.end());
  }
  Put16At(&out, 0, static_cast<std::uint32_t>(out.size()));
  Put16At(&out, 2, n.valueLength);
  Put16At(&out, 4, n.text ? 1 : 0);
  return out;
}

Node TextNode(const std::u16string &key, const std::u16string &text) {
  Node n;
  n.key = key;
  for (char16_t c : text) {
    Put16(&n.value, c);
  }
  Put16(&n.value, 0);
  n.valueLength = static_cast<std::uint32_t>(text.size() + 1);
  return n;
}

std::u16string Ascii16(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

std::vector<std::uint8_t> VersionRecord(const WindowsOptions &w) {
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.text = false;
  const std::uint16_t *v = w.versionParts;
  const std::uint32_t ms = static_cast<std::uint32_t>(v[0]) << 16 | v[1];
  const std::uint32_t ls = static_cast<std::uint32_t>(v[2]) << 16 | v[3];
  for (std::uint32_t x : {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u,
                          0x00040004u /* Windows NT, 32-bit API */,
                          1u /* application */, 0u, 0u, 0u}) {
    Put32(&root.value, x);
  }
  root.valueLength = static_cast<std::uint32_t>(root.value.size());

  Node table;
  table.key = u"040904B0"; // US English, Unicode
  const std::pair<const char *, const std::string *> texts[] = {
      {"CompanyName", &w.company},
      {"FileDescription", &w.description},
      {"ProductName", &w.product}};
  for (const auto &[key, text] : texts) {
    if (!text->empty()) {
      std::u16string t;
      ToUtf16(*text, &t); // checked when the option was taken
      table.children.push_back(TextNode(Ascii16(key), t));
    }
  }
  if (!w.version.empty()) {
    const std::string dotted =
        std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
        std::to_string(v[2]) + "." + std::to_string(v[3]);
    table.children.push_back(TextNode(u"FileVersion", Ascii16(dotted)));
    table.children.push_back(TextNode(u"ProductVersion", Ascii16(dotted)));
  }
  Node strings;
  strings.key = u"StringFileInfo";
  strings.children.push_back(std::move(table));

  Node translation;
  translation.key = u"Translation";
  translation.text = false;
  Put16(&translation.value, kLangUsEnglish);
  Put16(&translation.value, kCodePageUnicode);
  translation.valueLength = 4;
  Node vars;
  vars.key = u"VarFileInfo";
  vars.children.push_back(std::move(translation));

  root.children.push_back(std::move(strings));
  root.children.push_back(std::move(vars));
  return WriteNode(root);
}

void ReplaceVersion(const WindowsOptions &w, std::vector<Leaf> *leaves) {
  std::uint16_t lang = kLangUsEnglish;
  for (const Leaf &l : *leaves) {
    if (l.type == Id(kTypeVersion)) {
      lang = l.lang;
    }
  }
  std::erase_if(*leaves,
                [](const Leaf &l) { return l.type == Id(kTypeVersion); });
  Leaf leaf;
  leaf.type = Id(kTypeVersion);
  leaf.name = Id(1);
  leaf.lang = lang;
  leaf.data = VersionRecord(w);
  leaves->push_back(std::move(leaf));
}

std::uint16_t VersionPart(const std::string &part, const std::string &all) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(part.c_str(), &end, 10);
  if (part.empty() || *end != '\0' || part[0] == '-' || part[0] == '+' ||
      n > 0xFFFF) {
    throw Failure("--version " + Quote(all) +
                  ": give four numbers from 0 to 65535 as a.b.c.d");
  }
  return static_cast<std::uint16_t>(n);
}

std::string TextOption(const std::string &name, const std::string &value) {
  std::u16string t;
  if (!ToUtf16(value, &t)) {
    throw Failure(name + ": the text is not valid UTF-8");
  }
  for (char16_t c : t) {
    if (c < 0x20 || c == 0x7F) {
      throw Failure(name + ": the text holds a control character");
    }
  }
  if (t.size() > 256) {
    throw Failure(name + ": at most 256 characters");
  }
  return value;
}

} // namespace

bool IsVersionText(const std::string &s) {
  return !s.empty() && s.find('.') != std::string::npos &&
         s.find_first_not_of("0123456789.") == std::string::npos;
}

bool TakeWindowsOption(const std::string &name,
                       const std::function<std::string()> &take,
                       WindowsOptions *w) {
  if (name == "--icon") {
    w->icon = take();
  } else if (name == "--product") {
    w->product = TextOption(name, take());
  } else if (name == "--company") {
    w->company = TextOption(name, take());
  } else if (name == "--description") {
    w->description = TextOption(name, take());
  } else if (name == "--version") {
    w->version = take();
  } else if (name == "--sign") {
    w->sign = take();
  } else {
    return false;
  }
  if (name == "--version") {
    std::string parts[4];
    int count = 0;
    for (char c : w->version) {
      if (c == '.') {
        if (++count > 3) {
          break;
        }
      } else {
        parts[count] += c;
      }
    }
    if (count != 3) {
      throw Failure("--version " + Quote(w->version) +
                    ": give four numbers from 0 to 65535 as a.b.c.d");
    }
    for (int i = 0; i < 4; ++i) {
      w->versionParts[i] = VersionPart(parts[i], w->version);
    }
  }
  return true;
}

void PrepareWindowsStub(const WindowsOptions &w, const std::string &stubName,
                        std::vector<std::uint8_t> *image) {
  if (!w.Any()) {
    return;
  }
  const Pe pe = ReadPe(*image, stubName);
  if (!w.sign.empty()) {
    if (access(w.sign.c_str(), R_OK) != 0) {
      throw Failure(Quote(w.sign) + ": " + std::strerror(errno));
    }
    if (std::getenv(kSignPasswordVariable) == nullptr) {
      throw Failure("--sign: give the password of " + Quote(w.sign) +
                    " in the environment variable " + kSignPasswordVariable +
                    " (empty for none)");
    }
  }
  if (!w.EditsResources()) {
    return;
  }
  const std::uint32_t resourceRva = DirRva(*image, pe, kDirResource);
  std::size_t index = pe.sections.size();
  for (std::size_t i = 0; i < pe.sections.size(); ++i) {
    if (pe.sections[i].rva == resourceRva) {
      index = i;
    }
  }
  if (resourceRva == 0 || index == pe.sections.size()) {
    throw Failure(Quote(stubName) +
                  ": the stub has no resource section of its own");
  }
  const Section &old = pe.sections[index];
  const std::uint32_t last = static_cast<std::uint32_t>(
      pe.sections.back().rawAt + pe.sections.back().rawSize);
  if (last != image->size()) {
    throw Failure(Quote(stubName) +
                  ": bytes follow the last section (not a plain stub)");
  }
  // Only the base relocations may follow the resources: the data directory
  // is all that names them, so they can move.
  std::vector<Section> moved(pe.sections.begin() +
                                 static_cast<std::ptrdiff_t>(index) + 1,
                             pe.sections.end());
  const std::uint32_t relocations = DirRva(*image, pe, kDirRelocations);
  if (moved.size() > 1 || (moved.size() == 1 && relocations != moved[0].rva)) {
    throw Failure(Quote(stubName) +
                  ": a section after the resources cannot move");
  }
  for (const Section &s : moved) {
    for (std::uint32_t d = 0; d < pe.directories; ++d) {
      const std::uint32_t rva = DirRva(*image, pe, d);
      if (d != kDirRelocations && rva >= s.rva &&
          rva < s.rva + std::max(s.virtualSize, s.rawSize)) {
        throw Failure(Quote(stubName) +
                      ": a section after the resources cannot move");
      }
    }
  }

  std::vector<Leaf> leaves =
      TreeReader(*image, old, resourceRva, stubName).Read();
  if (!w.icon.empty()) {
    ReplaceIcon(w.icon, &leaves);
  }
  if (!w.product.empty() || !w.company.empty() || !w.description.empty() ||
      !w.version.empty()) {
    ReplaceVersion(w, &leaves);
  }

  // The new layout from the old resource section's place on: the moved
  // sections first, then the resources.
  std::vector<std::uint8_t> out(image->begin(), image->begin() + old.rawAt);
  std::uint32_t rva = old.rva;
  std::vector<Section> placed;
  for (const Section &s : moved) {
    Section n = s;
    n.rva = rva;
    n.rawAt = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), image->begin() + s.rawAt,
               image->begin() + s.rawAt + s.rawSize);
    rva = Align(n.rva + std::max(n.virtualSize, 1u), pe.sectionAlign);
    placed.push_back(n);
  }
  const std::vector<std::uint8_t> tree = WriteTree(leaves, rva);
  Section res = old;
  res.rva = rva;
  res.rawAt = static_cast<std::uint32_t>(out.size());
  res.virtualSize = static_cast<std::uint32_t>(tree.size());
  res.rawSize = Align(res.virtualSize, pe.fileAlign);
  out.insert(out.end(), tree.begin(), tree.end());
  out.resize(res.rawAt + res.rawSize);
  placed.push_back(res);

  // The section headers in their new order (by address, as the loader
  // wants them), each keeping its name and flags.
  std::vector<std::uint8_t> headers;
  for (std::size_t i = index + 1; i < pe.sections.size(); ++i) {
    headers.insert(headers.end(), image->begin() + pe.sections[i].header,
                   image->begin() + pe.sections[i].header + kSectionHeader);
  }
  headers.insert(headers.end(), image->begin() + old.header,
                 image->begin() + old.header + kSectionHeader);
  std::copy(headers.begin(), headers.end(),
            out.begin() + static_cast<std::ptrdiff_t>(old.header));
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::size_t h = old.header + i * kSectionHeader;
    Put32At(&out, h + 8, placed[i].virtualSize);
    Put32At(&out, h + 12, placed[i].rva);
    Put32At(&out, h + 16, placed[i].rawSize);
    Put32At(&out, h + 20, placed[i].rawAt);
  }
  if (!moved.empty()) {
    Put32At(&out, pe.directory + 8 * kDirRelocations, placed[0].rva);
  }
  Put32At(&out, pe.directory + 8 * kDirResource, res.rva);
  Put32At(&out, pe.directory + 8 * kDirResource + 4, res.virtualSize);
  // The initialised data's size and the image's size follow the section.
  const std::uint32_t initialised = Get32(out.data() + pe.optional + 8);
  Put32At(&out, pe.optional + 8, initialised - old.rawSize + res.rawSize);
  Put32At(&out, pe.optional + 56,
          Align(res.rva + res.virtualSize, pe.sectionAlign));
  Put32At(&out, pe.optional + 64, 0);
  Put32At(&out, pe.optional + 64, PeChecksum(out, pe.optional + 64));
  *image = std::move(out);
}

void WritePeChecksum(int fd) {
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  const ssize_t head = pread(fd, buf.data(), kPeHeadBytes, 0);
  ImageField fields[PE_CRC_FIELDS];
  if (head <= 0 ||
      PeCrcFields(buf.data(), static_cast<w16::DWORD>(head), fields) == 0) {
    return;
  }
  PeSum sum(fields[0].at);
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
    if (n < 0) {
      throw Failure(std::string("cannot read the output back: ") +
                    std::strerror(errno));
    }
    if (n == 0) {
      break;
    }
    sum.Add(buf.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  std::uint8_t value[4];
  Set32(value, sum.Value());
  if (pwrite(fd, value, 4, fields[0].at) != 4) {
    throw Failure(std::string("cannot write the output: ") +
                  std::strerror(errno));
  }
}

void ZeroPeCrcFields(const std::uint8_t *head, std::size_t headLen,
                     std::uint8_t *p, std::size_t n, std::uint64_t at) {
  ImageField fields[PE_CRC_FIELDS];
  const int count = PeCrcFields(
      head, static_cast<w16::DWORD>(std::min(headLen, kPeHeadBytes)), fields);
  for (int f = 0; f < count; ++f) {
    for (std::uint64_t i = std::max<std::uint64_t>(at, fields[f].at);
         i < std::min<std::uint64_t>(at + n, fields[f].at + fields[f].size);
         ++i) {
      p[i - at] = 0;
    }
  }
}

std::uint32_t StubImageCrc(const std::uint8_t *image, std::size_t n,
                           std::uint32_t crc) {
  // The headers lie in the first 32 KB, as the stub reads them.
  const std::size_t head = std::min(n, kPeHeadBytes);
  std::vector<std::uint8_t> first(image, image + head);
  ZeroPeCrcFields(image, head, first.data(), first.size(), 0);
  crc = static_cast<std::uint32_t>(
      libdeflate_crc32(crc, first.data(), first.size()));
  return static_cast<std::uint32_t>(
      libdeflate_crc32(crc, image + head, n - head));
}

} // namespace mksfx
