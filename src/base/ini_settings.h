// Settings store: a fixed-capacity INI text with typed getters and setters.
// Every session setting lives in one IniSettings as text.
#pragma once
#include <cstdint>
#include <string>

// The handle of an INI text; a set rewrites the text and replaces it behind
// the handle. Lines end in "\n"; the text is not NUL-terminated.
struct IniText {
    int32_t length;  // bytes of text in use
    int32_t capacity;  // maximum bytes of text
    int32_t position;  // read/write cursor
    char *text;  // capacity bytes
};

constexpr int32_t INI_TEXT_DEFAULT_CAPACITY = 32768;

IniText *IniTextNew(int32_t capacity);  // 32,768 when 0
void IniTextFree(IniText *text);
IniText *IniTextCopy(const IniText *text);

// With a key: copies the value into out and returns its length (1 for an
// empty value); a missing key copies def (at most size - 1 characters) and
// returns 0. size is limited to 1,024. With a null key: lists the section's
// lines that are not empty and do not start with ";", each followed by a
// NUL, the list ending in one more NUL; returns the bytes written. A null
// section means every section from the first header on.
int IniTextGet(IniText *text, const char *section, const char *key, const char *def, char *out,
               int size);

// Sets key to value; a null value deletes the key, a null key the section.
// Returns 1; 0 when refused: a null handle, a name or value that would not
// read back as given (CR or LF anywhere, "=" or a leading "[" in the key,
// blanks around the key, too long for one line), or a text that would pass
// the capacity (traced; the old text stays).
int IniTextSet(IniText *text, const char *section, const char *key, const char *value);

class IniSettings {
public:
    IniSettings();
    IniSettings(const IniSettings &other);
    // A copy of other's text; no text when other is null (every get gives
    // its default, every set fails).
    explicit IniSettings(const IniSettings *other);
    IniSettings &operator=(const IniSettings &other);
    ~IniSettings();

    // The value (at most 1,023 characters), valid until the next GetString or
    // GetStdString on this object; null when the key is missing.
    const char *GetString(const char *name);
    std::string GetStdString(const char *name);
    std::string GetStdString(const std::string &name) { return GetStdString(name.c_str()); }
    // atoi rules over at most 19 characters, saturating at the int range;
    // def when missing; 0 for a present empty value.
    int GetIntDefault(const char *name, int def);
    int GetInt(const char *name) { return GetIntDefault(name, 0); }
    bool GetBool(const char *name) { return GetIntDefault(name, 0) != 0; }
    bool GetBoolDefault(const char *name, bool def) { return GetIntDefault(name, def ? 1 : 0) != 0; }

    // Each returns false when the set is refused (see IniTextSet).
    bool SetString(const char *name, const char *value);  // null deletes
    bool SetStdString(const std::string &name, const std::string &value);
    bool SetInt(const char *name, int value);  // "%d"
    bool SetBool(const char *name, bool value);  // "1" / "0"
    bool SetDouble(const char *name, double value);  // "%g"

    IniText *Text() const { return text_; }

private:
    IniText *text_;
    char *lastString_;
};
