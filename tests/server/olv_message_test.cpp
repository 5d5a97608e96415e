/*
 * Checks the text protocol between server and browser in both directions. A message is a version
 * line, a type, one escaped argument per line, an empty line, the payload length in decimal and
 * then the payload bytes. The writer tests compare built messages byte for byte. The reader tests
 * feed bytes in pieces of different sizes through a libevent buffer, since a socket may split a
 * message anywhere, and check the parsed parts and the size limits.
 */
#include <cstdlib>
#include <string>

#include <event2/buffer.h>
#include <gtest/gtest.h>

#include "server/olv_message.h"

namespace {

std::string build(int type, std::initializer_list<const char *> args, const std::string &payload = "")
{
    std::vector<const char *> list(args);
    // The argument list is ended by a null pointer rather than passed with a count.
    list.push_back(nullptr);
    evbuffer *b = evbuffer_new();
    olv_build_message(b, type, list.data(), payload.empty() ? nullptr : payload.data(), payload.size());
    std::string out(evbuffer_get_length(b), 0);
    evbuffer_remove(b, out.data(), out.size());
    evbuffer_free(b);
    return out;
}

struct Parsed {
    OlvMessage msg;
    Parsed() { olv_msg_init(&msg); }
    ~Parsed() { olv_msg_free(&msg); }
    // Feeds bytes in pieces of `step`; true when the message is complete.
    bool feed(const std::string &bytes, size_t step)
    {
        evbuffer *in = evbuffer_new();
        for (size_t i = 0; i < bytes.size(); i += step) {
            evbuffer_add(in, bytes.data() + i, std::min(step, bytes.size() - i));
            // Called again for every piece, even once the header is complete; it must keep
            // returning true then, or payload bytes arriving later would never be read.
            if (olv_msg_parse_header_from(&msg, in))
                olv_msg_read_payload_from(&msg, in);
        }
        bool done = olv_msg_complete(&msg);
        evbuffer_free(in);
        return done;
    }
};

TEST(OlvMessageWriter, CursorMessageIsSixLines)
{
    EXPECT_EQ(build(3, {"12:5", "1"}), "OLV 1.0\n3\n12:5\n1\n\n0\n");
}

TEST(OlvMessageWriter, EscapesArgumentBytes)
{
    // An empty argument is written as one space, because an empty line would end the arguments.
    // The percent sign is escaped as well, so that 100% cannot be misread as the start of an
    // escape.
    struct Row {
        const char *arg;
        const char *line;
    } rows[] = {
        {"100%", "100%25"},
        {"a\nb", "a%0ab"},
        {"", " "},
        {"tab\there", "tab%09here"},
        {"\x7f\xc3\xa9", "%7f%c3%a9"},
        {"plain text", "plain text"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(build(7, {r.arg}), std::string("OLV 1.0\n7\n") + r.line + "\n\n0\n") << r.arg;
}

TEST(OlvMessageWriter, PayloadFollowsLengthLine)
{
    // The length is given explicitly because the payload begins with a zero byte, which would
    // otherwise end the string at once.
    std::string payload("\x00\x01\xff", 3);
    EXPECT_EQ(build(2, {"0:0:0:0"}, payload), std::string("OLV 1.0\n2\n0:0:0:0\n\n3\n") + payload);
}

TEST(OlvMessageReader, RoundTripsArgumentsAndPayload)
{
    std::string payload = "\x41\x00\x00\x00";
    // The literal stops at its first zero byte and leaves one character; resizing adds the three
    // zero bytes back.
    payload.resize(4);
    std::string bytes = build(4003, {"100%", "a\nb", ""}, payload);
    for (size_t step : {size_t(1), size_t(3), bytes.size()}) {
        Parsed p;
        ASSERT_TRUE(p.feed(bytes, step)) << step;
        EXPECT_EQ(p.msg.type, 4003);
        EXPECT_STREQ(olv_msg_arg(&p.msg, 0), "100%");
        EXPECT_STREQ(olv_msg_arg(&p.msg, 1), "a\nb");
        // An empty argument does not survive the round trip: it comes back as the space the writer
        // put in its place.
        EXPECT_STREQ(olv_msg_arg(&p.msg, 2), " ");
        EXPECT_EQ(olv_msg_arg(&p.msg, 3), nullptr);
        ASSERT_EQ(p.msg.payload_size, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(p.msg.payload), 4), payload);
    }
}

TEST(OlvMessageReader, HeaderOneByteAtATimeCompletesWithLengthLine)
{
    std::string bytes = "OLV 1.0\n4000\n\n0\n";
    Parsed p;
    evbuffer *in = evbuffer_new();
    for (size_t i = 0; i < bytes.size(); i++) {
        // Checked before each byte is added, so the header may become complete only with the
        // newline that ends the length line.
        EXPECT_FALSE(p.msg.header_complete) << i;
        evbuffer_add(in, &bytes[i], 1);
        olv_msg_parse_header_from(&p.msg, in);
    }
    EXPECT_TRUE(olv_msg_complete(&p.msg));
    EXPECT_EQ(p.msg.type, 4000);
    EXPECT_EQ(p.msg.line_count, 4);
    evbuffer_free(in);
}

TEST(OlvMessageReader, FifteenArgumentsAreReadWhole)
{
    std::vector<std::string> args;
    std::string bytes = "OLV 1.0\n4006\n";
    for (int i = 0; i < 15; i++) {
        args.push_back("arg" + std::to_string(i));
        bytes += args.back() + "\n";
    }
    bytes += "\n0\n";
    Parsed p;
    ASSERT_TRUE(p.feed(bytes, 5));
    // The count takes in the version, type, empty and length lines: 15 + 4 = 19.
    EXPECT_EQ(p.msg.line_count, 19);
    EXPECT_STREQ(olv_msg_arg(&p.msg, 14), "arg14");
}

TEST(OlvMessageReader, TwoMessagesInOneBufferAreReadOneAfterTheOther)
{
    std::string bytes = build(4000, {}) + build(4002, {"30", "100"});
    evbuffer *in = evbuffer_new();
    evbuffer_add(in, bytes.data(), bytes.size());
    Parsed a, b;
    ASSERT_TRUE(olv_msg_parse_header_from(&a.msg, in));
    EXPECT_EQ(a.msg.type, 4000);
    // Works only if the first parse took no more than its own lines out of the shared buffer.
    ASSERT_TRUE(olv_msg_parse_header_from(&b.msg, in));
    EXPECT_EQ(b.msg.type, 4002);
    EXPECT_STREQ(olv_msg_arg(&b.msg, 1), "100");
    evbuffer_free(in);
}

TEST(OlvUnescape, KeepsPercentWithoutTwoHexDigits)
{
    // Malformed escapes stay as they are. A decoded %00 ends the C string, so "a%00b" reads as
    // "a".
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"%41%42", "AB"}, {"%", "%"}, {"%4", "%4"}, {"ab%", "ab%"}, {"%zz1", "%zz1"},
        {"%4g", "%4g"},   {"a%00b", "a"}, {"%7E%7e", "~~"},
    };
    for (const Row &r : rows) {
        char *s = olv_unescape_arg(r.in);
        EXPECT_STREQ(s, r.out) << r.in;
        free(s);
    }
}

TEST(OlvMessageReader, OversizedInputIsFlagged)
{
    std::string many = "OLV 1.0\n4006\n";
    for (int i = 0; i < OLV_MSG_MAX_LINES + 1; i++)
        many += "x\n";
    many += "\n0\n";
    std::string long_line = "OLV 1.0\n4006\n" + std::string(OLV_MSG_MAX_LINE + 1, 'a') + "\n\n0\n";
    // This line never ends, so the limit has to apply to the unfinished line; waiting for the
    // newline would buffer without bound.
    std::string no_newline = "OLV 1.0\n" + std::string(OLV_MSG_MAX_LINE + 10, 'a');
    // The declared length alone is enough to refuse the message; no payload byte follows.
    std::string big_payload = "OLV 1.0\n4003\n\n" + std::to_string(OLV_MSG_MAX_PAYLOAD + 1) + "\n";
    for (const std::string &bytes : {many, long_line, no_newline, big_payload}) {
        Parsed p;
        EXPECT_FALSE(p.feed(bytes, bytes.size()));
        EXPECT_TRUE(p.msg.too_long) << bytes.substr(0, 40);
    }
}

} // namespace
