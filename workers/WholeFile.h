// Files downloaded whole. The bytes go to a partial file beside the target,
// never to the target itself; a small record says what it is meant to become
// (the expected fingerprint), so that a later attempt, or the next run after a
// cancel or a crash, continues it with a range request. The record is the
// partial's note (FileSystem::CreateWithNote) where the file system keeps
// notes, and a file beside the partial where it does not (Windows, and
// partials of earlier versions); the note stays with the file once it is the
// target, where nothing reads it. Only a
// complete partial that matches its fingerprint replaces the target, by one
// rename: the target is always either the old file or the new one.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"

// "<target>.part": where target is downloaded. Beside a name too long for
// that and its record, a shortened name of the same ending
// (platform::SiblingPath), always the same for the same target.
std::string PartialPath(const std::string& target);
// "<partial>.info": the record of what partial is meant to become, where the
// partial carries no note.
std::string PartialRecordPath(const std::string& partial);
// "<target>.delta.part": where a delta of target is downloaded (a partial like
// any other, of the delta), shortened as PartialPath is.
std::string DeltaPartialPath(const std::string& target);

// Makes partial anew, with the record of a file meant to become expected but
// written out of order (a delta's result written through a view): no download
// ever continues it. A file at its name that is not the patcher's is left
// alone (kErrorFileExists), anything else of the patcher's there goes first.
// Null with *why on failure.
std::unique_ptr<platform::File> CreateUnorderedPartial(const std::string& partial, const FileFingerprint& expected,
                                                       std::string* why);

// Whose the file at a partial's name is: nobody's (nothing there), the
// patcher's (it has the patcher's record), or another program's, which the
// patcher never deletes, continues or writes.
enum class PartialOwner { None, Ours, Foreign };
PartialOwner OwnerOfPartial(const std::string& partial);

// Bytes that partial already holds towards expected: its length when it is the
// patcher's, its record names expected and it is no longer than expected; 0
// otherwise.
uint64_t PartialProgress(const std::string& partial, const FileFingerprint& expected);

// What becomes of a file at a partial's name that the patcher did not write
// (no record of its own): left alone, and the attempt fails; or,
// for a name no other program has reason to use (the self-update's copy),
// removed and replaced. Never written through either way.
enum class OtherFile { LeaveAlone, Replace };

// Brings partial to the complete file expected (judged as target: an archive
// by target's name), over session, from remote on the server. What partial
// already holds is kept and continued from its length when its record names
// expected and the server answers 206 with the matching Content-Range; it is
// started over on a 200, and thrown away when the record differs, the partial
// is longer than expected or is not a plain file of its own (a link), the
// server refuses the range or the result does not match. The reply's length
// must be what expected says before anything is written. A file at partial's
// name that is not the patcher's is dealt with as other says (left alone: the
// attempt fails with kErrorFileExists). False when the attempt failed, and
// *why (optional) says why: the request and the server's answer, or the file
// and the system's error; what was received stays for the next attempt
// unless it is known to be useless.
// The complete partial is judged without being read again: its Adler-32 and
// the digests that kinds asks for (into *digests, when given) are computed as
// the bytes are written, after reading once what an earlier attempt left.
// stores: what judging the result as target reads (an archive's invalid mark).
// A complete partial is on the disk when this returns true (flush Now), or
// only on its way there (flush Started: its write-back is started, and the
// caller flushes it before it replaces anything, as CCommitBatch does).
enum class PartialFlush { Now, Started };
bool FetchToPartial(KHttpSession& session, const std::string& remote, const std::string& partial,
                    const std::string& target, const FileFingerprint& expected, const FingerprintStores& stores,
                    const ProgressCallback& progress, OtherFile other = OtherFile::LeaveAlone,
                    std::string* why = nullptr, DigestKinds kinds = {false, false}, FileDigests* digests = nullptr,
                    PartialFlush flush = PartialFlush::Now);

// Renames a complete partial over target (a read-only target loses that
// attribute first) and removes its record. False when the rename failed; the
// partial then stays, complete, for the next attempt.
bool ReplaceWithPartial(const std::string& partial, const std::string& target);

// Removes partial and its record file (a link itself, never what it names).
void DiscardPartial(const std::string& partial);

// Removes the partials that no listed file in need of patching will continue,
// with their records: in installDir ("...\") and the folders of the listed
// files, every partial whose record is the patcher's, and every record of the
// patcher's, unless its file is in keep. Files the patcher did not write
// (a partial without its record) and files the release lists are never
// touched, nor anything outside those folders.
void RemoveStalePartials(const std::string& installDir, const FingerprintMap& listed, const FingerprintMap& keep);

// Removes what a killed merge left: the temporary file (MergeTemporaryPath,
// up to an archive's size) of every listed archive that is not in keep. A
// merge makes its temporary file anew, so none is ever continued. A link
// there goes itself, never what it names; a name the release lists for a file
// of its own is never touched.
void RemoveStaleMergeTemporaries(const std::string& installDir, const FingerprintMap& listed,
                                 const FingerprintMap& keep);
