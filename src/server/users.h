// Users, logins and the privilege check of protected requests (master).
#pragma once
#include <cstddef>
#include <cstdint>

typedef struct evhtp_request evhtp_request_t;

enum : uint32_t {
    OLV_PRIVILEGE_SESSIONS = 0x1,
    OLV_PRIVILEGE_WEB_FILES = 0x2,
};

// The longest user name and login id, in characters.
constexpr size_t OLV_USER_NAME_MAX = 64;
constexpr size_t OLV_AUTH_ID_MAX = 64;

// Reads the configuration's "userData" file from the configuration folder
// (master, "loginRequired" only). True when the whole user list was read.
bool load_users_file();
// Frees the users and login records.
void olv_users_free();

// Route "/login" (master).
void login(evhtp_request_t *request);

// True when logins are not required or the request's "aid" cookie names a
// login holding one of the privileges asked for; otherwise the refusal
// (code 15) has been sent and false is returned.
bool check_authorization(evhtp_request_t *request, uint32_t low, uint32_t high);
