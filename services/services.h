// Archive services: comments, encryption, recovery records, repair, lock and
// self-extracting conversion, authenticity.
#pragma once

// Shows the archive comment of the open archive (unless -c-).
void show_archive_comment();
// Shows the file comment of the current file header.
void show_file_comment();

// ---- Encryption of packed data (the 2.0 cipher) ------------------------------------------
#include <cstddef>
#include <cstdint>
struct CipherState {
    uint8_t state[512];
};
void init_cipher(CipherState& c, const char* password);
// Enciphers count bytes (a multiple of 16) in place.
void encrypt_packed(CipherState& c, uint8_t* buffer, size_t count);
