// The running server's local control socket, host.sock in the data folder
// (mode 0600, and only a peer of the server's own operating-system user is
// served).  A tool writes one line and reads one line back:
//
//   snapshot FOLDER   ->  "ok N"     every database of the data folder copied
//                                    into FOLDER (an existing empty folder),
//                                    N files, all as of one moment between
//                                    two events of the loop
//                     ->  "error TEXT"
//
// The copies are written off the loop; the loop goes on meanwhile.
#pragma once

#include <filesystem>
#include <memory>

namespace karven::host::transports {

class EngineLoop;

// The socket's path in a data folder.
std::filesystem::path control_socket_path(const std::filesystem::path &data);

class ControlSocket {
public:
    // Binds data_dir()/host.sock (a stale file left by a killed server is
    // replaced: the caller holds the data folder's lock).  Throws StartupError.
    explicit ControlSocket(EngineLoop &loop);
    ~ControlSocket();  // waits for a copy still being written, removes the file
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace karven::host::transports
