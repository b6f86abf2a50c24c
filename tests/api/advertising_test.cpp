// Advertisements through the real library against the stand-in's advertising service.
#include "api/provider_fixture.h"

namespace kvtest {
namespace {

class AdvertisingTest : public ProviderTest {
  protected:
    void SetUp() override {
        ProviderTest::SetUp();
        ASSERT_TRUE(standin().admin("POST", "ads", R"({"reset": true})"));
        language_ = std::make_unique<ScopedEnv>("LC_ALL", "de_DE.UTF-8");
    }
    void TearDown() override {
        language_.reset();
        ProviderTest::TearDown();
    }

    bool ads(const std::string& settings) { return standin().admin("POST", "ads", settings); }

    // How often the image was fetched.
    int imageFetches() {
        // Counts by text search in the recorded requests. The slash after "ads" keeps the request
        // for ads.php out of the count, and a download that fails is still counted.
        const std::string info = adminGet("ads");
        int count = 0;
        for (size_t at = info.find(R"("path":"/ads/)"); at != std::string::npos;
             at = info.find(R"("path":"/ads/)", at + 1))
            ++count;
        return count;
    }

    std::string cachePath(const std::string& name) { return dir_.file("home/.kessvo/ads/" + name); }

    std::unique_ptr<ScopedEnv> language_;
};

TEST_F(AdvertisingTest, OnlyPrivateAccountsSeeAdvertisements) {
    const int64_t bob = loggedIn("bob");      // memberInfo "private member"
    const int64_t alice = loggedIn("alice");  // "business member"
    ASSERT_NE(bob, 0);
    ASSERT_NE(alice, 0);
    // Leaves a known code behind, so that the check below can tell "no error was set" from "the
    // error was cleared".
    lib().kessvoGetUsername(0);  // 64
    EXPECT_EQ(lib().kessvoDisplayAds(bob), 1);
    EXPECT_EQ(lib().kessvoDisplayAds(alice), 0);
    EXPECT_EQ(R(lib().kessvoGetAds(alice)), "");
    EXPECT_EQ(lastError(), 64);  // unchanged
    EXPECT_EQ(imageFetches(), 0);
    EXPECT_EQ(adminGet("ads").find("ads.php"), std::string::npos);  // not even asked
}

TEST_F(AdvertisingTest, ImageIsCachedAndLinksListed) {
    // This provider name and id are in force while bob logs in and are replaced right afterwards.
    // The query checked below still carries 17 and "Mail & Co", so the advertisement request uses
    // the provider data of the login.
    ASSERT_TRUE(standin().admin("POST", "provider", R"({"name": "Mail & Co", "id": 17})"));
    const int64_t bob = loggedIn("bob");
    ASSERT_TRUE(
        standin().admin("POST", "provider", R"({"name": "kessvo test provider", "id": 42})"));
    ASSERT_NE(bob, 0);
    // Missing coordinates become 0, and so does one of the wrong type: the text "5" for X is not
    // converted to a number.
    ASSERT_TRUE(ads(R"({"links": [{"URL": "u1", "X": 1, "Y": 2, "W": 3, "H": 4}, {"URL": "u2"},
                                  {"URL": "u3", "X": "5"}]})"));
    const std::string path = cachePath("banner.png");
    EXPECT_EQ(R(lib().kessvoGetAds(bob)), path + "|u1;1;2;3;4|u2;0;0;0;0|u3;0;0;0;0");
    EXPECT_EQ(readFile(path).substr(1, 3), "PNG");
    EXPECT_EQ(modeOf(dir_.file("home/.kessvo/ads")), 0700);
    const std::string info = adminGet("ads");
    // The "&" of the provider name must arrive as %26, or it would split the query into another
    // parameter. The language comes from the LC_ALL value set in SetUp.
    EXPECT_NE(info.find(R"("query":"pid=17&pn=Mail%20%26%20Co&lg=de")"), std::string::npos) << info;
    EXPECT_EQ(imageFetches(), 1);

    EXPECT_EQ(R(lib().kessvoGetAds(bob)), path + "|u1;1;2;3;4|u2;0;0;0;0|u3;0;0;0;0");
    EXPECT_EQ(imageFetches(), 1);  // the cached copy matched its hash

    // With no links the separator after the path remains, so a caller can split at the first "|"
    // in either case.
    ASSERT_TRUE(ads(R"({"links": null, "image": "aGVsbG8gaW1hZ2U="})"));  // "hello image"
    EXPECT_EQ(R(lib().kessvoGetAds(bob)), path + "|");
    EXPECT_EQ(imageFetches(), 2);  // a new hash: fetched again and replaced
    EXPECT_EQ(readFile(path), "hello image");
}

TEST_F(AdvertisingTest, EmptyCachedImageIsFetchedAgain) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    ASSERT_EQ(::mkdir(dir_.file("home/.kessvo").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.file("home/.kessvo/ads").c_str(), 0700), 0);
    // The file exists but is empty, so its mere presence must not count as a cache hit.
    writeFile(cachePath("banner.png"), "");
    EXPECT_NE(R(lib().kessvoGetAds(bob)), "");
    EXPECT_EQ(imageFetches(), 1);
    EXPECT_GT(readFile(cachePath("banner.png")).size(), 8u);
}

// An empty answer is no picture: nothing is shown and nothing stays in the cache.
TEST_F(AdvertisingTest, EmptyImageLeavesNoFile) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    ASSERT_TRUE(ads(R"({"image": ""})"));
    EXPECT_EQ(R(lib().kessvoGetAds(bob)), "");
    // The download did take place, so the picture is refused by its content and not beforehand.
    EXPECT_EQ(imageFetches(), 1);
    EXPECT_EQ(modeOf(cachePath("banner.png")), -1);
}

// "|" ends the picture's path in the result text: a name holding one is refused, even when a
// file of that name with the announced digest stands in the cache.
TEST_F(AdvertisingTest, ImageNamesWithTheResultSeparatorAreRefused) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    ASSERT_EQ(::mkdir(dir_.file("home/.kessvo").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.file("home/.kessvo/ads").c_str(), 0700), 0);
    for (const char* name : {"a|b.png", "\xe2\x82\xac|\xd0\x96.png", "|.jpg"}) {
        SCOPED_TRACE(name);
        // Name and digest both match a cached file, which leaves the separator in the name as the
        // reason for the empty result. The zero fetches show that the refusal comes before any
        // download.
        writeFile(cachePath(name), "cached picture");
        // The digest of "cached picture".
        ASSERT_TRUE(ads(R"({"reset": true, "imageHash": )"
                        R"("9BC3A7786A11C6B33CEEEFD2D147910C5ACDB9C390844FA86D5A333D1F6429C8", )"
                        R"("imageUrl": ")" +
                        standin().url() + "/ads/" + name + "\"}"));
        EXPECT_EQ(R(lib().kessvoGetAds(bob)), "");
        EXPECT_EQ(imageFetches(), 0);
    }
}

TEST_F(AdvertisingTest, ImageThatDoesNotMatchItsHashIsDiscarded) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    ASSERT_TRUE(ads(R"({"imageHash": "00FF"})"));
    EXPECT_EQ(R(lib().kessvoGetAds(bob)), "");
    EXPECT_EQ(imageFetches(), 1);
    EXPECT_EQ(modeOf(cachePath("banner.png")), -1);
}

TEST_F(AdvertisingTest, AnswersWithoutAUsableAdvertisement) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    const std::string url = standin().url();
    const std::vector<std::string> answers = {
        R"({"answer": ""})",
        R"({"answer": "<html>no json</html>"})",
        R"({"answer": "{\"LINKS\": []}"})",  // no IMAGE_URL
        R"({"imageName": "banner.gif"})",
        R"({"imageName": "noextension"})",
        R"({"imageUrl": "file:///etc/hostname.png"})",
        R"({"imageUrl": ")" + url + R"(/ads/missing.png"})",
    };
    lib().kessvoGetUsername(0);  // 64
    for (const std::string& settings : answers) {
        // Without the reset, an "answer" set by an earlier row could still be in force and hide
        // what this row tests.
        ASSERT_TRUE(ads(R"({"reset": true})"));
        ASSERT_TRUE(ads(settings)) << settings;
        EXPECT_EQ(R(lib().kessvoGetAds(bob)), "") << settings;
    }
    EXPECT_EQ(lastError(), 64);  // none of these sets a code
}

TEST_F(AdvertisingTest, ImageNameComesFromTheLastPathSegment) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    // The link holds both separators of the result text. They come back as %7C and %3B, so
    // splitting at "|" and ";" still works.
    ASSERT_TRUE(
        ads(R"({"imageName": "Banner.PNG", "links": [{"URL": "https://a.example/x|y;z"}]})"));
    const std::string host = standin().url();
    // Changes the picture's address and keeps the links set above. Query and fragment are dropped
    // from the cached name, and the capital extension is accepted.
    ASSERT_TRUE(ads(R"({"imageUrl": ")" + host + R"(/ads/Banner.PNG?size=big#top"})"));
    EXPECT_EQ(R(lib().kessvoGetAds(bob)),
              cachePath("Banner.PNG") + "|https://a.example/x%7Cy%3Bz;0;0;0;0");
}

}  // namespace
}  // namespace kvtest
