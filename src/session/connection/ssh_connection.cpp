/*
 * Runs a terminal session over SSH with libssh, from the first connect to the closing of the shell
 * channel. Connect prepares the session and starts a non-blocking handshake; while that is
 * unfinished the result is -2, and ContinueConnection has to be called again to carry on. Once the
 * handshake is done, the host key is checked, the user is authenticated and OpenShell starts the
 * shell, in that order. Success gives the socket descriptor and failure gives 0. Read, Write,
 * Pending and SetRemoteSize then work on the channel, and CleanUp releases both channel and
 * session on failure as well as on close.
 */
#include "session/connection/ssh_connection.h"

#include <libssh/libssh.h>

#include <cstring>

#include "base/fileutil.h"
#include "base/ini_settings.h"
#include "base/platform/paths.h"
#include "base/platform/socket.h"
#include "base/trace.h"
#include "server/child_endpoints.h"
#include "server/directories.h"

namespace {
const char *kContinueFn = "VelSSHConnection::ContinueConnection";
const char *kVerifyFn = "VelSSHConnection::VerifyKnownHost";
const char kPassphraseTitle[] = "Private key passphrase";
const char kPassphraseText[] = "Please enter your passphrase for your private key";
const char kAllRejected[] = "All authentication methods rejected.";
// libssh asks the agent of whoever started the server when none is named:
// a path that is no socket names none.
const char kNoAgent[] = "/dev/null";

// With n = 4, "id_rsa.pub" becomes "id_rsa". A path shorter than n comes back whole, which keeps
// the unsigned subtraction from wrapping round. The ending itself is not compared with ".pub".
std::string cut_suffix(const std::string &path, size_t n)
{
    return path.size() < n ? path : path.substr(0, path.size() - n);
}

// Secrets that the user asked to keep are stored as tokens of the secure
// key map, never in the settings text.
void store_secret(IniSettings *s, const char *token_name, const char *clear_name, const std::string &value)
{
    if (!s)
        return;
    // The clear entry is blanked before the token is written. SavePassphrase passes the same name
    // for both, so the reverse order would erase the token just stored.
    s->SetString(clear_name, "");
    s->SetStdString(token_name, make_secure_key_token(value));
}
} // namespace

VelSSHConnection::VelSSHConnection() = default;

VelSSHConnection::~VelSSHConnection()
{
    // The session closes first; a connection dropped without it still
    // releases its library objects.
    CleanUp();
    // CleanUp leaves the passphrase alone, because a failed or closed session may be followed by
    // another Connect on the same object; its wipe therefore belongs here.
    vel_wipe(sshPassphrase);
}

void VelSSHConnection::LoadSettings(IniSettings *s)
{
    VelConnection::LoadSettings(s);
    if (!s)
        return;
    port = s->GetIntDefault("sshport", 0);
    usePub = s->GetIntDefault("usePub", 0) != 0;
    useAuth = s->GetIntDefault("useAuth", 0) != 0;
    storePassword = s->GetIntDefault("storePassword", 0) != 0;
    acceptFingerprints = s->GetIntDefault("AcceptSSHFingerprints", 0) != 0;
    sshAutoKey = s->GetBoolDefault("sshAutoKey", false);
    sshPublicKey = s->GetStdString("sshPublicKey");
    // A key named in the settings must be a file of the key folder.
    if (!sshPublicKey.empty() && !PathIsPlainName(sshPublicKey.c_str())) {
        TracePrintf(0x840, "%s: sshPublicKey <%s> is not a file of the key folder; not used\n", "VelSSHConnection",
                    sshPublicKey.c_str());
        sshPublicKey.clear();
    }
    sshPassphrase = s->GetStdString("sshPassphrase");
    std::string clear;
    m_passphraseToken.clear();
    // A stored passphrase is normally a token. When the lookup knows it, the token is kept for
    // Connect to write back and the member takes the clear text; otherwise the setting's own text
    // is used as the passphrase and m_passphraseToken stays empty.
    if (!sshPassphrase.empty() && secure_key_lookup(sshPassphrase, &clear)) {
        m_passphraseToken = sshPassphrase;
        sshPassphrase = clear;
        vel_wipe(clear);
    }
    password = s->GetStdString("password");
    sshTimeout = s->GetIntDefault("sshTimeout", 0);
}

// Gives the "ssh" folder below the data directory, creating it on first use. An empty result means
// there is no data directory or the folder could not be made; Connect stops on that before a key
// path is built from it.
std::string VelSSHConnection::KeyDirectory()
{
    const char *data = get_directory(OLV_DIR_DATA);
    if (!data || !*data)
        return {};
    std::string dir = std::string(data) + "/ssh";
    if (!PlatformIsDirectory(dir.c_str()) && PlatformMakeDirectory(dir.c_str()) != 0)
        return {};
    return dir;
}

// A key named in the settings wins without a check that it exists; otherwise id_dsa.pub is
// preferred and id_rsa.pub is the fallback. The path may therefore name a missing file, which
// AuthKeyFiles handles by deriving the public key from the private one.
std::string VelSSHConnection::FindPublicKey()
{
    std::string dir = KeyDirectory();
    if (!sshPublicKey.empty())
        return dir + "/" + sshPublicKey;
    std::string dsa = dir + "/id_dsa.pub";
    return PlatformFileExists(dsa.c_str()) ? dsa : dir + "/id_rsa.pub";
}

std::string VelSSHConnection::FindPrivateKey()
{
    std::string dir = KeyDirectory();
    if (!sshPublicKey.empty()) {
        // The setting names the public half, so for "work.pub" the file "work" is tried first. If
        // there is none, the named file itself is tried as the private key, and after that the two
        // default names.
        std::string twin = dir + "/" + cut_suffix(sshPublicKey, 4);
        if (PlatformFileExists(twin.c_str()))
            return twin;
        std::string given = dir + "/" + sshPublicKey;
        if (PlatformFileExists(given.c_str()))
            return given;
    }
    for (const char *name : {"/id_dsa", "/id_rsa"}) {
        std::string path = dir + name;
        if (PlatformFileExists(path.c_str()))
            return path;
    }
    return {};
}

// Returns the socket descriptor once the shell is open, -2 while the handshake is still running,
// or 0 on failure. The missing user name and the key folder are settled before any network
// traffic, so those failures only have a fresh session to release.
int VelSSHConnection::Connect()
{
    channel = nullptr;
    m_endReported = false;
    // The session blanks the passphrase setting after LoadSettings; a saved
    // one is a token and stays for the next connect.
    if (!m_passphraseToken.empty() && settings)
        settings->SetStdString("sshPassphrase", m_passphraseToken);
    Log("Starting ssh session\n");
    sshSession = ssh_new();
    if (!sshSession)
        return 0;
    if (user.empty()) {
        std::string answer;
        AskEntry(answer, "Username required", false, "Save Username", "%s", "                ");
        if (saveTicked && settings)
            settings->SetStdString("user", answer);
        user = answer;
        if (user.empty()) {
            Error(true, "Unable to continue without a username.");
            CleanUp();
            return 0;
        }
    }
    std::string dir = KeyDirectory();
    if (dir.empty()) {
        Error(true, "There is no folder for the SSH keys and known hosts.");
        CleanUp();
        return 0;
    }
    // Only the key folder counts: no user configuration files, no agent.
    bool no = false;
    // These options have to be set before ssh_connect, which would otherwise read the
    // configuration files itself. The option takes a pointer to a bool, hence the named variable.
    ssh_options_set(sshSession, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(sshSession, SSH_OPTIONS_SSH_DIR, dir.c_str());
    ssh_options_set(sshSession, SSH_OPTIONS_IDENTITY_AGENT, kNoAgent);
    ssh_options_set(sshSession, SSH_OPTIONS_HOST, node.c_str());
    // A port of 0, the default of the setting, leaves libssh on its own default, the standard SSH
    // port 22.
    if (port > 0)
        ssh_options_set(sshSession, SSH_OPTIONS_PORT, &port);
    ssh_options_set(sshSession, SSH_OPTIONS_USER, user.c_str());
    if (sshTimeout != 0) {
        // libssh reads this option through a pointer to long, so the int setting is widened first;
        // passing the address of sshTimeout would read too many bytes where long is the wider
        // type.
        long seconds = sshTimeout;
        ssh_options_set(sshSession, SSH_OPTIONS_TIMEOUT, &seconds);
    }
    Log("Connecting...\n");
    // Non-blocking mode makes ssh_connect return SSH_AGAIN instead of waiting. m_connecting
    // records that the handshake is open, so that ContinueConnection knows to resume it.
    ssh_set_blocking(sshSession, 0);
    m_connecting = true;
    int rc = ConnectStep();
    return rc == 1 ? ContinueConnection() : rc;
}

// Advances the handshake by one call: -2 means call again, 0 means it failed and everything is
// released, 1 means it is complete. That 1 is internal and is no descriptor; both callers go on to
// the host key check when they see it.
int VelSSHConnection::ConnectStep()
{
    int rc = ssh_connect(sshSession);
    if (rc == SSH_AGAIN)
        return -2;
    if (rc != SSH_OK) {
        Error(true, "Error connecting to %s: %s", node.c_str(), ssh_get_error(sshSession));
        CleanUp();
        return 0;
    }
    m_connecting = false;
    // Without Nagle's delay, small packets such as single keystrokes go out at once.
    sock_set_nodelay(ssh_get_fd(sshSession));
    return 1;
}

int VelSSHConnection::ConnectWithSocket(int s)
{
    // The socket is stored before it is tested. With s = -1 this call still answers -2, and the
    // next ContinueConnection finds the negative value and reports the connection error.
    socket = s;
    if (!sshSession || s <= 0)
        return -2;
    ssh_options_set(sshSession, SSH_OPTIONS_FD, &s);
    return ContinueConnection();
}

// Can be called repeatedly. While prompting is set it changes nothing and answers -2, so a call
// that arrives during a question does not start the same step twice.
int VelSSHConnection::ContinueConnection()
{
    if (prompting)
        return -2;
    if (!sshSession)
        return 0;
    if (socket < 0) {
        Error(true, "Error connecting to %s", node.c_str());
        return 0;
    }
    if (m_connecting) {
        int rc = ConnectStep();
        if (rc != 1)
            return rc;
    }
    // The host key is checked before any authentication call, so no password or key signature goes
    // to a host that was refused.
    if (VerifyKnownHost() != 0) {
        CleanUp();
        return 0;
    }
    // The calls from here to the open shell do not handle an "again" result, so the session has to
    // block. Read later uses the explicitly non-blocking call and is not affected.
    ssh_set_blocking(sshSession, 1);
    Log("Authing...\n");
    // The "none" request comes first because libssh knows the server's list of methods only after
    // such a request has been answered. A server that needs no authentication accepts it, and the
    // methods below are skipped.
    bool ok = ssh_userauth_none(sshSession, nullptr) == SSH_AUTH_SUCCESS;
    if (!ok) {
        int methods = ssh_userauth_list(sshSession, nullptr);
        if (!(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE))) {
            Error(true, "%s", kAllRejected);
            CleanUp();
            return 0;
        }
        // Methods run in the order public key, password, keyboard-interactive, each only if the
        // server offers it and nothing before it succeeded. The public key also needs usePub or
        // useAuth in the settings.
        if ((usePub || useAuth) && (methods & SSH_AUTH_METHOD_PUBLICKEY))
            ok = AuthPublicKey();
        if (!ok && (methods & SSH_AUTH_METHOD_PASSWORD))
            ok = AuthPassword();
        if (!ok && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
            int rc = AuthKeyboardInteractive();
            // A negative result means the user cancelled: the error has been shown and the session
            // released, so going on to the general rejection below would report it twice.
            if (rc < 0)
                return 0;
            ok = rc > 0;
        }
    }
    if (!ok) {
        Error(true, "%s", kAllRejected);
        CleanUp();
        return 0;
    }
    return OpenShell();
}

// Returns 0 to go on and -1 to stop; the caller does the clean-up. The fingerprint is prepared
// before the switch because both the refusal and the question show it.
int VelSSHConnection::VerifyKnownHost()
{
    int state = ssh_session_is_known_server(sshSession);
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(sshSession, &key) != SSH_OK) {
        TracePrintf(0x4040, "%s: ssh_get_publickey failed\n", kVerifyFn);
        return -1;
    }
    unsigned char *hash = nullptr;
    size_t hash_len = 0;
    int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA1, &hash, &hash_len);
    ssh_key_free(key);
    if (rc != 0) {
        TracePrintf(0x4040, "%s: ssh_get_publickey_hash failed\n", kVerifyFn);
        return -1;
    }
    // The 20 bytes of a SHA-1 hash become pairs of hex digits joined by colons, 59 characters in
    // all. They are copied into a std::string so that the libssh buffers can be freed before the
    // branches that return.
    char *hexa = ssh_get_hexa(hash, hash_len);
    std::string fingerprint = hexa ? hexa : "";
    ssh_string_free_char(hexa);
    ssh_clean_pubkey_hash(&hash);

    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: SSH_SERVER_KNOWN_OK\n");
        return 0;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        // The key all sessions trust is never replaced from a browser.
        TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: %s\n",
                    state == SSH_KNOWN_HOSTS_CHANGED ? "SSH_SERVER_KNOWN_CHANGED" : "SSH_SERVER_FOUND_OTHER");
        if (acceptFingerprints)
            TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: AcceptSSHFingerprints ignored for a changed key\n");
        Error(true, "The key to this server has changed. It is now\n\n%s\n\nThe connection is refused.",
              fingerprint.c_str());
        return -1;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: SSH_SERVER_NOT_KNOWN (%d) \n",
                    state == SSH_KNOWN_HOSTS_UNKNOWN ? 0 : 4);
        if (!AskYesNo("", "The server is unknown. Do you trust the host key\n\n%s", fingerprint.c_str())) {
            TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: User cancelled\n");
            return -1;
        }
        TracePrintf(TRACE_SSH, "SSH::VerifyKnownHost: Writing known host\n");
        // A failed write is only traced, since the user has already agreed to this key. The
        // session goes on, but the host stays unrecorded and the question will come up again.
        if (ssh_session_update_known_hosts(sshSession) != SSH_OK)
            TracePrintf(0x4040, "SSH Error %s\n", ssh_get_error(sshSession));
        return 0;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        TracePrintf(0x4040, "SSH Error %s\n", ssh_get_error(sshSession));
        return -1;
    }
}

void VelSSHConnection::AskPassphrase()
{
    AskEntry(sshPassphrase, kPassphraseTitle, true, "Save Passphrase", "%s", kPassphraseText);
}

void VelSSHConnection::SavePassphrase()
{
    if (!sshPassphrase.empty())
        store_secret(settings, "sshPassphrase", "sshPassphrase", sshPassphrase);
}

// With sshAutoKey set, libssh first looks for usable keys itself; if that fails, the key files are
// tried explicitly. Cancelling the passphrase question ends only the automatic part.
bool VelSSHConnection::AuthPublicKey()
{
    if (sshAutoKey) {
        bool entered = false, save = false;
        for (;;) {
            int rc = ssh_userauth_publickey_auto(sshSession, nullptr,
                                                 sshPassphrase.empty() ? nullptr : sshPassphrase.c_str());
            if (rc == SSH_AUTH_SUCCESS) {
                if (entered && save)
                    SavePassphrase();
                return true;
            }
            // With no passphrase at the start, the first round tries without one, then the user is
            // asked and a second round uses the answer. A failure with a passphrase in hand ends
            // the loop, so a wrong entry is not asked for again here. An empty entry that was not
            // cancelled leads to another round.
            if (!sshPassphrase.empty() || rc == SSH_AUTH_ERROR)
                break;
            AskPassphrase();
            if (cancelled)
                break;
            entered = true;
            save = saveTicked;
        }
    }
    return AuthKeyFiles();
}

bool VelSSHConnection::AuthKeyFiles()
{
    std::string public_path = FindPublicKey();
    std::string private_path = FindPrivateKey();
    ssh_key pub = nullptr, priv = nullptr;
    if (ssh_pki_import_pubkey_file(public_path.c_str(), &pub) != SSH_OK) {
        TracePrintf(0x840, "%s: Error reading public key at path %s\n", kContinueFn, public_path.c_str());
        pub = nullptr;
    }
    if (private_path.empty()) {
        ssh_key_free(pub);
        return false;
    }
    // The first try passes no passphrase, which is enough for an unencrypted key. Only when it
    // fails is the stored passphrase used, or the user asked for one.
    if (ssh_pki_import_privkey_file(private_path.c_str(), nullptr, nullptr, nullptr, &priv) != SSH_OK) {
        priv = nullptr;
        if (sshPassphrase.empty()) {
            AskPassphrase();
            if (cancelled) {
                ssh_key_free(pub);
                return false;
            }
            // The tick is only noted here; saving waits until the private key has been read, so an
            // entry that does not open the file is not stored.
            if (saveTicked)
                storePassword = true;
        }
        if (ssh_pki_import_privkey_file(private_path.c_str(), sshPassphrase.c_str(), nullptr, nullptr, &priv) !=
            SSH_OK) {
            ssh_key_free(pub);
            Error(false, "Error reading private key.");
            return false;
        }
    }
    // A missing or unreadable public file is no obstacle, because the public half can be computed
    // from the private key.
    if (!pub && ssh_pki_export_privkey_to_pubkey(priv, &pub) != SSH_OK)
        pub = nullptr;
    if (storePassword)
        SavePassphrase();
    bool ok = false;
    // The public key is offered first, to learn whether the server would accept it, and the
    // private key signs only after a yes. A refusal returns false, so the caller can still try
    // other methods.
    if (!pub || ssh_userauth_try_publickey(sshSession, nullptr, pub) != SSH_AUTH_SUCCESS)
        Error(false, "Error connecting to %s: Public key rejected.", node.c_str());
    else if (ssh_userauth_publickey(sshSession, nullptr, priv) == SSH_AUTH_SUCCESS)
        ok = true;
    else
        Log("Public key authorization failed");
    ssh_key_free(pub);
    ssh_key_free(priv);
    return ok;
}

// Uses the password from the settings first, if there is one, and asks only when it is empty.
// Repeats after a rejection until the server accepts, the user cancels or leaves the entry empty,
// or the session fails.
bool VelSSHConnection::AuthPassword()
{
    for (;;) {
        if (password.empty()) {
            AskEntry(password, "Password entry", true, "Save Password", "%s", "Please enter your password");
            if (cancelled)
                return false;
            if (saveTicked)
                store_secret(settings, "passwordHash", "password", password);
        }
        if (password.empty() || user.empty())
            return false;
        int rc = ssh_userauth_password(sshSession, nullptr, password.c_str());
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        Log("Error authenticating with password: %s\n", ssh_get_error(sshSession));
        Error(false, "Unable to authenticate using password.");
        vel_wipe(password);
        // A session the server has dropped cannot take another try.
        if (rc == SSH_AUTH_ERROR)
            return false;
    }
}

// Returns 1 when accepted, 0 when refused and -1 when the user cancelled, in which case the
// session is already gone.
int VelSSHConnection::AuthKeyboardInteractive()
{
    int rc = ssh_userauth_kbdint(sshSession, nullptr, nullptr);
    // Each SSH_AUTH_INFO is one round of questions from the server. All answers of a round are set
    // before the next call sends them, and that call may bring another round; a round with no
    // prompts just goes on.
    while (rc == SSH_AUTH_INFO) {
        int n = ssh_userauth_kbdint_getnprompts(sshSession);
        Log("Prompts = %d\n", n);
        Log("  Instruction = %s\n", ssh_userauth_kbdint_getinstruction(sshSession));
        Log("  Name = %s\n", ssh_userauth_kbdint_getname(sshSession));
        for (int i = 0; i < n; i++) {
            char echo = 0;
            const char *prompt = ssh_userauth_kbdint_getprompt(sshSession, static_cast<unsigned>(i), &echo);
            if (!prompt)
                prompt = "";
            Log("  Question #%d = (%s) %s\n", i + 1, echo ? "Yes" : "No", prompt);
            std::string answer;
            // The server's echo flag says whether typing may be visible, so its opposite is passed
            // where the password and passphrase questions pass true. The null label means no offer
            // to save, as such answers are often valid only once.
            AskEntry(answer, prompt, !echo, nullptr, "Keyboard interactive: %s", prompt);
            if (cancelled) {
                Error(true, "%s", kAllRejected);
                CleanUp();
                return -1;
            }
            ssh_userauth_kbdint_setanswer(sshSession, static_cast<unsigned>(i), answer.c_str());
            vel_wipe(answer);
        }
        rc = ssh_userauth_kbdint(sshSession, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS ? 1 : 0;
}

// The terminal and the environment have to be requested before the shell, because the shell starts
// with what has been set up by then. Every failure but that of LANG releases the whole session.
int VelSSHConnection::OpenShell()
{
    channel = ssh_channel_new(sshSession);
    if (!channel) {
        Log("channel_new failed\n");
        CleanUp();
        return 0;
    }
    if (ssh_channel_open_session(channel) != SSH_OK) {
        Log("channel_open_session failed\n");
        CleanUp();
        return 0;
    }
    // An unset size falls back to 80 columns by 24 rows. libssh takes columns first, the reverse
    // of SetRemoteSize's own parameters.
    int c = col > 0 ? col : 80, r = lines > 0 ? lines : 24;
    if (ssh_channel_request_pty_size(channel, TerminalTypeName().c_str(), c, r) != SSH_OK) {
        Log("channel_request_pty failed\n");
        CleanUp();
        return 0;
    }
    // Servers commonly accept only a few environment variables, so a refused LANG is logged and
    // the shell is started without it.
    if (!language.empty() && ssh_channel_request_env(channel, "LANG", language.c_str()) != SSH_OK)
        Log("ssh_channel_request_env failed\n");
    if (ssh_channel_request_shell(channel) != SSH_OK) {
        Log("channel_request_shell failed\n");
        CleanUp();
        return 0;
    }
    Log("Beginning read\n");
    socket = ssh_get_fd(sshSession);
    return ssh_channel_is_open(channel) ? socket : 0;
}

int VelSSHConnection::Write(const uint8_t *data, int length)
{
    int rc = 0;
    if (channel && ssh_channel_is_open(channel))
        rc = ssh_channel_write(channel, data, static_cast<uint32_t>(length));
    // The result is ignored: the poll is there to let libssh take in packets that have arrived,
    // even when nothing could be written.
    if (channel)
        ssh_channel_poll(channel, 0);
    return rc;
}

// Returns the number of bytes read, 0 when nothing is waiting on an open channel, and -1 at the
// end or on an error. Reporting that end sets m_endReported, which lets IsConnected turn false.
int VelSSHConnection::Read(uint8_t *buffer, int size)
{
    if (!channel)
        return -1;
    int n = ssh_channel_read_nonblocking(channel, buffer, static_cast<uint32_t>(size), 0);
    if (n == SSH_EOF || n < 0 || (n == 0 && !ssh_channel_is_open(channel))) {
        m_endReported = true;
        return -1;
    }
    return n;
}

int VelSSHConnection::Pending()
{
    if (!channel)
        return -1;
    int n = ssh_channel_poll(channel, 0);
    // An open channel gives the waiting byte count, with a poll error counted as 0. A closed or
    // finished one gives -1, but m_endReported is left alone, so IsConnected can stay true until
    // Read has met the end.
    if (ssh_channel_is_open(channel) && !ssh_channel_is_eof(channel))
        return n > 0 ? n : 0;
    return -1;
}

// Open until the end has been read: a channel the host closed still has
// its last bytes and its end to hand over.
bool VelSSHConnection::IsConnected()
{
    return channel && (ssh_channel_is_open(channel) || !m_endReported);
}

int VelSSHConnection::SetRemoteSize(int r, int c)
{
    // The size check runs first, even without a channel, so it sees every new size. 0 is returned
    // when there is nothing to send.
    if (!_PtySizeChanging(r, c) || !channel)
        return 0;
    return ssh_channel_change_pty_size(channel, c, r);
}

// The channel goes before the session, because ssh_free also releases the channels that belong to
// it. Both pointers are cleared, so a second call, such as the destructor's after Close, finds
// nothing left to free.
void VelSSHConnection::CleanUp()
{
    if (channel) {
        if (ssh_channel_is_open(channel)) {
            ssh_channel_send_eof(channel);
            ssh_channel_close(channel);
        }
        ssh_channel_free(channel);
        channel = nullptr;
    }
    if (sshSession) {
        ssh_disconnect(sshSession);
        ssh_free(sshSession);
        sshSession = nullptr;
    }
    m_connecting = false;
    socket = 0;
}

void VelSSHConnection::Close()
{
    CleanUp();
}
