// The signed release list through the real ring: libcurl against tools/vendor-server, real
// files and settings, OpenSSL. The vendor's key is made by the test; only the user is scripted.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "../contract/SignedFileCases.h"
#include "RealRing.h"
#include "platform/posix/OpenSslCrypto.h"

namespace tolvane::testing {
namespace {

// The vendor's side, as tools/sign-release does it.
class Vendor {
  public:
    Vendor() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
        if (!key_) throw std::runtime_error("no key");
    }
    ~Vendor() { EVP_PKEY_free(key_); }

    std::string publicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* p = nullptr;
        long n = BIO_get_mem_data(bio, &p);
        std::string pem(p, static_cast<std::size_t>(n));
        BIO_free(bio);
        return pem;
    }

    std::string sign(const std::string& message) const {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        std::size_t n = 0;
        EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, key_);
        EVP_DigestSign(c, nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        std::string sig(n, '\0');
        EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(c);
        sig.resize(n);
        return sig;
    }

  private:
    EVP_PKEY* key_;
};

std::string sha256Hex(const std::string& bytes) {
    auto h = OpenSslCrypto().sha256();
    h->update(bytes);
    return release::hex(h->finish());
}

class SignedRelease : public RealRing {
  public:
    using RealRing::server;

  protected:
    void SetUp() override {
        RealRing::SetUp();
        // What RealRing's server serves, as the list names it.
        files = {{"money/rechnerversion.txt", "2.1 1.3"},
                 {"money/deflist.txt", kDefList},
                 {"money/zins.cls", contract::kListedZins},
                 {"money/Tolvane-Rechner.exe", "MAIN-NEW"},
                 {"money/quarnel.exe", "#!/bin/sh\nexit 0\n"},
                 {"software/TolvaneSudokuResolver.exe", "SUDOKU"}};
        fs::create_directories(folder());
        spit(folder() / "zins.cls", kOld);
    }

  public:
    std::string listText(std::uint64_t serial) const {
        std::string text = "tolvane-release 1\nserial " + std::to_string(serial) + "\n";
        for (const auto& [name, bytes] : files)
            text += "file " + std::to_string(bytes.size()) + " " + sha256Hex(bytes) + " " + name + "\n";
        return text;
    }

    // Puts the list of `files` and its signature on the server.
    void publish(std::uint64_t serial) {
        const std::string text = listText(serial);
        server->putFile("release.txt", text);
        server->putFile("release.txt.sig", vendor.sign(text));
    }

    void buildSigned(const std::string& pem) {
        build({}, {}, library);
        ctx->signing.crypto = noCrypto ? &absentCrypto : &crypto;
        ctx->signing.publicKeyPem = pem;
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (auto& r : server->requests()) paths.push_back(r.at("path"));
        return paths;
    }

    bool requested(const std::string& path) const {
        auto p = requestedPaths();
        return std::find(p.begin(), p.end(), path) != p.end();
    }

    static constexpr char kOld[] = "ZINS-OLD, kept byte for byte";
    std::map<std::string, std::string> files;
    std::string library;  // the libcurl the client loads; empty for the build's
    OpenSslCrypto absentCrypto{"libtolvane-absent-crypto.so.3"};
    bool noCrypto = false;  // the ring's libcrypto cannot be loaded
    Vendor vendor;
    OpenSslCrypto crypto;
};

TEST_F(SignedRelease, AListThatVerifiesLetsTheFilesItNamesInAndStoresItsSerial) {
    storeLanguage("EN");
    publish(7);
    buildSigned(vendor.publicPem());
    start();
    ASSERT_FALSE(available().empty()) << boxes();
    pickAndRun({"DEF: Interest", "Tolvane-Calculator"});

    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW") << boxes();
    EXPECT_EQ(slurp(folder() / "Tolvane-Rechner.exe"), "MAIN-NEW");
    EXPECT_EQ(box("Error in download"), nullptr) << boxes();
    EXPECT_NE(slurp(settingsPath()).find("ReleaseSerial=7"), std::string::npos);
    EXPECT_NE(slurp(settingsPath()).find("zins.cls="), std::string::npos);  // registered
}

// A file that is not the vendor's never replaces the old one: the box says why, the
// completion message names it, nothing is registered.
class SignedFile : public SignedRelease,
                   public ::testing::WithParamInterface<contract::SignedFileCase> {};

TEST_P(SignedFile, IsRefusedAndTheOldFileStays) {
    const contract::SignedFileCase& c = GetParam();
    storeLanguage("EN");
    if (!c.listed) files.erase("money/zins.cls");
    publish(1);
    server->putFile("zins.cls", c.served);
    buildSigned(vendor.publicPem());
    start();
    pickAndRun({"DEF: Interest"});

    EXPECT_EQ(slurp(folder() / "zins.cls"), kOld) << boxes();
    const auto* error = box("Error in download");
    ASSERT_NE(error, nullptr) << boxes();
    EXPECT_NE(error->prompt.find("zins.cls"), std::string::npos) << error->prompt;
    EXPECT_NE(error->prompt.find(c.why), std::string::npos) << error->prompt;
    const auto* done = box("Tolvane Download-Manager");
    ASSERT_NE(done, nullptr) << boxes();
    EXPECT_NE(done->prompt.find("could not be downloaded and were not installed:\r\nzins.cls"),
              std::string::npos)
        << done->prompt;
    EXPECT_EQ(slurp(settingsPath()).find("zins.cls="), std::string::npos) << "registered";
    EXPECT_EQ(requested("/money/zins.cls"), c.listed);
    for (auto& e : fs::directory_iterator(folder()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedFile, ::testing::ValuesIn(contract::signedFileCases()),
                         [](const auto& info) { return contract::signedFileCaseName(info.param); });

// A list that cannot be trusted ends the start before anything is offered or fetched.
struct StartCase {
    const char* what;
    std::function<void(SignedRelease&)> serve;
    bool otherKey;
    const char* why;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }
};

class SignedStart : public SignedRelease, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SignedStart, EndsTheStartWithAMessageAndDownloadsNothing) {
    const StartCase& c = GetParam();
    storeSettings("[Tolvane-Rechner\\Settings]\nLanguage=EN\nReleaseSerial=5\n");
    c.serve(*this);
    buildSigned(c.otherKey ? Vendor().publicPem() : vendor.publicPem());
    start();

    EXPECT_EQ(selection(), nullptr);
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Not verified");
    EXPECT_NE(windows.boxes[0].prompt.find(c.why), std::string::npos) << windows.boxes[0].prompt;
    for (const auto& path : requestedPaths())
        EXPECT_TRUE(path == "/money/release.txt" || path == "/money/release.txt.sig") << path;
    EXPECT_EQ(slurp(folder() / "zins.cls"), kOld);
    EXPECT_NE(slurp(settingsPath()).find("ReleaseSerial=5"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedStart,
    ::testing::Values(
        StartCase{"tampered list",
                  [](SignedRelease& t) {
                      t.publish(6);
                      t.server->putFile("release.txt", t.listText(6) + "file 1 " +
                                                           std::string(64, '0') + " money/x\n");
                  },
                  false, "money/release.txt is not signed with the vendor's key"},
        StartCase{"wrong key", [](SignedRelease& t) { t.publish(6); }, true,
                  "not signed with the vendor's key"},
        StartCase{"no libcurl",
                  [](SignedRelease& t) {
                      t.publish(6);
                      t.library = kAbsentCurl;
                  },
                  false, "nothing is downloaded: The HTTP client could not be loaded: "
                         "libtolvane-absent-curl.so.4"},
        StartCase{"no libcrypto",
                  [](SignedRelease& t) {
                      t.publish(6);
                      t.noCrypto = true;
                  },
                  false, "nothing is downloaded: The cryptography library could not be loaded: "
                         "libtolvane-absent-crypto.so.3"},
        StartCase{"replayed older list", [](SignedRelease& t) { t.publish(4); }, false,
                  "has serial 4, older than serial 5 seen before"},
        StartCase{"missing signature",
                  [](SignedRelease& t) { t.server->putFile("release.txt", t.listText(6)); },
                  false, "money/release.txt has no signature"},
        StartCase{"bad signature encoding",
                  [](SignedRelease& t) {
                      t.publish(6);
                      t.server->putFile("release.txt.sig", "not a signature");
                  },
                  false, "signature of the release list money/release.txt is malformed"},
        StartCase{"missing list", [](SignedRelease&) {}, false,
                  "money/release.txt could not be fetched"},
        StartCase{"malformed list",
                  [](SignedRelease& t) {
                      const std::string text = "tolvane-release 1\nserial six\n";
                      t.server->putFile("release.txt", text);
                      t.server->putFile("release.txt.sig", t.vendor.sign(text));
                  },
                  false, "is malformed (line 2: the serial is not a decimal number)"}),
    [](const auto& info) {
        std::string n = info.param.what;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST_F(SignedRelease, AVersionFileOrDefinitionsListThatDoesNotMatchEndsTheStart) {
    for (const char* file : {"rechnerversion.txt", "deflist.txt"}) {
        SCOPED_TRACE(file);
        storeLanguage("SG");
        publish(1);
        const std::string name = std::string("money/") + file;
        server->putFile(file, files[name] + "X");
        buildSigned(vendor.publicPem());
        start();
        EXPECT_EQ(selection(), nullptr);
        ASSERT_FALSE(windows.boxes.empty());
        const auto& b = windows.boxes.back();
        EXPECT_EQ(b.title, "Nicht bestätigt");
        EXPECT_NE(b.prompt.find(name + ": die Datei hat"), std::string::npos) << b.prompt;
        server->putFile(file, files[name]);
    }
}

}  // namespace
}  // namespace tolvane::testing
