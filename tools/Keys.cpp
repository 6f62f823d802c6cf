/*
 * Generates, encodes and derives RSA keys with Crypto++. Encoded DER-encodes either half of a key
 * into a ByteQueue and drains it into a string. GenerateKeyPair checks both target paths, builds
 * and validates a private key, encodes both halves, and writes them through WriteNewFile.
 * PublicKeyOf decodes a private key from DER and re-encodes its public half.
 */
#include "tools/Keys.h"

#include <cryptopp/config_int.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <initializer_list>

#include "platform/FileSystem.h"
#include "tools/Files.h"

namespace {

// The DER form of a key: X.509 SubjectPublicKeyInfo for a public key, PKCS#8
// PrivateKeyInfo for a private one.
template <typename Key>
std::string Encoded(const Key& key) {
  CryptoPP::ByteQueue queue;
  key.DEREncode(queue);
  // MaxRetrievable is the whole encoded length, so one Get drains the queue.
  std::string bytes(queue.MaxRetrievable(), '\0');
  queue.Get(reinterpret_cast<CryptoPP::byte*>(bytes.data()), bytes.size());
  return bytes;
}

}  // namespace

bool GenerateKeyPair(const std::string& privatePath, const std::string& publicPath,
                     std::string* error) {
  // Both paths are checked before the key is generated, so an existing file stops the run before
  // any work or write. Stat succeeding means something is already there.
  for (const std::string* path : {&privatePath, &publicPath}) {
    platform::FileInfo info;
    if (platform::Fs().Stat(*path, &info)) {
      *error = *path + " exists already";
      return false;
    }
  }
  std::string privateBytes;
  std::string publicBytes;
  try {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSA::PrivateKey privateKey;
    privateKey.Initialize(random, kKeyBits, CryptoPP::Integer(kPublicExponent));
    // Level 3 is Crypto++'s most thorough validation.
    if (!privateKey.Validate(random, 3)) {
      *error = "the new key does not validate";
      return false;
    }
    privateBytes = Encoded(privateKey);
    publicBytes = Encoded(CryptoPP::RSA::PublicKey(privateKey));
  } catch (const CryptoPP::Exception& failure) {
    *error = std::string("cannot make the key: ") + failure.what();
    return false;
  }
  if (!WriteNewFile(privatePath, privateBytes, true, error)) return false;
  // The private file is written first; when the public one fails, the private one is deleted
  // again.
  if (!WriteNewFile(publicPath, publicBytes, false, error)) {
    platform::Fs().Delete(privatePath);
    return false;
  }
  return true;
}

bool PublicKeyOf(std::string_view privateKey, std::string* publicKey) {
  try {
    CryptoPP::ByteQueue queue;
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(privateKey.data()), privateKey.size());
    // MessageEnd marks the input complete. BERDecode throws on malformed or truncated bytes, which
    // the catch turns into false.
    queue.MessageEnd();
    CryptoPP::RSA::PrivateKey key;
    key.BERDecode(queue);
    *publicKey = Encoded(CryptoPP::RSA::PublicKey(key));
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}
