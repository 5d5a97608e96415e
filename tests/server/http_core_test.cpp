/*
 * Runs the HTTP layer against a LoopServer and compares raw replies read from a socket. The routes
 * are added once for the suite, and each test then gets a new server and sends its own request
 * text. Handlers answer through the JSON or error page writers, except that the access route also
 * leaves its log line in a global for the test to read. The last test calls the lookup functions
 * directly and needs no server.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "server/http.h"
#include "server/loop_server.h"

namespace {

// Reads until the server closes, so the text must ask for "Connection: close"; HTTP/1.1 otherwise
// keeps the connection open and the read would wait for its time limit.
std::string request(int port, const std::string &text)
{
    TestSocket s(port);
    s.send(text);
    return s.recv_all(5000);
}

// Empty both for an empty body and for a reply whose headers never ended, so tests check the
// status line as well.
std::string body_of(const std::string &reply)
{
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// Routes of this test: a JSON route and one that echoes through the writer.
void json_route(evhtp_request_t *req)
{
    // On false the refusal, 405 or 415, has already been sent; a second reply must not follow.
    if (!require_json_post(req))
        return;
    json_value *body = read_json_body(req);
    if (!body) {
        send_json_reply(req, nullptr, OLV_JSON_PARSE_ERROR, json_last_error());
        return;
    }
    // Sends the parsed body back as content, so the test can see that it was read correctly.
    send_json_reply(req, body, OLV_SUCCESS);
}

void missing_route(evhtp_request_t *req)
{
    send_json_reply(req, nullptr, OLV_MISSING_ARGUMENT, "session");
}

void echo_page_route(evhtp_request_t *req)
{
    // Null when the query has no such parameter. The value goes on as it came, so any escaping
    // seen in the page is the work of send_error_page.
    const char *what = olv_query_param(req, "what");
    send_error_page(req, OLV_SYSTEM_ERROR, what ? what : "");
}

// Set before the reply is sent, so a test may read it once request() has returned.
std::string last_access_line;
void access_route(evhtp_request_t *req)
{
    // The caller owns the line and frees it; free accepts null. The 200 is simply the status to
    // print, as no reply exists yet.
    char *line = olv_access_line(req, 200);
    last_access_line = line ? line : "";
    free(line);
    send_json_reply(req, nullptr, OLV_SUCCESS);
}

class HttpCore : public ::testing::Test {
protected:
    // Runs once, before the first fixture and so before any server of this suite is created.
    static void SetUpTestSuite()
    {
        olv_http_add_route("/json", OLV_ROUTE_BOTH, json_route);
        olv_http_add_route("/missing", OLV_ROUTE_BOTH, missing_route);
        olv_http_add_route("/page", OLV_ROUTE_BOTH, echo_page_route);
        olv_http_add_route("/access", OLV_ROUTE_BOTH, access_route);
    }
    // A member, so GoogleTest's new fixture for each test brings a new server with it.
    LoopServer server{false};
};

TEST_F(HttpCore, UnknownPathGivesErrorPage404)
{
    std::string reply = request(server.port(), "GET /no_such.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_EQ(reply.find("text/plain"), std::string::npos);
    // Two numbers appear: 404 is the HTTP status, 12 the program's own code for the same error.
    EXPECT_EQ(body_of(reply),
              "<!DOCTYPE html><html><title>Server Error: 404</title><h2>Server Error 404</h2><p>OLV "
              "Status: 12<br />Description: File Not Found.</p></html>");
}

TEST_F(HttpCore, PathsMatchExactlyNotByPrefix)
{
    // One character more, a trailing slash and one character less than the route "/json".
    for (const char *path : {"/jsonx", "/json/", "/jso"}) {
        std::string reply = request(server.port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << path;
    }
}

TEST_F(HttpCore, JsonPostChecks)
{
    // A null type leaves the Content-Type header out. The media type is compared with case, so
    // "application/JSON" is refused, while a charset after it is accepted.
    struct Row {
        const char *method, *type;
        int status;
        const char *expect;  // in the reply
    } rows[] = {
        {"POST", "application/json; charset=utf-8", 200, "{\"code\":0,\"content\":{\"a\":1},\"message\":\"success\"}"},
        {"POST", "application/json", 200, "\"content\":{\"a\":1}"},
        {"POST", "application/JSON", 415,
         "{\"code\":2,\"message\":\"Invalid media type, expected [application/json].\"}"},
        {"POST", nullptr, 415, "\"code\":2"},
        {"GET", "application/json", 405, "Accept: POST\r\n"},
    };
    for (const Row &r : rows) {
        // The length 7 is that of {"a":1}, added below. It is sent with every row, even GET, so
        // only the method and type differ.
        std::string req = std::string(r.method) + " /json HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 7\r\n";
        if (r.type)
            req += std::string("Content-Type: ") + r.type + "\r\n";
        req += "\r\n{\"a\":1}";
        std::string reply = request(server.port(), req);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(r.status) + " ", 0), 0u) << reply;
        EXPECT_NE(reply.find(r.expect), std::string::npos) << reply;
        // The refused method is answered by headers alone; the 415 replies still carry JSON.
        if (r.status == 405) {
            EXPECT_EQ(reply.find("Content-Type"), std::string::npos) << reply;
            EXPECT_EQ(body_of(reply), "");
        } else {
            EXPECT_NE(reply.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
        }
    }
}

TEST_F(HttpCore, JsonReplyWithoutContentHasTwoMembers)
{
    std::string reply = request(server.port(), "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
    EXPECT_EQ(body_of(reply), "{\"code\":5,\"message\":\"Missing argument [session].\"}");
    // The body checked above is exactly 50 bytes long, and without content there is no "content"
    // member at all, not even a null one.
    EXPECT_NE(reply.find("Content-Length: 50\r\n"), std::string::npos) << reply;
}

TEST_F(HttpCore, ErrorPageEscapesWhatItEchoes)
{
    // The angle brackets are sent raw, not percent-encoded, so they reach the handler as they
    // stand.
    std::string reply = request(server.port(), "GET /page?what=<script> HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string body = body_of(reply);
    EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
    EXPECT_NE(body.find("System Error [&lt;script&gt;]."), std::string::npos) << body;
    EXPECT_NE(body.find("OLV Status: 13"), std::string::npos);
}

TEST_F(HttpCore, AccessLineShowsQueryWithoutSecrets)
{
    request(server.port(), "GET /access?session=ab12&password=hunter2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string &line = last_access_line;
    EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
    // The parameter names stay and only their values are masked.
    EXPECT_NE(line.find("] \"GET /access?session=***&password=*** HTTP/1.1\" 200 0 "), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter2"), std::string::npos);
    EXPECT_EQ(line.find("ab12"), std::string::npos); // a session id is a secret too
}

TEST(HttpTables, StatusCodesAndMediaTypes)
{
    // Codes 7 and 14 are errors sent with HTTP 200, so a client has to look at the code in the
    // body. 18 and -1 lie outside the table and give 500 with an empty text, not null.
    struct Row {
        int code, http;
        const char *message;
    } rows[] = {
        {0, 200, "success"}, {2, 415, "Invalid media type, expected [%s]."}, {7, 200, "Session with id [%s] not found."},
        {12, 404, "File Not Found."}, {14, 200, "Login failed [%s]"}, {15, 403, "Unauthorized Access"},
        {16, 403, "Forbidden [%s]"}, {13, 500, "System Error [%s]."},
        {17, 413, "Request data too large, limit [%s] bytes."}, {18, 500, ""}, {-1, 500, ""},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(olv_status_http(r.code), r.http) << r.code;
        EXPECT_STREQ(olv_status_message(r.code), r.message) << r.code;
    }
    EXPECT_STREQ(olv_media_type_text(5), "application/x-font-truetype");
    // Unlike the status texts, an index outside the media types gives null.
    EXPECT_EQ(olv_media_type_text(-1), nullptr);
    // Zero means a match, as with strcmp. Parameters after the semicolon are ignored, but a space
    // before or after the type is not trimmed and makes it differ.
    EXPECT_EQ(compare_media_type("application/json;charset=x", "application/json"), 0);
    EXPECT_NE(compare_media_type(" application/json", "application/json"), 0);
    EXPECT_NE(compare_media_type("application/json ", "application/json"), 0);
}

} // namespace
