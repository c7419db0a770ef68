// The proxy a run goes through: the desktop's (libproxy: the environment, a PAC file), none, or
// one typed in Options, against loopback HTTP and SOCKS5 proxies; a failing proxy is named.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "download/ConnectionTry.h"
#include "download/DownloadEngine.h"
#include "download/ProxyChoice.h"
#include "download/Requests.h"
#include "harness/JobRun.h"
#include "harness/LoopbackProxy.h"
#include "harness/LoopbackServer.h"
#include "support/Settings.h"

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Sets the proxy variables of the environment for one case and takes them away after it.
struct ProxyEnvironment {
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                             "NO_PROXY", "all_proxy", "ALL_PROXY"};
    ProxyEnvironment() {
        for (const char* name : kNames) qunsetenv(name);
    }
    ~ProxyEnvironment() {
        for (const char* name : kNames) qunsetenv(name);
    }
};

struct Proxies : ::testing::Test {
    ProxyEnvironment environment;
    LoopbackServer http;
    QTemporaryDir dir;
    Download::Engine engine{Download::TransferLimits{2000, 5, 5, 1, {20}}};

    void SetUp() override {
        http.server().Get("/(.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("body of " + req.matches[1].str(), "text/plain");
        });
        http.start();
    }
    // A run of `entries` with the proxy chosen as Options chooses it.
    Download::RunSummary run(const QStringList& entries, const QString& proxy, const QString& bypass = {}) {
        RunOptions::Values values;
        values.proxy = proxy;
        values.proxyBypass = bypass;
        auto requests = Download::MakeRequestOptions(values);
        EXPECT_TRUE(requests) << requests.error().text.toStdString();
        Download::JobOptions options;
        options.requests = requests ? *requests : nullptr;
        return RunJobToEnd(engine, entries, dir.path(), options).summary;
    }
    QString failureOf(const Download::RunSummary& summary) {
        return summary.failures().empty() ? QString() : summary.failures().front().second;
    }
};

}  // namespace

TEST_F(Proxies, ATypedHttpOrSocksProxyCarriesEveryAddressButThoseItBypasses) {
    LoopbackProxy forward(LoopbackProxy::Kind::Http);
    ASSERT_TRUE(forward.start());
    const QString viaName = s("http://localhost:%1/by-name.txt").arg(http.port());
    Download::RunSummary summary = run({http.url(s("/a.txt")), viaName}, forward.url(), s("localhost"));
    EXPECT_EQ(summary.storedCount(), 2) << failureOf(summary).toStdString();
    EXPECT_EQ(forward.asked(), QStringList{s("GET ") + http.url(s("/a.txt"))}) << "the bypassed host went direct";

    LoopbackProxy socks(LoopbackProxy::Kind::Socks5);
    ASSERT_TRUE(socks.start());
    summary = run({viaName}, socks.url());
    EXPECT_EQ(summary.storedCount(), 1) << failureOf(summary).toStdString();
    // socks5h: the proxy is given the name, not an address resolved here.
    EXPECT_EQ(socks.asked(), QStringList{s("SOCKS localhost:%1").arg(http.port())});
    EXPECT_EQ(QFile(dir.filePath(s("by-name.txt"))).size(), qint64(std::string("body of by-name.txt").size()));
}

TEST_F(Proxies, SystemReadsTheEnvironmentAndAPacFile) {
    LoopbackProxy forward(LoopbackProxy::Kind::Http);
    ASSERT_TRUE(forward.start());
    qputenv("http_proxy", forward.url().toUtf8());
    qputenv("no_proxy", "localhost");
    Download::RunSummary summary = run({http.url(s("/env.txt")), s("http://localhost:%1/skipped.txt").arg(http.port())}, s("System"));
    EXPECT_EQ(summary.storedCount(), 2) << failureOf(summary).toStdString();
    EXPECT_EQ(forward.asked(), QStringList{s("GET ") + http.url(s("/env.txt"))});

    // A PAC file: one host through a SOCKS proxy, the rest direct.
    LoopbackProxy socks(LoopbackProxy::Kind::Socks5);
    ASSERT_TRUE(socks.start());
    const QString pac = dir.filePath(s("proxy.pac"));
    QFile file(pac);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("function FindProxyForURL(url, host) {\n"
                              "  if (host == \"localhost\") return \"SOCKS5 127.0.0.1:%1\";\n"
                              "  return \"DIRECT\";\n}\n").arg(socks.port()).toUtf8());
    file.close();
    qunsetenv("no_proxy");
    qputenv("http_proxy", "pac+file://" + QFile::encodeName(pac));
    summary = run({s("http://localhost:%1/pac.txt").arg(http.port()), http.url(s("/direct.txt"))}, s("System"));
    if (summary.storedCount() == 2 && socks.asked().isEmpty())
        GTEST_SKIP() << "libproxy runs no PAC files here (libproxy1-plugin-webkit is not installed)";
    EXPECT_EQ(summary.storedCount(), 2) << failureOf(summary).toStdString();
    EXPECT_EQ(socks.asked(), QStringList{s("SOCKS localhost:%1").arg(http.port())});
    EXPECT_EQ(forward.asked().size(), 1) << "the earlier proxy is no longer asked";
}

TEST_F(Proxies, NoneGoesDirectWhateverTheEnvironmentSays) {
    LoopbackProxy forward(LoopbackProxy::Kind::Http);
    ASSERT_TRUE(forward.start());
    qputenv("http_proxy", forward.url().toUtf8());
    qputenv("HTTP_PROXY", forward.url().toUtf8());
    const Download::RunSummary summary = run({http.url(s("/direct.txt"))}, s("None"));
    EXPECT_EQ(summary.storedCount(), 1) << failureOf(summary).toStdString();
    EXPECT_TRUE(forward.asked().isEmpty());
}

TEST_F(Proxies, AFailingProxyIsNamedAsTheProxysFailure) {
    // Refused: a port that was free a moment ago.
    int closedPort = 0;
    {
        LoopbackProxy gone(LoopbackProxy::Kind::Http);
        ASSERT_TRUE(gone.start());
        closedPort = gone.port();
    }
    Download::RunSummary summary = run({http.url(s("/a.txt"))}, s("http://127.0.0.1:%1").arg(closedPort));
    EXPECT_EQ(failureOf(summary), s("The proxy 127.0.0.1:%1 refused the connection").arg(closedPort));

    // A tunnel the proxy will not open.
    LoopbackProxy forward(LoopbackProxy::Kind::Http);
    ASSERT_TRUE(forward.start());
    forward.refuseTunnels = 403;
    summary = run({s("https://127.0.0.1:%1/secure.bin").arg(http.port())}, forward.url());
    EXPECT_EQ(failureOf(summary), s("The proxy 127.0.0.1:%1 refused the tunnel (HTTP 403)").arg(forward.port()));

    // A SOCKS proxy that cannot reach the server.
    LoopbackProxy socks(LoopbackProxy::Kind::Socks5);
    ASSERT_TRUE(socks.start());
    summary = run({s("http://127.0.0.1:%1/x").arg(closedPort)}, socks.url());
    EXPECT_TRUE(failureOf(summary).startsWith(s("The proxy 127.0.0.1:%1 failed").arg(socks.port()))) << failureOf(summary).toStdString();

    // The same refusal through the desktop's proxy is named the same way.
    qputenv("http_proxy", s("http://127.0.0.1:%1").arg(closedPort).toUtf8());
    summary = run({http.url(s("/b.txt"))}, s("System"));
    EXPECT_EQ(failureOf(summary), s("The proxy 127.0.0.1:%1 refused the connection").arg(closedPort));
}

TEST(ProxyChoice, OnlySystemNoneOrAWholeProxyAddressIsTaken) {
    for (const char* taken : {"System", "system", "", "None", "http://127.0.0.1:3128", "https://proxy.example:443",
                              "socks5h://user:secret@127.0.0.1:1080", "http://[::1]:8080/"}) {
        SCOPED_TRACE(taken);
        EXPECT_TRUE(Download::ProxyChoice::FromOptions(s(taken), {}));
    }
    for (const char* refused : {"127.0.0.1:3128", "ftp://127.0.0.1:21", "socks4://127.0.0.1:1080", "http://",
                                "http://127.0.0.1:3128/path", "http://127.0.0.1:3128/?q", "automatic"}) {
        SCOPED_TRACE(refused);
        const auto choice = Download::ProxyChoice::FromOptions(s(refused), {});
        ASSERT_FALSE(choice);
        EXPECT_TRUE(choice.error().text.contains(s(refused))) << choice.error().text.toStdString();
    }
    // Credentials never show in a failure.
    EXPECT_EQ(Download::ProxyHostOf("socks5h://user:secret@127.0.0.1:1080"), s("127.0.0.1:1080"));
}

TEST(ProxyChoice, TheChoicesAreKeptUnderTheirOwnKeys) {
    QTemporaryDir dir;
    const Settings::Store store(dir.filePath(s("options.conf")));
    RunOptions::Values defaults = RunOptions::Read(store);
    EXPECT_EQ(defaults.proxy, s("System"));
    EXPECT_TRUE(defaults.keepAwake);
    RunOptions::Values chosen = defaults;
    chosen.proxy = s("socks5h://127.0.0.1:1080");
    chosen.proxyBypass = s("localhost, .example.org");
    chosen.keepAwake = false;
    RunOptions::Write(store, chosen);
    EXPECT_EQ(store.read(s("Proxy"), {}), s("socks5h://127.0.0.1:1080"));
    EXPECT_EQ(store.read(s("Proxy Bypass"), {}), s("localhost, .example.org"));
    EXPECT_EQ(store.read(s("Keep Awake"), {}), s("False"));
    EXPECT_EQ(RunOptions::Read(store), chosen);
    // A stored proxy of control characters only reads as the default.
    store.write(s("Proxy"), s("\r\n"));
    EXPECT_EQ(RunOptions::Read(store).proxy, s("System"));
}

TEST_F(Proxies, TheStartUpTryGoesThroughTheChosenProxy) {
    // The tunnel is refused, so the try fails: it went through the proxy, not around it.
    LoopbackProxy forward(LoopbackProxy::Kind::Http);
    forward.refuseTunnels = 403;
    ASSERT_TRUE(forward.start());
    const auto typed = Download::ProxyChoice::FromOptions(forward.url(), {});
    ASSERT_TRUE(typed);
    std::atomic<bool> stop{false};
    EXPECT_FALSE(Download::CanConnectHttps(s("127.0.0.1"), 5000, stop, http.port(), typed->get()));
    EXPECT_EQ(forward.asked(), QStringList{s("CONNECT 127.0.0.1:%1").arg(http.port())});

    // "System" reads the environment's variables through libproxy.
    qputenv("https_proxy", forward.url().toUtf8());
    const auto system = Download::ProxyChoice::FromOptions(s("System"), {});
    ASSERT_TRUE(system);
    EXPECT_FALSE(Download::CanConnectHttps(s("127.0.0.1"), 5000, stop, http.port(), system->get()));
    EXPECT_EQ(forward.asked().size(), 2);

    // "None" goes direct, whatever the environment says: the loopback server answers the TLS
    // handshake with plain HTTP, so the try fails, but the proxy is not asked.
    const auto none = Download::ProxyChoice::FromOptions(s("None"), {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(Download::CanConnectHttps(s("127.0.0.1"), 5000, stop, http.port(), none->get()));
    EXPECT_EQ(forward.asked().size(), 2);
}
