#!/bin/sh
# A telnet host for the console tests: a plain interactive shell with a short
# prompt, in a UTF-8 locale, so that the page can run printf, seq and od.
PS1='$ '
LANG=C.UTF-8
export PS1 LANG
exec /bin/sh -i
