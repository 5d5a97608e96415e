// Static web files of html/<application> with html/shared behind it.
#pragma once

typedef struct evhtp_request evhtp_request_t;

void serve_web_file(evhtp_request_t *request, const char *app_name);
// Media type of a file path by its extension (-1: no Content-Type).
int web_file_media_type(const char *path);
