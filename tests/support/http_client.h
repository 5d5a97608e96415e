// A blocking HTTP/1.1 client for tests (one request per connection).
#pragma once
#include <string>

namespace olvtest {

struct HttpReply {
    int status = 0;         // 0 when no reply came
    std::string headers;    // the header block as received
    std::string body;
};

HttpReply HttpRequest(int port, const std::string &method, const std::string &path, const std::string &body = "",
                      const std::string &content_type = "application/json", int timeout_ms = 20000);
// The value of a reply header ("" when absent).
std::string HttpHeader(const HttpReply &reply, const std::string &name);

// The same with extra header lines ("Name: value\r\n" each).
HttpReply HttpRequestWithHeaders(int port, const std::string &method, const std::string &path,
                                 const std::string &body, const std::string &content_type,
                                 const std::string &extra_headers, int timeout_ms = 20000);
inline HttpReply HttpPost(int port, const std::string &path, const std::string &body,
                          const std::string &content_type = "application/json")
{
    return HttpRequest(port, "POST", path, body, content_type);
}

} // namespace olvtest
