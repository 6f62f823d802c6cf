// RSASSA-PSS / SHA-256 signatures of the release manifest (see Manifest.h for
// why this scheme).
#include <cryptopp/config_int.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/pubkey.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <cstddef>
#include <string>
#include <string_view>

#include "meta/Manifest.h"

namespace {

using Scheme = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>;

// Reads the view's characters as Crypto++ bytes without copying, so the text must outlive every
// use of the pointer.
const CryptoPP::byte* Bytes(std::string_view text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// Copies der into a queue and BER-decodes the key from it; a key that does not decode throws a
// CryptoPP::Exception, which each caller turns into false.
template <class Key>
void DecodeKey(std::string_view der, Key& key) {
  CryptoPP::ByteQueue queue;
  queue.Put(Bytes(der), der.size());
  queue.MessageEnd();
  key.BERDecode(queue);
}

}  // namespace

// RSASSA-PSS over SHA-256 draws a fresh random salt from the pool, so two signatures of the same
// document differ and both still verify.
bool SignManifest(std::string_view document, std::string_view privateKey, std::string* signature) {
  try {
    CryptoPP::RSA::PrivateKey key;
    DecodeKey(privateKey, key);
    Scheme::Signer signer(key);
    CryptoPP::AutoSeededRandomPool random;
    // The buffer is sized for the longest signature the key allows, then cut to the length
    // SignMessage reports.
    signature->assign(signer.MaxSignatureLength(), '\0');
    const size_t length = signer.SignMessage(random, Bytes(document), document.size(),
                                             reinterpret_cast<CryptoPP::byte*>(signature->data()));
    signature->resize(length);
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool VerifyManifestSignature(std::string_view document, std::string_view signature,
                             std::string_view publicKey) {
  try {
    CryptoPP::RSA::PublicKey key;
    DecodeKey(publicKey, key);
    Scheme::Verifier verifier(key);
    // Exactly one signature of the key's length: nothing appended, nothing short.
    if (signature.size() != verifier.SignatureLength()) return false;
    // Beyond the length test above, the document bytes and the signature are checked as given,
    // without trimming or decoding.
    return verifier.VerifyMessage(Bytes(document), document.size(), Bytes(signature), signature.size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}
