// Checks a release folder the way the patcher would judge it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads patchinfo.xml (signature under publicKey, DER X.509) and checkvek.xml of
// release, and its manifest when it has one (signature, agreement with the patch
// info), then checks every listed file: present under its exact name, with the
// listed fingerprint, for a file in a folder with its check-list digest, and
// with the manifest's SHA-256 (the first of these that fails is reported), and
// every delta the manifest lists (its size, Adler-32 and SHA-256). Each
// difference is one line in *differences. True only when there is none.
// *serial (optional) gets the manifest's serial, or stays as it is without one.
bool VerifyRelease(const std::string& release, std::string_view publicKey,
                   std::vector<std::string>* differences, bool* hasManifest = nullptr,
                   uint64_t* serial = nullptr);

// The same checks of what a server (or a cache in front of it) actually serves
// at url ("http://host[:port]/path/"): the documents and every listed file are
// fetched as the patcher fetches them, into a temporary folder that is removed
// afterwards, and judged there. A document or file that cannot be fetched is a
// difference naming the request and the server's answer. False with *error
// (and no differences) when the URL is not one or the patch info cannot be
// fetched at all.
bool VerifyServedRelease(const std::string& url, std::string_view publicKey, std::vector<std::string>* differences,
                         bool* hasManifest, uint64_t* serial, std::string* error);
