// Files downloaded whole. The bytes go to a partial file beside the target,
// never to the target itself; a small record beside the partial says what it is
// meant to become (the expected fingerprint), so that a later attempt, or the
// next run after a cancel or a crash, continues it with a range request. Only a
// complete partial that matches its fingerprint replaces the target, by one
// rename: the target is always either the old file or the new one.
#pragma once
#include <string>

#include "archive/FileFingerprint.h"
#include "net/HttpSession.h"

// "<target>.part": where target is downloaded.
std::string PartialPath(const std::string& target);
// "<partial>.info": the record of what partial is meant to become.
std::string PartialRecordPath(const std::string& partial);

// Brings partial to the complete file expected (judged as target: an archive
// by target's name), over session, from remote on the server. What partial
// already holds is kept and continued from its length when its record names
// expected and the server answers 206 with the matching Content-Range; it is
// started over on a 200, and thrown away when the record differs, the partial
// is longer than expected, the server refuses the range or the result does not
// match. The reply's length must be what expected says before anything is
// written. False when the attempt failed; what was received stays for the
// next attempt unless it is known to be useless.
bool FetchToPartial(KHttpSession& session, const std::string& remote, const std::string& partial,
                    const std::string& target, const FileFingerprint& expected, const ProgressCallback& progress);

// Renames a complete partial over target (a read-only target loses that
// attribute first) and removes its record. False when the rename failed; the
// partial then stays, complete, for the next attempt.
bool ReplaceWithPartial(const std::string& partial, const std::string& target);

// Removes partial and its record.
void DiscardPartial(const std::string& partial);

// Removes the partials that no listed file in need of patching will continue,
// with their records: in installDir ("...\") and the folders of the listed
// files, every "<name>.part" whose record is one of ours or whose name is
// listed, and every record of ours, unless "<name>" is in keep. Files the
// patcher did not write are never touched, nor anything outside those folders.
void RemoveStalePartials(const std::string& installDir, const FingerprintMap& listed, const FingerprintMap& keep);
