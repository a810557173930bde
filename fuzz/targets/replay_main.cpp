// A driver for the fuzz targets without libFuzzer, so that every build
// (and CI) runs them: each file of the given folders first, then a number
// of inputs made from them by a small seeded mutator (flips, byte values
// at the edges, inserts, cuts, copies within and across inputs). Prints
// how many inputs ran. A broken invariant aborts with the input written to
// a crash file whose name is printed.
//
//   replay [--runs N] [--seed S] [--max-len L] [--crash-dir D] PATH...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size);
// Present in sanitizer builds: lets the driver save the input that broke.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void))
    __attribute__((weak));

namespace {

using Input = std::vector<std::uint8_t>;

std::string g_crashDir = ".";
const Input *g_current = nullptr;

void SaveCurrent() {
  if (g_current == nullptr) {
    return;
  }
  const std::string path = g_crashDir + "/crash-replay.bin";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "replay: input written to %s\n", path.c_str());
  }
}

void OnAbort(int) {
  SaveCurrent();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void RunOne(const Input &in) {
  g_current = &in;
  LLVMFuzzerTestOneInput(in.data(), in.size());
  g_current = nullptr;
}

Input Mutate(const std::vector<Input> &pool, std::mt19937_64 &rng,
             std::size_t maxLen) {
  Input in = pool[rng() % pool.size()];
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    const std::size_t size = in.size();
    switch (rng() % 7) {
    case 0: // flip one bit
      if (size != 0) {
        in[rng() % size] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      break;
    case 1: { // a byte at an edge value
      static const std::uint8_t edges[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
      if (size != 0) {
        in[rng() % size] = edges[rng() % sizeof edges];
      }
      break;
    }
    case 2: // a random byte
      if (size != 0) {
        in[rng() % size] = static_cast<std::uint8_t>(rng());
      }
      break;
    case 3: { // insert a few bytes
      const std::size_t at = size == 0 ? 0 : rng() % (size + 1);
      const std::size_t n = 1 + rng() % 8;
      Input bytes(n);
      for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(rng());
      }
      in.insert(in.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
      break;
    }
    case 4: // cut the tail
      if (size != 0) {
        in.resize(rng() % size);
      }
      break;
    case 5: { // remove a run
      if (size > 1) {
        const std::size_t at = rng() % size;
        const std::size_t n = 1 + rng() % std::min<std::size_t>(16, size - at);
        in.erase(in.begin() + static_cast<long>(at),
                 in.begin() + static_cast<long>(at + n));
      }
      break;
    }
    default: { // copy a piece of another input over this one
      const Input &other = pool[rng() % pool.size()];
      if (!other.empty() && size != 0) {
        const std::size_t from = rng() % other.size();
        const std::size_t n =
            1 + rng() % std::min<std::size_t>(64, other.size() - from);
        const std::size_t to = rng() % size;
        for (std::size_t i = 0; i < n && to + i < size; ++i) {
          in[to + i] = other[from + i];
        }
      }
      break;
    }
    }
  }
  if (in.size() > maxLen) {
    in.resize(maxLen);
  }
  return in;
}

} // namespace

int main(int argc, char **argv) {
  unsigned long runs = 0;
  unsigned long long seed = 1;
  std::size_t maxLen = 1 << 16;
  std::vector<Input> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--max-len" && i + 1 < argc) {
      maxLen = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--crash-dir" && i + 1 < argc) {
      g_crashDir = argv[++i];
    } else {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(a)) {
        for (const auto &e : std::filesystem::directory_iterator(a)) {
          if (e.is_regular_file()) {
            files.push_back(e.path());
          }
        }
      } else {
        files.emplace_back(a);
      }
      std::sort(files.begin(), files.end());
      for (const auto &f : files) {
        std::ifstream s(f, std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(s),
                          std::istreambuf_iterator<char>());
      }
    }
  }
  if (pool.empty()) {
    pool.emplace_back();
  }
  std::signal(SIGABRT, OnAbort);
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(SaveCurrent);
  }
  unsigned long executions = 0;
  for (const Input &in : pool) {
    RunOne(in);
    ++executions;
  }
  std::mt19937_64 rng(seed);
  for (unsigned long r = 0; r < runs; ++r) {
    const Input in = Mutate(pool, rng, maxLen);
    RunOne(in);
    ++executions;
  }
  std::printf("replay: %lu executions (%zu seeds, %lu mutations, seed %llu)\n",
              executions, pool.size(), runs, seed);
  return 0;
}
