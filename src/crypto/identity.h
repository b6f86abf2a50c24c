// An account's identity: the RSA key pair its provider issued with the owner's data, read from
// and written to identity files ("key=value" lines, optionally encrypted with the machine code).
#pragma once

#include <string>

#include "foundation/secret_text.h"

namespace kv {

struct SdkIdentity {
    std::string UserID;
    SecretText PrivateKey;
    std::string PublicKey;
    std::string KeyLength;
    std::string KeyType;
    std::string KeyDate;
    std::string ProviderID;
    std::string ProviderName;
    std::string OwnerType;
    std::string OwnerName;
    std::string OwnerOrganisation;
    std::string AuthLevel;
    std::string VATNumber;
    // Derived: the twelve public fields joined by "|", and the SHA-256 over the key and owner.
    std::string PublicCertificate;
    std::string IdentityHash;
};

// The value of `key` in an identity text: only at a line start, "=" right after the key,
// carriage returns removed and blanks trimmed; the first such line wins.
std::string getIdentityValue(const std::string& text, const std::string& key);

// The certificate joins the twelve public fields with "|", and every peer splits it there without
// any escape, so no public field may hold one. The name of the first public field of the identity
// text that does, "" when none.
std::string certificateFieldWithBar(const std::string& text);

// Fills the record from an identity text (an empty text changes nothing) and derives the
// certificate and hash. 0 when UserID and ProviderID are numbers above 0, else 99; 65 (nothing
// filled in) when a public field holds "|".
int identityFileStringToStruct(SdkIdentity& identity, const std::string& text);

// 0; 77 empty path; 60 file missing or under 10 bytes; 99 as identityFileStringToStruct.
// UserID is "0" after every failure.
int ReadIdentityFile(SdkIdentity& identity, const std::string& path);

// Writes the identity text (encrypted with the machine code when `encrypt` is non-zero) so that
// the previous file survives any failure. 0; 70 the file cannot be written; else the status of
// the failed encryption.
int SaveIdentityFile(const std::string& text, const std::string& path, int encrypt);

}  // namespace kv
