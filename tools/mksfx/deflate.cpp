// Deflating a member's data in independent pieces that still form one
// deflate stream. Each piece is compressed on its own; a piece that does
// not end the member has its final-block bit cleared and is padded to a
// byte boundary with an empty stored block, so the next piece's blocks can
// follow it byte for byte. Which compressor a piece gets depends only on its
// bytes, never on the thread count, so the archive is the same for any -j.
#include "mksfx.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>

namespace mksfx {

namespace {

constexpr std::size_t kStoredMax = 65535; // longest stored block
// A level-1 pass that shrinks a piece below 1/kRunRatio of its size means
// long runs: zlib codes them nearly at deflate's limit and many times
// faster, while the best level's short blocks each pay for a new header.
constexpr std::size_t kRunRatio = 256;

} // namespace

struct Engines {
  int level = 12;
  libdeflate_compressor *best = nullptr;
  libdeflate_compressor *probe = nullptr;
  z_stream zdef{};
  bool zdefReady = false;
  z_stream zinf{};
  bool zinfReady = false;
  std::uint8_t scratch[32768];
};

Engines *NewEngines(int level) {
  auto *e = new Engines;
  e->level = level;
  return e;
}

void FreeEngines(Engines *e) {
  if (e == nullptr) {
    return;
  }
  libdeflate_free_compressor(e->best);
  libdeflate_free_compressor(e->probe);
  if (e->zdefReady) {
    deflateEnd(&e->zdef);
  }
  if (e->zinfReady) {
    inflateEnd(&e->zinf);
  }
  delete e;
}

std::size_t FragmentBound(std::size_t n) {
  return n + 5 * (n / 2048 + 2) + 64;
}

namespace {

libdeflate_compressor *Compressor(libdeflate_compressor **slot, int level) {
  if (*slot == nullptr) {
    *slot = libdeflate_alloc_compressor(level);
    if (*slot == nullptr) {
      throw Failure("out of memory");
    }
  }
  return *slot;
}

std::size_t StoredBlocks(const std::uint8_t *in, std::size_t n, bool final,
                         std::uint8_t *out) {
  std::size_t o = 0;
  std::size_t done = 0;
  do {
    std::size_t len = n - done < kStoredMax ? n - done : kStoredMax;
    bool last = final && done + len == n;
    out[o++] = last ? 1 : 0;
    out[o++] = static_cast<std::uint8_t>(len);
    out[o++] = static_cast<std::uint8_t>(len >> 8);
    out[o++] = static_cast<std::uint8_t>(~len);
    out[o++] = static_cast<std::uint8_t>(~len >> 8);
    std::memcpy(out + o, in + done, len);
    o += len;
    done += len;
  } while (done < n);
  return o;
}

// Turns a complete stream into one that goes on: finds the final block by
// walking the blocks with zlib (it stops at each block boundary and tells
// the unused bits of the last byte), clears its final bit, then appends an
// empty stored block, which ends on a byte boundary.
std::size_t ContinueStream(Engines *e, std::uint8_t *buf, std::size_t len) {
  z_stream &s = e->zinf;
  if (!e->zinfReady) {
    if (inflateInit2(&s, -15) != Z_OK) {
      throw Failure("out of memory");
    }
    e->zinfReady = true;
  } else {
    inflateReset(&s);
  }
  s.next_in = buf;
  s.avail_in = static_cast<uInt>(len);
  std::size_t finalByte = 0; // where the next block's final bit lies
  unsigned finalMask = 1;
  for (;;) {
    s.next_out = e->scratch;
    s.avail_out = sizeof e->scratch;
    int r = inflate(&s, Z_BLOCK);
    if (r != Z_OK && r != Z_BUF_ERROR) {
      throw Failure("internal error: a compressed piece does not unpack");
    }
    if (r == Z_BUF_ERROR && s.avail_in == 0) {
      throw Failure("internal error: a compressed piece has no final block");
    }
    if ((s.data_type & 128) == 0) {
      continue;
    }
    const unsigned unused = static_cast<unsigned>(s.data_type) & 7;
    const std::size_t used = len - s.avail_in;
    if (s.data_type & 64) {
      if (s.avail_in != 0) {
        throw Failure("internal error: bytes after a compressed piece");
      }
      buf[finalByte] = static_cast<std::uint8_t>(buf[finalByte] & ~finalMask);
      std::size_t o = len;
      if (unused != 0) {
        buf[o - 1] = static_cast<std::uint8_t>(buf[o - 1] & (0xFF >> unused));
      }
      // The stored block's three header bits: in the last byte's unused
      // bits when they have room, else in one more byte.
      if (unused < 3) {
        buf[o++] = 0;
      }
      static const std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
      std::memcpy(buf + o, kEmpty, sizeof kEmpty);
      return o + sizeof kEmpty;
    }
    if (unused != 0) {
      finalByte = used - 1;
      finalMask = 0x100u >> unused;
    } else {
      finalByte = used;
      finalMask = 1;
    }
  }
}

std::size_t ZlibPiece(Engines *e, const std::uint8_t *in, std::size_t n,
                      std::size_t dictLen, bool final, std::uint8_t *out) {
  z_stream &s = e->zdef;
  if (!e->zdefReady) {
    int level = e->level < 9 ? e->level : 9;
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw Failure("out of memory");
    }
    e->zdefReady = true;
  } else {
    deflateReset(&s);
  }
  if (dictLen != 0) {
    deflateSetDictionary(&s, in - dictLen, static_cast<uInt>(dictLen));
  }
  s.next_in = const_cast<std::uint8_t *>(in);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(FragmentBound(n));
  int r = deflate(&s, final ? Z_FINISH : Z_SYNC_FLUSH);
  if ((final && r != Z_STREAM_END) || (!final && r != Z_OK) ||
      s.avail_in != 0) {
    throw Failure("internal error: zlib could not compress a piece");
  }
  return FragmentBound(n) - s.avail_out;
}

} // namespace

std::size_t DeflatePiece(Engines *e, const std::uint8_t *in, std::size_t n,
                         std::size_t dictLen, bool final, std::uint8_t *out) {
  if (n == 0) {
    return final ? StoredBlocks(in, 0, true, out) : 0;
  }
  // A whole piece of one byte value is a run, and the level-1 pass would
  // say so (a 2 MiB run shrinks to a few KB); on runs that pass costs more
  // than zlib's coding of the piece.
  if (n == kPieceSize && std::memcmp(in, in + 1, n - 1) == 0) {
    return ZlibPiece(e, in, n, dictLen, final, out);
  }
  std::size_t r =
      libdeflate_deflate_compress(Compressor(&e->probe, 1), in, n, out, n);
  if (r == 0) {
    // Even the stored blocks the level-1 pass would choose do not fit:
    // nothing here compresses.
    return StoredBlocks(in, n, final, out);
  }
  if (r <= n / kRunRatio) {
    return ZlibPiece(e, in, n, dictLen, final, out);
  }
  if (e->level > 1) {
    r = libdeflate_deflate_compress(Compressor(&e->best, e->level), in, n, out,
                                    FragmentBound(n) - 8);
    if (r == 0) {
      return StoredBlocks(in, n, final, out);
    }
  }
  return final ? r : ContinueStream(e, out, r);
}

} // namespace mksfx
