// Encryption of packed data. Three generations share one key set-up:
//
//   20  a 16-byte block cipher with key feedback; every file written with a password uses it
//   15  a byte keystream cipher (its own inverse), read only
//   13  an additive byte keystream cipher, read only (also the fixed-key packed comments of
//       the old format)
//
// The ciphers sit in the channels: the read channel deciphers what it delivers, the
// packed-data write channel enciphers what it writes (decipher_packed, encipher_packed);
// decoders and encoders never see enciphered bytes. There is no password check: a wrong
// password shows only as a CRC error after decoding.
//
// Usage, reading one enciphered file:
//
//   CipherState cs;
//   SetPasswordKeys(cs, password);            // before every enciphered file
//   cs.CipherMode = header.unp_ver;           // 13, 15 or 20 (0: not enciphered)
//   ... in the read channel, after reading n bytes into buf:
//   decipher_packed(cs, buf, n);               // buf has room up to a multiple of 16
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// One cipher state per password user (the archive commands keep one; tests and fuzzers make
// fresh ones).
struct CipherState {
    uint16_t CipherMode = 0;                // 0 none; 13, 15 or 20: the channels' generation
    std::array<uint32_t, 4> BlockKey{};     // 2.0 key words, changed after every block
    std::array<uint8_t, 256> SubstBox{};    // 2.0 byte substitution, fixed per password
    std::array<uint16_t, 4> StreamKey15{};  // 1.5 keystream state
    uint8_t R = 0, X = 0, S = 0;            // 1.3 keystream state (StreamKey13)

    // SaveCipherState / RestoreCipherState copy. SubstBox and the 1.3 state are not saved:
    // to get the password state back, call SetPasswordKeys again, then RestoreCipherState.
    struct Saved {
        std::array<uint32_t, 4> BlockKey{};
        std::array<uint16_t, 4> StreamKey15{};
        uint16_t CipherMode = 0;
    } saved;
};

// Derives the keys of all three generations from a NUL-terminated password of at most 255
// bytes (longer ones are cut to 255). CipherMode is left as it is.
void SetPasswordKeys(CipherState& cs, const char* password);

// One 16-byte block in place (four little-endian words); both end with the key feedback
// from the ciphertext, so encryption and decryption advance BlockKey alike.
void EncryptBlock16(CipherState& cs, uint8_t* block);
void DecryptBlock16(CipherState& cs, uint8_t* block);

// Byte ciphers: mode 0 deciphers with the 1.3 cipher, mode 1 enciphers with it, any other
// mode applies the 1.5 cipher.
void OldCipher(CipherState& cs, uint8_t* buffer, size_t count, int mode);

// The fixed key of the packed archive comments of the old format: the 1.3 keystream state
// (R, X, S) they are enciphered under in place of a password's. It never changes.
extern const std::array<uint8_t, 3> OldCommentKey13;
// Sets the 1.3 keystream to that key and CipherMode to 13.
void SetOldCommentKeys(CipherState& cs);

// The fixed keys of authenticity blocks: blocks of version 20 are enciphered with the 2.0
// cipher under the password AuthenticityPassword; blocks of version 0 with the 1.5 cipher,
// whose four StreamKey15 words are set to AuthenticityStreamKey15 after the key set-up with
// that password. They never change.
extern const char AuthenticityPassword[5];
extern const std::array<uint16_t, 4> AuthenticityStreamKey15;

void SaveCipherState(CipherState& cs);
void RestoreCipherState(CipherState& cs);

// The read channel's step after reading n bytes: CipherMode above 19 deciphers every 16-byte
// block that starts below n (the buffer must hold n rounded up to 16 bytes); 15 the 1.5
// cipher; any other non-zero mode the 1.3 cipher; 0 nothing.
void decipher_packed(CipherState& cs, uint8_t* buffer, size_t n);

// The packed-data write channel's step before writing n bytes. With CipherMode 20 the bytes
// up to the next multiple of 16 are set to zero and every block enciphered; the buffer must
// hold that many bytes. Returns the number of bytes to write (n otherwise).
size_t encipher_packed(CipherState& cs, uint8_t* buffer, size_t n);
