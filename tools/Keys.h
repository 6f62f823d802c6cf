// The publisher's RSA key pair: RSA-3072 with public exponent 17. The public half
// is the 420-byte DER X.509 SubjectPublicKeyInfo the patcher compiles in; the
// private half is DER PKCS#8 and never leaves the publisher.
#pragma once
#include <string>
#include <string_view>

inline constexpr unsigned kKeyBits = 3072;
inline constexpr unsigned kPublicExponent = 17;

// Writes a new pair; refuses when either file exists. The private file gets mode
// 0600. Nothing is left behind on failure.
bool GenerateKeyPair(const std::string& privatePath, const std::string& publicPath,
                     std::string* error);

// The public half of a private key; false when privateKey does not decode.
bool PublicKeyOf(std::string_view privateKey, std::string* publicKey);
