// Password hashes through the host's crypt library: which hash strings can
// be checked at all, attempts against a hash made by another tool, fresh
// hashes in the preferred method, and the compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/password_hash.h"

namespace {

using pc::PasswordHashState;

// Made by openssl passwd -6 for "Secret".
const std::string Sha512OfSecret =
    "$6$Zq3vE8kTnW1pLm0x$UPTftc/NgOWOmatW7D/dUCtZpdI46FOVYplZv4oY6JmR2Xm5z8NMk.EUy6huBsoM26LPrswLme8KQ38g1JUU//";

TEST(PasswordHash, OnlyAStringSomePasswordCanGiveIsUsable) {
    struct Case {
        std::string Hash;
        PasswordHashState State;
    };
    const std::string s = Sha512OfSecret;
    for (const Case& c : std::vector<Case>{
             {s, PasswordHashState::Usable},
             {"$5$rounds=1000$abc$XKk31d6fkBuE0CaU1LW.2yIrXaKfjwKdkrBCMn3V6G1", PasswordHashState::Usable},
             {"$1$abc$Kb85XxsXB.VXinPhbS4431", PasswordHashState::Usable},  // an old method still checks
             {s.substr(0, s.size() - 1), PasswordHashState::Broken},        // cut
             {s + "A", PasswordHashState::Broken},                          // lengthened
             {"$6$Zq3vE8kTnW1pLm0x", PasswordHashState::Broken},            // a salt without a hash
             {"$6$", PasswordHashState::Broken},
             {"$6$Zq3v!8kTnW1pLm0x$UPTftc", PasswordHashState::Broken},  // a character no salt has
             {"$6$rounds=many$abc$x", PasswordHashState::Broken},
             {"$6$Zq3vE8kTnW1pLm0xAAAAAAAA$UPTftc/NgOWOmatW7D/"
              "dUCtZpdI46FOVYplZv4oY6JmR2Xm5z8NMk.EUy6huBsoM26LPrswLme8K",
              PasswordHashState::Broken},  // a salt longer than the method takes
             {std::string("$6$Zq3v\0", 8) + s.substr(8), PasswordHashState::Broken},
             {"$zz$abc$def", PasswordHashState::UnknownMethod},
             {"", PasswordHashState::Broken},
         }) {
        EXPECT_EQ(pc::CheckPasswordHash(c.Hash), c.State) << c.Hash;
    }
}

TEST(PasswordHash, AnAttemptMatchesOnlyThePasswordItself) {
    EXPECT_TRUE(pc::PasswordMatchesHash("Secret", Sha512OfSecret));
    for (const std::string& wrong : {std::string("secret"), std::string("Secre"), std::string("Secret "),
                                     std::string(""), Sha512OfSecret, std::string("Secret\0", 7)})
        EXPECT_FALSE(pc::PasswordMatchesHash(wrong, Sha512OfSecret)) << wrong;
    // A cut hash never matches, not even its own password.
    EXPECT_FALSE(pc::PasswordMatchesHash("Secret", Sha512OfSecret.substr(0, Sha512OfSecret.size() - 1)));
    EXPECT_FALSE(pc::PasswordMatchesHash("Secret", "$zz$abc$def"));
}

TEST(PasswordHash, AFreshHashHasANewSaltAndThePreferredMethod) {
    std::string why;
    const auto a = pc::MakePasswordHash("caf\x82 au lait", why);
    const auto b = pc::MakePasswordHash("caf\x82 au lait", why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_EQ(a->substr(0, 3), "$y$") << *a;  // Debian's libxcrypt prefers yescrypt
    EXPECT_NE(*a, *b);
    for (const auto& h : {*a, *b}) {
        EXPECT_EQ(pc::CheckPasswordHash(h), PasswordHashState::Usable) << h;
        EXPECT_TRUE(pc::PasswordMatchesHash("caf\x82 au lait", h));
        EXPECT_FALSE(pc::PasswordMatchesHash("cafe au lait", h));
        EXPECT_EQ(h.find("caf"), std::string::npos) << h;
    }
    EXPECT_FALSE(pc::MakePasswordHash(std::string("a\0b", 3), why));
    EXPECT_NE(why, "");
}

TEST(PasswordHash, ConstantTimeEqualComparesWholeStrings) {
    EXPECT_TRUE(pc::ConstantTimeEqual("", ""));
    EXPECT_TRUE(pc::ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(pc::ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(pc::ConstantTimeEqual("abc", "ABC"));
    EXPECT_FALSE(pc::ConstantTimeEqual("abc", "abcd"));
    EXPECT_FALSE(pc::ConstantTimeEqual("abc", std::string("abc\0", 4)));  // a prefix padded with NUL
    EXPECT_FALSE(pc::ConstantTimeEqual("", "a"));
}

}  // namespace
