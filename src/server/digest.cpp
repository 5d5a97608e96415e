/*
 * Makes hex digests with OpenSSL for two uses: hashing a password behind a salt from the
 * environment, and turning fresh random bytes into an identifier. Both go through one helper that
 * hashes up to two pieces in order, and a failure gives false or null rather than partial text.
 */
#include "server/digest.h"

#include "base/trace.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool digest_hex(const char *fn, const char *algo, const void *a, size_t alen, const void *b, size_t blen,
                std::string &hex)
{
    const EVP_MD *md = EVP_get_digestbyname(algo);
    if (!md) {
        TracePrintf(TRACE_ERROR, "%s: Could not find digest with name [%s].\n", fn, algo);
        return false;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) {
        TracePrintf(TRACE_ERROR, "%s: Could not allocate context.\n", fn);
        return false;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The steps stop at the first failure, and the context is freed either way. A zero `blen`
    // skips the second piece, so `b` may then be null.
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, a, alen) == 1 &&
              (blen == 0 || EVP_DigestUpdate(ctx, b, blen) == 1) && EVP_DigestFinal_ex(ctx, out, &n) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return false;
    // SHA-256 gives n = 32 and so 64 characters; the NUL that hex_encode adds lands on the
    // string's own terminator.
    hex.assign(2 * n, '\0');
    hex_encode(hex.data(), out, n);
    return true;
}

} // namespace

void hex_encode(char *out, const void *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    out[2 * length] = 0;
}

bool compute_digest_from_strings(char *out, size_t out_size, const char *password)
{
    const char *salt = getenv("OLV_PASSWORD_SALT");
    if (!salt || !*salt) {
        TracePrintf(TRACE_ERROR, "compute_digest_from_strings: no password salt is configured (OLV_PASSWORD_SALT).\n");
        return false;
    }
    // A null password hashes like an empty one, which digests the salt alone.
    if (!password)
        password = "";
    std::string hex;
    if (!digest_hex("compute_digest_from_strings", "sha256", salt, strlen(salt), password, strlen(password), hex))
        return false;
    // The terminator needs room too: 64 digits fit in 65 bytes, but not in 64.
    if (out_size <= hex.size())
        return false;
    memcpy(out, hex.c_str(), hex.size() + 1);
    return true;
}

char *compute_digest_from_buf(const char *name)
{
    if (!name || (strcasecmp(name, "SHA1") != 0 && strcasecmp(name, "SHA256") != 0))
        return nullptr;
    unsigned char buf[16];
    if (RAND_bytes(buf, sizeof buf) != 1)
        return nullptr;
    std::string hex;
    if (!digest_hex("compute_digest_from_buf", name, buf, sizeof buf, nullptr, 0, hex))
        return nullptr;
    // The caller frees the result with free().
    return strdup(hex.c_str());
}
