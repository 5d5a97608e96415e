// Users file, /login and the privilege check, against a real master.
#include "support/http_client.h"
#include "support/subprocess.h"
#include "support/tls_socket.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace olvtest;

namespace {

// Starts the real server program with a generated users file and checks, over HTTP and in its log,
// which entries it loads, how it answers /login and what the aid cookie opens. hash_of gets
// password hashes from the same program, users_file builds the JSON from them, and Master writes
// it with a configuration into temporary folders before it spawns the process. A test first checks
// up(), then gets an id from auth_id and hands it to get or post as "aid=" plus the id. The hashes
// and the server have to share kSalt, or the right passwords would no longer match.
const char kSalt[] = "0123456789abcdefghijklmnopqrstu";  // 31 characters

// Runs a separate process per call, so users_file, which calls this nine times, costs nine program
// starts. The checks are EXPECTs: on failure the test is marked failed, but whatever was printed
// is still returned.
std::string hash_of(const std::string &password)
{
    RunResult r = RunProgram({OLVANE_PATH, "/genpasswdhash", password}, {std::string("OLV_PASSWORD_SALT=") + kSalt});
    EXPECT_EQ(r.status, 0);
    // Exactly 64 characters means that no line end follows the hash, which users_file pastes into
    // a JSON string unchanged.
    EXPECT_EQ(r.out.size(), 64u) << r.out;
    return r.out;
}

// The longest name the server accepts. users_file adds a second user with one more letter, 65 in
// all, to hit the limit from the other side.
const std::string kLongName(64, 'n');

// The order of the entries matters, because the expected log lines contain ids handed out in
// loading order. A refused entry uses up no id: the 65-letter name stands sixth, yet ghost, the
// seventh, gets id 5. New users are best added after ghost, or the ids in LoadingChecksEachEntry
// shift.
std::string users_file()
{
    // Nothing is escaped here, so names must be free of quotes and backslashes, and groups has to
    // arrive with its quotes and commas in place.
    auto user = [](const std::string &name, const std::string &hash, const std::string &groups) {
        return "{\"name\":\"" + name + "\",\"passwordHash\":\"" + hash + "\",\"groups\":[" + groups + "]}";
    };
    // Group a grants sessions and b grants web, which maps turns into 1 and 2; alice is in both
    // and is logged with 1 | 2 = 3. ghost names an unknown group first and still gets 1 from a.
    // The hash of short loses its first character, leaving 63, and the last entry has no name.
    return "{\"users\":[" + user("alice", hash_of("alice-pw"), "\"a\",\"b\"") + "," +
           user("Alice", hash_of("other-pw"), "\"b\"") + "," + user("web", hash_of("web-pw"), "\"b\"") + "," +
           user("sess", hash_of("sess-pw"), "\"a\"") + "," + user(kLongName, hash_of("long-pw"), "\"a\"") + "," +
           user(kLongName + "n", hash_of("long-pw"), "\"a\"") + "," +
           user("ghost", hash_of("ghost-pw"), "\"nope\",\"a\"") + "," +
           user("short", hash_of("short-pw").substr(1), "\"a\"") + "," +
           "{\"passwordHash\":\"" + hash_of("x") + "\"}" +
           "],\"groups\":{\"a\":{\"privledges\":[\"sessions\"]},\"b\":{\"privledges\":[\"web\"]}},"
           "\"maps\":{\"privledges\":{\"sessions\":\"1\",\"web\":\"2\"}}}";
}

// A master that requires logins. users: the users file's text (empty: none
// is written); salt: whether OLV_PASSWORD_SALT is set.
class Master {
public:
    // The files have to be in place before the process starts, so prepare runs first, then the
    // configuration and the users file are written, and Spawn comes last. A constructor cannot
    // return a result, so a server that did not open its port is reported through up().
    explicit Master(const std::string &users, bool salt = true, const std::string &config_extra = "",
                    const std::function<void(const TempDir &data)> &prepare = nullptr)
    {
        if (prepare)
            prepare(data_);
        // config_extra lands directly behind the last member, so a value that isn't empty has to
        // begin with a comma.
        WriteFile(data_ / "olv_config.json",
                  "{\"loginRequired\": true, \"userData\": \"users.json\"" + config_extra + "}");
        // Without users text the configuration still names users.json, which gives the case of a
        // configured file that is missing.
        if (!users.empty())
            WriteFile(config_ / "users.json", users);
        port_ = FreePort();
        std::vector<std::string> env = {"OLV_FILE_PATH=" + data_.path};
        if (salt)
            env.push_back(std::string("OLV_PASSWORD_SALT=") + kSalt);
        pid_ = Spawn({OLVANE_PATH, "/p", std::to_string(port_), "/root-dir", OLV_SOURCE_DIR, "/config-dir",
                      config_.path, "/debugLogPID"},
                     env);
        up_ = WaitForPort(port_, 20);
    }
    // Asks the master to end with SIGTERM and kills its group if it has not gone in time. The data
    // folder is still there for the search below, since members are destroyed after this body has
    // run.
    ~Master()
    {
        kill(pid_, SIGTERM);
        if (WaitExit(pid_, 20) < 0)
            KillGroup(pid_);
        if (DIR *d = opendir(data_.path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                // A prefix test: "olv.log.1234" yields process 1234 from offset 8, the length of
                // the prefix, while plain "olv.log" has no second dot and is passed over.
                if (n.rfind("olv.log.", 0) == 0)
                    kill(atoi(n.c_str() + 8), SIGKILL);
            }
            closedir(d);
        }
    }
    bool up() const { return up_; }
    int port() const { return port_; }
    std::string log() const { return ReadFile(data_ / "olv.log"); }
    const TempDir &data() const { return data_; }

    // Returns the whole reply, for tests that look at a refusal. The server keeps one login per
    // device, so two logins with the default dev1 replace each other; a test that needs several
    // ids at once must name different devices.
    HttpReply login(const std::string &user, const std::string &password, const std::string &device = "dev1")
    {
        return HttpPost(port_, "/login",
                        "{\"username\":\"" + user + "\",\"password\":\"" + password + "\",\"deviceId\":\"" + device +
                            "\"}");
    }
    // The authId of a successful login, or "".
    std::string auth_id(const std::string &user, const std::string &password, const std::string &device = "dev1")
    {
        HttpReply r = login(user, password, device);
        // The pattern covers the body from start to end, so a reply with an extra or reordered
        // member counts as a failed login.
        static const std::regex ok(R"re(^\{"code":0,"content":\{"authId":"([0-9a-f]{64})"\},"message":"success"\}$)re");
        std::smatch m;
        if (r.status != 200 || !std::regex_match(r.body, m, ok))
            return "";
        return m[1];
    }
    // cookie is the full value of the header, such as "aid=..." or "x=1; aid=...", which lets a
    // test send malformed ones. The default body carries a deviceId.
    HttpReply post(const std::string &path, const std::string &cookie, const std::string &body = R"({"deviceId":"d1"})")
    {
        return HttpRequestWithHeaders(port_, "POST", path, body, "application/json", cookie_line(cookie));
    }
    HttpReply get(const std::string &path, const std::string &cookie, const std::string &type = "")
    {
        return HttpRequestWithHeaders(port_, "GET", path, "", type, cookie_line(cookie));
    }

private:
    static std::string cookie_line(const std::string &cookie)
    {
        // An empty cookie means no Cookie header at all, not a header with an empty value.
        // Otherwise the text is a complete header line and brings its own line end.
        return cookie.empty() ? "" : "Cookie: " + cookie + "\r\n";
    }
    // Two folders, because the users file is looked up in the one given as /config-dir, while
    // olv_config.json and the log live under OLV_FILE_PATH.
    TempDir data_, config_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool up_ = false;
};

const char kRefused[] = R"({"code":15,"message":"Unauthorized Access"})";
// The same text answers a wrong password, an unknown name and a missing password, so the reply
// does not tell which names exist. It comes with status 200, unlike kRefused, which comes with
// 403.
const char kLoginFailed[] = R"({"code":14,"message":"Login failed [invalid username or password]"})";

} // namespace

TEST(Users, LoadingChecksEachEntry)
{
    std::string users = users_file();
    Master m(users);
    ASSERT_TRUE(m.up());
    ASSERT_TRUE(WaitForFileContaining(m.data() / "olv.log", "Loaded user [ghost]", 10)) << m.log();
    std::string log = m.log();
    struct Case {
        std::string text;
        // False means the text must not occur in the log.
        bool present;
    } cases[] = {
        {"Loaded user [alice], id [0], privileges [0000000000000003]", true},
        {"Loaded user [Alice], id [1], privileges [0000000000000002]", true},
        {"Loaded user [" + kLongName + "], id [4], privileges [0000000000000001]", true},
        {"Invalid username [" + kLongName + "n], username must not exceed [64] characters", true},
        {"Loaded user [" + kLongName + "n]", false},
        {"User [ghost] cannot be a member of non-existent group [nope]", true},
        {"Loaded user [ghost], id [5], privileges [0000000000000001]", true},
        {"Invalid passwordHash for user [short]", true},
        {"Loaded user [short]", false},
        {"Empty or missing username in user object", true},
        {hash_of("alice-pw"), false},  // hashes never reach the log
    };
    for (const Case &c : cases)
        EXPECT_EQ(log.find(c.text) != std::string::npos, c.present) << c.text << "\n" << log;
    // The log is not the sole evidence: the 64-letter name can log in, while the two refused
    // entries cannot, even with the passwords their hashes were made from.
    EXPECT_FALSE(m.auth_id(kLongName, "long-pw").empty());
    EXPECT_TRUE(m.auth_id(kLongName + "n", "long-pw").empty());
    EXPECT_TRUE(m.auth_id("short", "short-pw").empty());
}

// A users file that cannot be used leaves logins required and no user.
TEST(Users, UnusableUsersFileRefusesEverything)
{
    struct Case {
        const char *name;
        std::string file;
        const char *logged;
    } cases[] = {
        {"no file", "", "load_users_file: Error loading"},
        {"no users", R"({"groups":{}})", "Required member [users] not found in"},
        {"no groups", R"({"users":[]})", "Required member [groups] not found in"},
        {"users not an array", R"({"users":{},"groups":{}})", "Error [users] should be of type"},
        {"not JSON", "{users", "load_users_file: Error loading"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Master m(c.file);
        ASSERT_TRUE(m.up());
        // Sent without a cookie. The 403 shows that a failed load does not switch the login
        // requirement off.
        HttpReply r = m.post("/list_sessions", "");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, kRefused);
        EXPECT_EQ(m.login("alice", "alice-pw").body, kLoginFailed);
        EXPECT_TRUE(WaitForFileContaining(m.data() / "olv.log", c.logged, 10)) << m.log();
    }
}

TEST(Users, Login)
{
    Master m(users_file());
    ASSERT_TRUE(m.up());
    // A missing or bad deviceId gives status 500 even with the right name and password, and 257
    // bytes is one over the limit. Wrong credentials give 200 with code 14, so a client has to
    // read the code and not the HTTP status.
    struct Case {
        const char *name;
        std::string body;
        int status;
        std::string reply;  // exact; empty: the success reply
    } cases[] = {
        {"no deviceId", R"({"username":"alice","password":"alice-pw"})", 500,
         R"({"code":13,"message":"System Error [device identifier required]."})"},
        {"empty deviceId", R"({"username":"alice","password":"alice-pw","deviceId":""})", 500,
         R"({"code":13,"message":"System Error [device identifier required]."})"},
        {"deviceId over 256 bytes", R"({"username":"alice","password":"alice-pw","deviceId":")" + std::string(257, 'd') + "\"}",
         500, R"({"code":13,"message":"System Error [device identifier longer than 256 bytes]."})"},
        {"wrong password", R"({"username":"alice","password":"nope","deviceId":"d"})", 200, kLoginFailed},
        {"unknown user", R"({"username":"bob","password":"alice-pw","deviceId":"d"})", 200, kLoginFailed},
        {"other letter case", R"({"username":"ALICE","password":"alice-pw","deviceId":"d"})", 200, kLoginFailed},
        {"the other user's password", R"({"username":"Alice","password":"alice-pw","deviceId":"d"})", 200,
         kLoginFailed},
        {"no password", R"({"username":"alice","deviceId":"d"})", 200, kLoginFailed},
        {"not JSON", "{", 500, ""},
        {"right", R"({"username":"alice","password":"alice-pw","deviceId":"d"})", 200, ""},
    };
    static const std::regex ok(R"re(^\{"code":0,"content":\{"authId":"([0-9a-f]{64})"\},"message":"success"\}$)re");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply r = HttpPost(m.port(), "/login", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        std::string cookie = HttpHeader(r, "Set-Cookie");
        // This row has an empty reply too, so it must be caught before the branch that takes an
        // empty reply for success. Its message is not compared, just code 3.
        if (c.body == "{") {
            EXPECT_NE(r.body.find("\"code\":3,"), std::string::npos) << r.body;
            EXPECT_EQ(cookie, "");
        } else if (c.reply.empty()) {
            std::smatch sm;
            ASSERT_TRUE(std::regex_match(r.body, sm, ok)) << r.body;
            // The cookie must carry the same id as the body. Over plain HTTP it has no Secure
            // attribute, as a browser would then not send it back on such a connection.
            EXPECT_EQ(cookie, "aid=" + sm[1].str() + "; Path=/; HttpOnly; SameSite=Lax");
        } else {
            EXPECT_EQ(r.body, c.reply);
            EXPECT_EQ(cookie, "");
        }
    }
    // Form posts are not logins.
    EXPECT_EQ(HttpPost(m.port(), "/login", "username=alice", "application/x-www-form-urlencoded").body,
              R"({"code":2,"message":"Invalid media type, expected [application/json]."})");
}

TEST(Users, TheCookieCarriesThePrivileges)
{
    Master m(users_file());
    ASSERT_TRUE(m.up());
    // Three devices, so that the three ids stay valid side by side.
    std::string alice = m.auth_id("alice", "alice-pw", "dev-a");
    std::string web = m.auth_id("web", "web-pw", "dev-w");
    std::string sess = m.auth_id("sess", "sess-pw", "dev-s");
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(web.empty());
    ASSERT_FALSE(sess.empty());
    // GET / needs the web privilege and POST /list_sessions the sessions privilege, so web and
    // sess each open one of the two. The id is 64 characters: blanks and tabs around or inside it
    // are removed before the comparison, but 64 + 6 = 70 characters are refused, not cut to
    // length.
    struct Case {
        const char *name;
        std::string cookie;
        int page;      // GET /
        int sessions;  // POST /list_sessions
    } cases[] = {
        {"none", "", 403, 403},
        {"both privileges", "aid=" + alice, 200, 200},
        {"another cookie first", "x=1; aid=" + alice, 200, 200},
        {"blanks inside are dropped", "aid= " + alice.substr(0, 10) + " \t" + alice.substr(10) + " ; y=2", 200, 200},
        {"70 characters", "aid=" + alice + "abcdef", 403, 403},
        {"a name that only ends in aid", "xaid=" + alice, 403, 403},
        {"unknown id", "aid=" + std::string(64, 'a'), 403, 403},
        {"web files only", "aid=" + web, 200, 403},
        {"sessions only", "aid=" + sess, 403, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply page = m.get("/", c.cookie);
        EXPECT_EQ(page.status, c.page);
        // A browser asking for a page gets a readable refusal with a link to the login page, where
        // the POST below gets JSON.
        if (c.page == 403) {
            EXPECT_EQ(HttpHeader(page, "Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(page.body.find("OLV Status: 15"), std::string::npos) << page.body;
            EXPECT_NE(page.body.find("<a href=\"/login.html\">"), std::string::npos) << page.body;
        }
        HttpReply list = m.post("/list_sessions", c.cookie);
        EXPECT_EQ(list.status, c.sessions) << list.body;
        if (c.sessions == 403) {
            EXPECT_EQ(list.body, kRefused);
        }
    }
    // The refusal of a JSON request is JSON, whatever the path.
    HttpReply r = m.get("/index.html", "", "application/json");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kRefused);
    // The login page needs no login; nothing else does without one.
    for (const char *path : {"/login.html", "/login.js"})
        EXPECT_EQ(m.get(path, "").status, 200) << path;
    EXPECT_EQ(m.get("/console.js", "").status, 403);

    // A session is started with the cookie and refused without it.
    HttpReply none = m.post("/new_session", "");
    EXPECT_EQ(none.status, 403);
    EXPECT_EQ(none.body, kRefused);
    // A valid login is not enough to start a session: web lacks the sessions privilege.
    EXPECT_EQ(m.post("/new_session", "aid=" + web).body, kRefused);
    HttpReply made = m.post("/new_session", "aid=" + alice);
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_NE(made.body.find("\"sessionId\":\""), std::string::npos) << made.body;
}

// One record per device: a second login there replaces the first.
TEST(Users, ASecondLoginFromTheDeviceReplacesTheFirst)
{
    Master m(users_file());
    ASSERT_TRUE(m.up());
    // Two different users on one device, which shows that the record belongs to the device and not
    // to the user.
    std::string first = m.auth_id("alice", "alice-pw", "shared");
    std::string second = m.auth_id("web", "web-pw", "shared");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(m.get("/", "aid=" + first).status, 403);
    EXPECT_EQ(m.post("/list_sessions", "aid=" + first).status, 403);
    // The new id has the privileges of web alone. Had alice's been kept, the request after this
    // one would succeed.
    EXPECT_EQ(m.get("/", "aid=" + second).status, 200);
    EXPECT_EQ(m.post("/list_sessions", "aid=" + second).status, 403);  // web files only
}

TEST(Users, WithoutTheSaltNoLoginSucceeds)
{
    // The hashes in the file are good, since hash_of sets the salt for its own runs; the server
    // alone lacks it. It still starts, and refuses the login.
    Master m(users_file(), false);
    ASSERT_TRUE(m.up());
    EXPECT_EQ(m.login("alice", "alice-pw").body, kLoginFailed);
    EXPECT_TRUE(WaitForFileContaining(m.data() / "olv.log", "no password salt is configured", 10));
    // A variable that is set but empty counts as no salt. Nothing is printed, so a script cannot
    // take some output for a hash.
    RunResult r = RunProgram({OLVANE_PATH, "/genpasswdhash", "pw"}, {"OLV_PASSWORD_SALT="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

// Over HTTPS the cookie is kept off plain connections.
TEST(Users, TheCookieIsSecureOverHttps)
{
    // Passed to Master as prepare, so the certificate exists before the server starts. It is
    // self-signed and is copied as ca.pem and cacerts.pem. A failing ASSERT leaves just this
    // lambda, and the test goes on to start the server.
    auto make_certs = [](const TempDir &data) {
        std::string cmd = "mkdir -p '" + data.path + "/certs' && cd '" + data.path +
                          "/certs' && openssl req -x509 -newkey rsa:2048 -nodes -keyout serverkey.pem -out "
                          "server.pem -days 2 -subj /CN=localhost >/dev/null 2>&1 && cp server.pem ca.pem && "
                          "cp server.pem cacerts.pem";
        ASSERT_EQ(system(cmd.c_str()), 0);
    };
    // The configuration gives the names without ".pem"; the files are certs/server.pem and
    // certs/serverkey.pem.
    Master m(users_file(), true, R"(, "sslEnabled": true, "cert": "server", "pkey": "serverkey")", make_certs);
    ASSERT_TRUE(m.up());
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    std::string reply;
    {
        TlsSocket tls(ctx, m.port());
        ASSERT_TRUE(tls.ok());
        std::string body = R"({"username":"alice","password":"alice-pw","deviceId":"d"})";
        // Connection: close makes the server end the connection after its reply, which is what
        // lets read_all finish.
        tls.write("POST /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
        reply = tls.read_all();
    }
    SSL_CTX_free(ctx);
    // The line ends on both sides pin the whole header line, so Secure has to be the last
    // attribute.
    static const std::regex cookie("\r\nSet-Cookie: aid=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Lax; Secure\r\n");
    EXPECT_TRUE(std::regex_search(reply, cookie)) << reply;
}
