// The Blowfish block cipher (64-bit blocks, 16 rounds, keys of 1 to 56 bytes) with ECB, CBC and
// CFB (64-bit feedback) over whole buffers. A block's left word is bytes 0..3 and its right word
// bytes 4..7, both big-endian. No Windows headers here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_buffer.h"

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

class BlowfishCipher {
 public:
  enum Mode { ECB = 0, CBC = 1, CFB = 2 };  // any other value works as ECB

  // Runs the key schedule; throws std::length_error("Incorrect key length") for an empty key.
  // Keys longer than 56 bytes are cut to 56.
  BlowfishCipher(const uint8_t* key, size_t keyLength, uint32_t ivLeft = 0, uint32_t ivRight = 0);

  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;

  // Whole buffers, in place or from input to output. A length of 0 or one that is not a multiple
  // of 8 throws std::length_error("Incorrect buffer length-<length>"). The chain value of CBC and
  // CFB restarts from the initial vector at every call.
  void Encrypt(uint8_t* buffer, size_t length, int mode) const;
  void Encrypt(const uint8_t* input, uint8_t* output, size_t length, int mode) const;
  void Decrypt(uint8_t* buffer, size_t length, int mode) const;
  void Decrypt(const uint8_t* input, uint8_t* output, size_t length, int mode) const;

 private:
  void Crypt(const uint8_t* input, uint8_t* output, size_t length, int mode, bool encipher) const;
  uint32_t F(uint32_t x) const {
    return ((m_S[0][x >> 24] + m_S[1][(x >> 16) & 0xFF]) ^ m_S[2][(x >> 8) & 0xFF]) + m_S[3][x & 0xFF];
  }

  uint32_t m_IvLeft, m_IvRight;
  uint32_t m_P[18];
  uint32_t m_S[4][256];
};

// Pads the buffer with zero bytes to a multiple of 8 and enciphers it in ECB mode; true. An empty
// buffer makes the cipher throw its length error.
bool EncryptByteBuffer(const BlowfishCipher& cipher, Zor::Util::ByteBuffer& buffer);
// False (buffer unchanged) when the size is not a multiple of 8; else deciphers it in ECB mode in
// place (padding kept); true. An empty buffer makes the cipher throw its length error.
bool DecryptByteBuffer(const BlowfishCipher& cipher, Zor::Util::ByteBuffer& buffer);
// Enciphers or deciphers with a key derived from a pass text; false for an empty pass text or,
// deciphering, a size that is not a multiple of 8.
bool CryptWithPassText(const std::string& passText, Zor::Util::ByteBuffer& buffer, bool encipher);
