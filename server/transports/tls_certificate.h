// The web endpoint's certificate and private key (web_tls_certificate,
// web_tls_key), read into the TLS context its connections are made with.
// A certificate renewed on disk is taken by the next connection, or at once
// by reload() (SIGHUP), so a renewal needs no restart; connections already
// open keep the context they began with.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace karven::host::transports {

class TlsCertificate {
public:
    // Reads both files (a relative name in the data folder); throws
    // StartupError naming the setting, the file and what is wrong with it.
    TlsCertificate(const std::string &certificate, const std::string &key);

    // The context for a connection that starts now: files changed on disk
    // since they were last read are read first.  When they do not load (a
    // renewal half written, a key that does not fit), the context in use
    // stays and the log says why, once per change of the files.
    std::shared_ptr<boost::asio::ssl::context> current();

    // Reads both files again, changed or not; false (and the log says why)
    // when they do not load, and the context in use stays.
    bool reload();

private:
    // What tells a file rewritten or replaced (a renewal swaps a link).
    struct Stamp {
        bool operator==(const Stamp &) const = default;
        unsigned long long device = 0, inode = 0, size = 0;
        long long modified_ns = 0, changed_ns = 0;
    };
    static Stamp stamp_of(const std::filesystem::path &file);
    // Throws StartupError as the constructor does.
    std::shared_ptr<boost::asio::ssl::context> load();

    std::filesystem::path certificate_, key_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    Stamp certificate_stamp_, key_stamp_;  // of the files last tried
};

}  // namespace karven::host::transports
