#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/update/manifest.hpp"

namespace kestrune::update {

// The answer of a build that has no update endpoint or no signing key (a local build).
inline constexpr std::string_view kNotConfigured = "updates are not configured for this build";

inline constexpr std::uint64_t kDefaultDownloadLimit = 256ull * 1024 * 1024;

struct UpdateConfig {
  std::string endpoint;    // address template (see fill_endpoint)
  std::string public_key;  // minisign public key (see parse_public_key)
  std::string current_version;
  std::filesystem::path program;  // the installed program an update replaces
  std::uint64_t max_download = kDefaultDownloadLimit;
  std::uint64_t max_manifest = 1024 * 1024;
  std::string target{build_target()};
  std::string arch{build_arch()};
};

// The build's settings. KESTRUNE_UPDATE_ENDPOINT and KESTRUNE_UPDATE_PUBKEY in the environment
// replace the endpoint and key, KESTRUNE_UPDATE_TARGET the program to replace (by default the
// running one, /proc/self/exe resolved now, before an update can replace it).
UpdateConfig config_from_build();

struct UpdateProgress {
  std::optional<std::uint64_t> total;  // the download's length when the server announces it
  std::uint64_t downloaded = 0;
  bool finished = false;  // the download is complete (verification and install follow)
};

// Checks the update endpoint and installs a signed update in place of the program. The network
// and file work runs on the blocking workers; the calls may be made from any thread.
class Updater {
 public:
  explicit Updater(UpdateConfig config);
  ~Updater();  // stops a download in progress
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // An endpoint and a key are set.
  bool configured() const;

  // The newer version on offer, or nothing when this build is current. Replaces what the
  // previous check found: a check that fails leaves no offer.
  boost::asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> check();

  // Downloads the offer of the last check (checking first when there was no check yet; refused
  // when the last check failed), verifies its minisign signature, and that the signed release
  // (the trusted comment, see check_release_comment) is the offered version, newer than this
  // one, under the offered file name; only then replaces the program. Any failure leaves it
  // untouched.
  boost::asio::awaitable<std::expected<void, std::string>> install();

  UpdateProgress progress() const;

  // An update replaced the program during this run: a relaunch should start `program()`.
  bool installed() const;
  const std::filesystem::path& program() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune::update
