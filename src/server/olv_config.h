// olv_config.json: the server configuration, read once at start-up after the
// command line, so that its keys override the options.
#pragma once
#include <cstdint>

struct json_value;

// Loads olv_config.json from the data folder and applies it; in a child also
// the members of its "teSession" object. Keeps the root in config_root.
void olv_config_load();

bool _olv_config_check_type(const char *name, const json_value *value, int32_t type);
void _olv_config_apply_key(const char *key, json_value *value, json_value *root);
// Mask of `names` through root["maps"][key]; *found is false (and the
// mask 0) when the maps or that map are missing.
uint64_t _olv_config_get_mask(const json_value *root, const char *key, const json_value *names,
                              bool *found = nullptr);
