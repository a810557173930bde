// What the builder does to a Windows stub beyond the header record: its
// icon and version record (pe_resources.cpp) and the Authenticode
// signature of the finished file (signing.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mksfx {

struct WindowsOptions {
  std::string icon;    // .ico file whose images replace the stub's icon
  std::string product; // version record texts, UTF-8
  std::string company;
  std::string description;
  std::string version; // "a.b.c.d" as given
  std::uint16_t versionParts[4] = {0, 0, 0, 0};
  std::string sign; // .pfx file; its password in TARVIK_SIGN_PASSWORD

  bool EditsResources() const {
    return !icon.empty() || !product.empty() || !company.empty() ||
           !description.empty() || !version.empty();
  }
  bool Any() const { return EditsResources() || !sign.empty(); }
};

// Whether a --version argument reads as a version record's number (digits
// and dots) rather than as the next argument.
bool IsVersionText(const std::string &s);

// Takes the option 'name' when it is one of these; 'take' yields its value.
// Throws Failure on a value that cannot be used.
bool TakeWindowsOption(const std::string &name,
                       const std::function<std::string()> &take,
                       WindowsOptions *w);

// Before anything is written: checks that the stub is a Windows image when
// 'w' asks for anything, and that signing can start (the key's file, its
// password); replaces the icon group and the version record of the image
// as 'w' asks, rewriting its resource section (moved to be the image's last
// section) and its sizes and checksum. Throws Failure.
void PrepareWindowsStub(const WindowsOptions &w, const std::string &stubName,
                        std::vector<std::uint8_t> *image);

// CRC-32 of a stub image with its PE checksum and certificate-table entry
// counted as zero, as the stub counts them (image/pe_fields.h).
std::uint32_t StubImageCrc(const std::uint8_t *image, std::size_t n,
                           std::uint32_t crc);
// The file's first bytes in which the stub looks for those two fields.
constexpr std::size_t kPeHeadBytes = 32768;
// Sets to zero what the piece 'p' of 'n' bytes at file offset 'at' holds of
// the two fields; 'head' is the file's first bytes (at most kPeHeadBytes),
// where they are found.
void ZeroPeCrcFields(const std::uint8_t *head, std::size_t headLen,
                     std::uint8_t *p, std::size_t n, std::uint64_t at);
// Sets the PE checksum of the finished file open at 'fd' (outside the
// image CRC) over the whole file, as Windows computes it; nothing for a
// file that is no Windows image.
void WritePeChecksum(int fd);

// The environment variable that holds the key's password.
extern const char *const kSignPasswordVariable;

// Signs the file at 'path' in place with Authenticode (osslsigncode with
// the PKCS#12 file of 'w'). A 'signingTime' of 0 or more (seconds since
// 1970, from SOURCE_DATE_EPOCH) is the time the signature records, so
// that the same inputs sign to the same bytes. Throws Failure with the
// tool's reason.
void SignFile(const WindowsOptions &w, const std::string &path,
              std::int64_t signingTime);

// --inspect's lines on the signature of the file: present or not, signer.
// Returns a problem to report, or "".
std::string ShowSignature(const std::string &path);

} // namespace mksfx
