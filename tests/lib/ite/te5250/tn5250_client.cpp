/*
 * Joins a 5250 control to a host on the loopback interface with just enough telnet for a session.
 * Run reads from the socket and Input takes the bytes through a state machine that answers options
 * and gathers record data, which FlushData hands to the control. The parser's state lives in
 * members because a command or a record may be split between two reads. The control's replies
 * return through SendToHost, which escapes and writes them. Connect has to succeed before Run.
 */
#include "lib/ite/te5250/tn5250_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "lib/ite/te5250/zevctrl.h"

namespace {
enum : uint8_t { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR = 239 };
enum : uint8_t { OPT_BINARY = 0, OPT_TTYPE = 24, OPT_EOR = 25 };
}  // namespace

Tn5250Client::Tn5250Client(CTe5250Ctrl *ctrl, std::string terminalType)
    : m_ctrl(ctrl), m_terminalType(std::move(terminalType)) {}

Tn5250Client::~Tn5250Client() {
    if (m_fd >= 0) close(m_fd);
}

bool Tn5250Client::Connect(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

bool Tn5250Client::Run(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[1024];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        // Waiting in steps of 100 ms lets the deadline be checked on a silent connection, so a
        // time-out can come up to about that much late.
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(m_fd, buf, sizeof buf);
        // A read error ends the run just like an orderly close, so true doesn't tell the two
        // apart.
        if (n <= 0) return true;
        Input(buf, static_cast<size_t>(n));
    }
    return false;
}

void Tn5250Client::Write(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A socket may take only part of the data, so the rest is offered again from where it
        // stopped. On an error the remainder is dropped without a report.
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Tn5250Client::SendToHost(const uint8_t *bytes, size_t count, bool complete) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        // Data bytes of 255 are doubled so the host doesn't take them for commands: 01 FF 02 goes
        // out as 01 FF FF 02, followed by FF EF if the record is complete.
        if (bytes[i] == IAC) out.push_back(IAC);
    }
    if (complete) {
        out.push_back(IAC);
        out.push_back(EOR);
    }
    Write(out);
}

void Tn5250Client::SendTelnetCommand(uint8_t command) { Write({IAC, command}); }

void Tn5250Client::FlushData(bool endOfRecord) {
    // An empty buffer still counts at the end of a record, because its data may already have gone
    // out with an earlier read.
    if (m_data.empty() && !endOfRecord) return;
    m_ctrl->OnHostData(m_data.data(), m_data.size(), endOfRecord);
    m_data.clear();
    if (endOfRecord) {
        ++m_records;
        if (onRecord) onRecord(m_records);
    }
}

void Tn5250Client::Input(const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        switch (m_state) {
        case DATA:
            if (b == IAC)
                m_state = IAC_SEEN;
            else
                m_data.push_back(b);
            break;
        case IAC_SEEN:
            // Set first, so a command not handled below, such as a no-operation, is swallowed and
            // data goes on.
            m_state = DATA;
            if (b == IAC) {
                m_data.push_back(IAC);
            } else if (b == EOR) {
                FlushData(true);
            } else if (b == DO || b == DONT || b == WILL || b == WONT) {
                m_verb = b;
                m_state = OPTION;
            } else if (b == SB) {
                m_sb.clear();
                m_state = SB_DATA;
            }
            break;
        case OPTION: {
            m_state = DATA;
            const bool known = b == OPT_BINARY || b == OPT_TTYPE || b == OPT_EOR;
            if (m_verb == DO) Write({IAC, static_cast<uint8_t>(known ? WILL : WONT), b});
            // A host's WILL for the terminal type gets no reply, and neither do DONT and WONT.
            if (m_verb == WILL && b != OPT_TTYPE) Write({IAC, static_cast<uint8_t>(known ? DO : DONT), b});
            break;
        }
        case SB_DATA:
            if (b == IAC)
                m_state = SB_IAC;
            else
                m_sb.push_back(b);
            break;
        case SB_IAC:
            if (b == SE) {
                m_state = DATA;
                // Code 1 is the host's request to send the type; the reply carries code 0 in its
                // place, followed by the name.
                if (m_sb.size() >= 2 && m_sb[0] == OPT_TTYPE && m_sb[1] == 1) {
                    std::vector<uint8_t> is = {IAC, SB, OPT_TTYPE, 0};
                    is.insert(is.end(), m_terminalType.begin(), m_terminalType.end());
                    is.insert(is.end(), {IAC, SE});
                    Write(is);
                }
            } else {
                // After an IAC the byte is stored without it, so a doubled 255 inside a
                // subnegotiation ends up as one.
                m_sb.push_back(b);
                m_state = SB_DATA;
            }
            break;
        }
    }
    // Record bytes go to the control as they arrive; its end comes with IAC EOR.
    FlushData(false);
}
