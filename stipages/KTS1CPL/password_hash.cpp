/*
 * Hashes a byte string with MD5 through the Windows CryptoAPI and returns it as hex text, or an
 * empty string if a step fails.
 */
#include "password_hash.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

std::string HashPassword(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return {};
  std::string out;
  HCRYPTHASH hash = 0;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    BYTE digest[16];
    DWORD size = sizeof digest;
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 16) {
      char text[33];
      // Each call writes two digits and a zero that the next pair overwrites; the last zero lands
      // in text[32], hence 33 characters.
      for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
      out.assign(text, 32);
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return out;
}
