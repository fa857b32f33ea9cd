/*
 * Enciphers and deciphers buffers eight bytes at a time with tables that the constructor derives
 * from the key. The public buffer methods lead to Crypt, which loads each block as two words,
 * applies the mode and stores the result; the free functions use ECB only. The tables do not
 * change after construction and the chain value is local to a call, so calls on one object do not
 * affect each other.
 */
#include "blowfish_cipher.h"

#include <cstring>
#include <stdexcept>

namespace {

inline uint32_t Load(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void Store(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

BlowfishCipher::BlowfishCipher(const uint8_t* key, size_t keyLength, uint32_t ivLeft, uint32_t ivRight)
    : m_IvLeft(ivLeft), m_IvRight(ivRight) {
  if (keyLength == 0) throw std::length_error("Incorrect key length");
  if (keyLength > 56) keyLength = 56;
  memcpy(m_S, kBlowfishInitialS, sizeof m_S);
  size_t k = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      // The key repeats across the 18 words: a 3-byte key k0 k1 k2 gives k0 k1 k2 k0, then k1 k2
      // k0 k1, and so on.
      w = w << 8 | key[k];
      k = (k + 1) % keyLength;
    }
    m_P[i] = kBlowfishInitialP[i] ^ w;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    // Each result is the next input and replaces table entries that the following call already
    // uses, so the order of these loops is part of the cipher.
    EncryptBlock(l, r);
    m_P[i] = l;
    m_P[i + 1] = r;
  }
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(l, r);
      m_S[s][i] = l;
      m_S[s][i + 1] = r;
    }
  }
}

void BlowfishCipher::EncryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  // Each pass does two rounds with the roles of the halves exchanged, which saves a swap per
  // round; the crossed assignment at the end puts the halves in their final order.
  for (int i = 0; i < 16; i += 2) {
    l ^= m_P[i];
    r ^= F(l);
    r ^= m_P[i + 1];
    l ^= F(r);
  }
  l ^= m_P[16];
  r ^= m_P[17];
  left = r;
  right = l;
}

void BlowfishCipher::DecryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= m_P[i];
    r ^= F(l);
    r ^= m_P[i - 1];
    l ^= F(r);
  }
  l ^= m_P[1];
  r ^= m_P[0];
  left = r;
  right = l;
}

void BlowfishCipher::Crypt(const uint8_t* in, uint8_t* out, size_t length, int mode, bool encipher) const {
  if (length == 0 || length % 8 != 0)
    throw std::length_error("Incorrect buffer length-" + std::to_string(length));
  uint32_t cl = m_IvLeft, cr = m_IvRight;
  for (size_t off = 0; off < length; off += 8) {
    // Both words are read before anything is stored, so input and output may be the same buffer.
    uint32_t l = Load(in + off), r = Load(in + off + 4);
    if (mode == CBC) {
      if (encipher) {
        l ^= cl;
        r ^= cr;
        EncryptBlock(l, r);
        cl = l;
        cr = r;
      } else {
        // The next block chains on this block's ciphertext, which an in-place call is about to
        // overwrite.
        uint32_t il = l, ir = r;
        DecryptBlock(l, r);
        l ^= cl;
        r ^= cr;
        cl = il;
        cr = ir;
      }
    } else if (mode == CFB) {
      uint32_t kl = cl, kr = cr;
      // CFB enciphers the chain value in both directions and XORs the result with the data, so
      // DecryptBlock is not used here.
      EncryptBlock(kl, kr);
      uint32_t il = l, ir = r;
      l ^= kl;
      r ^= kr;
      if (encipher) {
        cl = l;
        cr = r;
      } else {
        cl = il;
        cr = ir;
      }
    } else if (encipher) {
      EncryptBlock(l, r);
    } else {
      DecryptBlock(l, r);
    }
    Store(out + off, l);
    Store(out + off + 4, r);
  }
}

void BlowfishCipher::Encrypt(uint8_t* buffer, size_t length, int mode) const { Crypt(buffer, buffer, length, mode, true); }
void BlowfishCipher::Encrypt(const uint8_t* input, uint8_t* output, size_t length, int mode) const {
  Crypt(input, output, length, mode, true);
}
void BlowfishCipher::Decrypt(uint8_t* buffer, size_t length, int mode) const { Crypt(buffer, buffer, length, mode, false); }
void BlowfishCipher::Decrypt(const uint8_t* input, uint8_t* output, size_t length, int mode) const {
  Crypt(input, output, length, mode, false);
}

bool EncryptByteBuffer(const BlowfishCipher& cipher, Zor::Util::ByteBuffer& buffer) {
  // A size of 13 gives (8 - 5) % 8 = 3 and grows to 16; the outer remainder keeps a size of 16
  // from gaining a whole extra block.
  size_t pad = (8 - buffer.Size() % 8) % 8;
  if (pad) buffer.Resize(buffer.Size() + pad);  // new bytes are zero
  cipher.Encrypt(buffer.Data(), buffer.Size(), BlowfishCipher::ECB);
  return true;
}

bool DecryptByteBuffer(const BlowfishCipher& cipher, Zor::Util::ByteBuffer& buffer) {
  if (buffer.Size() % 8 != 0) return false;
  cipher.Decrypt(buffer.Data(), buffer.Size(), BlowfishCipher::ECB);
  return true;
}

bool CryptWithPassText(const std::string& passText, Zor::Util::ByteBuffer& buffer, bool encipher) {
  // An empty text would never fill the key material, and the loop below would not end.
  if (passText.empty()) return false;
  static const uint8_t kMask[10] = {0x5A, 0xC3, 0x17, 0x8E, 0x61, 0xB4, 0x2D, 0xF0, 0x49, 0x96};
  std::string material;
  while (material.size() < 32) material += passText;
  uint8_t key[32];
  // Just the first 32 bytes of the repeated text count: "abc" is repeated to 33 bytes and the last
  // one is unused. A change to the mask makes existing data undecipherable.
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(material[i]) ^ kMask[i % 10];
  BlowfishCipher cipher(key, sizeof key);
  if (encipher) return EncryptByteBuffer(cipher, buffer);
  if (buffer.Size() % 8 != 0) return false;
  cipher.Decrypt(buffer.Data(), buffer.Size(), BlowfishCipher::ECB);
  return true;
}
