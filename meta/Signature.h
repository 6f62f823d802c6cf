// The signed message of the patch info and its RSASSA-PKCS1-v1_5 signature over
// (standard) SHA-1. The publisher's tool builds the message with the same
// functions, so signer and verifier cannot disagree about its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/FileFingerprint.h"

// Appends the bytes of value (as unsigned) from the least significant one up to
// and including the most significant non-zero one; 0 appends nothing.
void AppendMinimalBytes(std::string& message, uint32_t value);

// One file entry of the message: the lower-case name as is (no terminator), then
// the minimal bytes of size, checksum, fileTime, checksumSize and checksumCount.
void AppendFileEntry(std::string& message, const std::string& lowerName,
                     const FileFingerprint& fingerprint);

// The end of the message: the minimal bytes of the packing, then the client revision.
void AppendRevisions(std::string& message, uint32_t packing, uint32_t client);

// Decodes standard Base64; characters outside the alphabet (blanks, line
// breaks) are skipped.
std::string DecodeBase64(std::string_view text);
// Standard Base64 on one line.
std::string EncodeBase64(std::string_view bytes);

// True when signature is a valid RSASSA-PKCS1-v1_5 / SHA-1 signature of message
// under publicKey (DER X.509 SubjectPublicKeyInfo). A key that does not decode
// gives false.
bool VerifyMessageSignature(std::string_view message, std::string_view signature,
                            std::string_view publicKey);

// Signs message with privateKey (DER PKCS#8); false when the key does not decode.
// Only the publisher's side signs.
bool SignMessageWithKey(std::string_view message, std::string_view privateKey,
                        std::string* signature);

// The key compiled into the program.
std::string_view CompiledPublicKey();
