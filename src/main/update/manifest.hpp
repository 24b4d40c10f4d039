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

// A release's signature says which release it is in its trusted comment: key:value fields
// separated by tabs, as minisign writes its own comment (spaces are accepted as well), e.g.
//   timestamp:1738400000<TAB>file:kestrune-linux-x86_64<TAB>version:0.5.0
// "version" (the release's version) and "file" (the artefact's file name, as the download
// address ends) must each appear exactly once; other fields (timestamp, minisign's "hashed") are
// ignored. The release side signs with
//   minisign -S -s KEY -m FILE -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" FILE VERSION)"
//
// Answers why the signed release is not the one on offer: a comment without one version and
// one file, a signed version other than `offered` or not newer than `running`, or a signed file
// name other than `file_name`. Read only from a trusted comment whose signature verified.
std::expected<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                       std::string_view offered, std::string_view running,
                                                       std::string_view file_name);

}  // namespace kestrune::update
