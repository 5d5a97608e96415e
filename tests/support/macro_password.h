// The stored (scrambled) form of a dialog-script password, as the script
// writer makes it.
#pragma once
#include <cstdint>
#include <string>

#include "base/escape.h"

namespace olvtest {

// Under the default key: the inverse of MacroPasswordUnscramble.
inline std::string Scramble(const std::string &plain) {
    std::string bytes = plain;
    MacroPasswordXor(reinterpret_cast<uint8_t *>(bytes.data()), int(bytes.size()));
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        int b0 = uint8_t(bytes[i]);
        int b1 = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
        int b2 = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
        int v[4] = {b0 & 0x3F, (b0 >> 6) | ((b1 & 0x0F) << 2), (b1 >> 4) | ((b2 & 3) << 4), b2 >> 2};
        size_t left = bytes.size() - i;
        for (int k = 0; k < 4; ++k) {
            if ((k == 2 && left == 1) || (k == 3 && left <= 2)) {
                out += 'p';
            } else {
                out += char(v[k] + 32);
            }
        }
    }
    MacroPasswordSubstitute(out.data(), int(out.size()), 1);
    return out;
}

} // namespace olvtest
