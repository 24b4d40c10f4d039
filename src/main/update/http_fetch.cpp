/*
 * Fetches update files with libcurl: fetch_text keeps a small body in a string, and download_to
 * streams one into an open file descriptor. Both fill a Transfer and pass it to perform. perform
 * first refuses any address check_update_url rejects, then sets up one handle whose write and
 * progress callbacks share that Transfer. on_data enforces the byte limit and writes, on_progress
 * polls the stop flag and reports counts, and perform turns curl's code plus the Transfer's flags
 * into one message.
 */
#include "main/update/http_fetch.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "kestrune/build_config.hpp"

namespace kestrune::update {

namespace {

// Connecting may take 20 seconds and a whole text fetch 60. Downloads get no overall limit,
// because perform is given 0, and rely on the stall rule instead.
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTextTimeoutSeconds = 60;
// A download that moves less than one byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;

void global_init() {
  // call_once runs curl's global setup a single time even when several threads fetch at once.
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter serves both handle types through overloads, so each unique_ptr frees with the
// matching libcurl cleanup.
struct CurlDeleter {
  void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { ::curl_url_cleanup(url); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A missing part or failed lookup gives an empty string.
  if (::curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string value(text);
  ::curl_free(text);
  return value;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Whole mebibytes read as such, anything else in bytes: 52428800 gives "50 MiB", 52428801 gives
  // "52428801 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What one transfer writes to and how far it got.
struct Transfer {
  // Both callers set stop, which on_progress reads. The sink is text when non-null, otherwise fd.
  const std::atomic<bool>* stop = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  std::string write_error;
  std::string* text = nullptr;
  int fd = -1;
  const DownloadProgress* progress = nullptr;
  // How failures name what is fetched ("Update refused: ..." for the program itself).
  std::string refused = "Update refused: ";
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The limit is checked before anything is kept, so a chunk that would cross max_bytes is dropped
  // whole. Returning 0 makes curl stop with a write error, which perform tells apart through
  // too_large.
  if (t.received + length > t.max_bytes) {
    t.too_large = true;
    return 0;
  }
  if (t.text) {
    t.text->append(data, length);
  } else {
    for (std::size_t done = 0; done < length;) {
      const auto n = ::write(t.fd, data + done, length - done);
      // write may take only part of the chunk or be interrupted by a signal; the loop retries
      // until every byte is written.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        t.write_error = std::strerror(errno);
        return 0;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Counts only bytes actually kept, which is what progress reports and download_to answers.
  t.received += length;
  return length;
}

int on_progress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK; curl calls this regularly,
  // not only when data arrives.
  if (t.stop->load()) return 1;
  if (t.progress && *t.progress) {
    (*t.progress)(total > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt,
                  t.received);
  }
  return 0;
}

struct Outcome {
  long status = 0;
  std::optional<std::uint64_t> announced;  // Content-Length, when given
};

std::expected<Outcome, std::string> perform(const std::string& url, Transfer& t, long total_timeout) {
  if (auto allowed = check_update_url(url); !allowed) return std::unexpected(allowed.error());
  global_init();
  const Curl curl(::curl_easy_init());
  if (!curl) return std::unexpected("Cannot start a download");
  char detail[CURL_ERROR_SIZE] = {};
  const std::string agent = std::string(build::kProductName) + "/" + build::kVersion;
  // FAILONERROR turns HTTP answers from 400 up into CURLE_HTTP_RETURNED_ERROR; NOSIGNAL keeps curl
  // from using signals for timeouts, which libcurl requires when used from several threads.
  CURL* h = curl.get();
  ::curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may only lead to HTTPS, whatever the first address was.
  ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ::curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (total_timeout > 0) ::curl_easy_setopt(h, CURLOPT_TIMEOUT, total_timeout);
  ::curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  ::curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  ::curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  ::curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  ::curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = ::curl_easy_perform(h);
  Outcome outcome;
  ::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  curl_off_t length = -1;
  ::curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) outcome.announced = static_cast<std::uint64_t>(length);

  const auto cut_short = [&] {
    return std::unexpected(
        t.refused + "the download was cut short (received " + std::to_string(t.received) + " of " +
        (outcome.announced ? std::to_string(*outcome.announced) : std::string("?")) + " bytes)");
  };
  // The size flag and the write error are checked first because both reach curl as a plain write
  // failure. A callback abort counts as cancellation only when stop is really set.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(t.refused + "it is larger than the " + size_text(t.max_bytes) + " limit");
  }
  if (!t.write_error.empty()) return std::unexpected("Cannot write the update: " + t.write_error);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop->load()) return std::unexpected("The update was cancelled");
  if (rc == CURLE_PARTIAL_FILE) return cut_short();
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    return std::unexpected("The update server answered HTTP " + std::to_string(outcome.status));
  }
  if (rc != CURLE_OK) {
    return std::unexpected(std::string("Cannot reach the update server: ") +
                           (detail[0] ? detail : ::curl_easy_strerror(rc)));
  }
  // Even a clean finish is refused when the count kept differs from Content-Length, e.g. received
  // 900 of 1000.
  if (outcome.announced && *outcome.announced != t.received) return cut_short();
  return outcome;
}

}  // namespace

std::expected<void, std::string> check_update_url(std::string_view url) {
  global_init();
  const CurlUrl parsed(::curl_url());
  if (!parsed) return std::unexpected("Cannot read the update address");
  const std::string text(url);
  // The text must parse as a complete URL or it is refused.
  if (::curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("The update address is not valid: " + text);
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return {};
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) return {};
  return std::unexpected("Updates are only downloaded over HTTPS, not from " + text);
}

std::string url_file_name(std::string_view url) {
  const CurlUrl parsed(::curl_url());
  const std::string text(url);
  if (!parsed || ::curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  const auto path = url_part(parsed.get(), CURLUPART_PATH);
  // "/dl/app.tar.gz" gives "app.tar.gz". Without a slash, rfind's npos plus 1 wraps to 0 and the
  // whole path is kept; a trailing slash gives an empty name.
  return path.substr(path.rfind('/') + 1);
}

std::expected<TextResponse, std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                                                    const std::atomic<bool>& stop) {
  TextResponse response;
  Transfer t;
  t.stop = &stop;
  t.max_bytes = max_bytes;
  t.text = &response.body;
  // The prefix makes size refusals name the manifest instead of the update itself.
  t.refused = "Update manifest refused: ";
  auto outcome = perform(url, t, kTextTimeoutSeconds);
  if (!outcome) return std::unexpected(outcome.error());
  response.status = outcome->status;
  return response;
}

std::expected<std::uint64_t, std::string> download_to(const std::string& url, int fd, std::uint64_t max_bytes,
                                                      const DownloadProgress& progress,
                                                      const std::atomic<bool>& stop) {
  Transfer t;
  t.stop = &stop;
  t.max_bytes = max_bytes;
  t.fd = fd;
  t.progress = &progress;
  auto outcome = perform(url, t, 0);
  if (!outcome) return std::unexpected(outcome.error());
  // The byte count on_data kept, which perform has already matched against any announced
  // Content-Length.
  return t.received;
}

}  // namespace kestrune::update
