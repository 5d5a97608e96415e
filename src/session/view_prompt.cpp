// The view's prompts: a connection's questions go to the browsers.
#include "session/view.h"

#include "session/app_browser.h"

bool view_prompt_entry(View *, const char *title, bool hidden, const char *prompt, std::string *out, int *flags)
{
    return app_browser_prompt_entry(title, hidden, prompt, out, flags);
}

int view_prompt_yes_no(View *, const char *title, const char *question)
{
    return app_browser_prompt_yes_no(title, question);
}

void view_error_box(View *, bool fatal, const char *text)
{
    app_browser_report_error(fatal, text);
}
