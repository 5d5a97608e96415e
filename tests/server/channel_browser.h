// A browser's side of one session channel for the end-to-end tests:
// messages in, the screen kept from the region messages.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/loop_server.h"

namespace olvtest {

// Call Upgrade first, then Send, Key or Type, and WaitFor to see the effect. After the upgrade
// only WaitFor reads the socket, so screen and connected stay as they were until it runs.
struct ChannelBrowser {
    TestSocket sock;
    std::string in;
    // Zero until a type 8 message gives the size; cells that arrive earlier fall outside the
    // screen and are dropped.
    int rows = 0, cols = 0;
    std::vector<std::u32string> screen;
    bool connected = false;

    explicit ChannelBrowser(int port) : sock(port) {}

    bool Upgrade(const std::string &session)
    {
        std::string q = "?session=" + session;
        sock.send(ws_upgrade_request("teCtrlRaw", q.c_str()));
        std::string head = sock.recv_until("\r\n\r\n", 10000);
        // Bytes after the blank line already belong to the first message and are kept in `in`;
        // without them TakeMessage would not find its start.
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos || head.rfind("HTTP/1.1 101", 0) != 0)
            return false;
        in = head.substr(end + 4);
        return true;
    }
    void Send(int type, const std::vector<std::string> &args, const std::string &payload = "")
    {
        // Send(5, {"x"}, "ab") gives "OLV 1.0\n5\nx\n\n2\nab". The empty line ends the arguments,
        // so an argument must not be empty or hold a line break.
        std::string m = "OLV 1.0\n" + std::to_string(type) + "\n";
        for (const auto &a : args)
            m += a + "\n";
        m += "\n" + std::to_string(payload.size()) + "\n" + payload;
        sock.send(m);
    }
    void Key(uint32_t code)
    {
        std::string p(4, '\0');
        // Low byte first: code 0x0D becomes 0D 00 00 00.
        for (int i = 0; i < 4; i++)
            p[i] = (char)((code >> (8 * i)) & 0xFF);
        Send(4003, {}, p);
    }
    void Type(const std::string &text)
    {
        // Unsigned, or a byte from 0x80 up would be sign-extended into a huge code. Each byte is a
        // key of its own, so a multi-byte UTF-8 character sends several.
        for (unsigned char c : text)
            Key(c);
    }
    // Takes one whole message off the input; false when none is complete.
    bool TakeMessage()
    {
        // Every early return leaves `in` untouched, so a message cut anywhere is tried again when
        // more bytes have come.
        if (in.compare(0, 8, "OLV 1.0\n") != 0)
            return false;
        size_t blank = in.find("\n\n", 8);
        if (blank == std::string::npos)
            return false;
        size_t len_end = in.find('\n', blank + 2);
        if (len_end == std::string::npos)
            return false;
        // The type and arguments: "8\n24\n80\n" becomes {"8", "24", "80"}. The bound blank + 1
        // takes in the last line but not the empty one.
        std::vector<std::string> lines;
        size_t p = 8;
        while (p < blank + 1) {
            size_t e = in.find('\n', p);
            lines.push_back(in.substr(p, e - p));
            p = e + 1;
        }
        size_t len = std::stoul(in.substr(blank + 2, len_end - blank - 2));
        if (in.size() < len_end + 1 + len)
            return false;
        std::string payload = in.substr(len_end + 1, len);
        in.erase(0, len_end + 1 + len);
        Handle(lines, payload);
        return true;
    }
    void Handle(const std::vector<std::string> &lines, const std::string &payload)
    {
        int type = std::stoi(lines[0]);
        if (type == 8 && lines.size() >= 3) {
            rows = std::stoi(lines[1]);
            cols = std::stoi(lines[2]);
            screen.assign(rows, std::u32string(cols, U' '));
        } else if (type == 1 && lines.size() >= 2) {
            connected = lines[1] == "1";
        } else if (type == 2 && lines.size() >= 2) {
            int l, b, r, t;
            // The order is left, bottom, right, top, all inclusive: "0:1:79:0" covers rows 0 and
            // 1, columns 0 to 79.
            if (sscanf(lines[1].c_str(), "%d:%d:%d:%d", &l, &b, &r, &t) != 4)
                return;
            size_t i = 0;
            for (int row = t; row <= b; row++)
                for (int col = l; col <= r; col++, i += 8) {
                    // Skips the cell but not its eight bytes: the loop still advances i, so the
                    // cells after a clipped one keep their places.
                    if (i + 8 > payload.size() || row >= rows || col >= cols)
                        continue;
                    // The character is in bytes 4 and 5 of the cell, low byte first: 41 00 is 'A'.
                    // Zero counts as a blank.
                    uint32_t high = (uint8_t)payload[i + 4] | (uint8_t)payload[i + 5] << 8;
                    screen[row][col] = high ? (char32_t)high : U' ';
                }
        }
    }
    std::string Text() const
    {
        std::string s;
        for (const auto &row : screen) {
            // Characters outside ASCII become '?', so WaitFor cannot find text that contains them.
            // Rows keep their trailing spaces.
            for (char32_t c : row)
                s += c < 0x80 ? (char)c : '?';
            s += '\n';
        }
        return s;
    }
    bool WaitFor(const std::string &text, int timeout_ms = 15000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            // Takes all complete messages before looking, including any that came with the upgrade
            // reply.
            while (TakeMessage()) {
            }
            if (Text().find(text) != std::string::npos)
                return true;
            // Waiting briefly for one byte lets the deadline be checked again. The rest comes from
            // the socket's own buffer, after that byte to keep the order, and is cleared so that
            // nothing is read twice.
            std::string more = sock.recv_exact(1, 200);
            in += more;
            in += sock.pending();
            sock.pending().clear();
        }
        return false;
    }
};

} // namespace olvtest
