#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::update {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release and build part; a leading
// "v" is accepted. Ordered as semver orders them (build metadata ignored, a pre-release
// before its release).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;

  static std::optional<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// What an update server offers this platform.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// The operating system and processor names of this build, as update servers name them
// ("linux", "x86_64"), and the platform key of a manifest ("linux-x86_64").
std::string_view build_target();
std::string_view build_arch();

// The endpoint template with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// Reads an update manifest:
//   {"version": "0.5.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// ("date" may stand for "pub_date"; a manifest for one platform may give url and signature at
// its top level). Answers the offer for `platform` when its version is newer than `current`,
// nothing when it is not, or what is wrong with the manifest.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view body,
                                                                     std::string_view platform,
                                                                     std::string_view current);

}  // namespace kestrune::update
