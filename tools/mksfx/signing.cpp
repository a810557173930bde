// Authenticode for the finished self-extractor: osslsigncode signs it (the
// PKCS#7 work is that tool's and OpenSSL's, none of it ours), and --inspect
// reads the signer back with OpenSSL. The certificate table goes after the
// archive's end record, which every ZIP reader takes as trailing bytes;
// the stub's checks cover neither it nor the two header fields signing
// rewrites (image/pe_fields.h).
#include "image/pe_fields.h"
#include "mksfx.h"
#include "winpe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mksfx {

namespace {

constexpr std::uint16_t kCertRevision2 = 0x0200;
constexpr std::uint16_t kCertPkcsSignedData = 0x0002;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// The last line the tool wrote that says something, for the failure.
std::string LastLine(const std::string &text) {
  std::string last;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (!line.empty()) {
      last = line;
    }
    from = end + 1;
  }
  return last;
}

// Runs argv with 'input' on its standard input; returns its exit status
// and what it wrote on both outputs.
int Run(const std::vector<std::string> &args, const std::string &input,
        std::string *output) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    throw Failure(std::string("cannot start osslsigncode: ") +
                  std::strerror(errno));
  }
  Fd inRead{in[0]}, inWrite{in[1]};
  if (pipe2(out, O_CLOEXEC) != 0) {
    throw Failure(std::string("cannot start osslsigncode: ") +
                  std::strerror(errno));
  }
  Fd outRead{out[0]}, outWrite{out[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char *> argv;
  for (const std::string &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  // The tool gets the password on its input only, not in its environment.
  const std::string hidden = std::string(kSignPasswordVariable) + "=";
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, hidden.c_str(), hidden.size()) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw Failure(spawned == ENOENT
                      ? std::string("--sign needs osslsigncode, which is not "
                                    "installed")
                      : std::string("cannot start osslsigncode: ") +
                            std::strerror(spawned));
  }
  close(inRead.fd);
  inRead.fd = -1;
  close(outWrite.fd);
  outWrite.fd = -1;
  // The password is short: the pipe takes it whole before the tool reads.
  // A tool that ends early must not end this process with SIGPIPE.
  void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n =
        write(inWrite.fd, input.data() + sent, input.size() - sent);
    if (n <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  close(inWrite.fd);
  inWrite.fd = -1;
  std::signal(SIGPIPE, old);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(outRead.fd, buf, sizeof buf);
    if (n > 0) {
      output->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

enum class Signed { NotAnImage, No, Yes };

// Where the certificate table lies, from the image's data directory.
Signed CertificateTable(int fd, std::uint32_t *at, std::uint32_t *size) {
  std::vector<std::uint8_t> head(kPeHeadBytes);
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  ImageField fields[PE_CRC_FIELDS];
  if (n <= 0 ||
      PeCrcFields(head.data(), static_cast<w16::DWORD>(n), fields) == 0) {
    return Signed::NotAnImage;
  }
  *at = Get32(&head[fields[1].at]);
  *size = Get32(&head[fields[1].at + 4]);
  return *at != 0 && *size != 0 ? Signed::Yes : Signed::No;
}

} // namespace

const char *const kSignPasswordVariable = "TARVIK_SIGN_PASSWORD";

void SignFile(const WindowsOptions &w, const std::string &path,
              std::int64_t signingTime) {
  const char *password = std::getenv(kSignPasswordVariable);
  if (password == nullptr) {
    throw Failure("--sign: give the password of " + Quote(w.sign) +
                  " in the environment variable " + kSignPasswordVariable +
                  " (empty for none)");
  }
  std::string signedPath = path + ".signed";
  unlink(signedPath.c_str());
  std::vector<std::string> args = {"osslsigncode", "sign",      "-pkcs12",
                                   w.sign,         "-readpass", "/dev/stdin",
                                   "-h",           "sha256"};
  const std::string &title = !w.description.empty() ? w.description : w.product;
  if (!title.empty()) {
    args.insert(args.end(), {"-n", title});
  }
  if (signingTime >= 0) {
    args.insert(args.end(), {"-time", std::to_string(signingTime)});
  }
  args.insert(args.end(), {"-in", path, "-out", signedPath});
  std::string said;
  const int status = Run(args, password, &said);
  if (status != 0) {
    unlink(signedPath.c_str());
    const std::string reason = LastLine(said);
    throw Failure("signing with " + Quote(w.sign) + " failed" +
                  (reason.empty() ? std::string() : ": " + Shown(reason)));
  }
  if (chmod(signedPath.c_str(), 0755) != 0 ||
      rename(signedPath.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(signedPath.c_str());
    throw Failure(std::string("cannot write the signed output: ") +
                  std::strerror(e));
  }
}

std::string ShowSignature(const std::string &path) {
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  std::uint32_t at = 0, size = 0;
  if (file.fd < 0 || fstat(file.fd, &st) != 0) {
    return "";
  }
  // Only a Windows image can carry one; other stubs show no line.
  switch (CertificateTable(file.fd, &at, &size)) {
  case Signed::NotAnImage:
    return "";
  case Signed::No:
    std::printf("Signature: none\n");
    return "";
  case Signed::Yes:
    break;
  }
  if (std::uint64_t{at} + size > static_cast<std::uint64_t>(st.st_size) ||
      size < 8) {
    std::printf("Signature: FAILED, the certificate table lies outside the "
                "file\n");
    return "the certificate table lies outside the file";
  }
  std::vector<std::uint8_t> table(size);
  if (pread(file.fd, table.data(), size, at) != static_cast<ssize_t>(size)) {
    std::printf("Signature: FAILED, the certificate table cannot be read\n");
    return "the certificate table cannot be read";
  }
  std::string problem;
  if (std::uint64_t{at} + size != static_cast<std::uint64_t>(st.st_size)) {
    problem = "the certificate table is not the file's last structure";
  }
  const std::uint32_t length = Get32(table.data());
  if (length < 8 || length > size || Get16(&table[4]) != kCertRevision2 ||
      Get16(&table[6]) != kCertPkcsSignedData) {
    std::printf("Signature: FAILED, not an Authenticode certificate table\n");
    return "the certificate table holds no Authenticode signature";
  }
  const unsigned char *der = table.data() + 8;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &der, static_cast<long>(length - 8)), &PKCS7_free);
  std::string signer = "(unknown)";
  if (p7 != nullptr && PKCS7_type_is_signed(p7.get())) {
    STACK_OF(X509) *signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (signers != nullptr && sk_X509_num(signers) > 0) {
      char name[512];
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(signers, 0)), name,
                        sizeof name);
      signer = name;
    }
    sk_X509_free(signers);
  } else {
    std::printf("Signature: FAILED, the PKCS#7 signature cannot be read\n");
    return "the signature cannot be read";
  }
  std::printf("Signature: Authenticode, %u bytes at %u\n", size, at);
  std::printf("  Signer:          %s\n", Shown(signer).c_str());
  if (!problem.empty()) {
    std::printf("  FAILED: %s\n", problem.c_str());
  }
  return problem;
}

} // namespace mksfx
