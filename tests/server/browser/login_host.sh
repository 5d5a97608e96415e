#!/bin/sh
# A telnet host for the console test: its own login, then a small shell.
printf 'login: '
IFS= read -r user || exit 1
stty -echo 2>/dev/null
printf 'Password: '
IFS= read -r pass || exit 1
stty echo 2>/dev/null
echo
if [ "$user" != "tester" ] || [ "$pass" != "s3cret" ]; then
    echo "Login incorrect"
    exit 1
fi
echo "Welcome, $user."
while printf '$ ' && IFS= read -r line; do
    case "$line" in
    keys)
        # The bytes of the keys that follow, in hex, up to a '.'.
        stty raw -echo 2>/dev/null
        printf 'KEYS>'
        out=""
        n=0
        while [ $n -lt 64 ]; do
            b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
            [ -z "$b" ] || [ "$b" = 2e ] && break
            out="$out $b"
            n=$((n + 1))
        done
        stty -raw echo 2>/dev/null
        echo
        echo "HEX:$out"
        ;;
    "echo "*) echo "${line#echo }" ;;
    "stty size") stty size ;;
    exit) exit 0 ;;
    "") ;;
    *) echo "unknown command: $line" ;;
    esac
done
