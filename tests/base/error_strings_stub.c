/* A stand-in error-strings library for error_strings_test. */
#include <stdarg.h>
#include <string.h>

int GetStringResourceDLL(void *a, int b, int c) { (void)a; (void)b; (void)c; return 0; }
int GetLastErrorDLL(void *a, int b) { (void)a; (void)b; return 0; }
int SetLastErrorDLL(int a) { (void)a; return 0; }
int GetAltRetvalDLL(void) { return 0; }
int SetAltRetvalDLL(int a) { (void)a; return 0; }
int GetDebugModeDLL(void) { return 0; }
int SetDebugModeDLL(int a) { (void)a; return 0; }
int OutErrorStrDLL(void *a, int b, const char *c, va_list d) { (void)a; (void)b; (void)c; (void)d; return 0; }

/* Returns the number plus 1000, plus the length of the first argument for 1125. */
int OutErrorDLL(void *context, int number, va_list args) {
    if (context) return -1;
    int extra = number == 1125 ? (int)strlen(va_arg(args, const char *)) : 0;
    return number + 1000 + extra;
}
