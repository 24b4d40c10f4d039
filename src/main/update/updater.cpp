/*
 * Checks an update server for a newer release and installs it. A check fetches and reads the
 * manifest; an install takes the last check's offer, verifies its signature and signed release
 * details, then downloads it beside the program and renames it over the program. All state lives
 * in one Shared object held by shared_ptr, and each blocking job holds its own copy of the
 * pointer, so the state outlives an Updater destroyed mid-job. That destructor only raises the
 * stop flag that the fetches watch. Progress fields are atomics written by the download callback
 * and read by progress() from any thread.
 */
#include "main/update/updater.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kestrune/build_config.hpp"
#include "main/update/http_fetch.hpp"
#include "main/update/minisign.hpp"
#include "main/update/staged_file.hpp"
#include "util/blocking.hpp"

namespace kestrune::update {

namespace fs = std::filesystem;
namespace asio = boost::asio;

struct Updater::Shared {
  explicit Shared(UpdateConfig c) : config(std::move(c)) {}

  const UpdateConfig config;
  std::atomic<bool> stop{false};
  // Raised by the one install running; exchange lets a second install see it and refuse.
  std::atomic<bool> busy{false};
  // Stays true once an install has succeeded during this run.
  std::atomic<bool> installed{false};
  // -1 while the download's length is unknown; progress() turns it into an empty total.
  std::atomic<std::int64_t> total{-1};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<bool> finished{false};

  // What the last check found, guarded by `mutex` (held only to copy it in or out). An install
  // takes the offer of a check that succeeded; a check that failed leaves no offer behind.
  enum class Checked { never, failed, done };
  std::mutex mutex;
  Checked checked = Checked::never;
  std::string check_error;
  std::optional<UpdateOffer> offer;

  // A failed check stores its error and clears the offer, so no earlier offer survives it.
  void remember(const std::expected<std::optional<UpdateOffer>, std::string>& result) {
    const std::lock_guard lock(mutex);
    checked = result ? Checked::done : Checked::failed;
    check_error = result ? std::string() : result.error();
    offer = result ? *result : std::nullopt;
  }
  struct LastCheck {
    Checked checked;
    std::string error;
    std::optional<UpdateOffer> offer;
  };
  // Copies all three fields under the lock, so a check running at the same time cannot be seen
  // half written.
  LastCheck last_check() {
    const std::lock_guard lock(mutex);
    return {checked, check_error, offer};
  }
};

namespace {

using Shared = Updater::Shared;

// An environment variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

std::expected<std::optional<UpdateOffer>, std::string> ask_server(const UpdateConfig& c,
                                                                  const std::atomic<bool>& stop) {
  // The key is parsed only so that a bad or missing key is refused before any request is made; the
  // parsed key is not kept.
  if (auto key = parse_public_key(c.public_key); !key) return std::unexpected(key.error());
  const auto url = fill_endpoint(c.endpoint, c.target, c.arch, c.current_version);
  spdlog::info("Checking for updates at {}", url);
  auto response = fetch_text(url, c.max_manifest, stop);
  if (!response) return std::unexpected(response.error());
  // The usual convention of update servers: 204 No Content when there is nothing newer.
  if (response->status == 204) return std::optional<UpdateOffer>{};
  // The platform key joins target and arch, e.g. "linux" and "x86_64" give "linux-x86_64".
  return read_manifest(response->body, c.target + "-" + c.arch, c.current_version);
}

// Every check, failed or not, replaces what the previous one found.
std::expected<std::optional<UpdateOffer>, std::string> check_now(Shared& s) {
  auto found = ask_server(s.config, s.stop);
  s.remember(found);
  if (!found) {
    spdlog::warn("Update check failed: {}", found.error());
  } else if (*found) {
    spdlog::info("Update {} is available (running {})", (*found)->version, s.config.current_version);
  } else {
    spdlog::info("No version newer than {} is on offer", s.config.current_version);
  }
  return found;
}

std::expected<void, std::string> download_verify_replace(Shared& s, const UpdateOffer& offer) {
  const auto& c = s.config;
  const auto key = parse_public_key(c.public_key);
  if (!key) return std::unexpected(key.error());
  const auto signature = parse_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto allowed = check_update_url(offer.url); !allowed) return allowed;
  // The trusted comment names the signed release: once its signature verifies, it must be this
  // offer, so a manifest cannot pass an older signed build off as a newer version. Refused before
  // anything is downloaded.
  if (auto genuine = verify_comment(*key, *signature); !genuine) return genuine;
  if (auto same = check_release_comment(signature->trusted_comment, offer.version, c.current_version,
                                        url_file_name(offer.url));
      !same) {
    return same;
  }

  // Staging starts only after every check on the signature and its comment has passed, so a
  // refused offer writes nothing beside the program.
  auto staged = StagedFile::beside(c.program);
  if (!staged) return std::unexpected(staged.error());
  spdlog::info("Downloading update {} from {}", offer.version, offer.url);
  // Called by the download as bytes arrive; an unknown length is stored as -1.
  const DownloadProgress progress = [&s](std::optional<std::uint64_t> total, std::uint64_t downloaded) {
    s.total = total ? static_cast<std::int64_t>(*total) : -1;
    s.downloaded = downloaded;
  };
  const auto bytes = download_to(offer.url, staged->fd(), c.max_download, progress, s.stop);
  if (!bytes) return std::unexpected(bytes.error());
  s.downloaded = *bytes;
  s.finished = true;

  // Checks the bytes now in the staged file, read from its start; commit runs only when they
  // match.
  if (auto verified = verify_file(*key, *signature, staged->fd()); !verified) return verified;
  spdlog::debug("Update signature verified with key {}", key_id_text(key->key_id));
  if (auto replaced = staged->commit(); !replaced) return replaced;
  return {};
}

std::expected<void, std::string> install_now(Shared& s) {
  // exchange answers the previous value, so only the caller that turned busy from false to true
  // goes on; Release clears it on every return below.
  if (s.busy.exchange(true)) return std::unexpected("An update is already being installed");
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{s.busy};
  // Reset first, so progress() does not show the previous install's numbers.
  s.total = -1;
  s.downloaded = 0;
  s.finished = false;

  auto [checked, check_error, offer] = s.last_check();
  if (checked == Shared::Checked::failed) {
    // What an earlier check offered is no longer known to be on offer.
    return std::unexpected("No update to install: the last check for updates failed (" + check_error +
                           "). Check for updates again.");
  }
  // A check runs here only when none has run yet, and check_now records that check's result too.
  if (checked == Shared::Checked::never) {
    auto found = check_now(s);
    if (!found) return std::unexpected(found.error());
    offer = std::move(*found);
  }
  if (!offer) return std::unexpected("No update is available");

  auto done = download_verify_replace(s, *offer);
  if (!done) {
    spdlog::error("Update {} not installed: {}", offer->version, done.error());
    return done;
  }
  s.installed = true;
  // Clears the remembered offer, so a second install without a new check answers that no update is
  // available.
  s.remember(std::optional<UpdateOffer>{});
  spdlog::info("Update {} verified and installed to {}", offer->version, s.config.program.string());
  return {};
}

struct CheckJob {
  std::shared_ptr<Shared> shared;
  std::expected<std::optional<UpdateOffer>, std::string> operator()() const { return check_now(*shared); }
};

struct InstallJob {
  std::shared_ptr<Shared> shared;
  std::expected<void, std::string> operator()() const { return install_now(*shared); }
};

}  // namespace

UpdateConfig config_from_build() {
  UpdateConfig config;
  config.endpoint = env_or("KESTRUNE_UPDATE_ENDPOINT", build::kUpdateEndpoint);
  config.public_key = env_or("KESTRUNE_UPDATE_PUBKEY", build::kUpdatePublicKey);
  config.current_version = build::kVersion;
  std::error_code ec;
  // On a read error the running program is unknown, so config.program stays empty unless
  // KESTRUNE_UPDATE_TARGET names one.
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  const fs::path program = env_or("KESTRUNE_UPDATE_TARGET", ec ? "" : running.string());
  // The file itself, not a link to it: the rename must replace the program, not the link.
  if (!program.empty()) config.program = fs::weakly_canonical(fs::absolute(program, ec), ec);
  return config;
}

Updater::Updater(UpdateConfig config) : shared_(std::make_shared<Shared>(std::move(config))) {}

Updater::~Updater() {
  shared_->stop = true;
}

bool Updater::configured() const {
  return !shared_->config.endpoint.empty() && !shared_->config.public_key.empty();
}

// An unconfigured build answers at once, without handing any work to the blocking workers; install
// does the same.
asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> Updater::check() {
  if (!configured()) co_return std::unexpected(std::string(kNotConfigured));
  auto pending = util::run_blocking(CheckJob{shared_});
  co_return co_await std::move(pending);
}

asio::awaitable<std::expected<void, std::string>> Updater::install() {
  if (!configured()) co_return std::unexpected(std::string(kNotConfigured));
  auto pending = util::run_blocking(InstallJob{shared_});
  co_return co_await std::move(pending);
}

UpdateProgress Updater::progress() const {
  const auto total = shared_->total.load();
  return {total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt,
          shared_->downloaded.load(), shared_->finished.load()};
}

bool Updater::installed() const {
  return shared_->installed;
}

const fs::path& Updater::program() const {
  return shared_->config.program;
}

}  // namespace kestrune::update
