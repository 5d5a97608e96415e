// The console page from a real master on secure hosts, as a person meets
// them in chromium: an OpenSSH server with a throw-away user (root only)
// and a TLS front whose certificate names another host.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/browser_run.h"
#include "session/host_peers.h"
#include "session/secure_peers.h"

using namespace olvtest;

namespace {

bool Has(const std::string &out, const std::string &part)
{
    return out.find(part) != std::string::npos;
}

// The lines around the first place of `part`, for a failure message.
std::string Around(const std::string &text, const std::string &part)
{
    size_t at = text.find(part);
    if (at == std::string::npos)
        return "";
    size_t from = at > 400 ? at - 400 : 0;
    return text.substr(from, 800);
}

TEST(BrowserSecureHosts, SshQuestionsPasswordsShellAndTlsError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: sshd logs in only its own user otherwise";
    ASSERT_NO_FATAL_FAILURE(NeedBrowser());
    const TempDir &certs = sessiontest::TestCertificates();  // SSL_CERT_FILE for the master
    sessiontest::SshHost ssh;
    ASSERT_TRUE(ssh.Start()) << "sshd did not start:\n" << ssh.Log();
    sessiontest::TelnetHost telnet;
    ASSERT_TRUE(telnet.Start()) << "telnet host did not start";
    sessiontest::TlsFront tls;
    ASSERT_TRUE(tls.Start(telnet.port, certs / "wrong.pem", certs / "wrong.key")) << "TLS front did not start";
    // Everything traced, to standard error as well, where the children's
    // traces outlive them.
    TempDir out;
    BrowserMaster m;
    ASSERT_TRUE(m.Start({"/debugmask", "all", "/debugroute", "0x06"}, {}, out / "trace"))
        << "master did not start";
    // One screenshot per dialog, kept for a person to look at.
    const std::string shots = ArtifactDir() + "/browser_ssh";
    std::filesystem::remove_all(shots);
    std::filesystem::create_directory(shots);

    RunResult r = RunProgram({"/usr/bin/env", "node", BrowserDir() + "/console_ssh.js", m.Url(),
                              std::to_string(ssh.port), "olvtest", "not the password", "S3cret pw",
                              std::to_string(tls.port), shots},
                             {}, 180);
    KillChildren(m.data.path);
    std::string trace = ReadFile(out / "trace");
    ASSERT_FALSE(r.timed_out) << r.out;
    ASSERT_EQ(r.status, 0) << r.out << "\nsshd log:\n"
                           << ssh.Log() << "\ntrace (tail):\n"
                           << trace.substr(trace.size() > 6000 ? trace.size() - 6000 : 0);
    ASSERT_EQ(r.out.rfind("SSH UI OK\n", 0), 0u) << r.out;

    // JSON as the driver prints it: \n inside texts is escaped.
    const std::string fp = ssh.Fingerprint();
    struct Case {
        std::string what, text;
    } cases[] = {
        {"unknown host question, Yes and No only",
         R"({"title":"Question","text":"The server is unknown. Do you trust the host key\n\n)" + fp +
             R"(","entry":false,"inputType":"text","buttons":["yes","no"],"fatalStyle":false,"focused":"prompt-no","name":"ssh_unknown_host"})"},
        {"password entry, hidden",
         R"({"title":"Password entry","text":"Please enter your password","entry":true,"inputType":"password","buttons":["ok","cancel"],"fatalStyle":false,"focused":"prompt-input","name":"ssh_password"})"},
        {"wrong password reported",
         R"({"title":"Error","text":"Unable to authenticate using password.","entry":false,"inputType":"text","buttons":["ok"],"fatalStyle":false,"focused":"prompt-ok","name":"ssh_password_rejected"})"},
        {"password asked again",
         R"({"title":"Password entry","text":"Please enter your password","entry":true,"inputType":"password","buttons":["ok","cancel"],"fatalStyle":false,"focused":"prompt-input","name":"ssh_password_again"})"},
        {"certificate for another name",
         R"x({"title":"Fatal error","text":"SSL: Unknown Error (554, bad certificate)","entry":false,"inputType":"text","buttons":["ok"],"fatalStyle":true,"focused":"prompt-ok","name":"tls_wrong_certificate"})x"},
        // Yes, the wrong password, OK, the right one; OK to the TLS error.
        {"answers sent",
         R"("answers":["4008:1","4007:not the password","4009:","4007:S3cret pw","4009:"])"},
        {"no more dialogs after the login", R"("dialogsAfterLogin":4)"},
        {"no password on the screen", R"("passwordOnScreen":false)"},
        {"TLS error closes and nothing more is asked", R"("tlsPromptOpen":false,"tlsConnState":"Not connected")"},
        {"no page errors", R"("problems":[])"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Has(r.out, c.text)) << c.what << "\nwanted: " << c.text << "\n" << r.out;
    // Neither password is written anywhere: not in the traces of the master
    // and the sessions, nor in the master's data folder.
    EXPECT_TRUE(Has(trace, "Unable to authenticate using password.")) << "the sessions' traces are missing";
    for (const char *pw : {"S3cret pw", "not the password"})
        EXPECT_FALSE(Has(trace, pw)) << "a password in the trace: ..." << Around(trace, pw) << "...";
    for (const auto &f : std::filesystem::recursive_directory_iterator(m.data.path))
        if (f.is_regular_file())
            for (const char *pw : {"S3cret pw", "not the password"})
                EXPECT_FALSE(Has(ReadFile(f.path().string()), pw)) << "a password in " << f.path();
    // Yes stored the key for the next connection.
    EXPECT_TRUE(Has(ReadFile(m.data / "ssh/known_hosts"), "127.0.0.1")) << ReadFile(m.data / "ssh/known_hosts");
}

} // namespace
