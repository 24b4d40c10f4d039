/*
 * Parses minisign public keys and signatures, given as file text or as base64 of that text, and
 * checks them with libsodium's Ed25519. A key or signature line decodes into fixed-size parts: two
 * algorithm bytes, an 8-byte key identifier, then the 32-byte key or the 64-byte signature.
 * Verification compares key identifiers first, then checks the file's signature, and checks the
 * global signature over the signature and trusted comment last. The signature covers the file's
 * bytes themselves, or their BLAKE2b-512 hash for the "ED" form. parse_public_key and the three
 * verify functions start libsodium through sodium_ready before using it.
 */
#include "main/update/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrune::update {

namespace {

// The trusted prefix includes its following space, so the stored comment is exactly the bytes
// after it, which the global signature covers.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded sizes are two algorithm bytes ("Ed" or "ED"), the 8-byte key identifier, then the
// 32-byte key or the 64-byte signature, so a key decodes to 42 bytes and a signature line to 74.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Runs sodium_init once per process, since a function-local static is initialised once even across
// threads; sodium_init answers 1 when libsodium was already started, which counts as ready too.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Answers an empty view when the text is nothing but spaces, tabs and line ends.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The buffer leaves room for the largest decode plus slack: 56 base64 characters give room for 45
// bytes, of which a key uses 42. Whitespace inside the text is skipped, but decoding must consume
// the whole trimmed text, so trailing characters that are not base64 fail the decode instead of
// being dropped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Splits on '\n' and drops one trailing '\r' per line; blank lines in the middle are kept, but a
// final newline adds no empty last line, e.g. "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it holds comment lines; else, when it is base64 of such text, that text.
std::optional<std::string> file_text(std::string_view text) {
  // The prefix found anywhere marks the text as file text; otherwise, text that fails to decode as
  // base64, or decodes to text without the prefix, is refused.
  if (text.find(kUntrustedPrefix) != std::string_view::npos) return std::string(text);
  const auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  // Built in place: g++ 12 warns falsely (array bounds) of moving a short string into the optional.
  std::optional<std::string> inner(std::in_place, decoded->begin(), decoded->end());
  if (inner->find(kUntrustedPrefix) == std::string::npos) return std::nullopt;
  return inner;
}

// The line must decode to exactly 42 bytes beginning "Ed"; the identifier and the Ed25519 key are
// then split off at offsets 2 and 10.
std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
  const auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected("The update key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

bool verify_detached(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                     const PublicKey& key) {
  return ::crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

// Compared before any signature is checked, so a release signed with another key is reported with
// both identifiers rather than as a file mismatch.
std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& sig) {
  if (sig.key_id == key.key_id) return {};
  return std::unexpected("Update refused: it is signed with key " + key_id_text(sig.key_id) +
                         ", not with this build's key " + key_id_text(key.key_id));
}

// The global signature covers the 64-byte file signature followed by the trusted comment's bytes,
// so neither can be exchanged without this check failing.
std::expected<void, std::string> check_global(const PublicKey& key, const Signature& sig) {
  std::vector<std::uint8_t> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!verify_detached(sig.global_signature, signed_text, key)) {
    return std::unexpected("Update refused: the signature's trusted comment does not verify");
  }
  return {};
}

std::expected<void, std::string> file_mismatch() {
  return std::unexpected("Update refused: the signature does not match the downloaded file");
}

std::expected<void, std::string> read_error() {
  return std::unexpected(std::string("Cannot read the downloaded update: ") + std::strerror(errno));
}

}  // namespace

// Bytes are written last to first, two digits each: an identifier 01 02 03 04 05 06 07 08 prints
// as 0807060504030201.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the identifier as a little-endian 64-bit number.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kDigits[*it >> 4];
    text += kDigits[*it & 0xF];
  }
  return text;
}

// Text holding comment lines, directly or through base64, is a key file whose first non-blank line
// that is not the untrusted comment is the key; any other text is taken as the key line itself.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("Cannot start the signature library");
  text = trim(text);
  if (text.empty()) return std::unexpected("No update key is configured");
  if (const auto whole = file_text(text)) {
    for (const auto line : lines_of(*whole)) {
      const auto content = trim(line);
      if (!content.empty() && !content.starts_with(kUntrustedPrefix)) return key_from_line(content);
    }
    return std::unexpected("The update key file holds no key");
  }
  return key_from_line(text);
}

// Blank lines are dropped before counting, so empty lines may separate the four; they must be, in
// order, the untrusted comment, the signature, the trusted comment and the global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto whole = file_text(trim(text));
  if (!whole) return std::unexpected("Update refused: its signature is not a minisign signature");
  std::vector<std::string_view> lines;
  for (const auto line : lines_of(*whole)) {
    if (!trim(line).empty()) lines.push_back(line);
  }
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("Update refused: its signature is not a minisign signature");
  }
  const auto sig_bytes = base64_decode(lines[1]);
  if (!sig_bytes || sig_bytes->size() != kSignatureBytes || (*sig_bytes)[0] != 'E' ||
      ((*sig_bytes)[1] != 'd' && (*sig_bytes)[1] != 'D')) {
    return std::unexpected("Update refused: its signature is not an Ed25519 minisign signature");
  }
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected("Update refused: its signature has no valid global signature");
  }
  Signature sig;
  // The second algorithm byte chooses the form: 'D' means the file was hashed before signing, and
  // 'd' means its raw bytes were signed.
  sig.prehashed = (*sig_bytes)[1] == 'D';
  std::copy_n(sig_bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_bytes->begin() + 10, 64, sig.signature.begin());
  // Kept unchanged after the prefix, with no trimming, because the global signature is checked
  // over these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return std::unexpected("Cannot start the signature library");
  if (auto same = check_key_id(key, sig); !same) return same;
  return check_global(key, sig);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return std::unexpected("Cannot start the signature library");
  if (auto same = check_key_id(key, sig); !same) return same;
  // crypto_generichash_BYTES_MAX is 64, giving the BLAKE2b-512 digest that the "ED" form signs.
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    if (!verify_detached(sig.signature, hash, key)) return file_mismatch();
  } else if (!verify_detached(sig.signature, message, key)) {
    return file_mismatch();
  }
  // The global signature is checked only after the file's signature passes, so a file mismatch is
  // the error reported when both would fail.
  return check_global(key, sig);
}

// Reads with pread from offset 0, so the descriptor's own position, wherever a download left it,
// neither matters nor changes. Interrupted reads (EINTR) are retried, and any other read error
// answers the errno text.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd) {
  if (!sodium_ready()) return std::unexpected("Cannot start the signature library");
  if (auto same = check_key_id(key, sig); !same) return same;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  off_t offset = 0;
  if (!sig.prehashed) {
    // The legacy form signs the whole file at once; the download size limit bounds it.
    std::vector<std::uint8_t> message;
    for (;;) {
      const auto n = ::pread(fd, chunk.data(), chunk.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return read_error();
      if (n == 0) break;
      message.insert(message.end(), chunk.begin(), chunk.begin() + n);
      offset += n;
    }
    // Hands the collected bytes to verify, which checks the key identifier again and adds the
    // global signature check.
    return verify(key, sig, message);
  }
  // The "ED" form is hashed in 64 KiB pieces, so memory use stays fixed whatever the file size.
  crypto_generichash_state state;
  ::crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (;;) {
    const auto n = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_error();
    if (n == 0) break;
    ::crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(n));
    offset += n;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  ::crypto_generichash_final(&state, hash.data(), hash.size());
  if (!verify_detached(sig.signature, hash, key)) return file_mismatch();
  return check_global(key, sig);
}

}  // namespace kestrune::update
