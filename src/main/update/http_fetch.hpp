#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::update {

// Update traffic goes over HTTPS only; plain HTTP is accepted for the loopback host alone
// (127.0.0.1, localhost, [::1]), where a local test server runs. Answers why a URL is refused.
std::expected<void, std::string> check_update_url(std::string_view url);

// The file name a download address ends with, as the address spells it (no query or fragment);
// empty when the address has none.
std::string url_file_name(std::string_view url);

struct TextResponse {
  long status = 0;
  std::string body;
};

// GETs a small document (the manifest), at most `max_bytes` long. Blocking.
std::expected<TextResponse, std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                                                    const std::atomic<bool>& stop);

// Called as bytes arrive: the announced total (when the server gives one) and the count so far.
using DownloadProgress = std::function<void(std::optional<std::uint64_t> total, std::uint64_t downloaded)>;

// Downloads `url` into the open file `fd`. Refused: a body larger than `max_bytes`, a body
// shorter than its Content-Length, an answer other than 2xx. Answers the byte count. Blocking;
// `stop` ends it early.
std::expected<std::uint64_t, std::string> download_to(const std::string& url, int fd, std::uint64_t max_bytes,
                                                      const DownloadProgress& progress,
                                                      const std::atomic<bool>& stop);

}  // namespace kestrune::update
