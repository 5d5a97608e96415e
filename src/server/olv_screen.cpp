// Screen and control messages.
#include "server/olv_screen.h"

#include "server/olv_client.h"
#include "server/server_state.h"

void handle_control_message(OlvClient *) {}
bool olv_session_keeps_child() { return false; }
void olv_session_greet(OlvClient *) {}
