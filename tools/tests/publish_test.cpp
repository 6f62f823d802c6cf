// ostrend-publish, run in-process through RunPublish on real files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileDelta.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/TableCipher.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"
#include "tools/Command.h"
#include "tools/Digest.h"
#include "tools/PatchPathFile.h"
#include "tools/Publish.h"
#include "tools/tests/PublishRun.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The test-only key pair: the private key signs every release made here, and the public key is
// given to verify, diff and the document readers.
const std::string kPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kPublicKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der";

using publishtest::Outcome;
using publishtest::Publish;

// A failure is one line on stderr, and nothing on stdout but the differences.
void ExpectOneErrorLine(const Outcome& run) {
  // rfind at position 0 succeeds only when stderr starts with the prefix, which also rules out an
  // empty stderr.
  EXPECT_EQ(run.err.rfind("ostrend-publish: ", 0), 0u) << run.err;
  // The first newline must be the last character. An empty string would also pass here, since
  // size() - 1 wraps to npos, but the prefix check above has already rejected it.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Two entries for the archive that MakeSource writes; the release later lists this archive with
// checksumCount 2.
std::vector<ArchiveItem> Items() {
  return {{"ui/a.png", "AAAA", 0x100, 4, 0, "m1"}, {"ui/b.png", "BBBBBB", 0x200, 6, 0, "m2"}};
}

// A client tree in mixed letter case: an archive, plain files in folders, one
// file at the top, two equal files under one base name and two different ones.
void MakeSource(const TempDir& dir) {
  // Data/a.dll and Other/A.dll have the same content under one lower-cased base name.
  // Data/Sub/Readme.txt and Other/readme.txt share a base name but differ. Q5.exe is the one file
  // at the top.
  ASSERT_TRUE(WriteFile(dir / "src/Q5.exe", "client"));
  ASSERT_TRUE(std::filesystem::create_directories(dir / "src/Data"));
  ASSERT_TRUE(WriteArchive(dir / "src/Data/Script.VEK", ArchiveVersion::V05, Items()));
  ASSERT_TRUE(WriteFile(dir / "src/Data/Music.ogg", std::string(5000, 'm')));
  ASSERT_TRUE(WriteFile(dir / "src/Data/Sub/Readme.txt", "one"));
  ASSERT_TRUE(WriteFile(dir / "src/Other/readme.txt", "two"));
  ASSERT_TRUE(WriteFile(dir / "src/Data/a.dll", "same"));
  ASSERT_TRUE(WriteFile(dir / "src/Other/A.dll", "same"));
}

// Fixed revisions and serial 7, so tests can look for Serial="7" in the manifest and compare
// revisions after parsing.
Outcome Release(const TempDir& dir, const std::string& out = "out") {
  return Publish({"release", "--key", kPrivateKey, "--packing", "3", "--client", "41", "--serial", "7",
                  dir / "src", dir / out});
}

}  // namespace

// Each case must end with its exit status and exactly one prefixed stderr line. After that, --help
// for each listed command must succeed and print that command's usage.
TEST(PublishCommandLine, UsageErrorsHelpAndFailures) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, kExitUsage},
      {{"bogus"}, kExitUsage},
      {{"keygen", "--private", dir / "p"}, kExitUsage},
      {{"release", "--key", kPrivateKey, "--packing", "0", "--client", "1", "a", "b"}, kExitUsage},
      {{"release", "--key", kPrivateKey, "--packing", "-1", "--client", "1", "a", "b"}, kExitUsage},
      {{"release", "--key", kPrivateKey, "--packing", "1", "--client", "1", "a"}, kExitUsage},
      {{"patch-path", "http://h/p/"}, kExitUsage},
      {{"verify", dir.Path()}, kExitUsage},
      {{"hash"}, kExitUsage},
      {{"hash", dir / "missing"}, kExitFailure},
      {{"verify", "--key", dir / "missing", dir.Path()}, kExitFailure},
      {{"release", "--key", dir / "missing", "--packing", "1", "--client", "1", dir / "a", dir / "b"},
       kExitFailure},
  };
  // A missing option or operand, or a --packing of 0 or -1, is a usage error. A named file that
  // does not exist is a failure.
  for (const Case& c : cases) {
    const Outcome run = Publish(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " ... " + run.err);
    EXPECT_EQ(run.status, c.status);
    ExpectOneErrorLine(run);
  }
  // --help is accepted even though the required operands are missing.
  for (const char* command : {"keygen", "release", "patch-path", "verify", "hash"}) {
    const Outcome run = Publish({command, "--help"});
    EXPECT_EQ(run.status, kExitOk) << command;
    EXPECT_NE(run.out.find(std::string("Usage: ostrend-publish ") + command), std::string::npos)
        << run.out;
  }
}

// After a successful keygen, a second keygen that names either existing file must fail without
// touching anything.
TEST(PublishKeygen, MakesAPairThatSignsAndNeverOverwrites) {
  TempDir dir;
  const Outcome made = Publish({"keygen", "--private", dir / "k.pk8", "--public", dir / "k.der"});
  ASSERT_EQ(made.status, kExitOk) << made.err;
  const std::string publicKey = ReadFile(dir / "k.der");
  const std::string privateKey = ReadFile(dir / "k.pk8");
  // SubjectPublicKeyInfo of a 3072-bit modulus, ending in the exponent 17.
  ASSERT_EQ(publicKey.size(), 420u);
  EXPECT_EQ(publicKey.substr(0, 4), "\x30\x82\x01\xa0");
  EXPECT_EQ(publicKey.substr(417), "\x02\x01\x11");
  // Only the owner may read or write the private key; the mask drops any special permission bits
  // before comparing.
  EXPECT_EQ(std::filesystem::status(dir / "k.pk8").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string signature;
  // The new private key signs, and the public key verifies the signature; 384 bytes is the
  // 3072-bit modulus divided by 8.
  ASSERT_TRUE(SignMessageWithKey("message", privateKey, &signature));
  EXPECT_EQ(signature.size(), 384u);
  EXPECT_TRUE(VerifyMessageSignature("message", signature, publicKey));

  // One path is reused per run, the private key in the first and the public key in the second.
  // Both runs are refused, and neither new file appears, so keygen checks both paths before it
  // writes either one.
  for (auto args : {std::vector<std::string>{"keygen", "--private", dir / "k.pk8", "--public", dir / "new.der"},
                    std::vector<std::string>{"keygen", "--private", dir / "new.pk8", "--public", dir / "k.der"}}) {
    const Outcome again = Publish(args);
    EXPECT_EQ(again.status, kExitFailure);
    ExpectOneErrorLine(again);
  }
  EXPECT_EQ(ReadFile(dir / "k.pk8"), privateKey);
  EXPECT_EQ(ReadFile(dir / "k.der"), publicKey);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.der"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pk8"));
}

// The release must list every file under its lower-cased "\" name, with the fingerprint the
// patcher computes, copy it to that path, and write the check list's digests.
TEST(PublishRelease, ListsEveryFileAsThePatcherFingerprintsIt) {
  TempDir dir;
  MakeSource(dir);
  const Outcome run = Release(dir);
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The differing base name is reported, on one line naming both files.
  EXPECT_NE(run.err.find("readme.txt: data\\sub\\readme.txt other\\readme.txt"), std::string::npos)
      << run.err;

  PatchInfo info;
  PatchRevisions revisions;
  ASSERT_TRUE(ParsePatchInfo(ReadFile(dir / "out/patchinfo.xml"), ReadFile(kPublicKey), info,
                             &revisions));
  EXPECT_EQ(revisions.packing, 3u);
  EXPECT_EQ(revisions.client, 41u);
  // Listed name paired with the source path in its original case. The listed name is lower case
  // with "\" between folders.
  const std::pair<const char*, const char*> files[] = {
      {"data\\a.dll", "Data/a.dll"},        {"data\\music.ogg", "Data/Music.ogg"},
      {"data\\script.vek", "Data/Script.VEK"}, {"data\\sub\\readme.txt", "Data/Sub/Readme.txt"},
      {"other\\a.dll", "Other/A.dll"},      {"other\\readme.txt", "Other/readme.txt"},
      {"q5.exe", "Q5.exe"},
  };
  ASSERT_EQ(info.files.size(), std::size(files));
  const std::string document = ReadFile(dir / "out/patchinfo.xml");
  size_t previous = 0;
  for (const auto& [name, source] : files) {
    SCOPED_TRACE(name);
    // The listed fingerprint must equal ComputeFingerprint of the source file with default
    // FingerprintStores.
    EXPECT_EQ(info.files[name], ComputeFingerprint(dir / ("src/" + std::string(source)), FingerprintStores{}));
    // The release copies each file to its listed name, turned back into "/" separators, under out.
    EXPECT_EQ(ReadFile(dir / ("out/" + platform::ToSlashes(name))),
              ReadFile(dir / ("src/" + std::string(source))));
    // Entries in byte order of their names.
    const size_t at = document.find("Name=\"" + std::string(name) + "\"");
    EXPECT_GT(at, previous);
    previous = at;
  }
  EXPECT_EQ(info.files["data\\script.vek"].checksumCount, 2);

  PatchInfo checks;
  // The check list holds scrambled digests keyed by lower-cased base name; they are decoded with
  // CQ5SimpleEncryption before being compared.
  ASSERT_TRUE(ParseCheckList(ReadFile(dir / "out/checkvek.xml"), checks));
  const CQ5SimpleEncryption scrambler;
  std::map<std::string, std::string> digests;
  for (const auto& [name, scrambled] : checks.digests) digests[name] = scrambler.Decode(scrambled);
  std::string scriptDigest, dllDigest, musicDigest;
  ASSERT_TRUE(FileDigest(dir / "src/Data/Script.VEK", &scriptDigest));
  ASSERT_TRUE(FileDigest(dir / "src/Data/a.dll", &dllDigest));
  ASSERT_TRUE(FileDigest(dir / "src/Data/Music.ogg", &musicDigest));
  // Only the files in folders appear, and a.dll appears once because both copies are equal.
  // readme.txt is left out because its two files differ, and q5.exe because it sits at the top.
  EXPECT_EQ(digests, (std::map<std::string, std::string>{
                         {"a.dll", dllDigest}, {"music.ogg", musicDigest}, {"script.vek", scriptDigest}}));

  // hash prints what the check list carries.
  const Outcome hash = Publish({"hash", dir / "src/Data/Script.VEK", dir / "src/Data/a.dll"});
  EXPECT_EQ(hash.status, kExitOk);
  EXPECT_EQ(hash.out, scriptDigest + "  " + dir / "src/Data/Script.VEK\n" + dllDigest + "  " +
                          dir / "src/Data/a.dll\n");
  EXPECT_EQ(scriptDigest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(scriptDigest.size(), 40u);
}

// Each case gets a fresh source with one offending item added. The release must fail with one
// stderr line naming that item and must write no patchinfo.xml.
TEST(PublishRelease, RefusesWhatItCannotPublish) {
  struct Case {
    const char* what;
    const char* file;  // added to the source
    std::string content;
    const char* linkTo = nullptr;  // the file is a link to this, outside the source
  } cases[] = {
      {"names that collide once lower-cased", "src/data/A.DLL", "other"},
      {"an archive that does not read", "src/Data/Broken.vek", "not an archive"},
      {"the release's own document name", "src/PatchInfo.xml", "<x/>"},
      {"the manifest's name", "src/Manifest.xml", "<x/>"},
      {"the manifest signature's name", "src/manifest.xml.sig", "x"},
      {"a name with the patcher's separator", "src/Data/a\\b.txt", "x"},
      // Names some system the patcher runs on cannot hold, or that the patcher
      // keeps for its own files: a release must install everywhere.
      {"a Windows device name", "src/Data/Con.txt", "x"},
      {"a trailing blank", "src/Data/my file.txt ", "x"},
      {"a trailing dot", "src/Data/notes.", "x"},
      {"a colon", "src/Data/a:b.txt", "x"},
      {"a partial's name", "src/Data/a.bin.part", "x"},
      {"a temporary file's name", "src/Data/script.vek.tmp", "x"},
      {"the patcher's record of the installation", "src/Ostrend-Patcher.State", "x"},
      {"an output folder that is not empty", "out/old.txt", "x"},
      // What a link names is never published in its place.
      {"a link to a file", "src/Data/secret.txt", "", "private/keys.txt"},
      {"a link to a folder", "src/Data/Private", "", "private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeSource(dir);
    if (c.linkTo) {
      ASSERT_TRUE(WriteFile(dir / "private/keys.txt", "not for the release"));
      // The link points into dir/private, beside the source, so publishing it would leak a file
      // from outside the source.
      std::filesystem::create_symlink(dir / c.linkTo, dir / c.file);
    } else {
      ASSERT_TRUE(WriteFile(dir / c.file, c.content));
    }
    const Outcome run = Release(dir);
    EXPECT_EQ(run.status, kExitFailure);
    ExpectOneErrorLine(run);
    // The message names the file.
    const std::string file = std::filesystem::path(c.file).filename().string();
    // The out/old.txt case is not in the source, so its message is not checked for the file name.
    if (std::string(c.file).starts_with("src/")) {
      EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
    }
    // Every refusal happens before the signed document is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/patchinfo.xml"));
  }
}

// Each tampering of a good release is reported, and only that.
TEST(PublishVerify, ReportsEachDifference) {
  // Each case makes a fresh release and verifies it clean first, so the later failure comes only
  // from the tampering. Stdout must then be exactly one line, starting with the expected
  // difference.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> tamper;
    std::string difference;  // found in stdout
  } cases[] = {
      {"one byte of a file",
       [](const TempDir& dir) { WriteFile(dir / "out/q5.exe", "clienT"); }, "q5.exe: fingerprint"},
      {"one byte of an archive entry (the table stays as it was)",
       [](const TempDir& dir) {
         std::string bytes = ReadFile(dir / "out/data/script.vek");
         bytes.back() ^= 1;
         WriteFile(dir / "out/data/script.vek", bytes);
       },
       "data\\script.vek: digest"},
      {"a missing file",
       [](const TempDir& dir) { std::filesystem::remove(dir / "out/data/a.dll"); }, "data\\a.dll: missing"},
      {"a file in other letter case",
       [](const TempDir& dir) {
         // On a file system that ignores letter case, the renamed file would still open as a.dll,
         // so verify must compare exact names to report it missing.
         std::filesystem::rename(dir / "out/data/a.dll", dir / "out/data/A.dll");
       },
       "data\\a.dll: missing"},
      {"a digest in the check list",
       [](const TempDir& dir) {
         std::string list = ReadFile(dir / "out/checkvek.xml");
         // The search starts from music.ogg's name, and the offset of 5 skips `Sha="`. The first
         // digest character is toggled between '0' and '1', so it always changes.
         const size_t at = list.find("Sha=\"", list.find("music.ogg")) + 5;
         list[at] = list[at] == '0' ? '1' : '0';
         WriteFile(dir / "out/checkvek.xml", list);
       },
       "data\\music.ogg: digest"},
      {"a broken archive",
       [](const TempDir& dir) { WriteFile(dir / "out/data/script.vek", "junk"); },
       "data\\script.vek: not a readable archive"},
      {"the signed document",
       [](const TempDir& dir) {
         std::string doc = ReadFile(dir / "out/patchinfo.xml");
         // The 8 characters of `Size="6"` are replaced in the signed text while the signature is
         // kept, so the signature no longer matches.
         doc.replace(doc.find("Size=\"6\""), 8, "Size=\"7\"");
         WriteFile(dir / "out/patchinfo.xml", doc);
       },
       "patchinfo.xml: the signature does not verify"},
      {"a file swapped for one of the same size and Adler-32",
       // +1, -2, +1 on neighbouring bytes keeps both sums of the checksum.
       [](const TempDir& dir) { WriteFile(dir / "out/q5.exe", "djjent"); }, "q5.exe: SHA-256 "},
      {"the manifest",
       [](const TempDir& dir) {
         std::string doc = ReadFile(dir / "out/manifest.xml");
         // `Serial="7"` is 10 characters. Changing the serial alone must break the manifest's
         // signature.
         doc.replace(doc.find("Serial=\"7\""), 10, "Serial=\"8\"");
         WriteFile(dir / "out/manifest.xml", doc);
       },
       "manifest.xml: the manifest's signature does not verify"},
      {"the manifest's signature removed",
       [](const TempDir& dir) { std::filesystem::remove(dir / "out/manifest.xml.sig"); }, "cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeSource(dir);
    ASSERT_EQ(Release(dir).status, kExitOk);
    // The untampered release must verify, so any failure below is caused by the tampering alone.
    ASSERT_EQ(Publish({"verify", "--key", kPublicKey, dir / "out"}).status, kExitOk);
    c.tamper(dir);
    const Outcome run = Publish({"verify", "--key", kPublicKey, dir / "out"});
    EXPECT_EQ(run.status, kExitFailure);
    ExpectOneErrorLine(run);
    // Position 0 means the difference is the first thing printed; the next check makes it the only
    // line.
    EXPECT_EQ(run.out.find(c.difference), 0u) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    // Checking never changes the release.
    if (std::string(c.what) == "a broken archive") {
      EXPECT_EQ(ReadFile(dir / "out/data/script.vek"), "junk");
    }
  }
  // The right release under another key.
  TempDir dir;
  MakeSource(dir);
  ASSERT_EQ(Release(dir).status, kExitOk);
  // The same release checked against another public key fails, since its documents were signed
  // with the test key.
  EXPECT_EQ(Publish({"verify", "--key", OSTREND_SOURCE_DIR "/keys/publisher.der", dir / "out"}).status,
            kExitFailure);
}

// The manifest must verify under the public key, agree with the patch info, and carry one SHA-256
// per listed file.
TEST(PublishRelease, SignsAManifestOfEveryFilesSha256) {
  TempDir dir;
  MakeSource(dir);
  ASSERT_EQ(Release(dir).status, kExitOk);
  ReleaseManifest manifest;
  std::string why;
  ASSERT_TRUE(ReadManifest(ReadFile(dir / "out/manifest.xml"), ReadFile(dir / "out/manifest.xml.sig"),
                           ReadFile(kPublicKey), &manifest, &why))
      << why;
  EXPECT_EQ(manifest.serial, 7u);
  PatchInfo info;
  PatchRevisions revisions;
  ASSERT_TRUE(ParsePatchInfo(ReadFile(dir / "out/patchinfo.xml"), ReadFile(kPublicKey), info, &revisions));
  EXPECT_TRUE(ManifestAgrees(manifest, info.files, revisions, &why)) << why;
  // One digest per listed file, keyed by the same lower-cased names.
  ASSERT_EQ(manifest.digests.size(), info.files.size());
  std::string digest;
  ASSERT_TRUE(FileSha256(dir / "src/Data/Script.VEK", &digest));
  EXPECT_EQ(manifest.digests["data\\script.vek"], digest);
  ASSERT_TRUE(FileSha256(dir / "src/Q5.exe", &digest));
  EXPECT_EQ(manifest.digests["q5.exe"], digest);
  // verify reports the serial it read from the manifest.
  EXPECT_NE(Publish({"verify", "--key", kPublicKey, dir / "out"}).out.find("manifest serial 7"), std::string::npos);

  // Without --serial: the current time in microseconds.
  const Outcome now = Publish({"release", "--key", kPrivateKey, "--packing", "3", "--client", "41",
                               dir / "src", dir / "now"});
  ASSERT_EQ(now.status, kExitOk) << now.err;
  ASSERT_TRUE(ReadManifest(ReadFile(dir / "now/manifest.xml"), ReadFile(dir / "now/manifest.xml.sig"),
                           ReadFile(kPublicKey), &manifest));
  // Without --serial, the serial is the time in microseconds. Dividing by 1e6 gives seconds, which
  // must be within a minute of now; for example, 1,700,000,000,000,000 gives 1,700,000,000.
  EXPECT_NEAR(static_cast<double>(manifest.serial) / 1e6, static_cast<double>(std::time(nullptr)), 60.0);

  // A release served without its manifest still verifies, and says so.
  std::filesystem::remove(dir / "now/manifest.xml");
  std::filesystem::remove(dir / "now/manifest.xml.sig");
  const Outcome bare = Publish({"verify", "--key", kPublicKey, dir / "now"});
  EXPECT_EQ(bare.status, kExitOk);
  EXPECT_NE(bare.out.find("no manifest"), std::string::npos) << bare.out;
}

// Only http, in either letter case, with a host and no port is accepted. A missing trailing slash
// is added. A path with a space or ">" is refused. The text is the URL in angle brackets followed
// by a newline.
TEST(PublishPatchPath, WritesAnAddressThePatcherCanUse) {
  struct Case {
    const char* url;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"http://patch.example.com/Ostrend/Patch", "<http://patch.example.com/Ostrend/Patch/>\n"},
      {"HTTP://127.0.0.1/p/", "<HTTP://127.0.0.1/p/>\n"},
      {"https://patch.example.com/p/", nullptr},
      {"http://patch.example.com", "<http://patch.example.com/>\n"},
      {"http:///p/", nullptr},
      {"http://patch.example.com:8080/p/", nullptr},
      {"http://patch.example.com/a b/", nullptr},
      {"http://patch.example.com/a>b/", nullptr},
      {"ftp://patch.example.com/p/", nullptr},
  };
  for (const Case& c : cases) {
    std::string text, error;
    EXPECT_EQ(ComposePatchPathFile(c.url, &text, &error), c.text != nullptr) << c.url;
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
  TempDir dir;
  // The command writes that same text to the named file.
  const Outcome run = Publish({"patch-path", "http://127.0.0.1/patch/", dir / "PatchPath_64.dat"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(ReadFile(dir / "PatchPath_64.dat"), "<http://127.0.0.1/patch/>\n");
  const Outcome refused = Publish({"patch-path", "https://x/p/", dir / "other.dat"});
  EXPECT_EQ(refused.status, kExitFailure);
  ExpectOneErrorLine(refused);
}

// Each tool creates the folders it writes into, as a publisher following the
// README's steps in a fresh folder needs; when it cannot, it says why. The
// patch-path file is replaced by a rename, never rewritten in place, so that a
// server handing it out never sends a truncated one.
TEST(PublishFolders, EachToolCreatesTheFoldersItWritesInto) {
  // Each tool runs with an output path whose parent folders do not exist yet, and must create
  // them.
  TempDir dir;
  MakeSource(dir);
  const struct {
    std::vector<std::string> args;
    std::string made;
  } cases[] = {
      {{"keygen", "--private", dir / "keys/private/signing.pk8", "--public", dir / "keys/publisher.der"},
       dir / "keys/private/signing.pk8"},
      {{"pack", "--version", "0.7", dir / "src/Data", dir / "client/data/pack/world.vek"},
       dir / "client/data/pack/world.vek"},
      {{"release", "--key", kPrivateKey, "--packing", "3", "--client", "41", dir / "src", dir / "www/r/1"},
       dir / "www/r/1/patchinfo.xml"},
      {{"patch-path", "http://127.0.0.1/r/1/", dir / "www/Ostrend/PatchPath/PatchPath_64.dat"},
       dir / "www/Ostrend/PatchPath/PatchPath_64.dat"},
  };
  for (const auto& c : cases) {
    const Outcome run = Publish(c.args);
    EXPECT_EQ(run.status, kExitOk) << c.args[0] << ": " << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(c.made)) << c.args[0];
  }

  // Switched to another release: the file a server may be sending keeps its bytes.
  const std::string patchPath = dir / "www/Ostrend/PatchPath/PatchPath_64.dat";
  // The hard link shares the old file's data. If the file were rewritten in place, "sent" would
  // change too; after a rename it keeps the old text.
  std::filesystem::create_hard_link(patchPath, dir / "sent");
  EXPECT_EQ(Publish({"patch-path", "http://127.0.0.1/r/2/", patchPath}).status, kExitOk);
  EXPECT_EQ(ReadFile(patchPath), "<http://127.0.0.1/r/2/>\n");
  EXPECT_EQ(ReadFile(dir / "sent"), "<http://127.0.0.1/r/1/>\n");
  // No leftover ".new" file remains beside the patch-path file.
  EXPECT_FALSE(std::filesystem::exists(patchPath + ".new"));

  // A folder that cannot be made (a file has its name): the error says why.
  ASSERT_TRUE(WriteFile(dir / "plain", "a file"));
  // A parent path component is a plain file. Each tool must fail with one line that contains ":
  // <path> is a file".
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"pack", "--version", "0.7", dir / "src/Data", dir / "plain/pack/world.vek"},
           {"patch-path", "http://127.0.0.1/r/1/", dir / "plain/PatchPath_64.dat"},
           {"keygen", "--private", dir / "plain/k.pk8", "--public", dir / "plain/k.der"}}) {
    const Outcome run = Publish(args);
    EXPECT_EQ(run.status, kExitFailure) << args[0];
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find(": " + (dir / "plain") + " is a file"), std::string::npos) << run.err;
  }
}

// A release says what is still to do, and warns of what players would miss:
// two releases made at once get different serials, each higher than the
// last; a release without the loader or the client is made but warned of;
// with --url the patch-path command is the one to run, and a URL the patcher
// could not use is refused before any work; a word that names no subcommand
// is said to be one.
TEST(PublishRelease, SaysWhatIsLeftToDoAndWarnsOfWhatPlayersWouldMiss) {
  TempDir dir;
  MakeSource(dir);
  // Reads and checks the manifest under an output folder and returns its serial; a manifest that
  // fails to read fails the test.
  const auto serialOf = [&](const std::string& out) {
    ReleaseManifest manifest;
    EXPECT_TRUE(ReadManifest(ReadFile(dir / (out + "/manifest.xml")), ReadFile(dir / (out + "/manifest.xml.sig")),
                             ReadFile(kPublicKey), &manifest));
    return manifest.serial;
  };
  // No --serial here, so each release takes its serial from the clock, and the second must be
  // higher than the first.
  const std::vector<std::string> release = {"release", "--key", kPrivateKey, "--packing", "3", "--client", "41",
                                            dir / "src"};
  auto args = release;
  args.push_back(dir / "www/r/1");
  const Outcome first = Publish(args);
  ASSERT_EQ(first.status, kExitOk) << first.err;
  args.back() = dir / "www/r/2";
  // --url goes before the last two operands, the source and the output folder.
  args.insert(args.end() - 2, {"--url", "http://patch.example.com/r/2"});
  const Outcome second = Publish(args);
  ASSERT_EQ(second.status, kExitOk) << second.err;
  EXPECT_GT(serialOf("www/r/2"), serialOf("www/r/1"));

  for (const Outcome& run : {first, second}) {
    // MakeSource has Q5.exe at the top and no loader, so both warnings appear: the client is
    // expected as data\q5.exe.
    EXPECT_NE(run.err.find("ostrend-publish: warning: the release has no data\\xigncode\\xldr_ostrend_na_loader_x64.exe"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("ostrend-publish: warning: the release has no data\\q5.exe"), std::string::npos) << run.err;
  }
  EXPECT_NE(first.out.find("  ostrend-publish patch-path http://HOST/PATH/ WWW/Ostrend/PatchPath/PatchPath_64.dat\n"),
            std::string::npos)
      << first.out;
  // With --url, the verify hint gets the trailing slash added. The patch-path file is expected
  // under dir/www, which is the output folder www/r/2 with the URL's path /r/2 taken off.
  EXPECT_NE(second.out.find("  ostrend-publish verify --key publisher.der http://patch.example.com/r/2/\n"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("  ostrend-publish patch-path http://patch.example.com/r/2/ " + (dir / "www") +
                            "/Ostrend/PatchPath/PatchPath_64.dat\n"),
            std::string::npos)
      << second.out;

  // With the loader and the client: no warning.
  ASSERT_TRUE(WriteFile(dir / "src/Data/q5.exe", "client"));
  ASSERT_TRUE(WriteFile(dir / "src/Data/XIGNCODE/xldr_Ostrend_NA_loader_x64.exe", "loader"));
  args.back() = dir / "www/r/3";
  const Outcome whole = Publish(args);
  EXPECT_EQ(whole.status, kExitOk) << whole.err;
  EXPECT_EQ(whole.err.find("warning: the release has no"), std::string::npos) << whole.err;

  args.back() = dir / "www/r/4";
  // args.size() - 3 is the URL's value, which sits before the source and output operands. A port
  // is refused before anything is made, so www/r/4 does not exist afterwards.
  args[args.size() - 3] = "http://patch.example.com:8080/r/4/";
  const Outcome port = Publish(args);
  EXPECT_EQ(port.status, kExitFailure);
  ExpectOneErrorLine(port);
  EXPECT_NE(port.err.find("--url: the patcher ignores a port in the URL"), std::string::npos) << port.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "www/r/4"));

  // An unknown word is a usage error whose message lists the subcommands.
  const Outcome unknown = Publish({"relase", "--key", kPrivateKey});
  EXPECT_EQ(unknown.status, kExitUsage);
  ExpectOneErrorLine(unknown);
  EXPECT_NE(unknown.err.find("unknown subcommand \"relase\"; the subcommands are keygen, release, "),
            std::string::npos)
      << unknown.err;
}

// diff judges the new release as a patcher that accepted the old one's
// manifest does: a lower serial, or no manifest at all, and it refuses the new
// release whole, so that nobody downloads anything; the same serial or a
// higher one, or an old release without a manifest, and the bytes are counted.
TEST(PublishDiff, SaysWhenPlayersOnTheOldReleaseRefuseTheNewOne) {
  TempDir dir;
  MakeSource(dir);
  // Makes a release with the given serial under dir/out; each is expected to succeed.
  const auto release = [&](const std::string& out, const char* serial) {
    const Outcome run = Publish({"release", "--key", kPrivateKey, "--packing", "3", "--client", "41", "--serial",
                                 serial, dir / "src", dir / out});
    EXPECT_EQ(run.status, kExitOk) << run.err;
  };
  // Removes both manifest files, leaving a release without a manifest.
  const auto withoutManifest = [&](const std::string& out) {
    std::filesystem::remove(dir / (out + "/manifest.xml"));
    std::filesystem::remove(dir / (out + "/manifest.xml.sig"));
  };
  release("old", "9");
  release("lower", "8");
  release("same", "9");
  release("higher", "10");
  release("bare", "11");
  withoutManifest("bare");
  release("old-bare", "12");
  withoutManifest("old-bare");
  // The forged release is signed with serial 13, then its text is changed to 14; `Serial="13"` is
  // 11 characters.
  release("forged", "13");
  std::string manifest = ReadFile(dir / "forged/manifest.xml");
  manifest.replace(manifest.find("Serial=\"13\""), 11, "Serial=\"14\"");
  ASSERT_TRUE(WriteFile(dir / "forged/manifest.xml", manifest));
  const struct {
    const char* older;
    const char* newer;
    int status;
    std::string err;  // "" for none
  } cases[] = {
      {"old", "lower", kExitFailure, "its manifest serial 8 is lower than the old release's 9"},
      {"old", "bare", kExitFailure, "it carries no manifest, and the old release's (serial 9) was accepted"},
      {"old", "same", kExitOk, ""},
      {"old", "higher", kExitOk, ""},
      {"old-bare", "lower", kExitOk, ""},
      {"old-bare", "forged", kExitFailure, "its manifest does not verify: "},
  };
  // A refusal is one stderr line and no download count on stdout. An accepted pair has an empty
  // stderr and counts 0 bytes, since every release here holds the same files.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " -> " + c.newer);
    const Outcome run = Publish({"diff", "--key", kPublicKey, dir / c.older, dir / c.newer});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find(" downloads 0 bytes\n"), std::string::npos) << run.out;
    } else {
      ExpectOneErrorLine(run);
      EXPECT_NE(run.err.find("refuses " + (dir / c.newer) + ": " + c.err), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("downloads"), std::string::npos) << run.out;
    }
  }
}

// Deltas from previous releases: one for each plain file that changed and is
// clearly smaller than the file, none for an archive, an unchanged file, a new
// file or a rewritten one; verify checks them, and a release source may not
// hold the deltas' own folder.
TEST(PublishRelease, DeltasFromPreviousReleases) {
  TempDir dir;
  MakeSource(dir);
  // A 200,000-byte body filled from a multiplicative formula rather than one repeated byte.
  std::string program(200000, '\0');
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(WriteFile(dir / "src/Game.bin", program));
  // Random.bin is later rewritten with random bytes, so a delta would not be clearly smaller and
  // none is made.
  ASSERT_TRUE(WriteFile(dir / "src/Random.bin", std::string(5000, 'r')));
  ASSERT_EQ(Release(dir, "old").status, kExitOk);
  // Two 5-byte edits far apart leave most of the file as it was, so its delta stays small.
  program.replace(1000, 5, "EDIT1");
  program.replace(150000, 5, "EDIT2");
  ASSERT_TRUE(WriteFile(dir / "src/Game.bin", program));
  std::string rewritten;
  // A fixed seed makes the rewritten bytes the same on every run.
  std::mt19937 random(29);
  for (int i = 0; i < 5000; ++i) rewritten += static_cast<char>(random());
  ASSERT_TRUE(WriteFile(dir / "src/Random.bin", rewritten));
  ASSERT_TRUE(WriteFile(dir / "src/New.txt", "new"));
  // The same previous release is given twice; the output counts 2 previous releases but one delta,
  // since both give the same base.
  const Outcome run = Publish({"release", "--key", kPrivateKey, "--packing", "3", "--client", "42", "--serial", "8",
                               "--previous", dir / "old", "--previous", dir / "old", dir / "src", dir / "out"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("deltas: 1 from 2 previous releases for 1 changed file"), std::string::npos) << run.out;

  ReleaseManifest manifest;
  std::string why;
  ASSERT_TRUE(ReadManifest(ReadFile(dir / "out/manifest.xml"), ReadFile(dir / "out/manifest.xml.sig"),
                           ReadFile(kPublicKey), &manifest, &why)) << why;
  // Only game.bin gets a delta; New.txt has no base, and the unchanged and archive files get none.
  ASSERT_EQ(manifest.deltas.size(), 1u);
  ASSERT_EQ(manifest.deltas.count("game.bin"), 1u);
  const FileDelta& delta = manifest.deltas["game.bin"][0];
  std::string oldSha;
  // The base is the old release's own copy, at its lower-cased name.
  ASSERT_TRUE(FileSha256(dir / "old/game.bin", &oldSha));
  EXPECT_EQ(delta.baseSha256, oldSha);
  EXPECT_EQ(delta.baseSize, 200000);
  // The delta stays under 1000 bytes against a 200,000-byte base.
  EXPECT_LT(delta.size, 1000);
  const std::string deltaPath = dir / ("out/" + platform::ToSlashes(delta.name));
  EXPECT_EQ(ReadFile(deltaPath).size(), static_cast<size_t>(delta.size));
  EXPECT_EQ(Publish({"verify", "--key", kPublicKey, dir / "out"}).status, kExitOk);

  // A delta that is not what the manifest lists fails verify.
  std::string bytes = ReadFile(deltaPath);
  // Flipping a middle byte keeps the delta's length, so the size check passes and one of its
  // checksums must catch it.
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(WriteFile(deltaPath, bytes));
  const Outcome damaged = Publish({"verify", "--key", kPublicKey, dir / "out"});
  EXPECT_EQ(damaged.status, kExitFailure);
  EXPECT_NE(damaged.out.find("a delta of game.bin"), std::string::npos) << damaged.out;

  // A source that holds a _Deltas folder is refused.
  ASSERT_TRUE(WriteFile(dir / "src/_Deltas/x.zst", "mine"));
  const Outcome refused = Release(dir, "again");
  EXPECT_EQ(refused.status, kExitFailure);
  EXPECT_NE(refused.err.find("holds a release's deltas"), std::string::npos) << refused.err;
}

// More previous releases than a file may have deltas, each with its own
// version of the file: the release lists as many deltas as a patcher takes
// (from the first releases given), so its manifest is one every patcher reads.
TEST(PublishRelease, NoMoreDeltasForAFileThanAPatcherTakes) {
  // kMaxDeltasPerFile + 1 previous releases, each with its own edit. For i = 0, eight bytes at
  // 5000 become "OLD1000" (seven bytes), so each base is 99,999 bytes long.
  TempDir dir;
  MakeSource(dir);
  std::string program(100000, '\0');
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(WriteFile(dir / "src/Game.bin", program));
  std::vector<std::string> args = {"release", "--key", kPrivateKey, "--packing", "3", "--client", "42",
                                   "--serial", "8"};
  std::vector<std::string> olderShas;
  for (size_t i = 0; i <= kMaxDeltasPerFile; ++i) {
    std::string older = program;
    older.replace(5000 + i * 100, 8, "OLD" + std::to_string(1000 + i));
    const std::string folder = dir / ("previous" + std::to_string(i));
    ASSERT_TRUE(WriteFile(folder + "/game.bin", older));
    std::string sha;
    ASSERT_TRUE(FileSha256(folder + "/game.bin", &sha));
    olderShas.push_back(sha);
    args.push_back("--previous");
    args.push_back(folder);
  }
  args.push_back(dir / "src");
  args.push_back(dir / "out");
  const Outcome run = Publish(args);
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;

  ReleaseManifest manifest;
  std::string why;
  ASSERT_TRUE(ReadManifest(ReadFile(dir / "out/manifest.xml"), ReadFile(dir / "out/manifest.xml.sig"),
                           ReadFile(kPublicKey), &manifest, &why)) << why;
  std::set<std::string> bases;
  for (const FileDelta& delta : manifest.deltas["game.bin"]) bases.insert(delta.baseSha256);
  // Deltas come from the first releases given, so the last one's base is dropped. The remaining
  // bases must match those of the deltas exactly.
  olderShas.pop_back();
  EXPECT_TRUE(bases == std::set<std::string>(olderShas.begin(), olderShas.end()));
  // A release capped this way still verifies.
  EXPECT_EQ(Publish({"verify", "--key", kPublicKey, dir / "out"}).status, kExitOk);
}
