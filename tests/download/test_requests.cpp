// Requests as a browser sends them: the page an entry came from as its Referer, the cookies of a
// cookies.txt, the User-Agent, and the server's time on the stored file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/Form1.h"
#include "download/AnswerRules.h"
#include "download/DownloadJob.h"
#include "download/Requests.h"
#include "harness/FolderContents.h"
#include "harness/LoopbackServer.h"
#include "harness/RunWait.h"
#include "harness/ScriptedDialogs.h"
#include "harness/Timing.h"
#include "support/BuildInfo.h"
#include "support/RunOptions.h"

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// 21 Oct 2015 07:28:00 UTC.
constexpr qint64 kServerTime = 1445412480;

// A server that records the headers of every request, by host and path.
struct EchoServer {
    LoopbackServer http;
    std::mutex lock;
    std::map<std::string, httplib::Headers> seen;  // "host/path"
    std::atomic<int> requests{0};

    EchoServer() {
        http.server().Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
            std::string host = req.get_header_value("Host");
            host = host.substr(0, host.find(':'));
            {
                std::lock_guard<std::mutex> hold(lock);
                seen[host + req.path] = req.headers;
                ++requests;
            }
            if (req.path.rfind("/dated/", 0) == 0) res.set_header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
            if (req.path.rfind("/before1970/", 0) == 0) res.set_header("Last-Modified", "Wed, 31 Dec 1969 23:59:59 GMT");
            // "/go/HOST/rest" leads to http://HOST:port/rest.
            if (req.path.rfind("/go/", 0) == 0) {
                const std::string rest = req.path.substr(4);
                const std::size_t slash = rest.find('/');
                res.set_redirect("http://" + rest.substr(0, slash) + ":" + std::to_string(http.port()) + rest.substr(slash));
                return;
            }
            if (req.path == "/page.html") {
                res.set_content("<a href=\"/files/linked.txt\">x</a>", "text/html");
                return;
            }
            res.set_content("body of " + req.path, "application/octet-stream");
        });
        http.start();
    }
    std::string header(const std::string& where, const char* name) {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = seen.find(where);
        if (it == seen.end()) return "(no request)";
        const auto h = it->second.find(name);
        return h == it->second.end() ? "(none)" : h->second;
    }
    std::string at(const char* host, const char* path) { return std::string(host) + path; }
    QString url(const char* host, const char* path) {
        return s("http://%1:%2%3").arg(s(host)).arg(http.port()).arg(s(path));
    }
};

struct RequestsFixture : ::testing::Test {
    EchoServer echo;
    QTemporaryDir dir;
    Download::Engine engine{Download::TransferLimits{2000, 10, 5, 1}};

    RequestsFixture() {
        // Names under .localhost reach loopback through libcurl itself; no proxy may take them.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
    }

    Download::JobResult run(std::vector<Download::JobItem> items, const RunOptions::Values& values = {}) {
        Download::JobOptions options;
        options.atOnce = 2;
        const auto requests = Download::MakeRequestOptions(values);
        EXPECT_TRUE(requests.ok()) << (requests.ok() ? "" : requests.error().text.toStdString());
        if (requests) options.requests = *requests;
        Download::DownloadJob job(engine, dir.path(), std::move(items), options, nullptr);
        std::optional<Download::JobResult> result;
        QObject::connect(&job, &Download::DownloadJob::result, [&](const Download::JobResult& r) { result = r; });
        job.start();
        if (!QTest::qWaitFor([&] { return result.has_value(); }, Timing::boundMs(60000))) ADD_FAILURE() << "the run did not end";
        return result.value_or(Download::JobResult{});
    }
    QString writeFile(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(s(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

}  // namespace

TEST(Referer, IsThePageWithoutFragmentOrCredentialsAndNeverLeavesHttpsForHttp) {
    using Download::RefererFor;
    EXPECT_EQ(RefererFor(s("http://site.example/gallery/?p=2#photos"), s("http://cdn.example/a.jpg")),
              QByteArray("http://site.example/gallery/?p=2"));
    EXPECT_EQ(RefererFor(s("https://user:secret@site.example/list"), s("https://cdn.example/a.jpg")),
              QByteArray("https://site.example/list"));
    EXPECT_EQ(RefererFor(s("http://site.example/"), s("https://cdn.example/a.jpg")), QByteArray("http://site.example/"));
    // A secure page's address does not go out over plain http, in any letter case.
    EXPECT_EQ(RefererFor(s("https://site.example/"), s("http://cdn.example/a.jpg")), QByteArray());
    EXPECT_EQ(RefererFor(s("HTTPS://site.example/"), s("HTTP://cdn.example/a.jpg")), QByteArray());
    EXPECT_EQ(RefererFor(QString(), s("http://cdn.example/a.jpg")), QByteArray());
    EXPECT_EQ(RefererFor(s("file:///etc/passwd"), s("http://cdn.example/a.jpg")), QByteArray());
    EXPECT_EQ(RefererFor(s("http://site.example/a\r\nX-Evil: 1"), s("http://cdn.example/a.jpg")), QByteArray());
}

TEST_F(RequestsFixture, OnlyEntriesFromAPageSendItAsRefererAndEveryRequestTheUserAgent) {
    const Download::JobResult result =
        run({{1, echo.url("127.0.0.1", "/files/typed.txt")},
             {2, echo.url("127.0.0.1", "/files/found.txt"), s("http://site.example/gallery.html#top")},
             {3, echo.url("127.0.0.1", "/files/secure-page.txt"), s("https://site.example/gallery.html")}});
    EXPECT_EQ(result.summary.stored().size(), 3u);
    EXPECT_EQ(echo.header("127.0.0.1/files/typed.txt", "Referer"), "(none)");
    EXPECT_EQ(echo.header("127.0.0.1/files/found.txt", "Referer"), "http://site.example/gallery.html");
    EXPECT_EQ(echo.header("127.0.0.1/files/secure-page.txt", "Referer"), "(none)");
    EXPECT_EQ(echo.header("127.0.0.1/files/typed.txt", "User-Agent"), BuildInfo::kUserAgent);

    RunOptions::Values chosen;
    chosen.userAgent = s("Mozilla/5.0 (X11; Linux x86_64)\r\nX-Injected: 1");
    run({{4, echo.url("127.0.0.1", "/files/agent.txt")}}, chosen);
    // A line break typed into the option cannot add a header of its own.
    EXPECT_EQ(echo.header("127.0.0.1/files/agent.txt", "User-Agent"), "Mozilla/5.0 (X11; Linux x86_64)X-Injected: 1");
    EXPECT_EQ(echo.header("127.0.0.1/files/agent.txt", "X-Injected"), "(none)");
}

TEST_F(RequestsFixture, CookiesGoOnlyWhereTheirDomainPathSecureFlagAndExpiryAllow) {
    RunOptions::Values values;
    values.cookiesFile = writeFile("cookies.txt",
                                   "# Netscape HTTP Cookie File\r\n"
                                   "\r\n"
                                   "a.fw.localhost\tFALSE\t/\tFALSE\t0\thost_only\t1\r\n"
                                   ".fw.localhost\tTRUE\t/\tFALSE\t0\twhole_domain\t2\r\n"
                                   "#HttpOnly_a.fw.localhost\tFALSE\t/\tFALSE\t0\thttp_only\t3\r\n"
                                   "a.fw.localhost\tFALSE\t/private\tFALSE\t0\tin_private\t4\r\n"
                                   "a.fw.localhost\tFALSE\t/\tTRUE\t0\tsecure_only\t5\r\n"
                                   "a.fw.localhost\tFALSE\t/\tFALSE\t1000000000\texpired\t6\r\n"
                                   "a.fw.localhost\tFALSE\t/\tFALSE\t4102444800.5\tfuture\t7\r\n"
                                   "elsewhere.example\tFALSE\t/\tFALSE\t0\telsewhere\t8\n");
    QFile file(values.cookiesFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    const Download::JobResult result = run({{1, echo.url("a.fw.localhost", "/files/a.txt")},
                                            {2, echo.url("a.fw.localhost", "/private/p.txt")},
                                            {3, echo.url("b.fw.localhost", "/files/b.txt")},
                                            {4, echo.url("127.0.0.1", "/files/ip.txt")}},
                                           values);
    ASSERT_EQ(result.summary.stored().size(), 4u) << result.summary.finalMessage().toStdString();
    auto names = [](std::string cookie) {
        std::vector<std::string> found;
        for (std::size_t at = 0; at < cookie.size();) {
            const std::size_t end = std::min(cookie.find("; ", at), cookie.size());
            const std::string pair = cookie.substr(at, end - at);
            found.push_back(pair.substr(0, pair.find('=')));
            at = end + 2;
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(echo.header("a.fw.localhost/files/a.txt", "Cookie")), (Names{"future", "host_only", "http_only", "whole_domain"}));
    EXPECT_EQ(names(echo.header("a.fw.localhost/private/p.txt", "Cookie")),
              (Names{"future", "host_only", "http_only", "in_private", "whole_domain"}));
    EXPECT_EQ(names(echo.header("b.fw.localhost/files/b.txt", "Cookie")), Names{"whole_domain"});
    EXPECT_EQ(echo.header("127.0.0.1/files/ip.txt", "Cookie"), "(none)");
    // The file is read, never written.
    QFile after(values.cookiesFile);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// Which cookies of a file go to an address, decided without a server: public suffixes never get
// a domain cookie, an address only its own cookies, a path matches only at a "/".
TEST(CookieMatching, PublicSuffixesAndAddressesGetNoDomainCookiesAndPathsMatchOnlyAtASlash) {
    QTemporaryDir dir;
    const QString path = dir.filePath(s("cookies.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(".co.uk\tTRUE\t/\tFALSE\t0\tsuffix_dotted\t1\n"
            "co.uk\tTRUE\t/\tFALSE\t0\tsuffix\t2\n"
            "co.uk\tFALSE\t/\tFALSE\t0\tsuffix_host_only\t3\n"
            ".shop.co.uk\tTRUE\t/\tFALSE\t0\tshop\t4\n"
            ".github.io\tTRUE\t/\tFALSE\t0\tpages\t5\n"
            ".0.0.1\tTRUE\t/\tFALSE\t0\tip_parent_dotted\t6\n"
            "0.0.1\tTRUE\t/\tFALSE\t0\tip_parent\t7\n"
            ".1\tTRUE\t/\tFALSE\t0\tip_top\t8\n"
            "127.0.0.1\tTRUE\t/\tFALSE\t0\tip_own\t9\n"
            "[::1]\tFALSE\t/\tFALSE\t0\tip6_own\t10\n"
            "www.shop.co.uk\tFALSE\t/deep/\tFALSE\t0\tdeep_slash\t11\n"
            "www.shop.co.uk\tFALSE\t/deep\tFALSE\t0\tdeep\t12\n"
            "WWW.Shop.CO.UK\tFALSE\t/\tTRUE\t0\tsecure\t13\n"
            "localhost\tFALSE\t/\tTRUE\t0\tlocal_secure\t14\n");
    f.close();
    const auto read = Download::ReadCookiesFile(path);
    ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
    const Download::CookieJar& jar = **read;
    EXPECT_EQ(jar.skipped(), (QStringList{s("Line 1: skipped, .co.uk is a public suffix: the cookie would go to every site under it"),
                                          s("Line 2: skipped, co.uk is a public suffix: the cookie would go to every site under it"),
                                          s("Line 5: skipped, .github.io is a public suffix: the cookie would go to every site under it"),
                                          s("Line 8: skipped, .1 is a public suffix: the cookie would go to every site under it")}));
    const qint64 now = 1700000000;
    auto header = [&](const char* url) { return jar.headerFor(QByteArray(url), now).toStdString(); };
    EXPECT_EQ(header("http://x.co.uk/"), "");
    EXPECT_EQ(header("http://co.uk/"), "suffix_host_only=3") << "a host-only cookie of the suffix itself";
    EXPECT_EQ(header("http://shop.co.uk/a"), "shop=4");
    EXPECT_EQ(header("http://user@www.shop.co.uk:8080/x?q=/deep/#f"), "shop=4");
    EXPECT_EQ(header("http://www.shop.co.uk/deep"), "deep=12; shop=4") << "a cookie of /deep/ is not for /deep";
    EXPECT_EQ(header("http://www.shop.co.uk/deep/x"), "deep_slash=11; deep=12; shop=4");
    EXPECT_EQ(header("http://www.shop.co.uk/deeper"), "shop=4");
    EXPECT_EQ(header("https://www.shop.co.uk/deep/"), "deep_slash=11; deep=12; shop=4; secure=13");
    EXPECT_EQ(header("http://someshop.co.uk/"), "") << "a domain matches at a dot only";
    EXPECT_EQ(header("http://127.0.0.1:8000/"), "ip_own=9");
    EXPECT_EQ(header("http://[::1]:8000/"), "ip6_own=10");
    EXPECT_EQ(header("http://10.0.0.1/"), "");
    // The machine itself counts as secure, as in browsers.
    EXPECT_EQ(header("http://localhost:8080/"), "local_secure=14");
}

TEST_F(RequestsFixture, ACookieGoesToNoPublicSuffixNorPastARedirectToAnotherHost) {
    RunOptions::Values values;
    values.cookiesFile = writeFile("cookies.txt",
                                   ".localhost\tTRUE\t/\tFALSE\t0\tsuffix\t1\n"
                                   "a.fw.localhost\tFALSE\t/\tFALSE\t0\tfor_a\t2\n"
                                   "b.fw.localhost\tFALSE\t/\tFALSE\t0\tfor_b\t3\n"
                                   "a.fw.localhost\tFALSE\t/deep/\tFALSE\t0\tdeep\t4\n"
                                   ".0.0.1\tTRUE\t/\tFALSE\t0\tip_parent\t5\n");
    const Download::JobResult result = run({{1, echo.url("a.fw.localhost", "/go/b.fw.localhost/files/led.txt")},
                                            {2, echo.url("a.fw.localhost", "/deep")},
                                            {3, echo.url("127.0.0.1", "/files/ip.txt")}},
                                           values);
    ASSERT_EQ(result.summary.stored().size(), 3u) << result.summary.finalMessage().toStdString();
    EXPECT_EQ(echo.header("a.fw.localhost/go/b.fw.localhost/files/led.txt", "Cookie"), "for_a=2");
    EXPECT_EQ(echo.header("b.fw.localhost/files/led.txt", "Cookie"), "for_b=3") << "the cookies of the host led to, only";
    EXPECT_EQ(echo.header("a.fw.localhost/deep", "Cookie"), "for_a=2");
    EXPECT_EQ(echo.header("127.0.0.1/files/ip.txt", "Cookie"), "(none)");
}

TEST_F(RequestsFixture, AFileThatIsNoCookiesFileIsRefusedWithItsLineAndWhy) {
    struct Case {
        const char* name;
        QByteArray text;
        const char* expected;
    } cases[] = {
        {"spaces.txt", "# comment\nsite.example FALSE / FALSE 0 a 1\n", "Line 2: 1 fields where a cookie has 7"},
        {"flag.txt", "site.example\tyes\t/\tFALSE\t0\ta\t1\n", "Line 1: the second field is not TRUE or FALSE"},
        {"path.txt", "site.example\tFALSE\tfiles\tFALSE\t0\ta\t1\n", "Line 1: the path does not begin with /"},
        {"expiry.txt", "\n\nsite.example\tFALSE\t/\tFALSE\tsoon\ta\t1\n", "Line 3: the expiry is not a number"},
        {"domain.txt", "site example\tFALSE\t/\tFALSE\t0\ta\t1\n", "Line 1: the domain is not a host name"},
        {"name.txt", "site.example\tFALSE\t/\tFALSE\t0\t\t1\n", "Line 1: the cookie's name is empty"},
        {"value.txt", QByteArray("site.example\tFALSE\t/\tFALSE\t0\ta\tx\x01y\n"), "Line 1: the cookie's value holds a control"},
        {"html.txt", "<html><body>Sign in</body></html>\n", "Line 1: 1 fields"},
        {"binary.bin", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\t\t\t", 14), "Line 1: 4 fields"},
    };
    for (const Case& c : cases) {
        const auto read = Download::ReadCookiesFile(writeFile(c.name, c.text));
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_TRUE(read.error().text.startsWith(s(c.expected))) << c.name << ": " << read.error().text.toStdString();
    }
    const auto missing = Download::ReadCookiesFile(dir.filePath(s("none.txt")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, s("No such file or directory"));
    const QString fifo = dir.filePath(s("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = Download::ReadCookiesFile(fifo);
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error().text, s("Not a regular file"));
    const QString huge = writeFile("huge.txt", "");
    ASSERT_TRUE(QFile::resize(huge, Download::kCookiesFileLimit + 1));
    const auto big = Download::ReadCookiesFile(huge);
    ASSERT_FALSE(big.ok());
    EXPECT_TRUE(big.error().text.startsWith(s("Larger than 8 MB"))) << big.error().text.toStdString();
    QByteArray many;
    for (int k = 0; k <= Download::kMostCookies; ++k) many += "site.example\tFALSE\t/\tFALSE\t0\tc" + QByteArray::number(k) + "\t1\n";
    const auto crowd = Download::ReadCookiesFile(writeFile("crowd.txt", many));
    ASSERT_FALSE(crowd.ok());
    EXPECT_EQ(crowd.error().text, s("Line 5001: more than 5000 cookies"));
    // Comments and blank lines only: a valid file without cookies.
    const auto empty = Download::ReadCookiesFile(writeFile("empty.txt", "\xEF\xBB\xBF# Netscape HTTP Cookie File\n\n"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)->count(), 0);
}

TEST_F(RequestsFixture, AStoredFileGetsTheServersTimeUnlessTheOptionIsOff) {
    run({{1, echo.url("127.0.0.1", "/dated/kept.txt")}, {2, echo.url("127.0.0.1", "/files/undated.txt")}});
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(QFileInfo(dir.filePath(s("kept.txt"))).lastModified().toSecsSinceEpoch(), kServerTime);
    EXPECT_GT(QFileInfo(dir.filePath(s("undated.txt"))).lastModified().toSecsSinceEpoch(), now - 600);
    RunOptions::Values off;
    off.keepServerTime = false;
    run({{3, echo.url("127.0.0.1", "/dated/fresh.txt")}}, off);
    EXPECT_GT(QFileInfo(dir.filePath(s("fresh.txt"))).lastModified().toSecsSinceEpoch(), now - 600);
}

TEST(ServerTime, HttpDatesOfEveryFormReadAsSecondsAndThoseBefore1970AreNegative) {
    using Download::httpDateSeconds;
    EXPECT_EQ(httpDateSeconds("Wed, 21 Oct 2015 07:28:00 GMT"), std::optional<qint64>(kServerTime));
    EXPECT_EQ(httpDateSeconds("Wednesday, 21-Oct-15 07:28:00 GMT"), std::optional<qint64>(kServerTime));
    EXPECT_EQ(httpDateSeconds("Wed Oct 21 07:28:00 2015"), std::optional<qint64>(kServerTime));
    EXPECT_EQ(httpDateSeconds("wed,\t21 OCT 2015 07:28:00 gmt"), std::optional<qint64>(kServerTime));
    EXPECT_EQ(httpDateSeconds("Wed, 31 Dec 1969 23:59:59 GMT"), std::optional<qint64>(-1));
    EXPECT_EQ(httpDateSeconds("Thu, 01 Jan 1970 00:00:00 GMT"), std::optional<qint64>(0));
    EXPECT_EQ(httpDateSeconds("Fri, 01 Jan 1960 00:00:00 GMT"), std::optional<qint64>(-315619200));
    EXPECT_EQ(httpDateSeconds("Tue, 29 Feb 2000 12:00:00 GMT"), std::optional<qint64>(951825600));
    for (const char* bad : {"", "yesterday", "Wed, 21 Foo 2015 07:28:00 GMT", "Wed, 21 Oct 2015 25:28:00 GMT",
                            "Wed, 21 Oct 2015 07:28:00 CET", "Wed, 21 Oct 2015 07:28 GMT",
                            "Wed, 21 Oct 2015 07:28:00 GMT later", "Wed, 21 October 2015 07:28:00 GMT",
                            "Wed, 21 Oct 2015 07:28:0x GMT", "Wed, 21 Oct 20155 07:28:00 GMT"})
        EXPECT_FALSE(httpDateSeconds(bad).has_value()) << bad;
}

TEST_F(RequestsFixture, AServerTimeBefore1970IsKeptAsGiven) {
    run({{1, echo.url("127.0.0.1", "/before1970/old.txt")}});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(s("old.txt"))).constData(), &st), 0);
    // A file system that cannot keep it leaves the file's own time, never the first second of 1970.
    EXPECT_NE(st.st_mtime, 0);
    struct stat probe {};
    const QString dated = writeFile("probe", "");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {-1, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(dated).constData(), times, 0) == 0 &&
        ::stat(QFile::encodeName(dated).constData(), &probe) == 0 && probe.st_mtime == -1) {
        EXPECT_EQ(st.st_mtime, -1);
    }
}

TEST_F(RequestsFixture, TheWindowSendsTheLinkPageAsRefererAndStartsNoRunWithABadCookiesFile) {
    ScriptedDialogs dialogs;
    Settings::Store settings;
    Form1 form{dialogs, settings};
    form.Text1->setText(dir.path());
    RunOptions::Values agent;
    agent.userAgent = s("Tester/1");
    RunOptions::Write(settings, agent);
    form.urlList().append(echo.url("127.0.0.1", "/files/typed.txt"));
    dialogs.inputAnswers.push_back(echo.url("127.0.0.1", "/page.html#links"));
    form.PushButton7->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isBusy() && form.urlList().count() == 2; }, Timing::boundMs(30000)));
    // The page is remembered by the entry, through an undo as well.
    form.urlList().removeAt(2);
    form.urlList().undoRemoval();
    ASSERT_TRUE(form.urlList().pageAt(2).startsWith(echo.url("127.0.0.1", "/page.html")))
        << form.urlList().pageAt(2).toStdString() << " " << form.urlList().textAt(2).toStdString();
    EXPECT_EQ(form.urlList().pageAt(1), QString());
    // The page itself is asked for as the files are.
    EXPECT_EQ(echo.header("127.0.0.1/page.html", "User-Agent"), "Tester/1");
    EXPECT_TRUE(ClickStartAndWait(form));
    EXPECT_EQ(echo.header("127.0.0.1/files/typed.txt", "Referer"), "(none)");
    EXPECT_EQ(echo.header("127.0.0.1/files/linked.txt", "Referer"), echo.url("127.0.0.1", "/page.html").toStdString());

    // A cookies file that cannot be used is named, and nothing is fetched.
    RunOptions::Values values;
    values.cookiesFile = writeFile("broken.txt", "site.example\tFALSE\t/\n");
    RunOptions::Write(settings, values);
    const int before = echo.requests.load();
    dialogs.messages.clear();
    form.PushButton2->click();
    EXPECT_FALSE(form.IsDownloading);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, s("The cookies file cannot be used:\n%1\nLine 1: 3 fields where a cookie has 7, separated by tabs")
                                            .arg(values.cookiesFile));
    EXPECT_EQ(echo.requests, before);
    EXPECT_EQ(RunOptions::Read(settings), values);
    // Nor is a page's.
    dialogs.messages.clear();
    dialogs.inputAnswers.push_back(echo.url("127.0.0.1", "/page.html"));
    form.PushButton7->click();
    EXPECT_FALSE(form.isBusy());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(s("The cookies file cannot be used:"))) << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(echo.requests, before);
}

TEST_F(RequestsFixture, AtStartTheCookiesLeftOutAreNamedAndTheRunGoesOnWithTheOthers) {
    ScriptedDialogs dialogs;
    Settings::Store settings;
    Form1 form{dialogs, settings};
    form.Text1->setText(dir.path());
    RunOptions::Values values;
    values.cookiesFile = writeFile("cookies.txt",
                                   "# Netscape HTTP Cookie File\n"
                                   ".co.uk\tTRUE\t/\tFALSE\t0\tsuffix\t1\n"
                                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tkept\t2\n");
    RunOptions::Write(settings, values);
    form.urlList().append(echo.url("127.0.0.1", "/files/with-cookies.txt"));
    EXPECT_TRUE(ClickStartAndWait(form));
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages[0].text,
              s("Some cookies of the cookies file are not used:\n%1\n"
                "Line 2: skipped, .co.uk is a public suffix: the cookie would go to every site under it")
                  .arg(values.cookiesFile));
    EXPECT_EQ(echo.header("127.0.0.1/files/with-cookies.txt", "Cookie"), "kept=2");
}
