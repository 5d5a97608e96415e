/*
 * Puts one question to all connected browsers and holds the calling thread until the first reply
 * of the expected type arrives. The public calls build the argument list and hand run_prompt a
 * callback that takes the result out of that reply. run_prompt switches the clients to blocking
 * mode, sends the request, then waits, reads and drops failed clients in a loop, and restores
 * non-blocking mode on the way out. It works on the server's shared client list, which can shrink
 * at each step, and on each client's own msg.
 */
#include "server/olv_prompt.h"

#include "base/trace.h"
#include "server/olv_client.h"
#include "server/server_state.h"
#include "server/websocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

int g_prompt_timeout_ms = OLV_PROMPT_TIMEOUT_MS;

// Compares addresses only and never looks into the client, so it can be asked about one that a
// read has just removed.
bool still_listed(OlvClient *client)
{
    const auto &list = olv_server_state()->clients;
    return std::find(list.begin(), list.end(), client) != list.end();
}

// A read that got nothing whole, or a client that went away by itself.
bool read_failed(OlvClient *client)
{
    if (client->raw)
        return client->read_failed || client->msg.too_long;
    return client->ws_no_data || client->ws_state == WS_STATE_FAILED || client->closing || client->msg.too_long;
}

// A browser whose request could not be written whole cannot read what
// follows it: it is dropped.
void drop_unwritable()
{
    // Closing a client can change the server's list, so the loop runs over a copy.
    std::vector<OlvClient *> all = olv_server_state()->clients;
    for (OlvClient *c : all)
        if (c->send_failed)
            olv_client_close(c);
}

// Sends the request to every browser and waits for the first message of
// type `answer`, which `take` receives. `what` names the prompt in its
// trace lines. False when no answer came.
bool run_prompt(int request, const char *const *args, int answer, const char *fail_format, const char *what,
                const std::function<void(const OlvMessage *)> &take)
{
    OlvServerState *st = olv_server_state();
    olv_clients_set_blocking(g_prompt_timeout_ms);
    olv_send_message(nullptr, request, args, nullptr, 0);
    bool answered = false;
    for (;;) {
        // Done before each wait, so that a client that missed the request does not count as one
        // that may still answer.
        drop_unwritable();
        if (st->clients.empty())
            break;
        std::vector<uint8_t> ready;
        int rc = olv_clients_wait_readable(&ready);
        if (rc < 0) {
            TracePrintf(TRACE_ERROR, fail_format, strerror(errno));
            break;
        }
        if (rc == 0) {
            TracePrintf(TRACE_ERROR, "No %s answer from any client within [%d] ms.\n", what, g_prompt_timeout_ms);
            break;
        }
        // ready is indexed like the client list at the time of the wait; the copy keeps ready[i]
        // and all[i] together while reads and closes change the list.
        std::vector<OlvClient *> all = st->clients;
        for (size_t i = 0; i < all.size() && !answered; i++) {
            if (!ready[i])
                continue;
            OlvClient *c = all[i];
            olv_client_read(c);
            if (!still_listed(c))
                continue;
            if (read_failed(c)) {
                olv_client_close(c);
                continue;
            }
            if (!olv_msg_is_complete(c))
                continue;
            if (c->msg.type == answer) {
                // The message is freed a few lines below, so take must copy what it wants to keep.
                take(&c->msg);
                answered = true;
            }
            // Anything else sent during a prompt is dropped.
            olv_msg_free(&c->msg);
            olv_msg_init(&c->msg);
        }
        if (answered)
            break;
    }
    drop_unwritable();
    for (OlvClient *c : st->clients) {
        olv_msg_free(&c->msg);
        olv_msg_init(&c->msg);
    }
    // Every way out of the loop is a break, so this line is reached after an answer, a timeout and
    // an error alike.
    olv_clients_set_nonblocking();
    return answered;
}

} // namespace

void olv_prompt_set_timeout(int timeout_ms)
{
    g_prompt_timeout_ms = timeout_ms > 0 ? timeout_ms : OLV_PROMPT_TIMEOUT_MS;
}

char *client_prompt_entry(const char *title, bool hidden, const char *prompt, int *flags)
{
    *flags = 0;
    if (olv_server_state()->clients.empty())
        return nullptr;
    const char *args[] = {title ? title : "", prompt ? prompt : "", hidden ? "1" : "0", nullptr};
    char *text = nullptr;
    // The callback runs before run_prompt returns, so capturing the locals by reference holds.
    // Null means that nobody answered; a reply without text gives an empty string, and one without
    // a second argument leaves the flags at 0.
    run_prompt(OLV_MSG_ENTRY_REQUEST, args, OLV_MSG_ENTRY_REPLY, "Unable to get entry response from client [%s]\n",
               "entry", [&](const OlvMessage *msg) {
                   const char *t = olv_msg_arg(msg, 0);
                   const char *f = olv_msg_arg(msg, 1);
                   text = strdup(t ? t : "");
                   *flags = f ? atoi(f) : 0;
               });
    return text;
}

int client_prompt_yes_no(const char *title, const char *question)
{
    if (olv_server_state()->clients.empty())
        return 0;
    const char *args[] = {title ? title : "", question ? question : "", nullptr};
    int answer = 0;
    // No reply, a reply without an argument and one that is no number all give 0, which callers
    // read as no.
    run_prompt(OLV_MSG_YESNO_REQUEST, args, OLV_MSG_YESNO_REPLY, "Unable to get yes/no response from client [%s]\n",
               "yes/no", [&](const OlvMessage *msg) {
                   const char *n = olv_msg_arg(msg, 0);
                   answer = n ? atoi(n) : 0;
               });
    return answer;
}

void client_report_error(bool fatal, const char *text)
{
    if (olv_server_state()->clients.empty())
        return;
    const char *args[] = {fatal ? "1" : "0", text ? text : "", nullptr};
    run_prompt(OLV_MSG_ERROR_REPORT, args, OLV_MSG_ERROR_ACK, "Unable to recv fatal error ack from client [%s]\n",
               "error acknowledgement", [](const OlvMessage *) {});
}
