/*
 * Builds and checks the signed message of the patch info. The Append functions lay each file entry
 * and then the revisions into one byte string of minimal little-endian numbers.
 * VerifyMessageSignature checks that string against an RSASSA-PKCS1-v1_5 / SHA-1 signature under a
 * DER public key, and SignMessageWithKey produces such a signature on the publisher's side. Keys
 * are BER-decoded from a ByteQueue, and any Crypto++ exception becomes false. The Base64 helpers
 * pass text through Crypto++ filters by way of Transform.
 */
#include "meta/Signature.h"

#include <cryptopp/base64.h>
#include <cryptopp/config_int.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/pubkey.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <cstddef>

#include "ostrend/BuildConfig.h"

// Only the fuzz build's own copy of this folder (meta/fuzz) defines this, so
// that a fuzzer reaches what lies behind the signature check; no program
// links that copy.
#if defined(OSTREND_FUZZ_ANY_SIGNATURE) && !defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
#error "OSTREND_FUZZ_ANY_SIGNATURE belongs to fuzz builds only"
#endif

namespace {

const CryptoPP::byte* Bytes(std::string_view text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// Runs text through a Crypto++ transformation and collects what comes out.
std::string Transform(CryptoPP::BufferedTransformation& filter, std::string_view text) {
  filter.Put(Bytes(text), text.size());
  filter.MessageEnd();
  // After MessageEnd, MaxRetrievable is all the filter produced, so a single Get takes the whole
  // output; empty output skips the Get.
  std::string out(filter.MaxRetrievable(), '\0');
  if (!out.empty()) {
    filter.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  }
  return out;
}

}  // namespace

// Example: 0x01020300 appends the bytes 00 03 02 01, 0xFF appends the single byte FF, and 0
// appends nothing.
void AppendMinimalBytes(std::string& message, uint32_t value) {
  while (value != 0) {
    message.push_back(static_cast<char>(value & 0xFF));
    value >>= 8;
  }
}

void AppendFileEntry(std::string& message, const std::string& lowerName,
                     const FileFingerprint& fingerprint) {
  message += lowerName;
  // The signed fields are cast to 32 bits unsigned, so a negative size such as -1 is appended as
  // FF FF FF FF.
  AppendMinimalBytes(message, static_cast<uint32_t>(fingerprint.size));
  AppendMinimalBytes(message, fingerprint.checksum);
  AppendMinimalBytes(message, fingerprint.fileTime);
  AppendMinimalBytes(message, static_cast<uint32_t>(fingerprint.checksumSize));
  AppendMinimalBytes(message, static_cast<uint32_t>(fingerprint.checksumCount));
}

void AppendRevisions(std::string& message, uint32_t packing, uint32_t client) {
  AppendMinimalBytes(message, packing);
  AppendMinimalBytes(message, client);
}

std::string DecodeBase64(std::string_view text) {
  CryptoPP::Base64Decoder decoder;
  return Transform(decoder, text);
}

std::string EncodeBase64(std::string_view bytes) {
  // No attached sink and no line breaks, so Transform collects the whole encoding as one line.
  CryptoPP::Base64Encoder encoder(nullptr, false);
  return Transform(encoder, bytes);
}

bool VerifyMessageSignature(std::string_view message, std::string_view signature,
                            std::string_view publicKey) {
#ifdef OSTREND_FUZZ_ANY_SIGNATURE
  return !signature.empty() && !message.empty() && !publicKey.empty();
#endif
  try {
    CryptoPP::ByteQueue queue;
    queue.Put(Bytes(publicKey), publicKey.size());
    queue.MessageEnd();
    CryptoPP::RSA::PublicKey key;
    key.BERDecode(queue);
    // PKCS1v15 with SHA-1 here, as the signed patch info requires; the manifest uses PSS with
    // SHA-256 instead.
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier verifier(key);
    return verifier.VerifyMessage(Bytes(message), message.size(), Bytes(signature),
                                  signature.size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool SignMessageWithKey(std::string_view message, std::string_view privateKey,
                        std::string* signature) {
  try {
    CryptoPP::ByteQueue queue;
    queue.Put(Bytes(privateKey), privateKey.size());
    queue.MessageEnd();
    CryptoPP::RSA::PrivateKey key;
    key.BERDecode(queue);
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
    CryptoPP::AutoSeededRandomPool random;
    // The buffer is sized for the longest signature the key allows, then cut to the length
    // SignMessage reports.
    signature->assign(signer.MaxSignatureLength(), '\0');
    size_t length = signer.SignMessage(random, Bytes(message), message.size(),
                                       reinterpret_cast<CryptoPP::byte*>(signature->data()));
    signature->resize(length);
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

std::string_view CompiledPublicKey() {
  // sizeof takes the whole kPublicKey array, so the view covers every byte of the compiled key.
  return {reinterpret_cast<const char*>(buildconfig::kPublicKey), sizeof buildconfig::kPublicKey};
}
