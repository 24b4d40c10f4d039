#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::update {

// minisign keys and signatures (Ed25519, verified with libsodium).
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file, not the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// Accepts the key line of a minisign public key file ("RW..."), the whole file, or the base64
// text of the whole file (the form update settings usually carry).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Accepts the four lines of a .minisig file, or the base64 text of them.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// The key identifier as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that the signature is made with this key and that its trusted comment is the signed one,
// before any file is at hand. Answers what did not verify.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig);

// Checks the signature of the file's bytes and the global signature over the trusted comment.
// A failure answers what did not verify.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> message);

// The same for an open file, read from its start (large files are hashed in pieces).
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd);

}  // namespace kestrune::update
