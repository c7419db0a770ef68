// How a list entry is read as an address, and how an address is shown.
#include <QString>

#include <gtest/gtest.h>

#include "download/Address.h"
#include "download/DownloadEngine.h"
#include "support/TextElide.h"

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TEST(FetchAddress, BlanksAroundGoInnerBlanksAndControlsAreEscapedAndTwiceChangesNothing) {
    using Download::FetchAddress;
    const QString nul(QChar(0));
    EXPECT_EQ(FetchAddress(QStringLiteral(" \thttp://h/trail.txt   \r\n")), QStringLiteral("http://h/trail.txt"));
    EXPECT_EQ(FetchAddress(QStringLiteral("http://h/a b\tc") + nul + QStringLiteral("d\x7f.txt")),
              QStringLiteral("http://h/a%20b%09c%00d%7F.txt"));
    // A C1 control goes as its two UTF-8 bytes; other text beyond ASCII and escapes stay.
    EXPECT_EQ(FetchAddress(QStringLiteral("http://h/x") + QChar(0x85) + QStringLiteral("\u00e9%41")),
              QStringLiteral("http://h/x%C2%85\u00e9%41"));
    const QString messy = QStringLiteral("  http://h/p q\x01") + nul + QStringLiteral("r  ");
    EXPECT_EQ(FetchAddress(FetchAddress(messy)), FetchAddress(messy));
    EXPECT_EQ(FetchAddress(QStringLiteral(" \t ")), QString());
}

TEST(Address, OneReadingGivesTheServerHostSchemeAndLastSegment) {
    using Download::Address;
    const Address plain(s(" HTTP://user:pw@Example.COM:8080/dir/file%20x.zip?a=/b#c/d "));
    ASSERT_TRUE(plain.isWeb());
    EXPECT_FALSE(plain.isHttps());
    // The password is no part of the server; the port is, so two servers of one host pause apart.
    EXPECT_EQ(plain.server(), s("example.com:8080"));
    EXPECT_EQ(plain.host(), s("example.com"));
    EXPECT_EQ(plain.lastSegment(), s("file%20x.zip"));

    const Address v6(s("https://[::1]:443/a\\b.jpg"));
    ASSERT_TRUE(v6.isWeb());
    EXPECT_TRUE(v6.isHttps());
    EXPECT_EQ(v6.server(), s("[::1]"));  // the scheme's own port is dropped
    EXPECT_EQ(v6.host(), s("::1"));
    EXPECT_EQ(v6.lastSegment(), s("b.jpg"));
    EXPECT_EQ(Address(s("http://b\u00fccher.example/")).host(), s("xn--bcher-kva.example"));
    EXPECT_EQ(Address(s("http://h")).lastSegment(), QString());

    // Not written out in full, another scheme, or no address: nothing to fetch, no server.
    for (const char* text : {"http:/h/x", "ftp://h/x", "file:///etc/passwd", "h/x.jpg", "http://exa mple.com/", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Address(s(text)).isWeb());
        EXPECT_EQ(Address(s(text)).server(), QString());
    }
    EXPECT_EQ(Address(s("h/x.jpg")).lastSegment(), s("x.jpg"));
}

TEST(ElideMiddle, KeepsBothEndsWithinTheLimitAndNeverSplitsACharacter) {
    using Text::ElideMiddle;
    EXPECT_EQ(ElideMiddle(s("abcdef"), 6), s("abcdef"));
    EXPECT_EQ(ElideMiddle(s("abcdefg"), 6), s("abc\u2026fg"));
    EXPECT_EQ(ElideMiddle(s("abcdefg"), 1), s("\u2026"));
    EXPECT_EQ(ElideMiddle(s("abcdefg"), 0), QString());
    // U+1F600 is two UTF-16 units: the cut falls before or after it, never inside.
    const QString face = QString::fromUcs4(U"\U0001F600");
    const QString text = s("ab") + face + s("cdefgh") + face + s("ij");
    for (qsizetype limit = 2; limit < text.size(); ++limit) {
        const QString shown = ElideMiddle(text, limit);
        EXPECT_LE(shown.size(), limit);
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GE(cut, 0);
        EXPECT_EQ(shown.left(cut), text.left(cut));
        EXPECT_EQ(shown.mid(cut + 1), text.right(shown.size() - cut - 1));
        EXPECT_GE(shown.size(), limit - 2);
        for (qsizetype k = 0; k < shown.size(); ++k) {
            if (shown[k].isHighSurrogate()) {
                EXPECT_TRUE(k + 1 < shown.size() && shown[k + 1].isLowSurrogate()) << limit;
            }
            if (shown[k].isLowSurrogate()) {
                EXPECT_TRUE(k > 0 && shown[k - 1].isHighSurrogate()) << limit;
            }
        }
    }
}

TEST(DisplayAddress, HidesThePasswordAndShortensLongAddresses) {
    using Download::DisplayAddress;
    EXPECT_EQ(DisplayAddress(s("http://user:secret@host/a.jpg")), s("http://user:***@host/a.jpg"));
    EXPECT_EQ(DisplayAddress(s("https://:secret@host:8080/a?b=c")), s("https://:***@host:8080/a?b=c"));
    // The last "@" of the host part ends the secret; an "@" in the path is no secret's end.
    EXPECT_EQ(DisplayAddress(s("http://u:p@ss@host/x@y")), s("http://u:***@host/x@y"));
    EXPECT_EQ(DisplayAddress(s("http://host/path:with@sign")), s("http://host/path:with@sign"));
    EXPECT_EQ(DisplayAddress(s("http://user@host/")), s("http://user@host/"));
    EXPECT_EQ(DisplayAddress(s("user:secret@host/x")), s("user:***@host/x"));

    const QString password = QString(500, QLatin1Char('p'));
    const QString longOne = s("http://me:") + password + s("@host/") + QString(50'000'000, QLatin1Char('x')) + s("/end.jpg");
    const QString shown = DisplayAddress(longOne);
    EXPECT_EQ(shown.size(), Download::kShownChars);
    EXPECT_TRUE(shown.startsWith(s("http://me:***@host/xxx")));
    EXPECT_TRUE(shown.endsWith(s("xxx/end.jpg")));
    EXPECT_FALSE(shown.contains(s("ppp")));
    // A long password alone is not kept either, even where the middle is cut.
    const QString longSecret = DisplayAddress(s("http://me:") + QString(5000, QLatin1Char('p')) + s("@host/a.jpg"));
    EXPECT_EQ(longSecret, s("http://me:***@host/a.jpg"));
}

TEST(RunSummary, TheClosingMessageShowsAddressesWithoutSecretsAndShortened) {
    Download::RunSummary summary;
    Download::ItemOutcome failed;
    failed.reason = s("HTTP 404");
    const QString huge = s("http://host/") + QString(50'000'000, QLatin1Char('y'));
    summary.add(s("http://anna:hunter2@host/a.jpg"), failed);
    summary.add(huge, failed);
    summary.add(s("http://host/b.jpg"), Download::ItemOutcome{});  // no reason given: still one shown
    Download::ItemOutcome stored;
    stored.stored = true;
    stored.path = s("/out/c.jpg");
    summary.add(s("http://host/c.jpg"), stored);
    Download::ItemOutcome skipped;
    skipped.skipped = true;
    skipped.path = s("/out/d.jpg");
    summary.add(s("http://host/d.jpg"), skipped);
    const QString message = summary.finalMessage();
    EXPECT_FALSE(message.contains(s("hunter2")));
    EXPECT_LT(message.size(), 1000);
    const QStringList lines = message.split(s("\r\n"));
    ASSERT_EQ(lines.size(), 7);
    // One line counts what became of the items; a skipped file is no failure.
    EXPECT_EQ(lines[1], s("1 stored, 1 skipped, 3 failed."));
    EXPECT_EQ(lines[3], s("3 of 5 downloads failed:"));
    EXPECT_EQ(lines[4], s("http://anna:***@host/a.jpg - HTTP 404"));
    EXPECT_EQ(lines[5], Download::DisplayAddress(huge) + s(" - HTTP 404"));
    EXPECT_EQ(lines[6], s("http://host/b.jpg - Not stored"));
    // The failures keep the whole address; only the message shortens it.
    EXPECT_EQ(summary.failures()[1].first.size(), huge.size());
    ASSERT_EQ(summary.stored().size(), 1u);
    EXPECT_EQ(summary.stored()[0].second, s("/out/c.jpg"));
}

TEST(RunSummary, PausedItemsAreCountedApartAndTheCountsAddUpToTheRunsItems) {
    auto paused = [](qint64 kept) {
        Download::ItemOutcome outcome;
        outcome.cancelled = outcome.paused = true;
        outcome.bytes = kept;
        outcome.size = 209700000;
        return outcome;
    };
    Download::ItemOutcome stored;
    stored.stored = true;
    Download::ItemOutcome failed;
    failed.reason = s("HTTP 404");

    // Stored 1, failed 1, paused 1, not reached 2: five items.
    Download::RunSummary one;
    one.add(s("http://host/a.jpg"), stored);
    one.add(s("http://host/b.jpg"), failed);
    one.add(s("http://host/big.iso"), paused(77600000));
    one.setStopped(true);
    one.addNotReached(2);
    EXPECT_EQ(one.pausedCount(), 1);
    EXPECT_EQ(one.finalMessage(), s("Stopped.\r\n1 stored, 1 failed.\r\n\r\n1 of 5 downloads failed:\r\n"
                                    "http://host/b.jpg - HTTP 404\r\n\r\n"
                                    "1 download was paused with 77.6 MB kept; Start continues it.\r\n\r\n"
                                    "2 items were not reached."));

    Download::RunSummary two;
    two.add(s("http://host/1.iso"), paused(77600000));
    two.add(s("http://host/2.iso"), paused(1500000000));
    two.setStopped(true);
    EXPECT_EQ(two.pausedBytes(), 1577600000);
    EXPECT_EQ(two.finalMessage(), s("Stopped.\r\n0 stored.\r\n\r\n2 downloads were paused with 1.6 GB kept; Start continues them."));

    // One failure of one item reads in the singular.
    Download::RunSummary single;
    single.add(s("http://host/b.jpg"), failed);
    EXPECT_TRUE(single.finalMessage().contains(s("\r\n1 of 1 download failed:\r\n"))) << single.finalMessage().toStdString();
}
