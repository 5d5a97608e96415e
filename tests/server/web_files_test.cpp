// Static web files served by the master from a web root of the test's own.
#include "support/http_client.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace olvtest;

namespace {

// Serves a small web root built for the test and checks which paths the server answers, with what
// type and body, and which it refuses. WebRoot writes the files, starts the server on a free port
// and stops it when it goes out of scope, so a test just creates one and calls get. Among the
// files are decoys that must not be served. The last test does without WebRoot: it runs the server
// on the source tree with logins required.
struct WebRoot {
    TempDir root, data, outside;
    int port = FreePort();
    pid_t master = -1;
    WebRoot(bool console_index = true)
    {
        // mkdir creates one level at a time, so html has to come before the folders in it.
        mkdir((root / "html").c_str(), 0755);
        mkdir((root / "html/console").c_str(), 0755);
        mkdir((root / "html/shared").c_str(), 0755);
        mkdir((root / "html/console/sub").c_str(), 0755);
        if (console_index)
            WriteFile(root / "html/console/index.html", "<p>console</p>");
        WriteFile(root / "html/shared/index.html", "<p>shared</p>");
        WriteFile(root / "html/console/app.js", "let x = 1;");
        WriteFile(root / "html/shared/look.css", "body{}");
        WriteFile(root / "html/shared/data.json", "{}");
        WriteFile(outside / "secret.txt", "top secret");
        // The link itself lies in a served folder but its target does not, so looking at the path
        // alone would not be enough to refuse it.
        symlink((outside / "secret.txt").c_str(), (root / "html/console/link.txt").c_str());
        // One level above html, where the ".." paths of the tests would lead.
        WriteFile(root / "notweb.txt", "not for the web");
        master = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", root.path},
                       {"OLV_FILE_PATH=" + data.path});
        WaitForPort(port, 20);
    }
    ~WebRoot()
    {
        kill(master, SIGTERM);
        if (WaitExit(master, 20) < 0)
            KillGroup(master);
    }
    HttpReply get(const std::string &path) { return HttpRequest(port, "GET", path, "", ""); }
};

} // namespace

TEST(WebFiles, ServedFromConsoleThenShared)
{
    WebRoot w;
    // index.html exists in both folders and the console's copy wins; look.css is found in shared
    // because console has none. A .json file is sent without a Content-Type. A null body is not
    // compared.
    struct Case {
        const char *path;
        int status;
        const char *type; // "" = no Content-Type header
        const char *body;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<p>console</p>"},
        {"/index.html", 200, "text/html; charset=utf-8", "<p>console</p>"},
        {"/app.js", 200, "application/javascript", "let x = 1;"},
        {"/look.css", 200, "text/css", "body{}"},
        {"/data.json", 200, "", "{}"},
        {"/missing.html", 404, "text/html; charset=utf-8", nullptr},
    };
    for (const auto &c : cases) {
        HttpReply r = w.get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(HttpHeader(r, "Content-Type"), c.type) << c.path << "\n" << r.headers;
        if (c.body)
            EXPECT_EQ(r.body, c.body) << c.path;
    }
}

TEST(WebFiles, SharedIndexWhenTheConsoleHasNone)
{
    WebRoot w(false);
    EXPECT_EQ(w.get("/").body, "<p>shared</p>");
}

// Nothing outside html/console and html/shared is ever served.
TEST(WebFiles, PathsThatLeaveTheFoldersAreNotFound)
{
    WebRoot w;
    // The list tries plain, percent-encoded and backslash forms of "..", a link and a folder. The
    // last two would name the existing index.html once tidied up, and are refused as well: such
    // paths are not normalised and then served. The body checks make sure that a 404 does not
    // carry the file's text.
    for (const char *path : {"/../notweb.txt", "/../../notweb.txt", "/sub/../../notweb.txt", "/%2e%2e/notweb.txt",
                             "/..%2fnotweb.txt", "/sub\\..\\..\\notweb.txt", "/link.txt", "/sub", "/sub/",
                             "//index.html", "/./index.html"}) {
        HttpReply r = w.get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find("not for the web"), std::string::npos) << path;
        EXPECT_EQ(r.body.find("top secret"), std::string::npos) << path;
    }
}

TEST(WebFiles, OnlyGetIsAllowed)
{
    WebRoot w;
    // The file exists, so the 405 is due to the method and not to the path.
    HttpReply r = HttpRequest(w.port, "POST", "/index.html", "x", "text/plain");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(HttpHeader(r, "Accept"), "GET");
    EXPECT_EQ(r.body, "");
}

TEST(WebFiles, NotFoundPageIsExact)
{
    WebRoot w;
    HttpReply r = w.get("/no_such.html");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(HttpHeader(r, "Cache-Control"), "no-store");
    // Two numbers appear: 404 is the HTTP status and 12 the server's own code for a missing file.
    EXPECT_EQ(r.body, "<!DOCTYPE html><html><title>Server Error: 404</title><h2>Server Error 404</h2><p>OLV Status: "
                      "12<br />Description: File Not Found.</p></html>");
}

// When the configuration asks for logins and there are no users, nothing
// that needs a login is served.
TEST(WebFiles, RequiredLoginsRefuseWhatNeedsThem)
{
    TempDir data;
    WriteFile(data / "olv_config.json", R"({"loginRequired": true})");
    int port = FreePort();
    // Uses the source tree as root, so the pages exist and the refusal cannot be mistaken for a
    // missing file.
    pid_t master = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR},
                         {"OLV_FILE_PATH=" + data.path});
    ASSERT_TRUE(WaitForPort(port, 20));
    HttpReply page = HttpRequest(port, "GET", "/", "", "");
    EXPECT_EQ(page.status, 403);
    EXPECT_NE(page.body.find("Unauthorized Access"), std::string::npos) << page.body;
    HttpReply r = HttpPost(port, "/new_session", R"({"deviceId":"d1"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"code":15,"message":"Unauthorized Access"})");
    r = HttpPost(port, "/list_sessions", R"({"deviceId":"d1"})");
    EXPECT_EQ(r.status, 403);
    kill(master, SIGTERM);
    // SIGTERM must lead to a normal exit with status 0; KillGroup then clears what may be left in
    // the process group.
    EXPECT_EQ(WaitExit(master, 20), 0);
    KillGroup(master);
}
