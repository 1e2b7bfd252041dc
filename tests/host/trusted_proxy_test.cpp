// Who a web caller is behind reverse proxies: only a trusted proxy's
// X-Forwarded-For is believed, and only as far as trusted hops vouch for it.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "server/common/common.h"
#include "server/transports/address.h"

namespace {

using karven::host::transports::caller_address;
using karven::host::transports::TrustedProxies;

std::string caller(const TrustedProxies &trusted, const char *peer, const char *forwarded_for)
{
    return caller_address(boost::asio::ip::make_address(peer), forwarded_for, trusted).to_string();
}

TEST(TrustedProxies, TheCallerIsTheFirstAddressNoTrustedHopWrote)
{
    const TrustedProxies trusted({"127.0.0.1", "10.0.0.0/8", "2001:db8::/32"});
    struct Case {
        const char *peer, *forwarded_for, *caller;
    };
    const Case cases[] = {
        {"203.0.113.7", "198.51.100.1", "203.0.113.7"},             // not a proxy: its claim is ignored
        {"127.0.0.1", "", "127.0.0.1"},                             // a trusted proxy that names nobody
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},              // the one proxy's word
        {"127.0.0.1", "192.0.2.66, 198.51.100.1", "198.51.100.1"},  // what the caller sent himself is not
        {"127.0.0.1", "198.51.100.1 , 10.1.2.3", "198.51.100.1"},   // trusted hops in between
        {"127.0.0.1", "10.9.9.9,10.1.2.3", "10.9.9.9"},             // all trusted: the leftmost
        {"127.0.0.1", "192.0.2.66, bogus", "127.0.0.1"},            // no address: the hop that wrote it
        {"127.0.0.1", "198.51.100.1:4711", "198.51.100.1"},         // with a port
        {"127.0.0.1", "[2001:db9::5]:4711", "2001:db9::5"},         // IPv6 in brackets
        {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},       // IPv4 mapped into IPv6
        {"2001:db8::1", "2001:db9::5", "2001:db9::5"},              // a trusted IPv6 network
        {"10.255.255.255", "198.51.100.1", "198.51.100.1"},         // the network's last address
        {"11.0.0.1", "198.51.100.1", "11.0.0.1"},                   // just outside it
    };
    for (const Case &c : cases)
        EXPECT_EQ(caller(trusted, c.peer, c.forwarded_for), c.caller) << c.peer << " / " << c.forwarded_for;
    EXPECT_EQ(caller(TrustedProxies(), "127.0.0.1", "198.51.100.1"), "127.0.0.1");  // none trusted
}

TEST(TrustedProxies, ANetworkWithoutAValidPrefixIsRefused)
{
    for (const char *bad : {"10.0.0.0/33", "::1/129", "10.0.0.0/x", "proxy.example"})
        EXPECT_THROW(TrustedProxies({bad}), karven::host::StartupError) << bad;
}

}  // namespace
