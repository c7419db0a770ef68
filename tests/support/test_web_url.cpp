// The one reading of web addresses, checked against examples of the URL Standard's own tests.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/WebUrl.h"

namespace {
constexpr const char* kBase = "http://example.org/foo/bar";
constexpr const char* kFails = "<failure>";

std::string Parse(std::string_view input, const char* base = kBase) {
    const std::optional<WebUrl::Url> b = base ? WebUrl::Parse(base) : std::nullopt;
    const std::optional<WebUrl::Url> url = WebUrl::Parse(input, b ? &*b : nullptr);
    return url ? url->href : kFails;
}

void ExpectAll(const std::vector<std::pair<std::string, std::string>>& cases, const char* base = kBase) {
    for (const auto& [input, expected] : cases) {
        const std::string got = Parse(input, base);
        EXPECT_EQ(got, expected) << "input: " << input;
        // What the parser writes reads back as itself.
        if (got != kFails) {
            EXPECT_EQ(Parse(got, nullptr), got) << "input: " << input;
        }
    }
}
}  // namespace

TEST(WebUrl, RelativeFormsAgainstABase) {
    ExpectAll({
        {"", "http://example.org/foo/bar"},
        {"?x", "http://example.org/foo/bar?x"},
        {"#β", "http://example.org/foo/bar#%CE%B2"},
        {"http:foo.com", "http://example.org/foo/foo.com"},
        {"\t   :foo.com   \n", "http://example.org/foo/:foo.com"},
        {" foo.com  ", "http://example.org/foo/foo.com"},
        {"http::@c:29", "http://example.org/foo/:@c:29"},
        {"//server/file", "http://server/file"},
        {"\\\\x\\hello", "http://x/hello"},
        {"/a/./b/../c", "http://example.org/a/c"},
        {"../../../x", "http://example.org/x"},
        {"https:foo.com", "https://foo.com/"},
        {"中/test.txt", "http://example.org/foo/%E4%B8%AD/test.txt"},
    });
    // A base's query stays for a fragment alone, not for a path.
    ExpectAll({{"#f", "http://h/p?q#f"}, {"x", "http://h/x"}, {"?r", "http://h/p?r"}}, "http://h/p?q");
}

TEST(WebUrl, AuthorityUserinfoAndPorts) {
    ExpectAll({
        {"http://example\t.\norg", "http://example.org/"},
        {"http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
        {"https://test:@test", "https://test@test/"},
        {"https://:@test", "https://test/"},
        {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
        {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
        {"http://@www.example.com", "http://www.example.com/"},
        {"http:@www.example.com", "http://example.org/foo/@www.example.com"},
        {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"http://f:/c", "http://f/c"},
        {"http://f:00000000000000/c", "http://f:0/c"},
        {"http://f:00000000000000000000080/c", "http://f/c"},
        {"http://f:b/c", kFails},
        {"http://f: /c", kFails},
        {"http://f:999999/c", kFails},
        {"http://user@/x", kFails},
        {"http://", kFails},
        {"http:///x", "http://x/"},
    });
}

TEST(WebUrl, HostsIpv4Ipv6AndIdna) {
    ExpectAll({
        {"http://0Xc0.0250.01", "http://192.168.0.1/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
        {"http://4294967295", "http://255.255.255.255/"},
        {"http://4294967296", kFails},
        {"http://192.168.0.257", kFails},
        {"http://1.2.3.4.5", kFails},
        {"http://1.2.3.4.", "http://1.2.3.4/"},
        {"http://[1:0::]", "http://[1::]/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
        {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
        {"http://[2001:DB8:0:0:1:0:0:1]:8080/", "http://[2001:db8::1:0:0:1]:8080/"},
        {"http://[1::2::3]", kFails},
        {"http://[1:2", kFails},
        {"http://%41.com", "http://a.com/"},
        {"http://Goo%20 goo%7C|.com", kFails},
        {"http://192.168.0.1 hello", kFails},
        {"http://www.foo。bar.com", "http://www.foo.bar.com/"},
        {"http://Ｇｏ.com", "http://go.com/"},
        {"http://你好你好", "http://xn--6qqa088eba/"},
        {"https://faß.ExAmPlE/", "https://xn--fa-hia.example/"},
        {"http://a.b.c.xn--pokxncvks", kFails},
    });
}

TEST(WebUrl, PathsQueriesAndFragmentsArePercentEncodedByTheirSets) {
    ExpectAll({
        {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
        {"http://example.com/foo/../../..", "http://example.com/"},
        {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
        {"http://example.com/foo/%2e%2E/bar", "http://example.com/bar"},
        {"http://example.com////../..", "http://example.com//"},
        {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
        {"http://example.com/foo/%2e", "http://example.com/foo/"},
        {"http://example.com/你好你好", "http://example.com/%E4%BD%A0%E5%A5%BD%E4%BD%A0%E5%A5%BD"},
        {"http://example.com/foo%", "http://example.com/foo%"},
        {"http://example.com/`{}", "http://example.com/%60%7B%7D"},
        {"http://example.com/foo?bar'baz\"", "http://example.com/foo?bar%27baz%22"},
        {"http://example.com/a\\b", "http://example.com/a/b"},
        {"https://x/\x01y#`", "https://x/%01y#%60"},
        {"http://example.com/?a=b&c=%zz#x?y#z", "http://example.com/?a=b&c=%zz#x?y#z"},
    });
}

TEST(WebUrl, OnlyHttpAndHttpsAreWebAddresses) {
    ExpectAll({
        {"ftp://x/y", kFails},
        {"file:///etc/passwd", kFails},
        {"mailto:a@b", kFails},
        {"javascript:void(0)", kFails},
        {"httpx://h/", kFails},
    });
    EXPECT_EQ(Parse("foo.com", nullptr), kFails);  // relative without a base
    EXPECT_EQ(Parse("http:@www.example.com", nullptr), "http://www.example.com/");
    const std::optional<WebUrl::Url> url = WebUrl::Parse("https://u:p@Host:8443/a/b?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "host");
    EXPECT_EQ(url->withoutFragment(), "https://u:p@host:8443/a/b?q");
    EXPECT_EQ(url->href.substr(url->pathStart, 4), "/a/b");
}

TEST(WebUrl, UserTextIsHttpHttpsOrAHost) {
    auto user = [](const char* text) { return WebUrl::FromUserText(QString::fromUtf8(text)).value_or(QStringLiteral("<none>")); };
    EXPECT_EQ(user("HTTP://x/y"), QStringLiteral("http://x/y"));
    EXPECT_EQ(user("  https://x/y  "), QStringLiteral("https://x/y"));
    EXPECT_EQ(user("httpbin.org/get"), QStringLiteral("http://httpbin.org/get"));
    EXPECT_EQ(user("server/a.jpg"), QStringLiteral("http://server/a.jpg"));
    EXPECT_EQ(user("localhost:8080/a"), QStringLiteral("http://localhost:8080/a"));
    EXPECT_EQ(user("example.com:8080"), QStringLiteral("http://example.com:8080/"));
    EXPECT_EQ(user("server/get?u=http://other/b.jpg"), QStringLiteral("http://server/get?u=http://other/b.jpg"));
    for (const char* refused : {"ftp://x/y", "file:///etc/passwd", "# a comment", "hello world", "#x", "mailto:a@b",
                                "", "   ", "http://", "c:\\path"})
        EXPECT_EQ(user(refused), QStringLiteral("<none>")) << refused;
    EXPECT_TRUE(WebUrl::IsWebUrl(u"http://a/b"));
    EXPECT_FALSE(WebUrl::IsWebUrl(u"a/b"));
}
