// Applying a delta (archive/FileDelta.h): the file the release lists made from
// the older version the installation holds, without fetching the file whole.
#pragma once
#include <string>

#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "net/HttpSession.h"

// Decodes the delta at deltaPath (one zstd frame, older as its prefix
// dictionary) into partial, made anew (CreateUnorderedPartial), and judges the
// result: it must be expected.size bytes (the frame must say so before
// anything is written) with expected's Adler-32. *digests gets its SHA-256
// (and SHA-1 when kinds asks), computed as the bytes come out. Memory: older
// and the result are views of the files (platform::FileView), read and
// written through the system's cache, whose pages go back to it every 32 MiB
// of the result; the decoder itself holds only its contexts and one block of
// the delta, however large the files. progress (may
// be null) gets the fraction decoded; false from it stops. False with *why
// when anything failed; the partial is then gone.
bool ApplyDelta(const std::string& older, const std::string& deltaPath, const std::string& partial,
                const FileFingerprint& expected, const ProgressCallback& progress, DigestKinds kinds,
                FileDigests* digests, std::string* why);
