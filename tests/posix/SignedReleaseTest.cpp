// The signed release list through the real ring: libcurl against tools/vendor-server, real
// files and settings, OpenSSL. The vendor's key is made by the test; only the user is scripted.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "../contract/SignedFileCases.h"
#include "../contract/SignedStartCases.h"
#include "RealRing.h"
#include "platform/posix/OpenSslCrypto.h"

namespace tolvane::testing {
namespace {

// The vendor's side, as tools/sign-release does it.
class Vendor {
  public:
    // Each Vendor generates its own P-256 key, so a second Vendor signs with a different key; the
    // "wrong key" start case depends on this. It throws when generation fails, so no test runs on
    // a null key.
    Vendor() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
        if (!key_) throw std::runtime_error("no key");
    }
    ~Vendor() { EVP_PKEY_free(key_); }

    // The PEM text is copied out of the memory BIO before the BIO is freed, because
    // BIO_get_mem_data only lends a pointer into the BIO's own buffer.
    std::string publicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* p = nullptr;
        long n = BIO_get_mem_data(bio, &p);
        std::string pem(p, static_cast<std::size_t>(n));
        BIO_free(bio);
        return pem;
    }

    // Two-pass signing with SHA-256: the first call, with no output buffer, reports the largest
    // possible length, and the second call writes the signature and updates n, so the resize trims
    // an ECDSA signature that comes out shorter.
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

// Hashes through the same OpenSSL wrapper the client is given, and returns release::hex of the
// digest, the form each file line of the list carries.
std::string sha256Hex(const std::string& bytes) {
    auto h = OpenSslCrypto().sha256();
    h->update(bytes);
    return release::hex(h->finish());
}

// Fixture: `files` holds the bytes the list describes, publish signs the list made from them, and
// buildSigned hands the client the crypto and the key. Tests change files, library or noCrypto
// before calling buildSigned, because those values are read there.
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
        // An old zins.cls sits in the install folder so a test can check that a refused download
        // leaves it byte for byte.
        fs::create_directories(folder());
        spit(folder() / "zins.cls", kOld);
    }

  public:
    // The list of `files`; `times` are its lines between the serial and the files.
    std::string listText(std::int64_t serial, const std::string& times = "") const {
        // One "file SIZE HASH NAME" line per entry, in the map's sorted order; "MAIN-NEW" is 8
        // bytes, so its line starts "file 8 ".
        std::string text = "tolvane-release 1\nserial " + std::to_string(serial) + "\n" + times;
        for (const auto& [name, bytes] : files)
            text += "file " + std::to_string(bytes.size()) + " " + sha256Hex(bytes) + " " + name + "\n";
        return text;
    }

    // Puts the list of `files` and its signature on the server.
    void publish(std::int64_t serial, const std::string& times = "") {
        const std::string text = listText(serial, times);
        server->putFile("release.txt", text);
        // The signature covers exactly the text just served; replacing release.txt afterwards, as
        // the tampered case does, leaves a signature over other bytes.
        server->putFile("release.txt.sig", vendor.sign(text));
    }

    void buildSigned(const std::string& pem) {
        build({}, {}, library);
        // absentCrypto names a library that cannot be loaded, so noCrypto stands for a missing
        // libcrypto.
        ctx->signing.crypto = noCrypto ? &absentCrypto : &crypto;
        ctx->signing.publicKeyPem = pem;
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        // at() throws if a logged request has no path field, which fails the test instead of
        // skipping the request.
        for (auto& r : server->requests()) paths.push_back(r.at("path"));
        return paths;
    }

    bool requested(const std::string& path) const { return requests(path) > 0; }
    // Only exact path matches count, so requests for other names never add to the count.
    long requests(const std::string& path) const {
        auto p = requestedPaths();
        return std::count(p.begin(), p.end(), path);
    }

    static constexpr char kOld[] = "ZINS-OLD, kept byte for byte";
    std::map<std::string, std::string> files;
    std::string library;  // the libcurl the client loads; empty for the build's
    OpenSslCrypto absentCrypto{"libtolvane-absent-crypto.so.3"};
    bool noCrypto = false;  // the ring's libcrypto cannot be loaded
    Vendor vendor;
    OpenSslCrypto crypto;
};

// Serial 7 is published and accepted, the picked definition and program replace their files, and
// both the serial and the definition's registration reach the settings file.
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
    if (c.rule) server->fault("/money/zins.cls", c.rule);
    buildSigned(vendor.publicPem());
    start();
    // The download yields at every chunk: the part file as it grows.
    std::uintmax_t largestPart = 0;
    // The yield hook records the largest partial download file seen while the transfer runs.
    windows.onYield = [&](int) {
        for (auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().rfind(".zins.cls.part", 0) == 0)
                largestPart = std::max(largestPart, fs::file_size(e.path()));
    };
    pickAndRun({"DEF: Interest"});
    // The partial file never grows past the size the signed list gives.
    EXPECT_LE(largestPart, contract::kListedZinsSize);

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
    // No partial file is left behind after the refusal.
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

// The stored serial 5 lets serial 6 pass the serial check, while serial 4 counts as replayed.
TEST_P(SignedStart, EndsTheStartWithAMessageAndDownloadsNothing) {
    const StartCase& c = GetParam();
    storeSettings("[Tolvane-Rechner\\Settings]\nLanguage=EN\nReleaseSerial=5\n");
    c.serve(*this);
    // otherKey builds with a freshly made Vendor's key, so the list is checked against a key that
    // did not sign it.
    buildSigned(c.otherKey ? Vendor().publicPem() : vendor.publicPem());
    start();

    EXPECT_EQ(selection(), nullptr);
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Not verified");
    EXPECT_NE(windows.boxes[0].prompt.find(c.why), std::string::npos) << windows.boxes[0].prompt;
    // Only the list and its signature may have been fetched.
    for (const auto& path : requestedPaths())
        EXPECT_TRUE(path == "/money/release.txt" || path == "/money/release.txt.sig") << path;
    EXPECT_EQ(slurp(folder() / "zins.cls"), kOld);
    // A refused list leaves the stored serial at 5.
    EXPECT_NE(slurp(settingsPath()).find("ReleaseSerial=5"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedStart,
    ::testing::Values(
        StartCase{"tampered list",
                  [](SignedRelease& t) {
                      t.publish(6);
                      // The extra file line is added after publish signed the list, so the served
                      // text no longer matches its signature.
                      t.server->putFile("release.txt", t.listText(6) + "file 1 " +
                                                           std::string(64, '0') + " money/x\n");
                  },
                  false, "money/release.txt is not signed with the vendor's key"},
        StartCase{"wrong key", [](SignedRelease& t) { t.publish(6); }, true,
                  "not signed with the vendor's key"},
        StartCase{"no libcurl",
                  [](SignedRelease& t) {
                      t.publish(6);
                      // Set inside serve, which runs before buildSigned reads it.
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
                      // The text is correctly signed, so the refusal comes from parsing the serial
                      // line, not from the signature.
                      const std::string text = "tolvane-release 1\nserial six\n";
                      t.server->putFile("release.txt", text);
                      t.server->putFile("release.txt.sig", t.vendor.sign(text));
                  },
                  false, "is malformed (line 2: the serial is not a whole number from 1 to "
                         "9223372036854775807)"}),
    [](const auto& info) {
        std::string n = info.param.what;
        // Spaces cannot appear in a gtest parameter name, so they become underscores.
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST_F(SignedRelease, AVersionFileOrDefinitionsListThatDoesNotMatchEndsTheStart) {
    for (const char* file : {"rechnerversion.txt", "deflist.txt"}) {
        const std::string name = std::string("money/") + file;
        const std::string listed = files[name];
        std::string changed = listed;
        // Flipping the lowest bit of the first byte keeps the size but changes the hash; appending
        // "X" changes the size by one, so for "2.1 1.3" (7 bytes) the server announces 8 bytes
        // where the list names 7.
        changed[0] ^= 1;
        const std::vector<std::pair<std::string, std::string>> served = {
            {changed, name + ": die SHA-256-Prüfsumme der Datei weicht"},
            {listed + "X", name + ": der Server kündigt " + std::to_string(listed.size() + 1) +
                               " Bytes an, die signierte Liste des Herstellers nennt " +
                               std::to_string(listed.size())}};
        for (const auto& [bytes, why] : served) {
            SCOPED_TRACE(why);
            // Boxes are cleared so back() is the box raised by this start.
            windows.boxes.clear();
            // Language SG, so the expected messages are the German ones.
            storeLanguage("SG");
            publish(1);
            server->putFile(file, bytes);
            buildSigned(vendor.publicPem());
            start();
            EXPECT_EQ(selection(), nullptr);
            ASSERT_FALSE(windows.boxes.empty());
            const auto& b = windows.boxes.back();
            EXPECT_EQ(b.title, "Nicht bestätigt");
            EXPECT_NE(b.prompt.find(why), std::string::npos) << b.prompt;
        }
        // The correct file is restored before the next file is checked.
        server->putFile(file, listed);
    }
}

// What the start says of each list, and the serial the settings file keeps, read back by a
// second start as the next run reads it.
TEST_F(SignedRelease, SerialsAndTimesAsTheSettingsFileKeepsThem) {
    // Each case is run twice over one settings file, so the second start reads the serial the
    // first one stored.
    for (const auto& c : contract::signedStartCases()) {
        SCOPED_TRACE(c.what);
        storeSettings(std::string("[Tolvane-Rechner\\Settings]\nLanguage=EN\n") +
                      (c.stored ? std::string("ReleaseSerial=") + c.stored + "\n" : ""));
        publish(c.serial, contract::listTimes(c));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            // Any download window left open by the previous run is unloaded before the next start.
            if (auto open = windows.find("frmDownload")) windows.unload(*open);
            windows.boxes.clear();
            buildSigned(vendor.publicPem());
            start();
            // An empty why means the list is accepted, with a selection and no box.
            if (*c.why == '\0') {
                EXPECT_NE(selection(), nullptr) << boxes();
                EXPECT_TRUE(windows.boxes.empty()) << boxes();
            } else {
                EXPECT_EQ(selection(), nullptr);
                ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
                EXPECT_NE(windows.boxes[0].prompt.find(c.why), std::string::npos) << boxes();
            }
            auto kept = store->read(kApp, "Settings", "ReleaseSerial");
            EXPECT_EQ(kept.value_or(""), c.after);
        }
        // When the stored serial itself is the problem, the message gives the settings file path
        // and the key's section.
        if (c.stored && std::string(c.why) == "ReleaseSerial") {
            EXPECT_NE(windows.boxes.at(0).prompt.find(settingsPath().string() +
                                                      ", key ReleaseSerial under "
                                                      "[Tolvane-Rechner\\Settings]"),
                      std::string::npos)
                << "names the setting where it is kept";
        }
    }
}

// The checked bytes of the list, its signature, the version file and the definitions list are
// the bytes used: each is asked for once in a whole run.
TEST_F(SignedRelease, EachCheckedTextIsFetchedOnceInAWholeRun) {
    // Over start and one download, each checked path, plus the downloaded definition, is requested
    // exactly once.
    storeLanguage("EN");
    publish(7);
    buildSigned(vendor.publicPem());
    start();
    pickAndRun({"DEF: Interest"});
    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW") << boxes();
    for (const char* path : {"/money/release.txt", "/money/release.txt.sig",
                             "/money/rechnerversion.txt", "/money/deflist.txt", "/money/zins.cls"})
        EXPECT_EQ(requests(path), 1) << path;
}

// A definition whose name holds a letter of the definitions list's code page: the list names
// it as the program asks for it, the server finds it under its UTF-8 name, and it is installed
// and registered.
TEST_F(SignedRelease, ADefinitionWithAnUmlautInItsNameIsInstalled) {
    storeLanguage("EN");
    // The definitions list holds the name in its single-byte code page, and the `files` key holds
    // it in the escaped form the list names.
    files["money/deflist.txt"] = "W\xE4rme.cld:Heat:W\xE4rme\r\nzins.cls:Interest:Zinsen";
    files["money/W%E4rme.cld"] = "WAERME-NEW";
    server->putFile("deflist.txt", files["money/deflist.txt"]);
    // The server's file carries the UTF-8 name.
    server->putFile("W\xC3\xA4rme.cld", files["money/W%E4rme.cld"]);  // the vendor's disk: UTF-8
    publish(1);
    buildSigned(vendor.publicPem());
    start();
    pickAndRun({"DEF: Heat"});

    EXPECT_EQ(box("Error in download"), nullptr) << boxes();
    EXPECT_EQ(slurp(folder() / "W\xC3\xA4rme.cld"), "WAERME-NEW") << boxes();
    // Registered under the lowercased UTF-8 name.
    EXPECT_EQ(store->read(kApp, "Quarnel", "w\xC3\xA4rme.cld").value_or(""), "Heat");
    // The request path holds the code-page byte, as the program asks for it.
    EXPECT_EQ(requests("/money/W\xE4rme.cld"), 1);
}

}  // namespace
}  // namespace tolvane::testing
