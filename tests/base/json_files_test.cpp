// Every .json file under /usr/share must parse to the values Python's json
// module reads (ints saturated to 32 bits, floats narrowed to 32 bits), and
// the writer's text must read back in Python as the same values. A set of
// made-up files covers what the installed ones may lack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.h"

namespace fs = std::filesystem;

namespace {

// These two limits bound the work that has to fit in the 120 seconds compare_with_python allows.
constexpr uintmax_t kMaxFileSize = 2 * 1024 * 1024;
constexpr size_t kMaxFiles = 5000;

void hex(std::string &out, const char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // A plain char may be signed; without the cast a byte such as 0xC3 could turn negative and
        // index before the table.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

std::string hex_of(const std::string &bytes)
{
    std::string out;
    hex(out, bytes.data(), bytes.size());
    return out;
}

void dump(std::string &out, const json_value *v);

int dump_member(const char *key, json_value *value, void *user)
{
    std::string &out = *static_cast<std::string *>(user);
    // dump has just written "[" when the first member arrives, and each member ends in "]", so the
    // last character tells whether a comma is due. {"a":1} becomes ["o",[["61",["i",1]]]].
    if (out.back() != '[')
        out += ',';
    out += "[\"";
    hex(out, key, strlen(key));
    out += "\",";
    dump(out, value);
    out += ']';
    return 0;
}

// The value as a typed tree in plain ASCII JSON (see json_files_compare.py).
void dump(std::string &out, const json_value *v)
{
    char num[32];
    // A null pointer is written as JSON null, without touching v.
    switch (v ? v->type : JSON_NULL) {
    case JSON_NULL:
        out += "[\"n\"]";
        break;
    case JSON_BOOL:
        out += v->payload.boolean ? "[\"b\",true]" : "[\"b\",false]";
        break;
    case JSON_INT:
        snprintf(num, sizeof num, "[\"i\",%d]", v->payload.integer);
        out += num;
        break;
    case JSON_FLOAT: {
        uint32_t bits;
        // The bit pattern is written, not a decimal text, so 0.0 and -0.0 stay apart; 1.5 gives
        // 3fc00000.
        memcpy(&bits, &v->payload.real, 4);
        snprintf(num, sizeof num, "[\"f\",\"%08x\"]", bits);
        out += num;
        break;
    }
    case JSON_STRING:
        out += "[\"s\",\"";
        hex(out, v->payload.string, strlen(v->payload.string));
        out += "\"]";
        break;
    case JSON_ARRAY:
        out += "[\"a\",[";
        for (int32_t i = 0; i < v->count; ++i) {
            if (i)
                out += ',';
            dump(out, v->payload.items[i]);
        }
        out += "]]";
        break;
    case JSON_OBJECT:
        out += "[\"o\",[";
        json_object_foreach(v, dump_member, &out);
        out += "]]";
        break;
    default:
        out += "[\"?\"]";
    }
}

struct Comparison {
    // Stays -1 when popen fails, so the tests' check for 0 fails too.
    int status = -1;
    std::string output;
};

// Parses and writes every file, then lets Python judge the results.
Comparison compare_with_python(const std::vector<std::string> &paths)
{
    std::string results_path = testing::TempDir() + "json_files_" + std::to_string(getpid()) + ".txt";
    {
        // The enclosing block closes the stream, so the whole file is written before Python opens
        // it.
        std::ofstream results(results_path);
        for (const std::string &path : paths) {
            json_value *v = json_parse_file(path.c_str());
            std::string typed, text;
            if (v) {
                dump(typed, v);
                char *written = json_serialize(v);
                hex(text, written, strlen(written));
                free(written);
                json_release(v);
            }
            // One line per file: path, typed tree and written text, split by tabs. Hex keeps tabs
            // and line breaks in the data from breaking the columns; a refused file has ERR in
            // both.
            results << path << '\t' << (v ? hex_of(typed) : "ERR") << '\t' << (v ? text : "ERR") << '\n';
        }
    }
    Comparison c;
    // timeout stops a hanging script and then exits with a nonzero status; 2>&1 brings Python's
    // error text into the output that a failed test shows.
    std::string command = "timeout 120 python3 " OLV_TEST_DIR "/base/json_files_compare.py " + results_path + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p) {
        char line[4096];
        // Reading to the end first keeps the script from blocking on a full pipe while pclose
        // waits for it.
        while (fgets(line, sizeof line, p))
            c.output += line;
        c.status = pclose(p);
    }
    remove(results_path.c_str());
    return c;
}

TEST(JsonFiles, InstalledFilesParseLikePython)
{
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it("/usr/share", fs::directory_options::skip_permission_denied, ec), end;
    // Errors go to ec instead of being thrown, and one ends the walk with the files found so far.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        if (p.extension() != ".json")
            continue;
        std::error_code e2;
        // e2 is tested last because file_size sets it too; a file that vanishes in between is
        // skipped.
        if (!fs::is_regular_file(p, e2) || fs::file_size(p, e2) > kMaxFileSize || e2)
            continue;
        paths.push_back(p.string());
    }
    // Sorting comes before the cut because directory order is unspecified; an unchanged system
    // then yields the same files on each run.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > kMaxFiles)
        paths.resize(kMaxFiles);
    if (paths.empty())
        GTEST_SKIP() << "no .json files under /usr/share";
    Comparison c = compare_with_python(paths);
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_NE(c.output.find("mismatches 0"), std::string::npos) << c.output;
    std::printf("%s", c.output.c_str());
}

class JsonMadeUpFiles : public testing::Test {
protected:
    fs::path dir_ = fs::path(testing::TempDir()) / ("json_files_" + std::to_string(getpid()));
    std::vector<std::string> paths_;
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
    void add(const std::string &name, const std::string &bytes)
    {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        paths_.push_back(path);
    }
};

TEST_F(JsonMadeUpFiles, EdgeValuesParseLikePython)
{
    add("order.json", R"({"b":1,"a":"x","ab":true,"":null,"B":[],"\u00e9":{},"aa":{"z":1,"":2}})");
    // Whole numbers outside 32 bits saturate: 2147483648 becomes 2147483647.
    add("ints.json", "[0,-0,2147483647,2147483648,-2147483648,-2147483649,99999999999999999999,7]");
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it is read as 16777216; 1e-50
    // becomes 0.
    add("floats.json", "[0.1,1.5,-2.5e3,16777217.0,3.4028234e38,1e-45,1e-50,0.333333343,-0.0,123456.789e-3]");
    add("strings.json", R"(["\u00e9\ud83d\ude00", "\ud83d", "\t\n\\\"\/", "\u007f", "raw é ✓", ""])");
    add("refused_escape.json", R"({"a":"\u0001"})");
    add("refused_range.json", "[1e39]");
    add("refused_inf.json", "[Infinity]");
    // 600 levels exceed the parser's limit of 512, while the 511 below stay under it.
    add("refused_deep.json", std::string(600, '[') + std::string(600, ']'));
    add("accepted_deep.json", std::string(511, '[') + std::string(511, ']'));
    add("python_rejects.json", "[01, 'x']");
    add("nested.json", R"({"list":[{"k":[true,false,null]},[],{}],"n":{"n":{"n":{}}}})");
    Comparison c = compare_with_python(paths_);
    EXPECT_EQ(c.status, 0) << c.output;
    // The four refused_ files count among the 10 compared; python_rejects.json is the eleventh,
    // left out because Python cannot read it.
    EXPECT_NE(c.output.find("files 11 compared 10 refused-by-both 4 unreadable-by-python 1 mismatches 0"),
              std::string::npos)
        << c.output;
}

TEST_F(JsonMadeUpFiles, ComparisonSeesAWrongValue)
{
    // Python reads 1; a parser result of 2 must be reported.
    add("one.json", "1");
    std::string results_path = (dir_ / "forged.txt").string();
    // The forged line claims int 2 for a file that holds 1. Without this check, a script that
    // passes everything would go unnoticed.
    std::ofstream(results_path) << paths_[0] << '\t' << hex_of(R"(["i",2])") << '\t' << hex_of("2") << '\n';
    std::string command = "timeout 60 python3 " OLV_TEST_DIR "/base/json_files_compare.py " + results_path +
                          " >/dev/null 2>&1";
    EXPECT_NE(system(command.c_str()), 0);
}

}  // namespace
