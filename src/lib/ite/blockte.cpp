/*
 * Creates and destroys the BlockTE record and translates colours to indexes in its RgbMap.
 * CreateBlockTE3270 zero-fills a record, then sets up window, colours, model size, buffers, screen
 * and keymap in that order, and DeleteBlockTE tears it down. Colour lookups try an equal entry
 * first and fall back to the nearest one, so drawing code gets a usable index.
 */
#include "lib/ite/blockte.h"

#include <cstdlib>
#include <cstring>

#include "lib/ite/block_display.h"
#include "lib/ite/keymap3270.h"
#include "lib/ite/tn3270.h"

namespace {

const BlockRgb kRgbMap[BLOCK_RGB_MAP_SIZE] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
    0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF,
    0x00FFFF, 0xFFFFFF, 0, 0, 0,
};

// Entries 16-18 are not part of the standard palette; custom colours go there.
const int kFirstSpare = 16;

// Sums the squared differences of the three colour bytes: 0x000000 against 0x800000 gives 128 *
// 128 = 16384. The maximum, 195075, fits an int easily.
int ColorDistance(BlockRgb a, BlockRgb b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int x = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        d += x * x;
    }
    return d;
}

// The first entry of map[0..n) nearest to rgb.
int NearestEntry(const BlockRgb *map, int n, BlockRgb rgb) {
    int best = 0;
    for (int i = 1; i < n; i++)
        if (ColorDistance(map[i], rgb) < ColorDistance(map[best], rgb)) best = i;
    return best;
}

}  // namespace

void InitRgbMap(BlockTE *lpte) {
    memcpy(lpte->RgbMap, kRgbMap, sizeof kRgbMap);
}

int RgbMapIndex(const BlockTE *lpte, BlockRgb rgb) {
    for (int i = 0; i < BLOCK_RGB_MAP_SIZE; i++)
        if (lpte->RgbMap[i] == rgb) return i;
    return -1;
}

int RgbMapAddCustom(BlockTE *lpte, BlockRgb rgb) {
    // The unused top byte is dropped so that it cannot defeat the equality test.
    rgb &= 0xFFFFFF;
    int found = RgbMapIndex(lpte, rgb);
    if (found >= 0) return found;
    // A spare entry still holding its initial 0 is free (0 itself is
    // entry 0, so it never reaches here).
    for (int i = kFirstSpare; i < BLOCK_RGB_MAP_SIZE; i++) {
        if (lpte->RgbMap[i] == 0) {
            lpte->RgbMap[i] = rgb;
            return i;
        }
    }
    // With all spares taken the map stays unchanged, and the nearest of all 19 entries, custom
    // ones included, stands in.
    return NearestEntry(lpte->RgbMap, BLOCK_RGB_MAP_SIZE, rgb);
}

int RgbMapBrowserIndex(const BlockTE *lpte, BlockRgb rgb) {
    rgb &= 0xFFFFFF;
    for (int i = 0; i < kFirstSpare; i++)
        if ((lpte->RgbMap[i] & 0xFFFFFF) == rgb) return i;
    // The browser draws entries 0-15 in the standard palette.
    return NearestEntry(kRgbMap, kFirstSpare, rgb);
}

BlockRgb BlockPaletteForeground(const BlockTE *lpte, int index) {
    // An index outside the palette falls back to entry 4 rather than reading past the table.
    if (index < 0 || index >= BLOCK_PALETTE_SIZE) index = 4;
    return lpte->fgTable[index];
}

BlockRgb BlockPaletteBackground(const BlockTE *lpte, int index) {
    if (index < 0 || index >= BLOCK_PALETTE_SIZE) index = 4;
    return lpte->bgTable[index];
}

// Returns null when memory runs out. No constructor runs, so every member must be valid as zero
// bytes.
BlockTE *NewBlockTE() {
    // The record is plain data; zero-filled like the original allocation.
    void *p = calloc(1, sizeof(BlockTE));
    return static_cast<BlockTE *>(p);
}

void DeleteBlockTE(BlockTE *lpte) {
    if (!lpte) return;
    // Window and keymap teardown take the record, so both must precede its release. The borrowed
    // session and host are left alone.
    TN3270_DestroyWindow(lpte);
    FreeKeymap(lpte);
    free(lpte->recordBuffer);
    free(lpte->replySpill);
    free(lpte);
}

BlockTE *CreateBlockTE3270(App *session, BlockHostCallbacks *host) {
    BlockTE *lpte = NewBlockTE();
    if (!lpte) return nullptr;
    lpte->session = session;
    lpte->host = host;
    InitRgbMap(lpte);
    void *placeholder = reinterpret_cast<void *>(uintptr_t(0xDEADBEEF));
    TN3270_InitWindow(lpte, placeholder);
    strcpy(lpte->StatusText, "DISCONNECTED");
    lpte->window = placeholder;
    InitColorTables(lpte);
    lpte->ModelIndex = 1;
    lpte->currentModel = 1;
    lpte->TE3270EnExAtt = 0;
    ModelSize(lpte);
    TN3270_SetColorMode(lpte, 1);
    ApplyDisplayColors(lpte);
    // Equal read and write pointers mark the reply buffer and key queue as empty; zero-filling
    // alone would leave them null.
    lpte->networkFill = lpte->NetworkWindow;
    lpte->replyWrite = lpte->replyRead = lpte->ReplyBuffer;
    lpte->keyQueueRead = lpte->keyQueueWrite = lpte->keyQueue;
    StartScreen(lpte);
    FitDisplayToModel(lpte, 1);
    TN3270_ClearScreen(lpte);
    BuildKeymap(lpte);
    return lpte;
}
