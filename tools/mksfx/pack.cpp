// Writing the members: each file is read in pieces, the pieces go to a pool
// of compressing threads, and their results are written in input order, so
// the archive does not depend on the thread count. The bytes held at once
// (pieces read ahead, results waiting their turn) stay within a fixed
// budget, so memory does not grow with the input. Each local header is
// written first with room for its fields and patched once the member's CRC
// and sizes are known.
#include "mksfx.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace mksfx {

volatile std::sig_atomic_t g_progressShown = 0;

zip_t *OpenArchive(const std::string &path); // inputs.cpp

namespace {

// ---- Memory ---------------------------------------------------------------

// What the build may use in all, and how it is shared: the program, its
// libraries and the member list; each worker's compressors; and the piece
// and result buffers, which the budget below counts exactly.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMemoryBound = 256 * kMiB;
constexpr std::size_t kBaseAllowance = 32 * kMiB;
constexpr std::size_t kChunk = 1 * kMiB; // stored copies and take-overs

std::size_t WorkerAllowance(int level) {
  // libdeflate's best levels keep a match cache of about 9 MB.
  return (level >= 10 ? 10 : 2) * kMiB;
}

std::size_t JobCost() {
  return kDictSize + kPieceSize + FragmentBound(kPieceSize);
}

// Bytes of piece and result buffers alive now; workers give back what a
// result does not need as soon as it is made.
std::atomic<std::size_t> g_held{0};

// ---- The pool ---------------------------------------------------------------

struct Job {
  std::vector<std::uint8_t> data; // in: dictionary then piece; out: result
  std::size_t dictLen = 0;
  bool final = false; // the member's last piece
  bool whole = false; // its only piece: stored when deflating does not help
  bool stored = false;
  std::size_t plain = 0; // bytes of the piece
  std::size_t held = 0;  // bytes counted in g_held for this job
  bool done = false;
  std::string error;
};

void RunJob(Engines *e, int level, Job *j) {
  try {
    const std::size_t n = j->data.size() - j->dictLen;
    const std::uint8_t *in = j->data.data() + j->dictLen;
    if (j->whole && (level == 0 || n <= 1)) {
      j->stored = true;
    } else {
      std::vector<std::uint8_t> out(FragmentBound(n));
      std::size_t len =
          DeflatePiece(e, in, n, j->dictLen, j->final, out.data());
      if (j->whole && len >= n) {
        j->stored = true;
      } else {
        std::vector<std::uint8_t>().swap(j->data);
        j->data.assign(out.begin(), out.begin() + static_cast<long>(len));
      }
    }
    if (j->stored && j->dictLen != 0) {
      j->data.erase(j->data.begin(),
                    j->data.begin() + static_cast<long>(j->dictLen));
      j->dictLen = 0;
    }
  } catch (const Failure &f) {
    j->error = f.what();
  } catch (const std::bad_alloc &) {
    j->error = "out of memory";
  } catch (const std::exception &ex) {
    j->error = std::string("internal error: ") + ex.what();
  }
  std::size_t keep = j->data.size();
  if (keep < j->held) {
    g_held -= j->held - keep;
    j->held = keep;
  }
}

class Pool {
public:
  Pool(int workers, int level) : level_(level) {
    if (workers <= 1) {
      inline_ = NewEngines(level);
      return;
    }
    // A system that cannot start them all gets the work done by fewer.
    try {
      for (int i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { Work(); });
      }
    } catch (const std::system_error &) {
      if (threads_.empty()) {
        inline_ = NewEngines(level);
      }
    }
  }
  std::size_t Threads() const { return threads_.size(); }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread &t : threads_) {
      t.join();
    }
    FreeEngines(inline_);
  }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  void Submit(Job *j) {
    if (inline_ != nullptr) {
      RunJob(inline_, level_, j);
      j->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      queue_.push_back(j);
    }
    work_.notify_one();
  }
  bool Done(Job *j) {
    std::lock_guard<std::mutex> lk(mu_);
    return j->done;
  }
  void Wait(Job *j) {
    std::unique_lock<std::mutex> lk(mu_);
    done_.wait(lk, [j] { return j->done; });
  }
  // For work the writing thread does itself.
  Engines *Own() {
    if (own_ == nullptr) {
      own_.reset(NewEngines(level_));
    }
    return own_.get();
  }

private:
  void Work() {
    std::unique_ptr<Engines, decltype(&FreeEngines)> e(NewEngines(level_),
                                                       &FreeEngines);
    for (;;) {
      Job *j = nullptr;
      {
        std::unique_lock<std::mutex> lk(mu_);
        work_.wait(lk, [this] { return stop_ || !queue_.empty(); });
        if (stop_) {
          return;
        }
        j = queue_.front();
        queue_.pop_front();
      }
      RunJob(e.get(), level_, j);
      {
        std::lock_guard<std::mutex> lk(mu_);
        j->done = true;
      }
      done_.notify_all();
    }
  }

  int level_;
  Engines *inline_ = nullptr;
  std::unique_ptr<Engines, decltype(&FreeEngines)> own_{nullptr, &FreeEngines};
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job *> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// ---- Reading a member's bytes
// ---------------------------------------------------

// A member's plain bytes in order: a file, or an entry of an input archive
// unpacked by libzip (or its raw compressed bytes).
class Reader {
public:
  Reader(const Member &m, bool raw) : m_(m) {
    if (m.source == Source::File) {
      fd_ = open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        throw Failure(Quote(m.path) + ": " + std::strerror(errno));
      }
      return;
    }
    zip_t *z = OpenArchive(m.path);
    zf_ = zip_fopen_index(z, m.index, raw ? ZIP_FL_COMPRESSED : 0);
    if (zf_ == nullptr) {
      throw Failure(Where() + ": " + zip_strerror(z));
    }
  }
  ~Reader() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (zf_ != nullptr) {
      zip_fclose(zf_);
    }
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Fills p with up to n bytes; fewer only at the end.
  std::size_t Read(std::uint8_t *p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (fd_ >= 0) {
        ssize_t got = read(fd_, p + done, n - done);
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got < 0) {
          throw Failure(Quote(m_.path) + ": " + std::strerror(errno));
        }
        if (got == 0) {
          break;
        }
        done += static_cast<std::size_t>(got);
      } else {
        zip_int64_t got = zip_fread(zf_, p + done, n - done);
        if (got < 0) {
          throw Failure(Where() + ": member data is damaged (" +
                        zip_file_strerror(zf_) + ")");
        }
        if (got == 0) {
          break;
        }
        done += static_cast<std::size_t>(got);
      }
    }
    return done;
  }

  std::string Where() const {
    return Quote(m_.path) + ": " + Quote(m_.display);
  }

private:
  const Member &m_;
  int fd_ = -1;
  zip_file_t *zf_ = nullptr;
};

// ---- Progress
// ---------------------------------------------------------------------

// One line on a terminal, redrawn a few times a second once a build has run
// for a second; nothing otherwise.
class Progress {
public:
  Progress(bool on, std::size_t files, std::uint64_t bytes)
      : on_(on && isatty(STDERR_FILENO)), files_(files), bytes_(bytes),
        start_(std::chrono::steady_clock::now()), last_(start_) {
    // Tests shorten the second before the line starts.
    if (const char *ms = std::getenv("TARVIK_MKSFX_PROGRESS_MS")) {
      delay_ = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
    }
  }
  ~Progress() { Clear(); }

  void Update(std::size_t files, std::uint64_t bytes) {
    if (!on_) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < delay_ ||
        (shown_ && now - last_ < std::chrono::milliseconds(200))) {
      return;
    }
    last_ = now;
    double secs = std::chrono::duration<double>(now - start_).count();
    char line[128];
    int len = std::snprintf(line, sizeof line,
                            "\r%zu/%zu files, %.1f/%.1f MB, %.1f MB/s ", files,
                            files_, static_cast<double>(bytes) / 1e6,
                            static_cast<double>(bytes_) / 1e6,
                            static_cast<double>(bytes) / 1e6 / secs);
    if (len > 0) {
      Emit(line, static_cast<std::size_t>(len));
      shown_ = true;
      g_progressShown = 1;
    }
  }
  void Clear() {
    if (shown_) {
      Emit("\r\033[K", 4);
      shown_ = false;
      g_progressShown = 0;
    }
  }

private:
  static void Emit(const char *p, std::size_t n) {
    while (n > 0) {
      ssize_t w = write(STDERR_FILENO, p, n);
      if (w <= 0) {
        return;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  bool on_;
  bool shown_ = false;
  std::chrono::milliseconds delay_{1000};
  std::size_t files_;
  std::uint64_t bytes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// ---- The member loop
// --------------------------------------------------------------

struct MemberState {
  std::uint64_t local = 0; // offset of the local header
  std::uint64_t dataStart = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;   // plain bytes read
  std::uint16_t method = 0; // as written
  bool pieces = false;      // deflated in several pieces
};

struct Slot {
  std::size_t member = 0;
  bool direct = false; // written by the writing thread itself
  bool first = true;
  bool last = true;
  std::unique_ptr<Job> job;
};

class Packer {
public:
  Packer(const Options &opt, const std::vector<Member> &members, Output *out,
         std::vector<std::uint8_t> *central, int workers)
      : opt_(opt), members_(members), out_(out), central_(central),
        state_(members.size()), budget_(Budget(opt.level, workers)),
        progress_(!opt.quiet, Count(members), Bytes(members)),
        pool_(workers, opt.level) {}

  // The rest of the bound, but no more than four pieces a thread: reading
  // further ahead than the threads can use would only hold memory.
  static std::size_t Budget(int level, int workers) {
    const std::size_t n = static_cast<std::size_t>(workers);
    return std::min(kMemoryBound - kBaseAllowance - n * WorkerAllowance(level),
                    4 * n * JobCost());
  }

  PackTotals Run() {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const Member &m = members_[i];
      if (m.source == Source::File && opt_.level > 0) {
        ReadFile(i);
      } else {
        auto s = std::make_unique<Slot>();
        s->member = i;
        s->direct = true;
        slots_.push_back(std::move(s));
      }
      // Keep the writer close behind: results written early free memory.
      while (!slots_.empty() && Ready(*slots_.front())) {
        WriteOldest();
      }
    }
    while (!slots_.empty()) {
      WriteOldest();
    }
    progress_.Clear();
    return totals_;
  }

private:
  static std::size_t Count(const std::vector<Member> &ms) {
    std::size_t n = 0;
    for (const Member &m : ms) {
      n += m.source == Source::Directory ? 0 : 1;
    }
    return n;
  }
  static std::uint64_t Bytes(const std::vector<Member> &ms) {
    std::uint64_t n = 0;
    for (const Member &m : ms) {
      n += m.size;
    }
    return n;
  }

  bool Ready(const Slot &s) { return s.direct || pool_.Done(s.job.get()); }

  // Takes n bytes of the budget, writing finished members until they fit.
  void Reserve(std::size_t n) {
    while (g_held + n > budget_ && !slots_.empty()) {
      WriteOldest();
    }
    g_held += n;
  }

  // A member whose header was written without ZIP64 sizes cannot pass
  // the 32-bit limit afterwards.
  static void CheckSize(const Member &m, std::uint64_t size) {
    if (!NeedsZip64(m.size) && NeedsZip64(size)) {
      throw Failure(Quote(m.path) + ": file grew to 4 GiB or more");
    }
  }

  // Reads a file piece by piece, one piece ahead, so that the last piece is
  // known when it is handed out: it ends the stream.
  void ReadFile(std::size_t i) {
    const Member &m = members_[i];
    MemberState &st = state_[i];
    Reader src(m, false);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool grew = false;
    // The next piece and whether more may follow it; none at the end.
    auto readPiece = [&](const std::vector<std::uint8_t> *prev)
        -> std::pair<std::unique_ptr<Job>, bool> {
      const std::uint64_t left = m.size > size ? m.size - size : 0;
      std::uint8_t firstByte = 0;
      std::size_t pre = 0;
      if (left == 0 && prev != nullptr && !grew) {
        // The listed size is read: one byte tells whether the file grew.
        pre = src.Read(&firstByte, 1);
        if (pre == 0) {
          return {nullptr, false};
        }
        grew = true;
      }
      std::size_t want = kPieceSize;
      if (left > 0) {
        want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
      } else if (prev == nullptr) {
        want = 1; // an empty file, unless it grew
      }
      const std::size_t dict =
          prev == nullptr ? 0 : std::min(kDictSize, prev->size());
      auto j = std::make_unique<Job>();
      Reserve(dict + want);
      j->held = dict + want;
      j->data.resize(dict + want);
      if (dict != 0) {
        std::memcpy(j->data.data(), prev->data() + prev->size() - dict, dict);
      }
      j->data[dict] = firstByte;
      std::size_t got = pre + src.Read(j->data.data() + dict + pre, want - pre);
      j->data.resize(dict + got);
      j->dictLen = dict;
      j->plain = got;
      crc = static_cast<std::uint32_t>(
          libdeflate_crc32(crc, j->data.data() + dict, got));
      size += got;
      CheckSize(m, size);
      // A short read is the end; a full one may be followed by nothing.
      return {std::move(j), got == want};
    };
    auto [cur, more] = readPiece(nullptr);
    bool first = true;
    for (;;) {
      std::unique_ptr<Job> next;
      bool nextMore = false;
      if (more) {
        std::tie(next, nextMore) = readPiece(&cur->data);
      }
      const bool last = next == nullptr;
      cur->final = last;
      cur->whole = first && last;
      if (last) {
        st.crc = crc;
        st.size = size;
        st.pieces = !first;
      }
      std::size_t extra = FragmentBound(cur->plain);
      Reserve(extra);
      cur->held += extra;
      auto s = std::make_unique<Slot>();
      s->member = i;
      s->first = first;
      s->last = last;
      s->job = std::move(cur);
      Job *job = s->job.get();
      slots_.push_back(std::move(s));
      pool_.Submit(job);
      ++pending_;
      // Small members are cheap to hold and keep threads busy while a big
      // one ahead of them is still compressing; the budget bounds bytes.
      while (pending_ > 32 * pool_.Threads() + 1) {
        WriteOldest();
      }
      if (last) {
        return;
      }
      first = false;
      cur = std::move(next);
      more = nextMore;
    }
  }

  void WriteLocalHeader(std::size_t i) {
    const Member &m = members_[i];
    MemberState &st = state_[i];
    st.local = out_->pos;
    std::vector<std::uint8_t> h;
    LocalHeader(m, st, 0, &h);
    out_->Write(h);
    st.dataStart = out_->pos;
  }

  // The announced size decides, before the data is written: a member
  // stored when deflating does not help is never larger than that.
  static void LocalHeader(const Member &m, const MemberState &st,
                          std::uint64_t packed, std::vector<std::uint8_t> *h) {
    const bool isDir = m.source == Source::Directory;
    const bool wide = NeedsZip64(m.size);
    const std::uint32_t version = wide                      ? kVersionZip64
                                  : st.method == 8 || isDir ? 20
                                                            : 10;
    Put32(h, 0x04034B50);
    Put16(h, version);
    // Real sizes here; the name in code page 437, or marked UTF-8.
    Put16(h, m.utf8 ? kFlagUtf8 : 0);
    Put16(h, st.method);
    Put16(h, m.dosTime);
    Put16(h, m.dosDate);
    Put32(h, st.crc);
    Put32(h, wide ? kInZip64 : static_cast<std::uint32_t>(packed));
    Put32(h, wide ? kInZip64 : static_cast<std::uint32_t>(st.size));
    // Both headers carry it: peers that read only the local ones see it.
    std::vector<std::uint8_t> extra = UnicodePathExtra(m);
    if (wide) {
      // A local header's ZIP64 field holds both sizes.
      const std::vector<std::uint8_t> sizes = Zip64Extra({st.size, packed});
      extra.insert(extra.begin(), sizes.begin(), sizes.end());
    }
    Put16(h, static_cast<std::uint32_t>(m.name.size()));
    Put16(h, static_cast<std::uint32_t>(extra.size()));
    h->insert(h->end(), m.name.begin(), m.name.end());
    h->insert(h->end(), extra.begin(), extra.end());
  }

  // Copies a member's plain bytes as they are; returns their CRC and size.
  std::pair<std::uint32_t, std::uint64_t> CopyStored(const Member &m) {
    Reader src(m, false);
    std::vector<std::uint8_t> buf(kChunk);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      std::size_t got = src.Read(buf.data(), buf.size());
      if (got == 0) {
        break;
      }
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buf.data(), got));
      size += got;
      CheckSize(m, size);
      out_->Write(buf.data(), got);
    }
    return {crc, size};
  }

  // Deflates an archive entry's plain bytes on this thread (an entry whose
  // stream cannot be taken over is rare); stored when that does not help.
  void DeflateHere(const Member &m, MemberState &st) {
    const std::string where = Quote(m.path) + ": " + Quote(m.display);
    Engines *e = pool_.Own();
    std::vector<std::uint8_t> cur(kDictSize + kPieceSize);
    std::vector<std::uint8_t> next(kDictSize + kPieceSize);
    std::vector<std::uint8_t> out(FragmentBound(kPieceSize));
    Reader src(m, false);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::size_t dict = 0;
    std::size_t n = src.Read(cur.data(), kPieceSize);
    bool first = true;
    for (;;) {
      crc = static_cast<std::uint32_t>(
          libdeflate_crc32(crc, cur.data() + dict, n));
      size += n;
      std::size_t nextDict = std::min(kDictSize, dict + n);
      std::memcpy(next.data(), cur.data() + dict + n - nextDict, nextDict);
      std::size_t nn =
          n == kPieceSize ? src.Read(next.data() + nextDict, kPieceSize) : 0;
      const bool last = nn == 0;
      if (first && last && (n <= 1 || opt_.level == 0)) {
        break;
      }
      std::size_t len =
          DeflatePiece(e, cur.data() + dict, n, dict, last, out.data());
      if (first && last && len >= n) {
        break;
      }
      out_->Write(out.data(), len);
      first = false;
      if (last) {
        break;
      }
      std::swap(cur, next);
      dict = nextDict;
      n = nn;
    }
    if (size != st.size || crc != st.crc) {
      throw Failure(where + ": member data is damaged (CRC-32 mismatch)");
    }
    if (!first && out_->pos - st.dataStart < size) {
      st.method = 8;
      return;
    }
    out_->Seek(st.dataStart);
    CopyStored(m);
    st.method = 0;
  }

  // An entry of an input archive: its stored or deflated bytes are copied
  // as they are while zlib unpacks them to check them; an entry whose
  // stream ends before its data does, or that did not shrink, is packed
  // anew from its unpacked bytes.
  void TakeOver(std::size_t i) {
    const Member &m = members_[i];
    MemberState &st = state_[i];
    zip_t *z = OpenArchive(m.path);
    const std::string where = Quote(m.path) + ": " + Quote(m.display);
    zip_stat_t zs;
    if (zip_stat_index(z, m.index, 0, &zs) != 0) {
      throw Failure(where + ": " + zip_strerror(z));
    }
    st.crc = zs.crc;
    st.size = zs.size;
    if (zs.comp_method != ZIP_CM_DEFLATE) {
      auto [crc, size] = CopyStored(m);
      if (size != zs.size || crc != zs.crc) {
        throw Failure(where + ": member data is damaged (CRC-32 mismatch)");
      }
      st.method = 0;
      return;
    }
    Reader raw(m, true);
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) {
      throw Failure("out of memory");
    }
    struct End {
      z_stream *s;
      ~End() { inflateEnd(s); }
    } end{&s};
    std::vector<std::uint8_t> in(kChunk);
    std::vector<std::uint8_t> plain(kChunk);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t rawSize = 0;
    bool ended = false;
    bool trailing = false;
    for (;;) {
      std::size_t got = raw.Read(in.data(), in.size());
      if (got == 0) {
        break;
      }
      rawSize += got;
      out_->Write(in.data(), got);
      if (ended) {
        trailing = true;
        continue;
      }
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(got);
      while (s.avail_in > 0 && !ended) {
        s.next_out = plain.data();
        s.avail_out = static_cast<uInt>(plain.size());
        int r = inflate(&s, Z_NO_FLUSH);
        std::size_t made = plain.size() - s.avail_out;
        crc = static_cast<std::uint32_t>(
            libdeflate_crc32(crc, plain.data(), made));
        size += made;
        if (r == Z_STREAM_END) {
          ended = true;
        } else if (r != Z_OK || size > zs.size) {
          throw Failure(where + ": member data is damaged (it does not "
                                "unpack to its recorded size)");
        }
      }
      trailing = trailing || s.avail_in > 0;
    }
    if (!ended || size != zs.size) {
      throw Failure(where + ": member data is damaged (it does not unpack "
                            "to its recorded size)");
    }
    if (crc != zs.crc) {
      throw Failure(where + ": member data is damaged (CRC-32 mismatch)");
    }
    // Kept as it is when the stream ends exactly at the end of the data and
    // is smaller than the plain bytes: the extractor reads no further than
    // the stream's end, and trailing bytes would derail its walk.
    if (!trailing && rawSize < size) {
      st.method = 8;
      return;
    }
    out_->Seek(st.dataStart);
    if (!trailing) {
      CopyStored(m);
      st.method = 0;
      return;
    }
    DeflateHere(m, st);
  }

  void WriteDirect(std::size_t i) {
    const Member &m = members_[i];
    MemberState &st = state_[i];
    if (m.source == Source::Directory) {
      return;
    }
    if (m.source == Source::ArchiveEntry) {
      TakeOver(i);
      return;
    }
    auto [crc, size] = CopyStored(m);
    st.crc = crc;
    st.size = size;
    st.method = 0;
  }

  void WriteOldest() {
    std::unique_ptr<Slot> s = std::move(slots_.front());
    slots_.pop_front();
    const std::size_t i = s->member;
    const Member &m = members_[i];
    MemberState &st = state_[i];
    if (s->first) {
      WriteLocalHeader(i);
    }
    if (s->direct) {
      WriteDirect(i);
      shownBytes_ += st.size;
    } else {
      Job *j = s->job.get();
      pool_.Wait(j);
      --pending_;
      if (!j->error.empty()) {
        throw Failure(Quote(m.path) + ": " + j->error);
      }
      st.method = j->stored ? 0 : 8;
      out_->Write(j->data);
      g_held -= j->held;
      j->held = 0;
      shownBytes_ += j->plain;
      progress_.Update(totals_.files, shownBytes_);
      if (s->last && st.pieces && out_->pos - st.dataStart >= st.size) {
        // Deflating did not help: the file goes in again as it is.
        out_->Seek(st.dataStart);
        auto [crc, size] = CopyStored(m);
        if (crc != st.crc || size != st.size) {
          throw Failure(Quote(m.path) + ": file changed while it was packed");
        }
        st.method = 0;
      }
    }
    if (!s->last) {
      return;
    }
    Finish(i);
  }

  void Finish(std::size_t i) {
    const Member &m = members_[i];
    MemberState &st = state_[i];
    const bool isDir = m.source == Source::Directory;
    const std::uint64_t packed = out_->pos - st.dataStart;
    totals_.plain += st.size;
    totals_.packed += packed;
    totals_.files += isDir ? 0 : 1;
    std::vector<std::uint8_t> h;
    LocalHeader(m, st, packed, &h);
    // Only the fixed part changes, and the ZIP64 sizes when it has them.
    out_->Patch(st.local, h.data(), NeedsZip64(m.size) ? h.size() : 30);

    std::vector<std::uint8_t> &c = *central_;
    // The central entry's ZIP64 field holds only what does not fit, in
    // this order.
    std::vector<std::uint64_t> wide;
    const bool wideSize = NeedsZip64(m.size) || NeedsZip64(st.size);
    const bool widePacked = NeedsZip64(m.size) || NeedsZip64(packed);
    const bool wideLocal = NeedsZip64(st.local);
    if (wideSize) {
      wide.push_back(st.size);
    }
    if (widePacked) {
      wide.push_back(packed);
    }
    if (wideLocal) {
      wide.push_back(st.local);
    }
    const std::uint32_t version = !wide.empty()             ? kVersionZip64
                                  : st.method == 8 || isDir ? 20
                                                            : 10;
    std::vector<std::uint8_t> extra = UnicodePathExtra(m);
    if (!wide.empty()) {
      const std::vector<std::uint8_t> field = Zip64Extra(wide);
      extra.insert(extra.begin(), field.begin(), field.end());
    }
    Put32(&c, 0x02014B50);
    // Made by Unix: the high half of the external attributes is the mode.
    Put16(&c, kMadeByUnix | version);
    Put16(&c, version);
    Put16(&c, m.utf8 ? kFlagUtf8 : 0);
    Put16(&c, st.method);
    Put16(&c, m.dosTime);
    Put16(&c, m.dosDate);
    Put32(&c, st.crc);
    Put32(&c, widePacked ? kInZip64 : static_cast<std::uint32_t>(packed));
    Put32(&c, wideSize ? kInZip64 : static_cast<std::uint32_t>(st.size));
    Put16(&c, static_cast<std::uint32_t>(m.name.size()));
    Put16(&c, static_cast<std::uint32_t>(extra.size()));
    Put16(&c, 0);                                      // comment
    Put16(&c, 0);                                      // disk
    Put16(&c, 0);                                      // internal attributes
    Put32(&c, m.mode << 16 | (isDir ? 0x10u : 0x20u)); // DOS: dir/archive
    Put32(&c, wideLocal ? kInZip64 : static_cast<std::uint32_t>(st.local));
    c.insert(c.end(), m.name.begin(), m.name.end());
    c.insert(c.end(), extra.begin(), extra.end());
    progress_.Update(totals_.files, shownBytes_);
  }

  const Options &opt_;
  const std::vector<Member> &members_;
  Output *out_;
  std::vector<std::uint8_t> *central_;
  std::vector<MemberState> state_;
  std::size_t budget_;
  PackTotals totals_;
  Progress progress_;
  std::uint64_t shownBytes_ = 0;
  std::size_t pending_ = 0; // pieces handed out and not yet written
  // Destroyed after the pool, whose threads may still hold their jobs.
  std::deque<std::unique_ptr<Slot>> slots_;
  Pool pool_;
};

} // namespace

int WorkerCount(const Options &opt) {
  int n = opt.jobs;
  if (n <= 0) {
    // The processors this process may run on (taskset, a container's
    // share), not every one the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      n = CPU_COUNT(&set);
    } else {
      unsigned hw = std::thread::hardware_concurrency();
      n = hw == 0 ? 1 : static_cast<int>(hw);
    }
  }
  // As many as the memory bound has room for, with two pieces to spare.
  const std::size_t room = kMemoryBound - kBaseAllowance - 2 * JobCost();
  const std::size_t each = WorkerAllowance(opt.level) + JobCost();
  const int most = static_cast<int>(room / each);
  return std::max(1, std::min(n, most));
}

PackTotals PackMembers(const Options &opt, const std::vector<Member> &members,
                       Output *out, std::vector<std::uint8_t> *central) {
  g_held = 0;
  Packer p(opt, members, out, central, WorkerCount(opt));
  return p.Run();
}

} // namespace mksfx
