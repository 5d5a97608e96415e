// The exact-path route table of both roles (see http.h). One line a route.
#include "server/http.h"
#include "server/users.h"
#include "server/websocket.h"

static void te_channel_route(evhtp_request_t *request)
{
    get_te_channel(request, nullptr);
}

extern const OlvRoute kOlvRoutes[] = {
    {"/get_te_channel", OLV_ROUTE_BOTH, te_channel_route},
    {"/login", OLV_ROUTE_MASTER, login},
};
extern const size_t kOlvRouteCount = sizeof(kOlvRoutes) / sizeof(kOlvRoutes[0]);
