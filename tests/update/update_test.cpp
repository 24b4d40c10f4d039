/*
 * Tests the update path from version ordering and manifest reading, through the binding of a
 * signature's trusted comment to the offered release and minisign key and signature handling, to
 * an Updater driven through check and install against a local HttpServer. The Updating fixture
 * writes an old executable program into a temporary folder and publishes a manifest and file
 * through offer. It signs releases with its own SigningKey, whose public form goes into the
 * UpdateConfig. The tests then assert what install leaves behind: the new program with its mode
 * kept, or, after a refusal or a failed check, the old program and no staged files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/shell/shell_calls.hpp"
#include "main/update/manifest.hpp"
#include "main/update/minisign.hpp"
#include "main/update/updater.hpp"
#include "support/run_async.hpp"
#include "support/temp_data_dir.hpp"
#include "update/update_fixtures.hpp"

namespace kestrune::update {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::SigningKey;

// Streams the whole file buffer into a string in binary mode; a file that cannot be opened gives
// an empty string, so comparisons fail instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream truncates the file and is closed at the end of the statement, so the
// content is complete before the caller reads it or changes its mode.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// verify takes bytes, so text is copied one char per byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// ---- versions and manifests ----

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  // Each pair is (lower, higher): numeric parts compare as numbers (0.4.9 < 0.4.10), a pre-release
  // sorts before its release, and a numeric pre-release identifier sorts before an alphanumeric
  // one (1.0.0-2 < 1.0.0-alpha).
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"0.4.1", "0.4.2"},
      {"0.4.9", "0.4.10"},
      {"0.9.0", "0.10.0"},
      {"0.4.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-2", "1.0.0-alpha"},
      {"1.0.0-beta", "1.0.0-rc.1"},
  };
  for (const auto& [lower, higher] : ascending) {
    SCOPED_TRACE(lower + " < " + higher);
    // Both operators are checked so that < and > agree; dereferencing assumes every listed string
    // parses.
    EXPECT_LT(*Version::parse(lower), *Version::parse(higher));
    EXPECT_GT(*Version::parse(higher), *Version::parse(lower));
  }
  // A leading "v" and "+build" metadata are dropped, so these two compare equal.
  EXPECT_EQ(*Version::parse("v1.2.3+build.7"), *Version::parse("1.2.3"));
  // Refused forms: too few or too many parts, leading zeros in a numeric part or numeric
  // pre-release identifier, non-digits in a core part, an empty or doubled-dot pre-release, and a
  // leading dash.
  for (const auto* bad :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "-1.2.3"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(UpdateManifest, FillsTheEndpointTemplate) {
  // Each {{name}} placeholder takes the argument of the same role: target, arch, then
  // current_version.
  EXPECT_EQ(fill_endpoint("https://u.example/api/update/{{target}}/{{arch}}/{{current_version}}", "linux",
                          "x86_64", "0.4.1"),
            "https://u.example/api/update/linux/x86_64/0.4.1");
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  const std::string full = R"({"version":"v0.5.0","notes":"Faster scans","pub_date":"2025-02-01T10:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://u.example/k","signature":"SIG"},
                   "darwin-aarch64":{"url":"https://u.example/m","signature":"OTHER"}}})";
  // The result has two layers: the outer one fails with a message, and the inner one is empty when
  // nothing newer is offered. Platforms are looked up by "target-arch".
  const auto offer = read_manifest(full, "linux-x86_64", "0.4.1");
  ASSERT_TRUE(offer && *offer) << (offer ? "" : offer.error());
  // The manifest's "v0.5.0" comes back without its "v".
  EXPECT_EQ((*offer)->version, "0.5.0");
  EXPECT_EQ((*offer)->notes, "Faster scans");
  // "pub_date" in the manifest is read into the date field.
  EXPECT_EQ((*offer)->date, "2025-02-01T10:00:00Z");
  EXPECT_EQ((*offer)->url, "https://u.example/k");
  EXPECT_EQ((*offer)->signature, "SIG");

  // One platform's manifest may carry url and signature at its top level, and "date".
  const auto flat =
      read_manifest(R"({"version":"0.5.0","date":"2025-02-01","url":"https://u/k","signature":"S"})",
                    "linux-x86_64", "0.4.1");
  ASSERT_TRUE(flat && *flat);
  EXPECT_EQ((*flat)->date, "2025-02-01");

  // A running version equal to or newer than the offer succeeds with no offer, rather than
  // failing.
  for (const auto* current : {"0.5.0", "0.6.0"}) {
    const auto none = read_manifest(full, "linux-x86_64", current);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << current;
  }
}

TEST(UpdateManifest, NamesWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "not an update manifest"},
      {"[1]", "not an update manifest"},
      {R"({"version":"five"})", "invalid version \"five\""},
      {R"({"version":"0.5.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "not available for linux-x86_64"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "no download address"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://u/k"}}})", "gives no signature"},
  };
  for (const auto& [body, expected] : cases) {
    const auto result = read_manifest(body, "linux-x86_64", "0.4.1");
    ASSERT_FALSE(result) << body;
    // Messages are matched by substring, so wording around the quoted part may change.
    EXPECT_NE(result.error().find(expected), std::string::npos) << result.error();
  }
}

// The trusted comment of the signature binds it to one release: the offered version, newer than
// the running one, under the downloaded file's name.
TEST(UpdateManifest, TheSignedReleaseMustBeTheOffer) {
  struct Case {
    std::string comment;
    std::string offered;
    std::string expected;  // empty: accepted
  };
  // Fields are "key:value" separated by tabs or spaces, other words are ignored, and the version
  // may carry a "v". The third case shows that a mismatch with the offer is reported before the
  // not-newer check.
  const std::vector<Case> cases = {
      {"timestamp:1\tfile:kestrune-linux-x86_64\tversion:0.5.0", "0.5.0", ""},
      {"version:v0.5.0 file:kestrune-linux-x86_64 hashed", "0.5.0", ""},
      {"timestamp:1\tfile:kestrune-linux-x86_64\tversion:0.4.0", "99.0.0",
       "the signature is for version 0.4.0, not the offered 99.0.0"},
      {"file:kestrune-linux-x86_64\tversion:0.6.0", "0.5.0",
       "the signature is for version 0.6.0, not the offered 0.5.0"},
      {"file:kestrune-linux-x86_64\tversion:0.4.1", "0.4.1",
       "the signature is for version 0.4.1, which is not newer than the running 0.4.1"},
      {"file:kestrune-linux-x86_64\tversion:0.4.0", "0.4.0", "which is not newer than the running 0.4.1"},
      {"file:kestrune-darwin-aarch64\tversion:0.5.0", "0.5.0",
       "the signature is for the file kestrune-darwin-aarch64, not the downloaded kestrune-linux-x86_64"},
      {"timestamp:1\tfile:kestrune-linux-x86_64", "0.5.0", "trusted comment names no version"},
      {"release 0.5.0", "0.5.0", "trusted comment names no version"},
      {"file:kestrune-linux-x86_64\tversion:", "0.5.0", "trusted comment names no version"},
      {"timestamp:1\tversion:0.5.0", "0.5.0", "trusted comment names no file"},
      {"version:0.4.0\tversion:0.5.0\tfile:kestrune-linux-x86_64", "0.5.0",
       "trusted comment names more than one version"},
      {"version:latest\tfile:kestrune-linux-x86_64", "0.5.0", "invalid version \"latest\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Arguments are the trusted comment, the offered version, the running version (0.4.1) and the
    // downloaded file's name.
    const auto checked = check_release_comment(c.comment, c.offered, "0.4.1", "kestrune-linux-x86_64");
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // Every refusal carries the same prefix, whatever the cause.
      EXPECT_TRUE(checked.error().starts_with("Update refused: ")) << checked.error();
      EXPECT_NE(checked.error().find(c.expected), std::string::npos) << checked.error();
    }
  }
}

// ---- minisign ----

TEST(Minisign, VerifiesBothSignatureFormsAndEveryKeyForm) {
  const SigningKey key;
  const std::string data = "new program bytes";
  // Both minisign signature forms are covered: the legacy form over the raw bytes and the
  // prehashed form over a hash of them.
  for (const bool prehashed : {true, false}) {
    const auto minisig = key.sign(data, "timestamp:1\tfile:kestrune", prehashed);
    // Three key texts: the bare base64 key line, the form used as the configured setting, and a
    // whole .pub file with its untrusted comment.
    for (const auto& key_text : {key.public_line(), key.public_setting(),
                                 "untrusted comment: minisign public key\n" + key.public_line() + "\n"}) {
      const auto pk = parse_public_key(key_text);
      ASSERT_TRUE(pk) << pk.error();
      // A signature is accepted both as .minisig text and as base64 of that text.
      for (const auto& sig_text : {minisig, test::base64(minisig)}) {
        const auto sig = parse_signature(sig_text);
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:kestrune");
        EXPECT_TRUE(verify(*pk, *sig, bytes_of(data)));
        // One changed final byte must fail verification.
        EXPECT_FALSE(verify(*pk, *sig, bytes_of("new program bytez")));
      }
    }
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  const SigningKey key;
  // Refused keys: empty, not base64, base64 too short to hold a key, and a comment with no key
  // line.
  for (const auto* bad : {"", "not base64!", "RWQ=", "untrusted comment: x\n"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  const auto good = key.sign("x");
  // The search starts before the trailing newline, so it finds the newline ending the
  // global-signature's comment line, and the cut drops only the last (global signature) line.
  const auto without_global = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  // The decoded line has the right length, 2 algorithm bytes plus an 8-byte key id plus a 64-byte
  // signature, so only its unknown algorithm can cause the refusal.
  const auto wrong_algorithm = "untrusted comment: x\n" + test::base64("Xd" + std::string(72, '\0')) +
                               "\ntrusted comment: t\n" + test::base64(std::string(64, '\0')) + "\n";
  for (const auto& bad : {std::string("nonsense"), without_global, wrong_algorithm}) {
    EXPECT_FALSE(parse_signature(bad)) << bad;
  }
}

// The real minisign tool's keys and signatures verify here, and a changed file does not.
TEST(Minisign, AcceptsWhatTheMinisignToolSigns) {
  // std::system returns nonzero when the shell finds no minisign, and the test is skipped instead
  // of failing.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  const test::TempDataDir dir;
  const auto pub = dir.root() / "key.pub", sec = dir.root() / "key.sec", file = dir.root() / "kestrune";
  write_file(file, std::string(100000, 'k'));
  const std::string generate =
      "minisign -G -W -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1";
  // The release side's command, as the trusted comment's format documents it.
  const std::string sign =
      "minisign -S -s " + sec.string() + " -m " + file.string() +
      " -t \"$(printf 'timestamp:%s\\tfile:%s\\tversion:%s' 1738400000 kestrune 0.5.0)\"" +
      " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  ASSERT_EQ(std::system(sign.c_str()), 0);

  // The whole .pub file is base64-encoded, the same shape the key setting takes.
  const auto pk = parse_public_key(test::base64(read_file(pub)));
  ASSERT_TRUE(pk) << pk.error();
  // minisign writes the signature beside the file, with ".minisig" appended.
  const auto sig = parse_signature(read_file(file.string() + ".minisig"));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "timestamp:1738400000\tfile:kestrune\tversion:0.5.0");
  EXPECT_TRUE(check_release_comment(sig->trusted_comment, "0.5.0", "0.4.1", "kestrune"));
  EXPECT_TRUE(verify(*pk, *sig, bytes_of(read_file(file))));
  auto changed = read_file(file);
  // A single byte in the middle of the 100000 changes.
  changed[50000] = 'j';
  EXPECT_FALSE(verify(*pk, *sig, bytes_of(changed)));
}

// ---- checking and installing against a local server ----

class Updating : public testing::Test {
 protected:
  // The old program is made executable (0755) so the install test can check that the mode survives
  // replacement.
  Updating() {
    program_ = dir_.root() / "kestrune";
    write_file(program_, kOldProgram);
    ::chmod(program_.c_str(), 0755);
  }

  UpdateConfig config(std::string public_key) const {
    UpdateConfig c;
    // With the values below, the template expands to kManifestPath, so routes registered by offer
    // are what check fetches.
    c.endpoint = server_.url("/api/update/{{target}}/{{arch}}/{{current_version}}");
    c.public_key = std::move(public_key);
    c.current_version = "0.4.1";
    c.program = program_;
    c.target = "linux";
    c.arch = "x86_64";
    return c;
  }

  // Serves a manifest offering `version` with the given signature, and the file at `where`: a
  // path on the server (by default /files/kestrune-VERSION) or an address elsewhere.
  void offer(const std::string& version, const std::string& signature, HttpServer::Route file,
             std::string where = "") {
    // The default path ends in "kestrune-VERSION", the name the release comment must carry.
    if (where.empty()) where = "/files/kestrune-" + version;
    // Only a leading slash is routed locally; any other address goes into the manifest unrouted.
    const bool here = where.starts_with('/');
    const auto url = here ? server_.url(where) : where;
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "Faster scans"},
        {"pub_date", "2025-02-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    // Each call replaces the manifest route, so the latest offer is what a check sees.
    server_.route(kManifestPath, {manifest.dump()});
    if (here) server_.route(where, std::move(file));
  }

  // A signature of `program` as the release side makes it.
  std::string signed_release(std::string_view program, std::string_view version = "0.5.0",
                             std::string_view file = "kestrune-0.5.0") const {
    // The defaults match offer's default path for 0.5.0, whose last segment the errors report as
    // the downloaded file's name.
    return test::base64(key_.sign(program, SigningKey::release_comment(version, file)));
  }

  // The folder holds the program alone: nothing staged was left behind.
  std::vector<std::string> folder() const {
    // Lists names only, so a leftover staged file of any name shows up in the comparison.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.root()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  static constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
  // The path the config's endpoint template expands to.
  static constexpr const char* kManifestPath = "/api/update/linux/x86_64/0.4.1";
  test::TempDataDir dir_;
  HttpServer server_;
  // Runs each asynchronous call to completion and returns its result.
  test::AsyncRuntime runtime_;
  fs::path program_;
  SigningKey key_;
};

TEST_F(Updating, TheShellCallsCheckInstallAndReportProgress) {
  const std::string program(300000, 'n');
  // 300000 bytes, so the progress totals below are checkable.
  offer("0.5.0", signed_release(program), {program});
  auto updater = std::make_shared<Updater>(config(key_.public_setting()));
  const auto handler = shell::make_shell_handler({}, updater);

  const auto checked = runtime_.run(handler("shell:update_check", Json::object()));
  ASSERT_TRUE(checked) << checked.error();
  // The check call returns only the version, notes and date, not the url or signature.
  EXPECT_EQ(*checked,
            (Json{{"version", "0.5.0"}, {"notes", "Faster scans"}, {"date", "2025-02-01T10:00:00Z"}}));

  const auto installed = runtime_.run(handler("shell:update_install", Json::object()));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), program);
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  // The replaced program keeps the 0755 mode of the old one.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(folder(), std::vector<std::string>{"kestrune"});
  EXPECT_TRUE(updater->installed());
  // After install, the downloaded count equals the total and finished is true.
  EXPECT_EQ(*runtime_.run(handler("shell:update_progress", Json::object())),
            (Json{{"total", 300000}, {"downloaded", 300000}, {"finished", true}}));
}

TEST_F(Updating, UpToDateWhenNothingNewerIsOffered) {
  Updater updater(config(key_.public_setting()));
  // The same version, an older one, and a pre-release of the running version (which sorts lower)
  // all count as not newer.
  for (const auto* version : {"0.4.1", "0.4.0", "0.4.1-rc.1"}) {
    offer(version, test::base64(key_.sign("x")), {"x"});
    const auto checked = runtime_.run(updater.check());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(*checked) << version;
  }
  // A 204 with an empty body also means no update.
  server_.route(kManifestPath, {"", 204});
  const auto no_content = runtime_.run(updater.check());
  ASSERT_TRUE(no_content);
  EXPECT_FALSE(*no_content);
  // Install after a check that found nothing fails with a fixed message.
  const auto install = runtime_.run(updater.install());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "No update is available");
}

TEST_F(Updating, RefusedDownloadsReplaceNothing) {
  const std::string program(5000, 'n');
  const SigningKey other;
  const auto good = signed_release(program);
  // The comment is replaced after signing, so the global signature no longer covers it; 18 is the
  // length of "\ntrusted comment: ".
  const auto with_comment = [&](std::string comment) {
    auto text = key_.sign(program, SigningKey::release_comment("0.5.0", "kestrune-0.5.0"));
    const auto at = text.find("\ntrusted comment: ") + 18;
    text.replace(at, text.find('\n', at) - at, comment);
    return test::base64(text);
  };
  // The key id matches the configured key, so the refusal must come from the signatures, not from
  // the id check.
  SigningKey same_id_other_secret;
  same_id_other_secret.id = key_.id;
  struct Case {
    const char* name;
    std::string signature;
    HttpServer::Route file;
    std::string expected;
    // Defaults let most cases give only name, signature, file and expected message.
    std::uint64_t limit = kDefaultDownloadLimit;
    std::string where = "";
    std::string version = "0.5.0";
  };
  const std::vector<Case> cases = {
      {"tampered file", good, {std::string(4999, 'n') + "X"}, "signature does not match the downloaded file"},
      {"another key",
       test::base64(other.sign(program)),
       {program},
       "signed with key " + key_id_text(other.id)},
      {"same key id, other secret",
       test::base64(
           same_id_other_secret.sign(program, SigningKey::release_comment("0.5.0", "kestrune-0.5.0"))),
       {program},
       "trusted comment does not verify"},
      {"changed trusted comment",
       with_comment("timestamp:1\tfile:kestrune-evil"),
       {program},
       "trusted comment does not verify"},
      {"cut short", good, {program.substr(0, 3000), 200, 5000}, "cut short (received 3000 of 5000 bytes)"},
      {"over the limit", good, {program}, "larger than the 4096 bytes limit", 4096},
      {"over the limit, no length",
       good,
       {program, 200, std::nullopt, true},
       "larger than the 4096 bytes limit",
       4096},
      {"not a signature", test::base64("hello"), {program}, "not a minisign signature"},
      {"missing file", good, {"gone", 404}, "answered HTTP 404"},
      {"plain http elsewhere",
       good,
       {program},
       "only downloaded over HTTPS",
       kDefaultDownloadLimit,
       "http://updates.example/kestrune"},
      // An older signed build, under its own name, offered by the manifest as a newer version.
      {"an older build offered as 99.0.0",
       signed_release(program, "0.4.0", "kestrune-0.4.0"),
       {program},
       "the signature is for version 0.4.0, not the offered 99.0.0",
       kDefaultDownloadLimit,
       "/files/kestrune-0.4.0",
       "99.0.0"},
      {"signed for another file",
       signed_release(program, "0.5.0", "kestrune-darwin-aarch64"),
       {program},
       "the signature is for the file kestrune-darwin-aarch64, not the downloaded kestrune-0.5.0"},
  };
  // Each case gets a fresh Updater with its own limit. The check must succeed so that the refusal
  // happens at install; afterwards the old program, a clean folder and installed() == false are
  // required.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.version, c.signature, c.file, c.where);
    auto settings = config(key_.public_setting());
    settings.max_download = c.limit;
    Updater updater(settings);
    const auto checked = runtime_.run(updater.check());
    ASSERT_TRUE(checked && *checked);
    const auto installed = runtime_.run(updater.install());
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.expected), std::string::npos) << installed.error();
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_EQ(folder(), std::vector<std::string>{"kestrune"});
    EXPECT_FALSE(updater.installed());
  }
}

// The offer of an earlier check is not installed once a later check failed, though it is still
// served and signed; a check that succeeds again offers it anew.
TEST_F(Updating, AFailedCheckLeavesNothingToInstall) {
  const std::string program(5000, 'n');
  Updater updater(config(key_.public_setting()));
  // One failure is a server error status and the other a body that is not JSON.
  for (const auto& failure : {HttpServer::Route{"down", 500}, HttpServer::Route{"not json"}}) {
    SCOPED_TRACE(failure.body);
    offer("0.5.0", signed_release(program), {program});
    const auto offered = runtime_.run(updater.check());
    ASSERT_TRUE(offered && *offered);
    // The manifest route is replaced, so the second check fails while the file and signature stay
    // served.
    server_.route(kManifestPath, failure);
    ASSERT_FALSE(runtime_.run(updater.check()));

    const auto install = runtime_.run(updater.install());
    ASSERT_FALSE(install);
    EXPECT_NE(install.error().find("the last check for updates failed"), std::string::npos)
        << install.error();
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_EQ(folder(), std::vector<std::string>{"kestrune"});
    // Nothing was downloaded from the earlier offer.
    EXPECT_EQ(updater.progress().downloaded, 0u);
    EXPECT_FALSE(updater.installed());
  }
  // A new successful check restores the offer, and install then replaces the program.
  offer("0.5.0", signed_release(program), {program});
  ASSERT_TRUE(runtime_.run(updater.check()));
  const auto install = runtime_.run(updater.install());
  ASSERT_TRUE(install) << install.error();
  EXPECT_EQ(read_file(program_), program);
}

TEST_F(Updating, AnUnsignedOfferIsRefusedAtTheCheck) {
  offer("0.5.0", "", {"program"});
  Updater updater(config(key_.public_setting()));
  // Install runs here with no earlier check, and the error reported is the manifest's
  // missing-signature error.
  const auto install = runtime_.run(updater.install());
  ASSERT_FALSE(install);
  EXPECT_NE(install.error().find("gives no signature"), std::string::npos) << install.error();
  EXPECT_EQ(read_file(program_), kOldProgram);
}

TEST(UpdateShellCalls, ABuildWithoutUpdateSettingsAnswersQuietly) {
  test::AsyncRuntime runtime;
  const Json quiet{{"configured", false}, {"message", "updates are not configured for this build"}};
  UpdateConfig no_key;
  no_key.endpoint = "https://u.example/api/update/{{target}}/{{arch}}/{{current_version}}";
  // A null updater and an Updater whose config has no public key must give identical answers.
  for (auto updater : {std::shared_ptr<Updater>{}, std::make_shared<Updater>(no_key)}) {
    const auto handler = shell::make_shell_handler({}, updater);
    EXPECT_EQ(*runtime.run(handler("shell:update_check", Json::object())), quiet);
    const auto install = runtime.run(handler("shell:update_install", Json::object()));
    ASSERT_FALSE(install);
    // Install fails with kind NotAvailable rather than answering quietly like the check.
    EXPECT_EQ(install.error().kind_name(), "NotAvailable");
    EXPECT_EQ(install.error().message(), "updates are not configured for this build");
    // Progress keeps its initial values: no total, nothing downloaded, not finished.
    EXPECT_EQ(*runtime.run(handler("shell:update_progress", Json::object())),
              (Json{{"total", nullptr}, {"downloaded", 0}, {"finished", false}}));
  }
}

}  // namespace
}  // namespace kestrune::update
