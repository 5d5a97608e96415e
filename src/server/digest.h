// Digests of the server: the salted password hash and random identifiers.
#pragma once
#include <cstddef>

// SHA-256 over the deployment's salt followed by the password, as 64
// lower-case hex digits into `out` (at least 65 bytes). The salt is a setting
// (environment variable OLV_PASSWORD_SALT); without it, no hash is made.
bool compute_digest_from_strings(char *out, size_t out_size, const char *password);

// A new random identifier: 16 random bytes digested with "SHA1" or
// "SHA256"; malloc'ed lower-case hex text, or null.
char *compute_digest_from_buf(const char *name);

// Lower-case hexadecimal, two digits per byte, NUL-terminated: `out` holds
// at least 2 * length + 1 bytes.
void hex_encode(char *out, const void *bytes, size_t length);
