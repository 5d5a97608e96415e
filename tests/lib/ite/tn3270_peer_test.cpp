// The engine against references nobody here wrote: the records the
// mainframe emulator's 3270 console sends, and the screens that the
// reference 3270 terminal (s3270) shows for the same records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/keycode.h"
#include "lib/ite/tn3270_kbd.h"
#include "tn3270/fake_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Telnet command bytes. EOR_CMD marks the end of a record in the stream, while OPT_EOR below is
// the option that the two sides negotiate for using that mark.
const uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR_CMD = 239;
const uint8_t OPT_BINARY = 0, OPT_TTYPE = 24, OPT_EOR = 25;

// Lets the shell search the PATH; its exit status is 0 only if the program was found. The tests
// skip themselves when a reference program is not installed.
bool Have(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// socket is closed again because another program, the emulator, has to bind that port itself.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string TempDir() {
    // mkdtemp writes the unique suffix over the X characters, so this must be a writable array and
    // not a pointer to a literal. On failure the result is an empty string.
    char dir[] = "/tmp/tn3270_peerXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

// A file that does not exist yet reads as an empty string, which lets Console::Start poll the log
// before the emulator has created it.
std::string Slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads telnet data, answering option requests, until a whole record
// (ended by IAC EOR) has arrived or the time is up.
struct TelnetReader {
    int fd;
    std::string ttype;
    std::vector<uint8_t> record;

    // Meant for one call per reader: record is not cleared on entry, and bytes that follow IAC EOR
    // in the same read are dropped. Gives false when the peer closes or the time runs out, and
    // record may then hold part of a record.
    bool ReadRecord(int seconds) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        // The state, cmd and sb live outside the read loop because a telnet command can be split
        // between two reads.
        enum { DATA, GOT_IAC, GOT_CMD, IN_SB, SB_IAC } state = DATA;
        uint8_t cmd = 0;
        std::vector<uint8_t> sb;
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // The short poll lets the loop look at the deadline again even when the peer stays
            // silent.
            if (poll(&p, 1, 200) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; i++) {
                uint8_t b = buf[i];
                switch (state) {
                case DATA:
                    if (b == IAC) state = GOT_IAC;
                    else record.push_back(b);
                    break;
                case GOT_IAC:
                    // Within data a byte of 255 is sent doubled, so IAC IAC adds a single 255 to
                    // the record.
                    if (b == IAC) {
                        record.push_back(IAC);
                        state = DATA;
                    } else if (b == EOR_CMD) {
                        return true;
                    } else if (b == SB) {
                        sb.clear();
                        state = IN_SB;
                    } else if (b == DO || b == DONT || b == WILL || b == WONT) {
                        // The option number comes in the next byte, so the verb is kept until
                        // then.
                        cmd = b;
                        state = GOT_CMD;
                    } else {
                        state = DATA;
                    }
                    break;
                case GOT_CMD: {
                    // Agrees to these three options and refuses others. DO 24 is answered with
                    // WILL 24, while DO 1 is answered with WONT 1.
                    bool known = b == OPT_BINARY || b == OPT_TTYPE || b == OPT_EOR;
                    uint8_t answer[3] = {IAC, 0, b};
                    if (cmd == DO) answer[1] = known ? WILL : WONT;
                    else if (cmd == WILL) answer[1] = known ? DO : DONT;
                    // DONT and WONT get no answer. The "!" uses the result of write, since a plain
                    // cast to void does not silence GCC's unused-result warning.
                    if (cmd == DO || cmd == WILL) (void)!write(fd, answer, 3);
                    state = DATA;
                    break;
                }
                case IN_SB:
                    if (b == IAC) state = SB_IAC;
                    else sb.push_back(b);
                    break;
                case SB_IAC:
                    if (b == SE) {
                        // Subcommand 1 asks for the terminal type, and the reply carries
                        // subcommand 0 followed by the name. Checking the size first keeps a short
                        // subnegotiation from being indexed past its end.
                        if (sb.size() >= 2 && sb[0] == OPT_TTYPE && sb[1] == 1) {
                            std::vector<uint8_t> is = {IAC, SB, OPT_TTYPE, 0};
                            is.insert(is.end(), ttype.begin(), ttype.end());
                            is.push_back(IAC);
                            is.push_back(SE);
                            (void)!write(fd, is.data(), is.size());
                        }
                        state = DATA;
                    } else {
                        // After IAC, a byte other than SE is taken as data, so a doubled IAC
                        // becomes one byte and the subnegotiation goes on.
                        sb.push_back(b);
                        state = IN_SB;
                    }
                    break;
                }
            }
        }
        return false;
    }
};

// Retries until the listener is up, and gives -1 when the time runs out. The caller closes the
// returned descriptor.
int ConnectTo(int port, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        // Each attempt needs a new socket, because the state of a socket after a failed connect is
        // unspecified.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Starts argv[0] from the PATH with its input read from one file and both output streams written
// to another. Returns the child's pid, or -1 if fork failed; the caller has to reap the child
// through WaitFor or KillAndReap.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(o, 2);
        // The child leads its own process group, so KillAndReap can also reach processes that it
        // starts.
        setpgid(0, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit leaves without flushing stdio buffers copied from
        // the parent, which would otherwise write the test's pending output twice.
        _exit(127);
    }
    return pid;
}

void KillAndReap(pid_t pid) {
    // Must come before the kills: kill with pid -1 would signal every process the user may signal,
    // and pid 0 the test's own group.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    // The group signal misses if the child has not yet reached setpgid, so the child is also
    // signalled directly.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// True means that the child has been reaped, so its pid must not be used again. False leaves it
// running, and the caller has to kill it.
bool WaitFor(pid_t pid, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// What s3270 shows after connecting to port: rows, cursor and the field
// attributes of the buffer.
struct Reference {
    std::vector<std::string> rows;
    // Stays -1 if the cursor query gave no answer, so the cursor comparison cannot match by
    // accident.
    int cursorRow = -1, cursorColumn = -1;
    std::vector<std::pair<int, int>> fields;  // position, attribute byte
    std::string raw;
};

bool RunS3270(const std::string &dir, int port, const std::string &ttype, Reference *ref,
              const std::string &actions = "", bool settle = false) {
    // Runs the terminal from a script on its standard input and parses what it printed. The fixed
    // order Ascii, Query, ReadBuffer decides how each data line is read below. The extra actions
    // come after those, so the captured screen shows the state before any key is sent.
    std::string script = dir + "/s3270.in", out = dir + "/s3270.out";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the child opens it. With settle the terminal waits two more seconds, since Wait
    // for output can return after the first of several records.
    std::ofstream(script) << "Connect(127.0.0.1:" << port << ")\nWait(10,Output)\n"
                          << (settle ? "Wait(2,Seconds)\n" : "") << "Ascii()\nQuery(Cursor)\n"
                          << "ReadBuffer(Ascii)\n" << actions << "Quit()\n";
    pid_t pid = Spawn({"s3270", "-model", "3278-2", "-tn", ttype, "-xrm", "s3270.blankFill: false"}, script, out);
    bool done = WaitFor(pid, 30);
    if (!done) KillAndReap(pid);
    ref->raw = Slurp(out);
    std::istringstream lines(ref->raw);
    std::string line;
    int section = 0;  // 0 Ascii, 1 cursor, 2 buffer
    int bufferPos = 0;
    while (std::getline(lines, line)) {
        if (line == "ok") {
            // Every successful action ends with "ok". Those of Connect and Wait come before any
            // screen row and must not count, so the section moves on only once rows exist: the
            // "ok" of Ascii makes it 1 and that of Query makes it 2.
            if (!ref->rows.empty()) section++;
            continue;
        }
        // Skips the status lines and keeps what follows the six characters of "data: ".
        if (line.rfind("data: ", 0) != 0) continue;
        std::string data = line.substr(6);
        if (section == 0) {
            ref->rows.push_back(data);
        } else if (section == 1) {
            sscanf(data.c_str(), "%d %d", &ref->cursorRow, &ref->cursorColumn);
        } else {
            std::istringstream items(data);
            std::string item;
            while (items >> item) {
                unsigned fa;
                // A field attribute takes up a buffer position like a character does, so bufferPos
                // advances for each item, whether or not it is an attribute.
                if (sscanf(item.c_str(), "SF(c0=%x", &fa) == 1) ref->fields.emplace_back(bufferPos, int(fa));
                bufferPos++;
            }
        }
    }
    // Needs both a normal exit in time and a full 24-row screen. The cursor and the fields are
    // left for ExpectSameScreen to compare.
    return done && ref->rows.size() >= 24;
}

// Compares text, cursor and field attributes on a screen of 24 rows by 80 columns. The ASSERT
// leaves only this function, so the calling test goes on after it.
void ExpectSameScreen(const Engine3270 &e, const Reference &ref, const std::string &what) {
    ASSERT_GE(ref.rows.size(), 24u) << what << "\n" << ref.raw;
    for (int r = 0; r < 24; r++) {
        // Graphic-escape characters are shown as their raw code (drawn with
        // the APL font); the reference terminal shows their APL meaning.
        std::string ours = e.Row(r), theirs = ref.rows[r];
        // The bound on theirs protects the indexing when the reference printed a shorter row; the
        // whole-row comparison below still reports the difference in length.
        for (int c = 0; c < 80 && c < int(theirs.size()); c++) {
            int pos = r * 80 + c;
            if (e.te->FieldFlags[pos] & FF_GRAPHIC_ESCAPE) {
                EXPECT_EQ(uint8_t(ours[c]), e.te->PresentationSpace[pos]);
                EXPECT_NE(theirs[c], ' ') << what << " position " << pos;
                ours[c] = theirs[c];
            }
        }
        EXPECT_EQ(ours, theirs) << what << " row " << r;
    }
    // The reference reports row and column counted from 0, so row 2, column 10 is address 170.
    EXPECT_EQ(e.te->CursorAddress, ref.cursorRow * 80 + ref.cursorColumn) << what;
    std::vector<std::pair<int, int>> ours;
    // FA_MDT is masked out on both sides, so a difference in that bit alone does not fail the
    // test. Both lists run in ascending position and can be compared directly.
    for (int p = 0; p < e.te->screenSize; p++)
        if (e.te->FieldFlags[p] & FF_FIELD_ATTR) ours.emplace_back(p, e.te->PresentationSpace[p] & ~FA_MDT);
    std::vector<std::pair<int, int>> theirs;
    // Setting the two top bits brings the reference's attribute to one form: 0x60 and 0xE0 both
    // become 0xE0 before the mask.
    for (auto f : ref.fields) theirs.emplace_back(f.first, (f.second | 0xC0) & ~FA_MDT);
    EXPECT_EQ(ours, theirs) << what;
}

// The mainframe emulator's console, started on a free port with a logo.
struct Console {
    std::string dir;
    int port = 0;
    pid_t pid = -1;

    // Writes the logo and the configuration first, because the emulator reads them when it starts.
    // Gives false if the log does not announce the console within 30 seconds; the destructor
    // cleans up in that case too.
    bool Start(const std::string &logo) {
        dir = TempDir();
        port = FreePort();
        std::ofstream(dir + "/logo.txt") << logo;
        std::ofstream(dir + "/h.cnf") << "ARCHMODE ESA/390\nMAINSIZE 16\nNUMCPU 1\nCNSLPORT 127.0.0.1:" << port
                                      << "\nHERCLOGO " << dir << "/logo.txt\n0700 3270\n0701 3270\n";
        pid = Spawn({"hercules", "-f", dir + "/h.cnf", "-d"}, "/dev/null", dir + "/herc.log");
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            // The port accepts connections only once the emulator is listening, so its log line
            // serves as the signal to go on.
            if (Slurp(dir + "/herc.log").find("Waiting for console connection") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The emulator is stopped and reaped before its directory is removed, as it keeps its log
    // there. This also runs when an ASSERT leaves the test.
    ~Console() {
        KillAndReap(pid);
        if (!dir.empty()) system(("rm -rf " + dir).c_str());
    }
};

// The second logo covers the awkward placements: text from column 70 that is longer than the rest
// of the row, text on the last row, and a jump back to row 7 for text without a field.
const char *kLogos[] = {
    "@ALIGN NONE\n@SBA 0,0\n@SF P\nTEST LOGO\n@SBA 2,10\n@SF HP\nDEVICE $(CCUU)\n@SBA 4,0\n@SF P\nName:\n"
    "@SBA 4,6\n@SF HP\n__________\n@SBA 5,36\n@SF P\nCENTERED\n",
    "@ALIGN NONE\n@SBA 1,70\n@SF HP\nwraps past the row end\n@SBA 12,0\n@SF P\nmiddle row $(CCUU)\n"
    "@SBA 23,60\n@SF P\nlast row text here\n@SBA 7,3\nno field here\n",
};

TEST(Tn3270Peer, ConsoleRecordsShowAsTheReferenceTerminalShowsThem) {
    if (!Have("hercules") || !Have("s3270")) GTEST_SKIP() << "hercules or s3270 not installed";
    for (const char *logo : kLogos) {
        Console console;
        ASSERT_TRUE(console.Start(logo)) << Slurp(console.dir + "/herc.log");
        int fd = ConnectTo(console.port, 10);
        ASSERT_GE(fd, 0);
        // Both connections use the same name with the suffix @0701, which selects that device, so
        // $(CCUU) in the logo reads the same for the engine and for s3270.
        TelnetReader reader{fd, "IBM-3278-2@0701", {}};
        bool got = reader.ReadRecord(20);
        // The record is already copied into the reader, so the connection can go before the result
        // is checked.
        close(fd);
        ASSERT_TRUE(got) << "no record from the console";
        ASSERT_FALSE(reader.record.empty());

        Engine3270 e;
        e.Record(reader.record);
        // Compares pointers, not text, which works because the loop variable is copied from the
        // array itself.
        if (logo == kLogos[0]) {
            // The record this console is known to send for the first logo.
            EXPECT_EQ(reader.record, Hex("f5421140401d60e3c5e2e340d3d6c7d611c26a1de8c4c5e5c9c3c540f0f7f0f111c5401d60"
                                         "d58194857a11c5c61de86d6d6d6d6d6d6d6d6d6d11c6f41d60c3c5d5e3c5d9c5c4"));
        }
        // The console only takes the next connection after the last one closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Reference ref;
        ASSERT_TRUE(RunS3270(console.dir, console.port, "IBM-3278-2@0701", &ref)) << ref.raw;
        ExpectSameScreen(e, ref, logo);
    }
}

// A scripted host: negotiates like the console, sends one record and
// keeps the connection until the terminal leaves.
struct ScriptedHost {
    int listenFd = -1;
    int port = 0;
    std::thread thread;
    // Written by the serving thread, so it may be read only after that thread has been joined.
    std::vector<uint8_t> received;  // what the terminal sent after the record

    void Start(const std::vector<uint8_t> &record) { Start(std::vector<std::vector<uint8_t>>{record}); }

    // Binds and listens before starting the thread, so port is valid on return and a client can
    // connect at once, even before Serve reaches accept.
    void Start(const std::vector<std::vector<uint8_t>> &records) {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listenFd, 1);
        // The records are copied into the lambda because the argument may be gone while the thread
        // still runs. The object itself is captured by pointer and must stay in place until the
        // join.
        thread = std::thread([this, records] { Serve(records); });
    }

    void Serve(std::vector<std::vector<uint8_t>> records) {
        pollfd p{listenFd, POLLIN, 0};
        // The time limit makes the thread end even if no terminal connects; otherwise the join in
        // the destructor would block forever.
        if (poll(&p, 1, 20000) <= 0) return;
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) return;
        const uint8_t hello[] = {IAC, DO, OPT_TTYPE};
        (void)!write(fd, hello, sizeof hello);
        // Waits up to ms for the first bytes, then collects until 200 ms pass in silence or the
        // peer closes. This gathers an answer that arrives in several parts without knowing its
        // length.
        auto readSome = [fd](int ms) {
            uint8_t buf[512];
            std::vector<uint8_t> got;
            pollfd q{fd, POLLIN, 0};
            while (poll(&q, 1, ms) > 0) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got.insert(got.end(), buf, buf + n);
                ms = 200;
            }
            return got;
        };
        // The answers to the negotiation are read and thrown away. They must be drained here, or
        // they would end up in received ahead of the keyboard data.
        readSome(5000);
        const uint8_t send[] = {IAC, SB, OPT_TTYPE, 1, IAC, SE};
        (void)!write(fd, send, sizeof send);
        readSome(5000);
        const uint8_t opts[] = {IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY};
        (void)!write(fd, opts, sizeof opts);
        readSome(1000);
        for (const std::vector<uint8_t> &record : records) {
            std::vector<uint8_t> out;
            // Doubles each 255 in the data so that it is not taken for a command, then closes the
            // record with a single IAC EOR.
            for (uint8_t b : record) {
                out.push_back(b);
                if (b == IAC) out.push_back(IAC);
            }
            out.push_back(IAC);
            out.push_back(EOR_CMD);
            (void)!write(fd, out.data(), out.size());
            // Gives the terminal time to take each record on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Returns at once when the terminal quits without sending, and otherwise 200 ms after its
        // last bytes. The result is the raw stream, still with its closing IAC EOR.
        received = readSome(20000);
        close(fd);
    }

    ~ScriptedHost() {
        // The join has to come first, since the thread polls and accepts on listenFd.
        if (thread.joinable()) thread.join();
        if (listenFd >= 0) close(listenFd);
    }
};

struct StreamCase {
    const char *name;
    const char *record;
};

// Records with the orders the console never sends.
const StreamCase kStreams[] = {
    {"repeat, program tab and cursor",
     "f5c2" "1d60c8c5c1c4c5d9" "114050" "1d40" "13" "c1c2c3" "05" "11c1c1" "1d60" "3cc2d4" "5c" "11c3c3" "1d40e7"},
    {"extended fields and attributes",
     "f5c2" "2902c060" "42f2" "c3d6d3d6e4d9" "11c150" "2903c0c8" "41f2" "42f4" "c9d5" "2842f5" "d7e4e3"
     "280000" "c1" "114b40" "2c01c060" "c6d4"},
    {"modify field", "f5c2" "2902c060" "42f2" "c1c2" "114050" "1d40" "c3" "114040" "2c0142f4" "114050" "2c01c060" "c4"},
    {"erase unprotected to address",
     "f5c2" "1d40" "c1c2c3c4c5c6c7c8" "114050" "1d60" "e7e7e7e7" "1140c8" "1d40" "d8d8d8d8"
     "114041" "12c1c1" "11c150" "3c4040d1"},
    {"graphic escape and wrap at the end",
     "f5c2" "115d7a" "c1c2c3c4c5c6c7c8" "11c3c3" "08ad" "08bd" "c1"},
    {"write after erase/write", "f5c3" "1d60c1" "114545" "1d40" "f1f2f3" "13"},
    // Records separated by "|": a write without an address starts at the cursor.
    {"writes continue at the cursor", "f5c2c1c1114050" "13" "|" "f1c2114045c2c2" "|" "f1c2c3"},
};

TEST(Tn3270Peer, ScriptedRecordsShowAsTheReferenceTerminalShowsThem) {
    if (!Have("s3270")) GTEST_SKIP() << "s3270 not installed";
    for (const StreamCase &c : kStreams) {
        std::vector<std::vector<uint8_t>> records;
        std::string text = c.record;
        // The condition is <= so that the piece after the last bar is taken too. For "f5|f1" the
        // pieces start at 0 and 3, then at becomes 6, past the size of 5, and the loop ends.
        for (size_t at = 0; at <= text.size();) {
            size_t bar = text.find('|', at);
            if (bar == std::string::npos) bar = text.size();
            records.push_back(Hex(text.substr(at, bar - at)));
            at = bar + 1;
        }
        Engine3270 e;
        for (const auto &r : records) e.Record(r);
        std::string dir = TempDir();
        Reference ref;
        {
            // The inner block ends the host, and so joins its thread, before the directory is
            // removed and the screens are compared.
            ScriptedHost host;
            host.Start(records);
            // Several records need the settle time, since the host pauses 200 ms after each one.
            ASSERT_TRUE(RunS3270(dir, host.port, "IBM-3278-2", &ref, "", records.size() > 1))
                << c.name << "\n" << ref.raw;
        }
        system(("rm -rf " + dir).c_str());
        ExpectSameScreen(e, ref, c.name);
    }
}

struct KeyCase {
    const char *name;
    const char *actions;      // what s3270 is told
    // Character keys are KEY_CHAR_BASE plus the character, and function keys count up from
    // KEY_PF1, so PF3 is KEY_PF1 + 2.
    std::vector<int> keys;    // the same keys for our engine
};

// Text, then Enter / a PF key / Clear on the reference exchange's form.
TEST(Tn3270Peer, KeysSendWhatTheReferenceTerminalSends) {
    if (!Have("s3270")) GTEST_SKIP() << "s3270 not installed";
    const char *form = "f5c21140401d60d58194857a1d40114bd71d6011c1c713";
    const int c = KEY_CHAR_BASE;
    const KeyCase cases[] = {
        {"abc and Enter", "String(abc)\nEnter()\n", {c + 'a', c + 'b', c + 'c', KEY_ENTER}},
        {"Clear", "Clear()\n", {KEY_CLEAR}},
        {"text and PF3", "String(Q9)\nPF(3)\n", {c + 'Q', c + '9', KEY_PF1 + 2}},
        {"tab, text and Enter", "Tab()\nString(x)\nEnter()\n", {KEY_TAB, c + 'x', KEY_ENTER}},
        {"PA1", "String(z)\nPA(1)\n", {c + 'z', KEY_PA1}},
    };
    for (const KeyCase &k : cases) {
        std::vector<uint8_t> record = Hex(form);
        Engine3270 e;
        e.Record(record);
        for (int key : k.keys) QueueKeyStroke(e.te, key);
        // The engine hands its host the bare record, while the scripted host keeps the bytes as
        // they came over the wire. Adding IAC EOR makes the two comparable; no doubling is done,
        // so this holds for records without a byte of 255.
        std::vector<uint8_t> ours = e.host.sent;
        ours.push_back(IAC);
        ours.push_back(EOR_CMD);

        std::string dir = TempDir();
        Reference ref;
        std::vector<uint8_t> theirs;
        {
            ScriptedHost host;
            host.Start(record);
            RunS3270(dir, host.port, "IBM-3278-2", &ref, k.actions);
            // Joining here makes received complete before it is copied. The destructor then finds
            // the thread no longer joinable and only closes the listening socket.
            if (host.thread.joinable()) host.thread.join();
            theirs = host.received;
        }
        system(("rm -rf " + dir).c_str());
        EXPECT_EQ(ours, theirs) << k.name << "\n" << ref.raw;
    }
    // The known exchange, byte for byte.
    Engine3270 e;
    e.Record(form);
    // The cast gives all elements of the braced list the type int, which the loop needs to deduce
    // the list's type.
    for (int key : {c + 'a', c + 'b', c + 'c', int(KEY_ENTER)}) QueueKeyStroke(e.te, key);
    // This compares the engine's output directly, so the expected bytes end without IAC EOR.
    EXPECT_EQ(e.host.sent, Hex("7dc14a1140c7818283"));
}

}  // namespace
