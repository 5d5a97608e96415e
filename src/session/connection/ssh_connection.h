// SSH-2 host connection: host key check against the key folder's known
// hosts, authentication with questions to the browser, a shell on a pty.
#pragma once
#include <string>

#include "session/connection/vel_connection.h"

struct ssh_session_struct;
struct ssh_channel_struct;

class VelSSHConnection : public VelConnection {
public:
    VelSSHConnection();
    ~VelSSHConnection() override;

    int Connect() override;
    int ConnectWithSocket(int socket) override;
    int ContinueConnection() override;
    int SetRemoteSize(int rows, int cols) override;
    int Write(const uint8_t *data, int length) override;
    int Read(uint8_t *buffer, int size) override;
    void Close() override;
    void LoadSettings(IniSettings *s) override;
    bool IsConnected() override;
    int Pending() override;

    // The folder of the key files and the known hosts: "ssh" in the data
    // folder, made owner-only when missing; empty when there is none.
    virtual std::string KeyDirectory();
    std::string FindPublicKey();
    std::string FindPrivateKey();
    // 0 when the host key may be used, -1 when the connection must end.
    int VerifyKnownHost();

    bool useAuth = false;
    bool usePub = false;
    bool acceptFingerprints = false;
    bool storePassword = false;
    bool sshAutoKey = false;
    ssh_channel_struct *channel = nullptr;
    ssh_session_struct *sshSession = nullptr;
    int sshTimeout = 0;
    std::string sshPublicKey;
    std::string sshPassphrase;

private:
    // One step of the non-blocking connect: 1 done, -2 not yet, 0 failed.
    int ConnectStep();
    bool AuthPublicKey();
    bool AuthKeyFiles();
    bool AuthPassword();
    // 1 authenticated, 0 not, -1 the connection was ended.
    int AuthKeyboardInteractive();
    int OpenShell();
    void AskPassphrase();
    void SavePassphrase();
    void CleanUp();

    std::string m_passphraseToken;
    bool m_connecting = false;
    bool m_endReported = false;
};
