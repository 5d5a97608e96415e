#!/bin/sh
# A telnet host for the console, keymap and macro tests: its own login, then
# a small shell with commands that show the bytes keys send and print test
# output.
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
    "take "*)
        # The MD5 sum of the next N bytes, taken raw.
        stty raw -echo 2>/dev/null
        printf 'TAKE>'
        sum=$(head -c "${line#take }" | md5sum | cut -c1-32)
        stty -raw echo 2>/dev/null
        echo
        echo "SUM:$sum"
        ;;
    "print "*)
        # N copies of a letter on one line.
        set -- ${line#print }
        printf "%${1}s\n" "" | tr ' ' "$2"
        ;;
    split)
        printf 'ABCD'
        sleep 0.5
        printf 'EF\n'
        ;;
    cls) printf '\033[H\033[2J' ;;
    "echo "*) echo "${line#echo }" ;;
    "stty size") stty size ;;
    exit) exit 0 ;;
    "") ;;
    *) echo "unknown command: $line" ;;
    esac
done
