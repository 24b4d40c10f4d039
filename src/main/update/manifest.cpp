/*
 * Reads the update server's JSON manifest and decides whether it offers a release newer than the
 * running build, using semantic-version parsing and ordering. Version::parse yields core numbers
 * and pre-release identifiers, dropping build metadata after checking it, and operator<=> ranks
 * the results. read_manifest uses both to produce an UpdateOffer or none. fill_endpoint fills an
 * endpoint's placeholders, and check_release_comment matches a signature's trusted comment against
 * the offer, the running version and the downloaded file name.
 */
#include "main/update/manifest.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "util/json_limits.hpp"

namespace kestrune::update {

namespace {

using nlohmann::json;

// "0" passes but "01" does not. from_chars then rejects signs, other characters and values above
// 2^64-1, and the end check rejects trailing text such as "3x".
std::optional<std::uint64_t> number(std::string_view text) {
  // Semver forbids leading zeros in numeric parts.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only ASCII letters, digits and hyphens, never empty, so "rc..1" fails on its empty middle part.
bool is_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Always one more part than separators, keeping empty ones: "1..2" gives "1", "", "2", and ""
// gives a single empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release identifiers: numbers compare as numbers and before words; words compare as text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Since parse refused leading zeros, a shorter digit string is the smaller number, so "9" <
    // "10" without converting.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  // A numeric identifier ranks below a word: "1" < "alpha". Words compare bytewise, so "Beta" <
  // "alpha".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::string text_field(const json& object, const char* name) {
  const auto it = object.find(name);
  // A missing or non-string field reads as empty, which callers treat as absent.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view without_v(std::string_view version) {
  if (version.starts_with('v') || version.starts_with('V')) version.remove_prefix(1);
  return version;
}

std::expected<void, std::string> refused(std::string why) {
  return std::unexpected("Update refused: " + std::move(why));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains its own placeholder
  // is not expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Trace for "v1.2.3-rc.1+build.5": the v goes, "build.5" is checked and cut off, "rc" and "1"
// become the pre-release, and "1.2.3" gives 1, 2, 3. Build metadata is not kept, so versions
// differing only there compare equal.
std::optional<Version> Version::parse(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // The plus is handled before the dash because build metadata may itself hold hyphens, as in
  // "1.0.0+exp-sha".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.'))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      // Numeric parts must follow the leading-zero rule, so "1.0.0-01" is refused while "1.0.0-0a"
      // is a word and passes.
      if (!is_identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (prerelease.empty() != other.prerelease.empty())
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Identifiers compare pairwise; when one list is a prefix of the other the longer ranks higher,
  // so 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
  for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  }
  return prerelease.size() <=> other.prerelease.size();
}

// Chosen at compile time from predefined macros; any system that is neither Apple nor Windows
// reads as linux.
std::string_view build_target() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// Compile-time choice as well; an architecture not listed yields "unknown".
std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  // Every occurrence of each placeholder is replaced: "/{{target}}-{{arch}}" with linux and x86_64
  // becomes "/linux-x86_64".
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view body,
                                                                     std::string_view platform,
                                                                     std::string_view current) {
  // A body that fails to parse becomes a discarded value, so it and a non-object top level get the
  // same message.
  const auto manifest = util::parse_json<json>(body).value_or(json(json::value_t::discarded));
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected("The update server answered something that is not an update manifest");
  }
  const std::string version_text = text_field(manifest, "version");
  const auto offered = Version::parse(version_text);
  if (!offered)
    return std::unexpected("The update server offers an invalid version \"" + version_text + "\"");
  const auto running = Version::parse(current);
  if (!running) return std::unexpected("This build's version \"" + std::string(current) + "\" is not valid");
  // An equal or older version is no error; the empty optional means no update.
  if (*offered <= *running) return std::optional<UpdateOffer>{};

  const json* entry = &manifest;
  // With a platforms key, url and signature come only from the entry named by platform, and a
  // missing entry is an error. Without it they are read from the top level. Version, notes and
  // date always come from the top level.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    const auto it = platforms->is_object() ? platforms->find(std::string(platform)) : platforms->end();
    if (it == platforms->end() || !it->is_object()) {
      return std::unexpected("Version " + version_text + " is not available for " + std::string(platform));
    }
    entry = &*it;
  }
  UpdateOffer offer;
  offer.version = std::string(without_v(version_text));
  offer.notes = text_field(manifest, "notes");
  offer.date = text_field(manifest, "pub_date");
  // pub_date wins; date is read only when pub_date is missing or empty.
  if (offer.date.empty()) offer.date = text_field(manifest, "date");
  offer.url = text_field(*entry, "url");
  offer.signature = text_field(*entry, "signature");
  if (offer.url.empty()) return std::unexpected("The update manifest gives no download address");
  if (offer.signature.empty())
    return std::unexpected("Update refused: the update manifest gives no signature");
  return offer;
}

std::expected<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                       std::string_view offered, std::string_view running,
                                                       std::string_view file_name) {
  std::optional<std::string_view> version, file;
  for (auto rest = trusted_comment; !rest.empty();) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto field = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(field.size());
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = field.substr(0, colon);
    std::optional<std::string_view>* slot = key == "version" ? &version : key == "file" ? &file : nullptr;
    if (!slot) continue;
    // Two values would leave the choice to whoever reads the comment: none is trusted.
    if (*slot) return refused("the signature's trusted comment names more than one " + std::string(key));
    *slot = field.substr(colon + 1);
  }
  if (!version || version->empty()) return refused("the signature's trusted comment names no version");
  if (!file || file->empty()) return refused("the signature's trusted comment names no file");

  const auto signed_version = Version::parse(*version);
  if (!signed_version)
    return refused("the signature names an invalid version \"" + std::string(*version) + "\"");
  // Texts are compared with the v removed, not as parsed values, so "v1.2.0" matches an offered
  // "1.2.0" but "1.2.0+b1" does not.
  const std::string signed_text(without_v(*version));
  if (signed_text != without_v(offered)) {
    return refused("the signature is for version " + signed_text + ", not the offered " +
                   std::string(without_v(offered)));
  }
  const auto current = Version::parse(running);
  if (!current) return refused("this build's version \"" + std::string(running) + "\" is not valid");
  // The signed version must also be newer than the running one, so an older signed release offered
  // again is refused.
  if (*signed_version <= *current) {
    return refused("the signature is for version " + signed_text + ", which is not newer than the running " +
                   std::string(running));
  }
  // Names must match exactly, case included; an empty file_name never matches, since the signed
  // name was checked to be non-empty.
  if (*file != file_name) {
    return refused("the signature is for the file " + std::string(*file) + ", not the downloaded " +
                   (file_name.empty() ? std::string("(unnamed) file") : std::string(file_name)));
  }
  return {};
}

}  // namespace kestrune::update
