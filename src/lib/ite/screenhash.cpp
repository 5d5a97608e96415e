/*
 * Walks the fields of a 3270 screen from position 0 and feeds the order number and position of
 * each attribute it finds to MD5, so screens that differ only in text get the same hash.
 */
#include "lib/ite/screenhash.h"

#include <openssl/evp.h>

#include <cstdio>

#include "base/trace.h"
#include "lib/ite/tn3270.h"

const char *ScreenHash(const BlockTE *lpte) {
    static char text[2 * EVP_MAX_MD_SIZE + 1];
    text[0] = 0;
    if (!lpte) return text;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) return text;
    if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return text;
    }
    int n = 0;
    int p = 0;
    int size = lpte->screenSize;
    for (int guard = 0; size > 0 && guard <= size; guard++) {
        if (lpte->FieldFlags[p] & FF_FIELD_ATTR) {
            TracePrintf(TRACE_3270, "ScreenHash: Found field at %d\n", p);
            char item[32];
            // The items follow each other without a separator: attributes at 0 and 80 are hashed
            // as "0 01 80".
            int len = snprintf(item, sizeof item, "%d %d", n, p);
            EVP_DigestUpdate(ctx, item, size_t(len));
            n++;
        }
        int next = NextFieldPos(lpte, p);
        // A position that doesn't advance means the walk has wrapped round, so it ends.
        if (next <= p) break;
        p = next;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx, digest, &digestLength);
    EVP_MD_CTX_free(ctx);
    for (unsigned int i = 0; i < digestLength; i++) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    TracePrintf(TRACE_HASH, "%s: Screen hash is %s\n", "ScreenHash", text);
    return text;
}
