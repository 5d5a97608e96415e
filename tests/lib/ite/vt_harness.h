// A VT-family terminal for tests: bytes in, cells, cursor and replies out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/ite/charte.h"

struct VtCellAttrs {
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const VtCellAttrs &) const = default;
};

class VtTerm {
public:
    explicit VtTerm(int emulatorType);
    ~VtTerm();
    VtTerm(const VtTerm &) = delete;
    VtTerm &operator=(const VtTerm &) = delete;

    void feed(std::string_view bytes);
    CharTE *te() { return te_; }

    // Unicode of a cell; blanks, empty and hidden cells read as a space.
    uint32_t cellChar(int col, int row);
    VtCellAttrs cellAttrs(int col, int row);
    // The row's text as UTF-8 with trailing blanks removed.
    std::string rowText(int row);
    int row() const { return te_->cursorRow; }
    int col() const { return te_->cursorCol; }
    int rows() const { return te_->vlines; }
    int cols() const { return te_->vcols; }

    // Bytes the terminal sent to the host since the last take.
    std::string takeReplies();

private:
    static void onSend(CharTE *te, uint8_t byte);
    static int onSendData(CharTE *te, const char *bytes, size_t length);
    CharTE *te_ = nullptr;
    std::string replies_;
};

std::string Utf8Of(uint32_t cp);

// The same readings for any record.
uint32_t VtCellCharOf(CharTE *te, int col, int row);
VtCellAttrs VtCellAttrsOf(CharTE *te, int col, int row);
