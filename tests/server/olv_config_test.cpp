#include "base/escape.h"
#include "base/json.h"
#include "base/trace.h"
#include "server/olv_config.h"
#include "server/server_state.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace olvtest;

namespace {

// Comments are allowed just for this parse and switched off again, as the switch is global. The
// JsonRef must hold a reference of its own, since the one from json_end is released before
// returning.
JsonRef parse(const char *text)
{
    json_allow_comments(JSON_ALLOW_COMMENTS);
    json_begin();
    json_add(text);
    json_value *v = json_end();
    json_allow_comments(0);
    JsonRef r(v);
    json_release(v);
    return r;
}

// The root is passed along with every member so that a key can look up "maps" wherever it stands
// in the object; featureList comes before maps in one test below.
void apply_all(json_value *root)
{
    json_object_foreach(
        root,
        [](const char *key, json_value *value, void *user) {
            _olv_config_apply_key(key, value, static_cast<json_value *>(user));
            return 0;
        },
        root);
}

} // namespace

TEST(OlvConfig, MaskThroughMapsSignExtendsLike32BitStrtol)
{
    // Map values are hexadecimal with or without 0x, so a and b combine to 0x1 | 0x10 = 0x11.
    // Names not in the map and list items that are not strings add nothing.
    JsonRef root = parse(R"({"maps":{"m":{"a":"1","b":"0x10","neg":"-1","big":"FFFFFFFF","top":"80000000"}}})");
    struct Case {
        const char *names;
        uint64_t mask;
    } cases[] = {
        {R"(["a","b"])", 0x11},
        {R"(["a","unknown",3])", 0x1},
        {R"(["neg"])", 0xFFFFFFFFFFFFFFFFull},
        {R"(["big"])", 0x7FFFFFFF}, // saturates as a 32-bit long does
        {R"(["top"])", 0x7FFFFFFF},
        {R"([])", 0},
    };
    for (const auto &c : cases) {
        JsonRef names = parse(c.names);
        bool found = false;
        EXPECT_EQ(_olv_config_get_mask(root.get(), "m", names.get(), &found), c.mask) << c.names;
        // found reports that the map exists, not that a name matched: the empty list gives mask 0
        // and still true.
        EXPECT_TRUE(found);
    }
    // Starts true so that the lookup in a map that does not exist has to clear it.
    bool found = true;
    JsonRef names = parse(R"(["a"])");
    EXPECT_EQ(_olv_config_get_mask(root.get(), "nomap", names.get(), &found), 0u);
    EXPECT_FALSE(found);
    JsonRef bare = parse("{}");
    EXPECT_EQ(_olv_config_get_mask(bare.get(), "m", names.get(), &found), 0u);
    EXPECT_FALSE(found);
}

TEST(OlvConfig, AppliesKeysWithoutRegardToCase)
{
    OlvServerState st;
    // The settings are written into this local state, so the pointer has to be withdrawn before st
    // goes out of scope.
    olv_set_server_state(&st);
    uint32_t features = g_olv_features;
    JsonRef root = parse(R"({
        // comments are allowed
        "PORT": "9091",
        "proxyTESessions": "ALWAYS",
        "featureList": ["OLV_FEATURE_WEB_CHANNEL"],
        "maps": {"featureList": {"OLV_FEATURE_RAW_CHANNEL": "1", "OLV_FEATURE_WEB_CHANNEL": "2"}},
        "Cert": "server"
    })");
    apply_all(root.get());
    EXPECT_EQ(st.port, 9091);
    EXPECT_STREQ(st.port_text, "9091");
    // The value is matched without regard to case too: "ALWAYS" gives policy 2.
    EXPECT_EQ(g_olv_proxy_policy, 2);
    // The list names one feature, so just its map value 2 is set although the map also defines the
    // other.
    EXPECT_EQ(g_olv_features, (uint32_t)OLV_FEATURE_WEB_CHANNEL);
    EXPECT_STREQ(st.cert_name, "server");
    EXPECT_FALSE(st.ssl_enabled); // a certificate name alone does not turn TLS on

    // Wrong types and unknown values change nothing.
    JsonRef bad = parse(R"({"port": 9092, "proxyTESessions": "sometimes", "sslEnabled": "yes",
                            "featureList": ["OLV_FEATURE_RAW_CHANNEL"]})");
    apply_all(bad.get());
    EXPECT_EQ(st.port, 9091);
    EXPECT_EQ(g_olv_proxy_policy, 2);
    EXPECT_FALSE(st.ssl_enabled);
    // No maps: the features stay as they were instead of all turning off.
    EXPECT_EQ(g_olv_features, (uint32_t)OLV_FEATURE_WEB_CHANNEL);

    g_olv_features = features;
    g_olv_proxy_policy = 0;
    // Both strings are heap copies held by the state, and the test releases them itself.
    free(st.port_text);
    free(st.cert_name);
    olv_set_server_state(nullptr);
}

TEST(OlvConfig, DebugAppliedAfterDebugMaskInMemberOrder)
{
    uint32_t mask = TraceGetMask(), route = TraceGetRoute();
    JsonRef root = parse(R"({"debugMask": "0x40", "debug": ["comm", "ssh"],
                             "maps": {"debug": {"comm": "3", "ssh": "4000"}}})");
    // debug replaces the mask instead of adding to it: 0x40 is set first, then 0x3 | 0x4000 =
    // 0x4003 takes its place and the 0x40 bit is gone.
    apply_all(root.get());
    EXPECT_EQ(TraceGetMask(), 0x4003u);
    TraceSetMask(mask);
    TraceSetRoute(route);
}

// Through the program: the file in the data folder overrides the command
// line; a number where a string belongs is reported and ignored; an unknown
// key only warns.
TEST(OlvConfig, FileInDataFolderMovesTheMaster)
{
    TempDir data;
    int port = FreePort();
    WriteFile(data / "olv_config.json",
              "// local settings\n{\"PORT\": \"" + std::to_string(port) + "\", \"colour\": \"blue\"}\n");
    // The command line asks for port 1, so an answer on the chosen port can come only from the
    // file.
    pid_t pid = Spawn({OLVANE_PATH, "/p", "1"}, {"OLV_FILE_PATH=" + data.path});
    EXPECT_TRUE(WaitForPort(port, 20));
    std::string log = data / "olv.log";
    // The port may answer before the log line is on disk, hence a second wait before the text is
    // searched.
    EXPECT_TRUE(WaitForFileContaining(log, ":" + std::to_string(port) + "] for connections", 10)) << ReadFile(log);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("Loaded olv_config.json\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: Unsupported key name [colour] found in olv_config.json.\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((data / "certs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    kill(pid, SIGTERM);
    // SIGTERM has to end in an orderly exit with status 0, not in death by the signal.
    EXPECT_EQ(WaitExit(pid, 20), 0);
    KillGroup(pid);

    TempDir data2;
    int port2 = FreePort();
    WriteFile(data2 / "olv_config.json", "{\"port\": 9090}");
    // The file's port is a number and is refused, so the port from the command line stays in
    // force.
    pid = Spawn({OLVANE_PATH, "/p", std::to_string(port2)}, {"OLV_FILE_PATH=" + data2.path});
    EXPECT_TRUE(WaitForPort(port2, 20));
    EXPECT_TRUE(WaitForFileContaining(data2 / "olv.log",
                                      "Error [port] should be of type [string] instead of type [int].\n", 10));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    KillGroup(pid);
}

TEST(OlvConfig, DefaultFilesCopiedOwnerOnly)
{
    TempDir data;
    int port = FreePort();
    // The data folder starts empty and /root-dir points at the source tree, from which the default
    // files are copied.
    pid_t pid = Spawn({OLVANE_PATH, "/p", std::to_string(port), "/root-dir", OLV_SOURCE_DIR},
                      {"OLV_FILE_PATH=" + data.path});
    EXPECT_TRUE(WaitForPort(port, 20));
    for (const char *name : {"olv_config.json", "certs/cacerts.pem"}) {
        struct stat st;
        // There is no wait for the files here: they have to be in place by the time the port
        // answers.
        ASSERT_EQ(stat((data / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(ReadFile(data / "olv_config.json"), ReadFile(std::string(OLV_SOURCE_DIR) + "/support/olv_config.json"));
    EXPECT_TRUE(WaitForFileContaining(data / "olv.log", "Loaded olv_config.json\n", 10));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    KillGroup(pid);
}

TEST(Service, InstallWritesAVerifiableUnitAndUninstallRemovesIt)
{
    TempDir units;
    TempDir data;
    std::string calls = units / "systemctl.log";
    std::string recorder = units / "systemctl";
    // The recorder appends its arguments, one call per line, so the test can check which systemctl
    // calls were made and in what order without touching the real service manager.
    WriteFile(recorder, "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n");
    chmod(recorder.c_str(), 0755);
    std::vector<std::string> env = {"OLV_FILE_PATH=" + data.path, "OLV_SERVICE_UNIT_DIR=" + units.path,
                                    "OLV_SYSTEMCTL=" + recorder};
    RunResult r = RunProgram({OLVANE_PATH, "/InstallService"}, env);
    EXPECT_EQ(r.status, 0);
    std::string unit = ReadFile(units / "VelOLV.service");
    char real[4096];
    // The unit holds the resolved path of the program, so the expected text is resolved the same
    // way.
    ASSERT_NE(realpath(OLVANE_PATH, real), nullptr);
    EXPECT_NE(unit.find(std::string("ExecStart=") + real + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("DynamicUser=yes\n"), std::string::npos);
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
    // The whole log is compared, so a further call or a swapped order fails. This has to come
    // before the uninstall, which runs with the same recorder.
    EXPECT_EQ(ReadFile(calls), "daemon-reload\nenable VelOLV.service\n");
    if (access("/usr/bin/systemd-analyze", X_OK) == 0) {
        // Goes through a shell so that error output joins v.out and is shown on failure.
        RunResult v = RunProgram({"/bin/sh", "-c", "/usr/bin/systemd-analyze verify '" + units.path + "/VelOLV.service' 2>&1"});
        EXPECT_EQ(v.status, 0) << v.out;
    }
    // A console start still serves while the unit is installed.
    int port = FreePort();
    pid_t pid = Spawn({OLVANE_PATH, "/p", std::to_string(port)}, env);
    EXPECT_TRUE(WaitForPort(port, 20));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20), 0);
    KillGroup(pid);

    r = RunProgram({OLVANE_PATH, "/UninstallService"}, env);
    EXPECT_EQ(r.status, 0);
    struct stat gone;
    EXPECT_NE(stat((units / "VelOLV.service").c_str(), &gone), 0);
}

// Covers two separate failures: a unit folder that does not exist with a systemctl that succeeds,
// then a usable folder with a systemctl that fails.
TEST(Service, FailureIsReportedNonZero)
{
    TempDir data;
    std::vector<std::string> env = {"OLV_FILE_PATH=" + data.path, "OLV_SERVICE_UNIT_DIR=/no/such/folder",
                                    "OLV_SYSTEMCTL=/bin/true"};
    EXPECT_NE(RunProgram({OLVANE_PATH, "/InstallService"}, env).status, 0);
    TempDir units;
    env = {"OLV_FILE_PATH=" + data.path, "OLV_SERVICE_UNIT_DIR=" + units.path, "OLV_SYSTEMCTL=/bin/false"};
    EXPECT_NE(RunProgram({OLVANE_PATH, "/InstallService"}, env).status, 0);
}

// The macro-password key is a deployment setting: a valid one replaces the
// default, a malformed one is reported and leaves the key as it was.
TEST(OlvConfig, MacroPasswordKeyIsASetting)
{
    uint8_t plain[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    // MacroPasswordXor changes its buffer in place, so every call starts from a fresh copy of
    // plain; results then differ only when the key does.
    auto scrambled = [&]() {
        uint8_t data[8];
        memcpy(data, plain, 8);
        MacroPasswordXor(data, 8);
        return std::string((char *)data, 8);
    };
    std::string with_default = scrambled();
    JsonRef bad = parse(R"({"macroPasswordKey": "not hex"})");
    apply_all(bad.get());
    EXPECT_EQ(scrambled(), with_default);
    JsonRef good = parse(R"({"MACROPASSWORDKEY": "0011223344556677"})");
    apply_all(good.get());
    EXPECT_NE(scrambled(), with_default);
    // Restores the process-wide key for later tests, and the next check shows that the result
    // depends on nothing but the key.
    ASSERT_TRUE(MacroPasswordSetKey(MACRO_PASSWORD_KEY_DEFAULT));
    EXPECT_EQ(scrambled(), with_default);
}
