/*
 * Hashes a file's content with CSHA1 and reports the digest as hexadecimal text, emptying the
 * output first.
 */
#include "tools/Digest.h"

#include "archive/Sha1.h"

bool FileDigest(const std::string& path, std::string* digest) {
  CSHA1 hasher;
  if (!hasher.HashFile(path)) return false;
  hasher.Final();
  digest->clear();
  hasher.Report(digest, CSHA1::ReportHex, true);
  return true;
}
