// makeCSR on a throwaway NSS store; OpenSSL parses and verifies what it wrote.
#include "certificate/request/make_csr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "certificate/common/codecs.h"
#include "certificate/keychain/scripted_password_prompt.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/temporary_directory.h"

namespace {

using ardo::keychain::ItemAttribute;
using ardo::keychain::ItemClass;
using Bytes = std::vector<unsigned char>;

// OpenSSL objects have to be released by their own free functions. Held in a unique_ptr, they are
// released even when an ASSERT leaves the test early.
struct RequestDeleter {
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// C ST L O OU CN E SN G T, the unstructured name, the challenge password.
using Texts = std::array<const char*, 12>;

// Gives each test a new store under its own temporary directory, so the item counts and labels a
// test sees come from its own calls.
class MakeCsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services must be registered before CreateKeyStore is called, as they supply the NSS
    // implementation behind it.
    ardo::keychain::SetKeyStoreServices(ardo::nss::MakeNssKeyStoreServices());
    auto created = ardo::keychain::CreateKeyStore(
        home_.path() + "/store", std::make_shared<ardo::keychain::ScriptedPasswordPrompt>("pw"));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // store_.
    ASSERT_TRUE(created.ok());
    store_ = std::move(created.value);
  }

  // Both buffers really have 2048 bytes, whatever capacity makeCSR is told. A write beyond the
  // stated capacity therefore lands in memory the test owns and shows up as a changed 0xEE.
  int Make(const Texts& t, Bytes* request, Bytes* key, int request_capacity = 2048,
           int key_capacity = 2048) {
    request->assign(2048, 0xEE);
    key->assign(2048, 0xEE);
    int request_length = -7;
    int key_length = -7;
    const int result = makeCSR(store_.get(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                               t[9], t[10], t[11], request->data(), request_capacity,
                               &request_length, key->data(), key_capacity, &key_length);
    // The buffers are cut to the reported lengths on success only. After a failure they keep all
    // 2048 bytes for the checks on untouched content.
    if (result == 0) {
      request->resize(static_cast<std::size_t>(request_length));
      key->resize(static_cast<std::size_t>(key_length));
    }
    return result;
  }

  std::size_t Count(ItemClass item_class) {
    auto items = store_->CopyItems(item_class);
    EXPECT_TRUE(items.ok());
    return items.value.size();
  }

  // Members are destroyed in reverse order, so the store goes before the directory object it was
  // created under. Keep home_ declared first.
  ardo::testing::TemporaryDirectory home_;
  std::unique_ptr<ardo::keychain::KeyStore> store_;
};

TEST_F(MakeCsrTest, OpenSslVerifiesTheRequestAndBothKeysCarryTheLabel) {
  const Texts texts = {"CN",    "Zhejiang", "Hangzhou", "Ardo",    "Payments",   "Alice",
                       "a@b.c", "Smith",    "Alice",    "Manager", "host-name1", "secret pw"};
  Bytes request;
  Bytes key;
  ASSERT_EQ(Make(texts, &request, &key), 0);
  ASSERT_EQ(key.size(), 140u);

  // d2i_X509_REQ moves the cursor past what it parsed. Comparing it with the end of the buffer
  // catches surplus bytes that the parser would otherwise leave unnoticed.
  const unsigned char* cursor = request.data();
  std::unique_ptr<X509_REQ, RequestDeleter> parsed(
      d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(cursor, request.data() + request.size()) << "nothing after the request";
  // X509_REQ_get_pubkey returns a reference that the caller must free, hence the owning pointer.
  std::unique_ptr<EVP_PKEY, KeyDeleter> public_key(X509_REQ_get_pubkey(parsed.get()));
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(X509_REQ_verify(parsed.get(), public_key.get()), 1);
  // With a null pointer passed in, i2d_PublicKey allocates the output itself, so it has to be
  // released with OPENSSL_free.
  unsigned char* raw = nullptr;
  const int raw_length = i2d_PublicKey(public_key.get(), &raw);
  EXPECT_EQ(Bytes(raw, raw + raw_length), key) << "the blob is the request's key";
  OPENSSL_free(raw);
  EXPECT_EQ(X509_REQ_get_attr_count(parsed.get()), 2);
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(parsed.get())), 10);

  // The label is Base64 of SHA-1 of the raw key, stored with its NUL on both keys.
  std::array<unsigned char, 20> digest{};
  unsigned int digest_length = 0;
  // The expected label is computed from the returned key with OpenSSL's digest, independently of
  // createPublicKeyLabel.
  ASSERT_EQ(EVP_Digest(key.data(), key.size(), digest.data(), &digest_length, EVP_sha1(), nullptr),
            1);
  std::array<char, 41> label{};
  int label_length = 0;
  ASSERT_EQ(Base64_Encode(digest.data(), 20, label.data(), 41, &label_length), 0);
  // The + 1 takes in the terminating zero from the zero-filled array: 28 characters give 29 stored
  // bytes.
  Bytes stored_label(label.begin(), label.begin() + label_length + 1);
  for (ItemClass item_class : {ItemClass::kPublicKey, ItemClass::kPrivateKey}) {
    auto items = store_->CopyItems(item_class);
    ASSERT_TRUE(items.ok());
    // The store was empty before this test's only call, so each class must hold exactly the one
    // new key.
    ASSERT_EQ(items.value.size(), 1u);
    auto attribute = items.value[0]->CopyAttribute(ItemAttribute::kLabel);
    ASSERT_TRUE(attribute.ok());
    EXPECT_EQ(attribute.value, stored_label);
  }
}

TEST_F(MakeCsrTest, LayoutOfTheSmallestRequest) {
  Texts empty{};
  empty.fill("");
  Bytes request;
  Bytes key;
  ASSERT_EQ(Make(empty, &request, &key), 0);
  ASSERT_EQ(request.size(), 474u);
  // The outer length is 474 - 4 = 470 = 0x01D6. The inner one, for the request information of 323
  // bytes, is 323 - 4 = 319 = 0x013F.
  EXPECT_EQ((Bytes{request.begin(), request.begin() + 8}),
            (Bytes{0x30, 0x82, 0x01, 0xD6, 0x30, 0x82, 0x01, 0x3F}));
  // After the 323 information bytes: sha1WithRSAEncryption, then the BIT STRING.
  EXPECT_EQ((Bytes{request.begin() + 327, request.begin() + 346}),
            (Bytes{0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05,
                   0x05, 0x00, 0x03, 0x81, 0x81, 0x00}));
}

TEST_F(MakeCsrTest, CapacitiesAreCheckedAndNothingIsWrittenPastThem) {
  Texts empty{};
  empty.fill("");
  Bytes request;
  Bytes key;
  // One byte less than the 474 needed. The size is known only after signing, so the call gets
  // through all earlier steps before it is refused.
  EXPECT_EQ(Make(empty, &request, &key, 473), -9);
  EXPECT_TRUE(std::all_of(request.begin(), request.end(), [](unsigned char b) {
    return b == 0xEE;
  })) << "a failed request leaves its buffer untouched";
  // The exact size must be accepted, which pins the comparison to "greater than" and not "greater
  // or equal".
  EXPECT_EQ(Make(empty, &request, &key, 474), 0);

  const std::size_t private_keys = Count(ItemClass::kPrivateKey);
  // The raw key has 140 bytes, so 139 is the largest capacity that must fail. The key buffer has
  // to stay untouched because the check comes before the copy.
  EXPECT_EQ(Make(empty, &request, &key, 2048, 139), -4);
  EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0xEE; }));
  EXPECT_EQ(Count(ItemClass::kPrivateKey), private_keys + 1) << "the new pair stays in the store";
}

TEST_F(MakeCsrTest, ANameOver512BytesOrNoStoreMakesNoRequest) {
  // Ten values of 31 characters: a Name of 677 bytes.
  const std::string value(31, 'v');
  Texts texts{};
  texts.fill(value.c_str());
  // Both attribute texts are emptied so that the Name is the only part that can be too large.
  texts[10] = "";
  texts[11] = "";
  Bytes request;
  Bytes key;
  EXPECT_EQ(Make(texts, &request, &key), kMakeCsrRequestInfoFailed);

  Texts empty{};
  empty.fill("");
  int request_length = 0;
  int key_length = 0;
  // The failed call above left both vectors at 2048 bytes, so the capacities given here are true.
  // The -1 shows that a null keychain is refused at the key pair step.
  EXPECT_EQ(makeCSR(nullptr, "", "", "", "", "", "", "", "", "", "", "", "", request.data(), 2048,
                    &request_length, key.data(), 2048, &key_length),
            -1);
}

}  // namespace
