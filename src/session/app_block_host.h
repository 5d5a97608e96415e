// The block engines' calls into their session: replies to the host with
// the end-of-record mark, telnet commands, the status title, the code page.
#pragma once

struct App;
struct AppBlockHost;
struct BlockHostCallbacks;

AppBlockHost *app_block_host_new(App *app);
void app_block_host_free(AppBlockHost *host);
BlockHostCallbacks *app_block_host_3270(AppBlockHost *host);
BlockHostCallbacks *app_block_host_5250(AppBlockHost *host);
