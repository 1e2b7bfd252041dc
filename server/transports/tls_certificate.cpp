/*
 * Loads a PEM certificate chain and its private key into an OpenSSL server context and keeps the
 * latest one that loaded. Both the constructor and reload() go through load(), which builds a
 * fresh context and throws StartupError on a fault. The constructor lets that error out, while
 * reload() logs it and leaves the held context alone. current() compares file stamps with the
 * remembered ones and calls reload() only when one differs.
 */
#include "server/transports/tls_certificate.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "module_api/services.h"
#include "server/common/common.h"

namespace karven::host::transports {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using boost::system::error_code;

namespace {

constexpr char certificate_setting[] = "web_tls_certificate";
constexpr char key_setting[] = "web_tls_key";

std::filesystem::path in_data_folder(const std::string &name)
{
    const std::filesystem::path path(name);
    return path.is_absolute() ? path : data_dir() / path;
}

// Every load fault ends here, so its message has one form, such as "web_tls_key /data/key.pem: no
// PEM private key in it". Callers rely on it not returning and go on without a check of their own.
[[noreturn]] void fail(const char *setting, const std::filesystem::path &file, const std::string &fault)
{
    throw StartupError(std::string(setting) + " " + file.string() + ": " + fault);
}

std::string read_file(const char *setting, const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(setting, file, std::string("cannot be read (") + std::strerror(errno) + ")");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What OpenSSL said, without the codes a sysop cannot act on.
std::string openssl_reason(const error_code &ec)
{
    // The error queue belongs to the thread, and entries left in it could be taken for the fault
    // of a later OpenSSL call. The code is already held in ec, so its message survives the
    // clearing.
    ERR_clear_error();
    return ec.message();
}

// The private key's text is wiped as soon as OpenSSL has its own copy.
struct Wiped {
    std::string text;
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

std::string expiry_text(const ASN1_TIME *until)
{
    std::tm tm{};
    if (!until || ASN1_TIME_to_tm(until, &tm) != 1) return "an unreadable date";
    // The formatted text takes 20 characters and its terminator, as in "2031-04-05 06:07 UTC".
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// The name a sysop knows his certificate by: its common name.
std::string common_name(X509 *certificate)
{
    X509_NAME *subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    const int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (at < 0) return "(no common name)";
    const ASN1_STRING *name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char *utf8 = nullptr;
    // OpenSSL allocates the converted text, so it is copied by its length and then released with
    // OPENSSL_free.
    const int n = ASN1_STRING_to_UTF8(&utf8, name);
    if (n < 0) return "(no common name)";
    std::string out(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

}  // namespace

TlsCertificate::TlsCertificate(const std::string &certificate, const std::string &key)
    : certificate_(in_data_folder(certificate)), key_(in_data_folder(key))
{
    // The stamps are taken before the files are read: a change during the load then differs from
    // the stamp, and current() reads again.
    certificate_stamp_ = stamp_of(certificate_);
    key_stamp_ = stamp_of(key_);
    context_ = load();
}

// stat follows links, so a link pointed at another file shows that file's inode. A file that
// cannot be examined gives the all-zero stamp, which differs from a present file's and so counts
// as a change.
TlsCertificate::Stamp TlsCertificate::stamp_of(const std::filesystem::path &file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

std::shared_ptr<ssl::context> TlsCertificate::load()
{
    const std::string chain = read_file(certificate_setting, certificate_);
    // A fail() further down unwinds through this object, so the key text is wiped on failed loads
    // too.
    Wiped key{read_file(key_setting, key_)};
    // OpenSSL would ask for a passphrase on the terminal of a service.
    if (key.text.find("ENCRYPTED") != std::string::npos)
        fail(key_setting, key_, "the key is protected by a passphrase; the host needs it without one (mode 0600)");

    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    error_code ec;
    context->use_certificate_chain(asio::buffer(chain), ec);
    if (ec) fail(certificate_setting, certificate_, "no PEM certificate in it (" + openssl_reason(ec) + ")");
    // This pointer is borrowed from the context and must not be freed here.
    X509 *certificate = SSL_CTX_get0_certificate(context->native_handle());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(nullptr, EVP_PKEY_free);
    {
        // The BIO reads the key text in place, without a copy, so the inner scope ends it while
        // that text still exists.
        std::unique_ptr<BIO, decltype(&BIO_free)> in(
            BIO_new_mem_buf(key.text.data(), static_cast<int>(key.text.size())), BIO_free);
        // No passphrase is ever asked for.
        auto no_passphrase = [](char *, int, int, void *) { return 0; };
        if (in) private_key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, no_passphrase, nullptr));
    }
    if (!private_key) {
        ERR_clear_error();
        fail(key_setting, key_, "no PEM private key in it");
    }
    if (X509_check_private_key(certificate, private_key.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context->native_handle(), private_key.get()) != 1) {
        ERR_clear_error();
        fail(key_setting, key_,
             "the key does not belong to the certificate in " + std::string(certificate_setting) + " " +
                 certificate_.string());
    }
    const ASN1_TIME *until = certificate ? X509_get0_notAfter(certificate) : nullptr;
    const std::string name = log_text(common_name(certificate));
    // A negative result means the end date has passed. That only changes the log line; the context
    // is still returned and used.
    if (until && X509_cmp_current_time(until) < 0)
        gprintf("web: the certificate for %s (%s) expired on %s; browsers refuse it\n", name.c_str(),
                log_text(certificate_.string()).c_str(), expiry_text(until).c_str());
    else
        gprintf("web: https with the certificate for %s (%s), valid until %s\n", name.c_str(),
                log_text(certificate_.string()).c_str(), expiry_text(until).c_str());
    return context;
}

std::shared_ptr<ssl::context> TlsCertificate::current()
{
    const Stamp certificate = stamp_of(certificate_), key = stamp_of(key_);
    if (certificate == certificate_stamp_ && key == key_stamp_) return context_;
    // The new stamps are kept before the outcome is known, so files that fail to load are not read
    // again for each connection, only after their next change.
    certificate_stamp_ = certificate;
    key_stamp_ = key;
    reload();
    return context_;
}

bool TlsCertificate::reload()
{
    try {
        // The assignment happens only once load() has returned, so a throw leaves the old context
        // in place.
        context_ = load();
        return true;
    } catch (const StartupError &e) {
        gprintf("web: the certificate was not read again, the one in use stays: %s\n", log_text(e.what()).c_str());
        return false;
    }
}

}  // namespace karven::host::transports
