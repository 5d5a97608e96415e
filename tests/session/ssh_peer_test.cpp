// The SSH connection against a real OpenSSH server on loopback with its own
// users (root only): host keys, authentication, the shell.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/ini_settings.h"
#include "server/child_endpoints.h"
#include "server/directories.h"
#include "session/connection/ssh_connection.h"
#include "session/secure_peers.h"

namespace {

using sessiontest::RecordingBrowser;

const char kPassword[] = "S3cret pw";

// One server serves the whole suite, while each test gets its own data directory, settings and
// connection. A test therefore starts with no known_hosts file and no keys unless it puts them
// there.
class Ssh : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without root the pointer stays null. SetUp skips the test before it looks at the
        // pointer, so this is not taken for a failed start.
        if (geteuid() != 0)
            return;
        host = new sessiontest::SshHost();
        if (!host->Start()) {
            ADD_FAILURE() << "sshd did not start:\n" << host->Log();
            // Back to null, so that the assertion in SetUp stops each test instead of letting it
            // connect to a server that is not running.
            delete host;
            host = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
    }
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
        // runs. It then closes a connection that was never opened.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: sshd logs in only its own user otherwise";
        ASSERT_NE(host, nullptr);
        data = std::make_unique<olvtest::TempDir>();
        // The key folder lies below this directory, so the setting decides which known_hosts and
        // key files the connection sees. It is process-wide and has to be undone in TearDown.
        set_directory(OLV_DIR_DATA, data->path.c_str(), true);
        s.SetString("node", "127.0.0.1");
        s.SetInt("sshport", host->port);
        s.SetString("user", "olvtest");
        s.SetInt("emulate", 12);
        s.SetInt("lines", 30);
        s.SetInt("col", 100);
    }
    void TearDown() override
    {
        // Closes the connection while its data directory still exists. The TempDir goes later,
        // when the fixture is destroyed.
        c.Close();
        set_directory(OLV_DIR_DATA, nullptr, false);
    }

    std::string KeyFolder() const { return data->path + "/ssh"; }
    std::string KnownHosts() const { return olvtest::ReadFile(KeyFolder() + "/known_hosts"); }
    // The host is known as it is, so that only authentication is asked.
    void TrustHost()
    {
        mkdir(KeyFolder().c_str(), 0700);
        // The OpenSSH line format: a host with a port other than 22 is written as [address]:port,
        // followed by the key type and key, which come straight from the server's .pub file.
        olvtest::WriteFile(KeyFolder() + "/known_hosts",
                           "[127.0.0.1]:" + std::to_string(host->port) + " " + olvtest::ReadFile(host->dir / "host_key.pub"));
    }
    void CopyKey(const std::string &from, const std::string &to)
    {
        mkdir(KeyFolder().c_str(), 0700);
        olvtest::WriteFile(to, olvtest::ReadFile(host->dir / from));
        // Leaves the private key readable by its owner alone, as OpenSSH demands of key files. The
        // .pub copy keeps the default mode.
        chmod(to.c_str(), 0600);
        olvtest::WriteFile(to + ".pub", olvtest::ReadFile(host->dir / (from + ".pub")));
    }
    // The session hands the connection its password after LoadSettings.
    int Connect()
    {
        c.LoadSettings(&s);
        c.password = pw;
        // A result above 0 means connected, and 0 means the attempt was refused or given up. The
        // tests compare against these two outcomes.
        return sessiontest::ConnectNow(c, 30);
    }
    // A second connection with the same settings and password.
    void ReconnectAsksNothing(const std::string &password)
    {
        c.Close();
        // This recorder is given no replies, so a prompt would appear in its questions or entries
        // and fail the checks below.
        RecordingBrowser again;
        VelSSHConnection d;
        d.LoadSettings(&s);
        d.password = password;
        EXPECT_GT(sessiontest::ConnectNow(d, 30), 0) << again.ErrorList();
        EXPECT_TRUE(again.questions.empty());
        EXPECT_TRUE(again.entries.empty());
        d.Close();
    }
    // Runs a shell command and waits for the line that starts with `mark`
    // (which the echoed command itself must not hold).
    std::string Shell(const std::string &command, const std::string &mark)
    {
        // The terminal echoes the command, so the mark must appear in the output alone. With "echo
        // S$((1+1))=" the echo holds "S$((1+1))=", and "S2=" first appears once the shell has done
        // the sum.
        std::string text, line = command + "\n";
        c.Write(reinterpret_cast<const uint8_t *>(line.data()), static_cast<int>(line.size()));
        sessiontest::ReadUntil(c, text, mark);
        size_t at = text.find(mark);
        // Without the mark the whole text read so far is returned, so the caller's failed
        // comparison shows what the shell did say.
        if (at == std::string::npos)
            return text;
        sessiontest::ReadUntil(c, text, "\n");
        // Cuts off everything before the mark. Newlines there belong to the echoed command and
        // would end the wait for the end of the answer too early.
        std::string rest = text.substr(at);
        sessiontest::ReadUntil(c, rest, "\n", 2);
        // Drops the line end, which a terminal sends as CR LF. If neither character arrived,
        // find_first_of gives npos and the whole rest is kept.
        return rest.substr(0, rest.find_first_of("\r\n"));
    }

    static sessiontest::SshHost *host;
    // A pointer, because the directory is created in SetUp after the root and server checks rather
    // than with the fixture.
    std::unique_ptr<olvtest::TempDir> data;
    IniSettings s;
    std::string pw;
    VelSSHConnection c;
    RecordingBrowser browser;
};

sessiontest::SshHost *Ssh::host = nullptr;

TEST_F(Ssh, UnknownHostTrustedIsWrittenToTheKeyFolder)
{
    // One "yes" is ready for the host key question. The stored password should then be enough,
    // which is why entries must stay empty.
    browser.yes_no = {true};
    pw = kPassword;
    ASSERT_GT(Connect(), 0) << browser.ErrorList();
    ASSERT_EQ(browser.questions.size(), 1u);
    EXPECT_EQ(browser.questions[0].first, "");
    // The expected fingerprint comes from the server side, so this checks that the user is shown
    // the key the server really has.
    EXPECT_EQ(browser.questions[0].second,
              "The server is unknown. Do you trust the host key\n\n" + host->Fingerprint());
    struct stat st {};
    ASSERT_EQ(stat(KeyFolder().c_str(), &st), 0);
    // The mask strips the file type bits from st_mode. The connection had to create the folder
    // itself, since this test never calls TrustHost or CopyKey.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(KnownHosts().find("[127.0.0.1]:" + std::to_string(host->port)), std::string::npos) << KnownHosts();
    EXPECT_TRUE(browser.entries.empty());

    // Known now: the next connection asks nothing.
    ReconnectAsksNothing(kPassword);
}

TEST_F(Ssh, UnknownHostRefusedWritesNothing)
{
    browser.yes_no = {false};
    pw = kPassword;
    // The password in pw is correct, so the refused host key is what makes this attempt end with
    // 0.
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(browser.questions.size(), 1u);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(KnownHosts(), "");
    EXPECT_TRUE(browser.entries.empty());
}

// A key that differs from the one on file is refused outright, whatever
// the browser setting says, and the file is left as it was.
TEST_F(Ssh, ChangedOrOtherTypeKeyIsRefused)
{
    // Makes one Ed25519 and one RSA key, neither of them the server's. Whichever of the two types
    // the server shows, one round files a different key of the same type and the other a key of
    // another type.
    olvtest::RunProgram({"/bin/sh", "-c",
                         "cd '" + data->path + "' && ssh-keygen -q -t ed25519 -N '' -f other_ed && ssh-keygen -q -t rsa -b 2048 -N '' -f other_rsa"});
    for (const char *key : {"other_ed.pub", "other_rsa.pub"}) {
        for (int accept : {0, 1}) {
            SCOPED_TRACE(std::string(key) + " AcceptSSHFingerprints " + std::to_string(accept));
            mkdir(KeyFolder().c_str(), 0700);
            std::string entry = "[127.0.0.1]:" + std::to_string(host->port) + " " + olvtest::ReadFile(data->path + "/" + key);
            // Written anew in each of the four rounds, so that a change made by one round cannot
            // affect the next.
            olvtest::WriteFile(KeyFolder() + "/known_hosts", entry);
            RecordingBrowser b;
            // A "yes" is waiting, so if the connection did ask, it would be let in. The refusal
            // must therefore come from the key comparison and not from a missing reply.
            b.yes_no = {true};
            IniSettings t;
            t.SetString("node", "127.0.0.1");
            t.SetInt("sshport", host->port);
            t.SetString("user", "olvtest");
            t.SetInt("AcceptSSHFingerprints", accept);
            VelSSHConnection d;
            d.LoadSettings(&t);
            d.password = kPassword;
            EXPECT_EQ(sessiontest::ConnectNow(d, 30), 0);
            EXPECT_TRUE(b.questions.empty());
            EXPECT_TRUE(b.ErrorSeen("The key to this server has changed. It is now\n\n" + host->Fingerprint() +
                                        "\n\nThe connection is refused.",
                                    true))
                << b.ErrorList();
            // Compares the whole file: the new key must be neither appended nor put in place of
            // the old one.
            EXPECT_EQ(KnownHosts(), entry);
            d.Close();
        }
    }
}

// One row of the authentication table. A null key leaves the key folder without id_rsa, and a null
// public_key leaves "sshPublicKey" unset.
struct AuthCase {
    const char *name;
    const char *user;
    const char *stored_password;
    const char *key;           // client key copied into the key folder as id_rsa
    const char *public_key;    // the "sshPublicKey" setting
    // Each reply is a text with its flags: 1 answers the question, 3 also ticks the save box. With
    // an empty list a question goes unanswered, which the rows expect to count as a cancel.
    std::vector<std::pair<std::string, int>> answers;
    bool connects;
    std::vector<std::string> asked;  // titles of the text questions, in order
    std::vector<std::string> errors;
};

// A suite of its own, so the inherited suite setup starts another server for it and the inherited
// teardown stops it.
class SshAuth : public Ssh, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(SshAuth, MethodsAndQuestions)
{
    const AuthCase &k = GetParam();
    TrustHost();
    s.SetString("user", k.user);
    // Public key login is on in each row, including those without a key. Those rows also check
    // that the connection goes on to the password when it finds no key.
    s.SetInt("usePub", 1);
    if (k.key)
        CopyKey(k.key, KeyFolder() + "/id_rsa");
    if (k.public_key) {
        // A key the server would take, outside the key folder.
        CopyKey("client_rsa", data->path + "/id_rsa");
        std::string pk = k.public_key;
        // The temporary directory does not exist yet when the table is written, so the row holds a
        // marker that is replaced by the real path here.
        if (pk == "ABSOLUTE")
            pk = data->path + "/id_rsa.pub";
        s.SetStdString("sshPublicKey", pk);
    }
    pw = k.stored_password;
    browser.answers.assign(k.answers.begin(), k.answers.end());
    int rc = Connect();
    if (k.connects) {
        EXPECT_GT(rc, 0) << browser.ErrorList();
    } else {
        EXPECT_EQ(rc, 0);
    }
    std::vector<std::string> asked;
    for (auto &e : browser.entries) {
        asked.push_back(e.title);
        // Passwords and passphrases must be masked while typed. The user name is the one question
        // shown in clear.
        EXPECT_EQ(e.hidden, e.title != "Username required") << e.title;
    }
    EXPECT_EQ(asked, k.asked);
    std::vector<std::string> errors;
    for (auto &e : browser.errors)
        errors.push_back(e.second);
    // Compares the full lists, so an extra, missing or reordered message fails the row as well.
    EXPECT_EQ(errors, k.errors);
}

// In WrongThenRightPassword the stored "wrong" is rejected with one error, the question follows,
// and its reply connects. The two KeyOutsideTheFolder rows point at a key the server accepts: from
// the folder data/ssh, "../id_rsa.pub" leads to data/id_rsa.pub, where the test has just put
// client_rsa. They can fail only because the name is refused, and end at the unanswered password
// question.
INSTANTIATE_TEST_SUITE_P(
    Table, SshAuth,
    ::testing::Values(
        AuthCase{"StoredPasswordAsksNothing", "olvtest", kPassword, nullptr, nullptr, {}, true, {}, {}},
        AuthCase{"WrongPasswordIsAskedAgainThenCancelled", "olvtest", "wrong", nullptr, nullptr, {}, false,
                 {"Password entry"}, {"Unable to authenticate using password.", "All authentication methods rejected."}},
        AuthCase{"WrongThenRightPassword", "olvtest", "wrong", nullptr, nullptr, {{kPassword, 1}}, true,
                 {"Password entry"}, {"Unable to authenticate using password."}},
        AuthCase{"EmptyPasswordUserGetsInWithNone", "olvempty", "", nullptr, nullptr, {}, true, {}, {}},
        AuthCase{"KeyFileInTheKeyFolder", "olvtest", "", "client_rsa", nullptr, {}, true, {}, {}},
        AuthCase{"EncryptedKeyAsksItsPassphrase", "olvtest", "", "client_enc", nullptr, {{"key pass", 1}}, true,
                 {"Private key passphrase"}, {}},
        AuthCase{"KeyOutsideTheFolderByDotsIsNotOpened", "olvtest", "", nullptr, "../id_rsa.pub", {}, false,
                 {"Password entry"}, {"All authentication methods rejected."}},
        AuthCase{"KeyOutsideTheFolderByPathIsNotOpened", "olvtest", "", nullptr, "ABSOLUTE", {}, false,
                 {"Password entry"}, {"All authentication methods rejected."}},
        AuthCase{"NoUserCancelledConnectsNowhere", "", kPassword, nullptr, nullptr, {}, false, {"Username required"},
                 {"Unable to continue without a username."}}),
    [](const auto &info) { return std::string(info.param.name); });

// A hidden file is no key name, even inside the key folder.
TEST_F(Ssh, HiddenKeyNameIsNotOpened)
{
    TrustHost();
    s.SetInt("usePub", 1);
    // The key is one the server accepts and it lies in the right folder, so its leading dot is the
    // sole reason for not using it.
    CopyKey("client_rsa", KeyFolder() + "/.hidden_rsa");
    s.SetString("sshPublicKey", ".hidden_rsa.pub");
    // With no stored password, the connection has to ask once the key is passed over. The question
    // gets no reply and the attempt ends.
    pw = "";
    EXPECT_EQ(Connect(), 0);
    ASSERT_EQ(browser.entries.size(), 1u);
    EXPECT_EQ(browser.entries[0].title, "Password entry");
    std::vector<std::string> errors;
    for (auto &e : browser.errors)
        errors.push_back(e.second);
    EXPECT_EQ(errors, std::vector<std::string>{"All authentication methods rejected."});
}

TEST_F(Ssh, AutoKeyDoesNotUseTheServersAgent)
{
    TrustHost();
    std::string sock = data->path + "/agent.sock";
    // With -D the agent stays in the foreground, so the returned pid is the agent itself and can
    // be killed at the end.
    pid_t agent = olvtest::Spawn({"/usr/bin/ssh-agent", "-D", "-a", sock});
    // Waits up to 100 times 20 ms, about two seconds, for the agent to create its socket. ssh-add
    // would fail before that.
    for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; i++)
        usleep(20000);
    auto added = olvtest::RunProgram({"/usr/bin/ssh-add", host->dir / "client_rsa"}, {"SSH_AUTH_SOCK=" + sock});
    ASSERT_EQ(added.status, 0);
    // Set in the test's own environment, where a client library looks for an agent. The agent
    // holds a key the server accepts, so using it would make Connect succeed.
    setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
    s.SetInt("usePub", 1);
    s.SetBool("sshAutoKey", true);
    EXPECT_EQ(Connect(), 0);
    unsetenv("SSH_AUTH_SOCK");
    olvtest::KillGroup(agent);
    EXPECT_TRUE(browser.ErrorSeen("All authentication methods rejected.", true)) << browser.ErrorList();
}

TEST_F(Ssh, SavedPasswordBecomesATokenAndTheNextConnectAsksNothing)
{
    TrustHost();
    // No password is stored, so the question comes up. Flags 3 answer it and tick the save box.
    browser.answers = {{kPassword, 3}};
    ASSERT_GT(Connect(), 0) << browser.ErrorList();
    // The clear password must not reach the settings. They receive a "key_" token instead, and
    // secure_key_lookup turns that back into the text.
    EXPECT_EQ(s.GetStdString("password"), "");
    std::string token = s.GetStdString("passwordHash");
    ASSERT_EQ(token.rfind("key_", 0), 0u) << token;
    std::string clear;
    ASSERT_TRUE(secure_key_lookup(token, &clear));
    EXPECT_EQ(clear, kPassword);
    c.Close();

    // What the session does at the next connect: the token's clear text.
    ReconnectAsksNothing(clear);
}

TEST_F(Ssh, SavedPassphraseIsATokenThatOutlivesTheSessionsBlanking)
{
    TrustHost();
    CopyKey("client_enc", KeyFolder() + "/id_rsa");
    s.SetInt("usePub", 1);
    browser.answers = {{"key pass", 3}};
    ASSERT_GT(Connect(), 0) << browser.ErrorList();
    std::string token = s.GetStdString("sshPassphrase");
    ASSERT_EQ(token.rfind("key_", 0), 0u) << token;
    std::string clear;
    ASSERT_TRUE(secure_key_lookup(token, &clear));
    EXPECT_EQ(clear, "key pass");
    c.Close();

    // The next connect as the session makes it: settings read, the
    // passphrase setting blanked, then Connect.
    RecordingBrowser again;
    VelSSHConnection d;
    // Order matters: the token has to be read from the settings before the next line blanks it.
    // Connect then works from what the connection kept.
    d.LoadSettings(&s);
    s.SetString("sshPassphrase", "");
    EXPECT_GT(sessiontest::ConnectNow(d, 30), 0) << again.ErrorList();
    EXPECT_TRUE(again.entries.empty());
    // The setting was blanked before Connect, so finding the same token here means the connection
    // wrote it back.
    EXPECT_EQ(s.GetStdString("sshPassphrase"), token);
    d.Close();
}

TEST_F(Ssh, ShellHasThePtySizeTermAndLanguage)
{
    TrustHost();
    s.SetString("language", "C.UTF-8");
    pw = kPassword;
    ASSERT_GT(Connect(), 0) << browser.ErrorList();
    // stty prints rows before columns, so "30 100" matches the lines and col settings from SetUp.
    // The vt220 checked next follows from emulation 12.
    EXPECT_EQ(Shell("echo S$((1+1))=$(stty size)", "S2="), "S2=30 100");
    EXPECT_EQ(Shell("echo T$((1+1))=\"$TERM\"", "T2="), "T2=vt220");
    EXPECT_EQ(Shell("echo L$((1+1))=\"$LANG\"", "L2="), "L2=C.UTF-8");
    c.SetRemoteSize(40, 120);
    EXPECT_EQ(Shell("echo R$((1+1))=$(stty size)", "R2="), "R2=40 120");

    std::string text;
    const uint8_t exit_line[] = "exit\n";
    // Five bytes, which leaves out the terminating zero of the array.
    c.Write(exit_line, 5);
    EXPECT_TRUE(sessiontest::ReadUntilEnd(c, text, 10)) << text;
    // After the shell has ended, both calls must give -1. A 0 would look like a live connection
    // with nothing to read.
    EXPECT_EQ(c.Read(reinterpret_cast<uint8_t *>(text.data()), 1), -1);
    EXPECT_EQ(c.Pending(), -1);
}

TEST_F(Ssh, NoLanguageSendsNoLang)
{
    TrustHost();
    pw = kPassword;
    ASSERT_GT(Connect(), 0) << browser.ErrorList();
    // The same command as in the test above, now with no language set. An empty value shows that
    // neither the client nor the server's login supplied one.
    EXPECT_EQ(Shell("echo L$((1+1))=\"$LANG\"", "L2="), "L2=");
}

// Uses its own server, started in "pam" mode, and so repeats the root check, data directory and
// settings that the fixture gives the other tests.
TEST(SshPam, KeyboardInteractiveAsksTheServersQuestion)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: sshd logs in only its own user otherwise";
    sessiontest::SshHost host;
    ASSERT_TRUE(host.Start("pam")) << host.Log();
    olvtest::TempDir data;
    set_directory(OLV_DIR_DATA, data.path.c_str(), true);
    RecordingBrowser browser;
    // The host is not in known_hosts here, so the key question comes first and needs a "yes"
    // before the password can be asked.
    browser.yes_no = {true};
    browser.answers = {{kPassword, 1}};
    IniSettings s;
    s.SetString("node", "127.0.0.1");
    s.SetInt("sshport", host.port);
    s.SetString("user", "olvtest");
    VelSSHConnection c;
    c.LoadSettings(&s);
    EXPECT_GT(sessiontest::ConnectNow(c, 30), 0) << browser.ErrorList() << host.Log();
    ASSERT_EQ(browser.entries.size(), 1u);
    // The server words this question itself. Its text becomes the title, and the prompt adds the
    // name of the method in front.
    EXPECT_EQ(browser.entries[0].title, "Password: ");
    EXPECT_EQ(browser.entries[0].prompt, "Keyboard interactive: Password: ");
    EXPECT_TRUE(browser.entries[0].hidden);
    c.Close();
    set_directory(OLV_DIR_DATA, nullptr, false);
}

} // namespace
