// Session encryption: the key blob and the encrypted block byte for byte,
// hostile blobs, the key exchange on the wire, and two links on 127.0.0.1
// carrying a 3 MB file encrypted in AES and in 3DES.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/CioFile.h"
#include "common/CmCrc32.h"
#include "net/CioSktCrypt.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "tests/support/CryptPeer.h"
#include "tests/support/LinkTestData.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

// Builds session-encryption blobs and blocks by hand and compares them with what CioSktCrypt makes
// and accepts, from single objects up to whole links. The KeyPair tests swap public keys between
// two objects, then seal and open blocks. The KeysWire tests feed hand-made records straight into
// an answering link, with no worker thread, and read its replies from a plain socket.
// EncryptedPair runs both links on their threads and sends data in both directions. In each
// setting Init comes before the key import, and the import before the first block is encrypted.
// The helpers here write numbers high byte first, as the records carry them.
void Put32(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}); }

// Doubles each FF, because in the stream an FF followed by another code is a marker such as FF F1
// or FF E0. The bytes 01 FF 02 go out as 01 FF FF 02. Lengths and CRCs inside a record count the
// bytes before doubling.
Bytes Escaped(const Bytes& bytes) {
  Bytes out;
  for (BYTE b : bytes) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  return out;
}



// Returns an empty vector when the export fails, so the size check or import that follows fails in
// the test instead of reading a null pointer.
Bytes Exported(CioSktCrypt& c) {
  const BYTE* p = nullptr;
  LONG n = 0;
  if (!c.ExportPublicKeys(p, n)) return {};
  return Bytes(p, p + n);
}

bool Import(CioSktCrypt& c, const Bytes& blob) {
  CbyteBuf b;
  b.SetData(blob.data(), static_cast<LONG>(blob.size()));
  return c.ImportPublicKeys(b);
}

// Two ends that swapped their keys, as the handshake leaves them.
struct KeyPair : testing::Test {
  CioSktCrypt a, b;
  // Both sides need Init before either exports, since the key pairs come from it. The function
  // returns void because the ASSERT macros require that.
  void Swap(LONG type, ALG_ID alg) {
    ASSERT_TRUE(a.Init(type, alg));
    ASSERT_TRUE(b.Init(type, alg));
    ASSERT_TRUE(Import(a, Exported(b)));
    ASSERT_TRUE(Import(b, Exported(a)));
  }
  Bytes Encrypt(CioSktCrypt& from, const Bytes& plain) {
    const BYTE* p = nullptr;
    LONG n = 0;
    if (!from.Encrypt(plain.data(), static_cast<LONG>(plain.size()), p, n)) return {};
    return Bytes(p, p + n);
  }
  // On failure plain keeps its old content, so callers check the result before they compare the
  // bytes.
  bool Decrypt(CioSktCrypt& to, const Bytes& block, Bytes& plain) {
    CbyteBuf buffer;
    buffer.SetData(block.data(), static_cast<LONG>(block.size()));
    const BYTE* p = nullptr;
    LONG n = 0;
    if (!to.Decrypt(buffer, p, n)) return false;
    plain.assign(p, p + n);
    return true;
  }
};

TEST_F(KeyPair, PublicKeyBlobIsSignatureThenExchangeKeyEachAfterItsLength) {
  ASSERT_TRUE(a.Init(4, CioSktCrypt::AlgorithmByName(u"aes256")));
  EXPECT_EQ(a.GetBlockLength(), 16);
  const Bytes blob = Exported(a);
  // Each RSA blob is 276 bytes: an 8-byte header, 12 bytes of magic, bit count and exponent, and a
  // 256-byte modulus for 2048 bits. As a big-endian length that is 00 00 01 14.
  ASSERT_EQ(blob.size(), 4u + 276u + 4u + 276u);
  // The length in front is big-endian, but the fields inside the blob are little-endian: 00 24 is
  // algorithm 0x2400 (RSA signature), 00 08 00 00 is 2048 bits and 01 00 01 00 is the exponent
  // 65537.
  const Bytes signatureHead = {0, 0, 1, 0x14, 0x06, 0x02, 0, 0, 0x00, 0x24, 0, 0, 'R', 'S', 'A', '1', 0x00, 0x08, 0, 0,
                               0x01, 0x00, 0x01, 0x00};
  const Bytes exchangeHead = {0, 0, 1, 0x14, 0x06, 0x02, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '1', 0x00, 0x08, 0, 0,
                              0x01, 0x00, 0x01, 0x00};
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 24), signatureHead);
  // The second length starts at 280, after 4 + 276 bytes. Its blob differs from the first head
  // only in the algorithm, 0xA400 for key exchange.
  EXPECT_EQ(Bytes(blob.begin() + 280, blob.begin() + 304), exchangeHead);
  // Keys sent again by the peer re-initialise with the same pairs; another
  // provider makes new ones.
  ASSERT_TRUE(a.Init(4, CioSktCrypt::AlgorithmByName(u"AES128")));
  EXPECT_EQ(Exported(a), blob);
  // A refused algorithm must not spoil the object: the Init with another provider right after it
  // has to succeed.
  EXPECT_FALSE(a.Init(4, 0));
  ASSERT_TRUE(a.Init(3, CioSktCrypt::AlgorithmByName(u"3DES")));
  EXPECT_EQ(a.GetBlockLength(), 8);
  EXPECT_NE(Exported(a), blob);
}

TEST_F(KeyPair, EncryptedBlockIsLengthSimpleBlobAndPaddedCipherUnderANewKeyEachTime) {
  struct Case {
    LONG type;
    const WCHAR* name;
    ALG_ID alg;
    size_t block;
  } cases[] = {{4, u"AES256", 0x6610, 16}, {4, u"AES128", 0x660E, 16}, {3, u"3DES", 0x6603, 8}, {2, u"2DES", 0x6609, 8}};
  for (const Case& c : cases) {
    Swap(c.type, CioSktCrypt::AlgorithmByName(c.name));
    const Bytes plain = Pattern(100, 7);
    const Bytes block = Encrypt(a, plain);
    // Padding adds at least one byte, so a whole extra block appears when the text already fills
    // its blocks. For 100 bytes this gives (6 + 1) * 16 = 112 with AES and (12 + 1) * 8 = 104 with
    // the DES family.
    const size_t padded = (100 / c.block + 1) * c.block;
    // The 268 bytes are the SIMPLEBLOB: an 8-byte header, 4 bytes naming the key-exchange
    // algorithm and the session key sealed to 256 bytes by the 2048-bit key. An AES block is thus
    // 4 + 268 + 112 = 384 bytes long.
    ASSERT_EQ(block.size(), 4 + 268 + padded) << Utf16ToUtf8(c.name);
    Bytes head;
    Put32(head, 268);
    // Blob type 1, version 2, then the session algorithm low byte first, so 0x6610 is stored as 10
    // 66, and last the sealing algorithm 0xA400.
    head.insert(head.end(), {0x01, 0x02, 0, 0, BYTE(c.alg), BYTE(c.alg >> 8), 0, 0, 0x00, 0xA4, 0, 0});
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), head) << Utf16ToUtf8(c.name);
    Bytes back;
    ASSERT_TRUE(Decrypt(b, block, back)) << Utf16ToUtf8(c.name);
    EXPECT_EQ(back, plain);
    // Both ways, and the same bytes never encrypt alike twice.
    const Bytes again = Encrypt(b, plain);
    // Both blocks begin with the same length, 268, so the comparison starts after it.
    EXPECT_NE(Bytes(again.begin() + 4, again.end()), Bytes(block.begin() + 4, block.end()));
    ASSERT_TRUE(Decrypt(a, again, back));
    EXPECT_EQ(back, plain);
  }
}

TEST_F(KeyPair, TwoLinksOfOneProgramEachOpenTheirOwnBlocks) {
  // b made its pairs after a, in the same container: a still opens what is
  // sealed for it, and does not open what is sealed for b.
  Swap(4, 0x6610);
  CioSktCrypt c;
  ASSERT_TRUE(c.Init(4, 0x6610));
  // c takes a's public keys, so whatever c encrypts is sealed for a. The import goes one way only:
  // a still holds b's public keys and opens c's block with its own private key.
  ASSERT_TRUE(Import(c, Exported(a)));
  const Bytes plain = {1, 2, 3};
  Bytes back;
  ASSERT_TRUE(Decrypt(a, Encrypt(c, plain), back));
  EXPECT_EQ(back, plain);
  EXPECT_FALSE(Decrypt(b, Encrypt(c, plain), back));
}

TEST_F(KeyPair, HostileKeyBlobsAndBlocksAreRefusedWithinTheirBytes) {
  Swap(4, 0x6610);
  const Bytes keys = Exported(b);
  // Overwrites one big-endian length and leaves the rest intact. The lengths stand at 0 and at
  // 280.
  auto withLength = [&](size_t at, DWORD v) {
    Bytes k = keys;
    k[at] = BYTE(v >> 24), k[at + 1] = BYTE(v >> 16), k[at + 2] = BYTE(v >> 8), k[at + 3] = BYTE(v);
    return k;
  };
  const std::vector<Bytes> badKeys = {
      {},
      {0, 0, 1},
      Bytes(keys.begin(), keys.begin() + 100),
      Bytes(keys.begin(), keys.end() - 1),
      withLength(0, 0xFFFFFFF0u),  // far past the data
      withLength(0, 281),          // one past the first key into the second length
      withLength(280, 277),        // one past the end
      withLength(0, 0),
      Bytes(keys.begin(), keys.begin() + 280),  // the exchange key missing
  };
  // A new object for each blob, so that HasKeys can't be true because of an earlier import. A
  // refused import must leave no keys behind, even when the first of the two was well formed.
  for (const Bytes& k : badKeys) {
    CioSktCrypt c;
    ASSERT_TRUE(c.Init(4, 0x6610));
    EXPECT_FALSE(Import(c, k)) << k.size();
    EXPECT_FALSE(c.HasKeys());
  }
  // The signature key where the exchange key belongs.
  Bytes swapped(keys.begin(), keys.begin() + 280);
  // Both halves have correct lengths and the total is still 560 bytes, so only the algorithm
  // inside the second blob can give it away.
  swapped.insert(swapped.end(), keys.begin(), keys.begin() + 280);
  CioSktCrypt c;
  ASSERT_TRUE(c.Init(4, 0x6610));
  EXPECT_FALSE(Import(c, swapped));

  // 40 bytes pad to 48, so the block is 4 + 268 + 48 = 320 bytes and the last pad byte is 8. The
  // offsets below rest on these sizes.
  const Bytes block = Encrypt(a, Pattern(40, 3));
  auto damaged = [&](size_t at, BYTE x) {
    Bytes d = block;
    d[at] ^= x;
    return d;
  };
  auto withBlobLength = [&](DWORD v) {
    Bytes d = block;
    d[0] = BYTE(v >> 24), d[1] = BYTE(v >> 16), d[2] = BYTE(v >> 8), d[3] = BYTE(v);
    return d;
  };
  // The last entry flips a bit in the final byte of the second cipher block, at offset 303. In CBC
  // that flips the same bit in the next block's plain text, so the pad length 8 becomes 0x88, more
  // than a 16-byte block can hold. A blob length of 320 overruns the 316 bytes that follow it, and
  // 267 leaves 49 cipher bytes, not whole blocks.
  const std::vector<Bytes> badBlocks = {
      {},
      {0, 0},
      Bytes(block.begin(), block.begin() + 4 + 268),  // no data after the key
      Bytes(block.begin(), block.end() - 1),          // not whole cipher blocks
      withBlobLength(0),
      withBlobLength(0x7FFFFFFF),
      withBlobLength(static_cast<DWORD>(block.size())),
      withBlobLength(267),
      damaged(4, 0x01),       // blob type
      damaged(100, 0x01),     // sealed key
      damaged(4 + 268 + 47 - 16, 0x80),  // the pad length of the last block
  };
  for (const Bytes& d : badBlocks) {
    Bytes back;
    EXPECT_FALSE(Decrypt(b, d, back)) << d.size();
  }
}

TEST(CryptInit, UnknownAlgorithmsAndAbsentProvidersFailAtInitWithTheirText) {
  // The text tells which step failed. Types 0 and 9 fail at the provider although 3DES is a known
  // name, while the other types get past it and fail at the session key, also for a known
  // algorithm such as AES256 with type 1.
  struct Case {
    LONG type;
    ALG_ID alg;
    const char16_t* text;
  } cases[] = {
      {4, CioSktCrypt::AlgorithmByName(u"FOO"), u"Failed to create session key"},
      {1, CioSktCrypt::AlgorithmByName(u"AES256"), u"Failed to create session key"},
      {4, CioSktCrypt::AlgorithmByName(u"TLS1"), u"Failed to create session key"},
      {6, CioSktCrypt::AlgorithmByName(u"AES128"), u"Failed to create session key"},
      {0, CioSktCrypt::AlgorithmByName(u"3DES"), u"Failed to initialize requested cryptographic service provider"},
      {9, CioSktCrypt::AlgorithmByName(u"3DES"), u"Failed to initialize requested cryptographic service provider"},
  };
  for (const Case& c : cases) {
    CioSktCrypt crypt;
    EXPECT_FALSE(crypt.Init(c.type, c.alg));
    EXPECT_EQ(std::u16string(crypt.GetErrorText().GetText()), c.text);
  }
  EXPECT_EQ(CioSktCrypt::AlgorithmByName(u"cylink_mek"), 0x660Cu);
}

// ---- On the wire --------------------------------------------------------------------

// The answering side attached to a plain socket: the test plays the device.
struct KeysWire : testing::Test {
  Listener listener;
  SOCKET plain = INVALID_SOCKET;
  EventWindow owner;
  std::unique_ptr<SessionLink> link;
  CioSktCrypt device;
  // The link gets no StartThread, so the tests decide when it parses: they hand it bytes through
  // Feed and FeedHandshake and read its answers from plain.
  void SetUp() override {
    plain = ConnectPlain(listener.port);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    link = std::make_unique<SessionLink>(&owner.hwnd);
    link->SetKind(7);
    link->SetMode(CsktBase::kModeProtocol);
    link->Attach(s);
  }
  void TearDown() override {
    link.reset();
    closesocket(plain);
  }
  // The parser may take only part of what it is offered, so the rest is offered again from where
  // it stopped. A result of zero or less ends the loop, which otherwise would never finish.
  void Feed(const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      LONG took = link->Feed(bytes.data() + at, static_cast<LONG>(bytes.size() - at));
      if (took <= 0) break;
      at += static_cast<size_t>(took);
    }
  }
};

TEST_F(KeysWire, KeysGoBothWaysThenBlocksAreDecryptedAndADamagedOneRestartsTheHandshake) {
  link->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"AES128"}}).c_str());
  ASSERT_TRUE(link->AttachPeer());
  // FF F1, the key blob escaped, FF E0, provider type 4, algorithm 0x660E.
  const Bytes e0 = ReadSome(plain, 1 << 16, 300);
  ASSERT_GT(e0.size(), 14u);
  EXPECT_EQ(Bytes(e0.begin(), e0.begin() + 2), (Bytes{0xFF, 0xF1}));
  EXPECT_EQ(Bytes(e0.end() - 10, e0.end()), (Bytes{0xFF, 0xE0, 0, 0, 0, 4, 0, 0, 0x66, 0x0E}));
  Bytes blob;
  // Starts after FF F1, stops before the 10-byte trailer (FF E0, type, algorithm) and skips the
  // second FF of each doubled pair to get the blob back.
  for (size_t i = 2; i + 10 < e0.size(); ++i) {
    blob.push_back(e0[i]);
    if (e0[i] == 0xFF) ++i;
  }
  ASSERT_TRUE(device.Init(4, 0x660E));
  ASSERT_TRUE(Import(device, blob));
  link->FeedHandshake(Cat({{0xFF, 0xF1}, Escaped(Exported(device)), {0xFF, 0xE0}}));
  EXPECT_EQ(ReadAccept(plain), kAcceptRecords);
  ASSERT_EQ(link->GetState(), CsktBase::kStateReady);
  EXPECT_TRUE(link->IsEncryptionOn());

  // After the CRC come transfer id 2, type 9 with a zero byte, the total length 6, the block size
  // 3, the block count 2 and the index. The lengths count plain bytes, while the CRC covers the
  // encrypted bytes before escaping.
  auto blockRecord = [&](const Bytes& bytes, WORD index) {
    Bytes r = Cat({{0xFF, 0xF1}, Escaped(bytes), {0xFF, 0xED}});
    Put32(r, CmCrc32(bytes.data(), bytes.size()));
    Put32(r, 2);
    r.insert(r.end(), {9, 0});
    Put32(r, 6);
    Put32(r, 3);
    r.insert(r.end(), {0, 2, 0, BYTE(index)});
    return r;
  };
  const BYTE* p = nullptr;
  LONG n = 0;
  const Bytes first = {'a', 'b', 'c'};
  ASSERT_TRUE(device.Encrypt(first.data(), 3, p, n));
  Feed(blockRecord(Bytes(p, p + n), 0));
  EXPECT_EQ(ReadSome(plain, 10, 300), (Bytes{0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0}));
  // The second block's sealed key is damaged after the sender's CRC: it
  // cannot be opened, and the link starts over from the handshake.
  ASSERT_TRUE(device.Encrypt(first.data(), 3, p, n));
  Bytes damaged(p, p + n);
  // Offset 50 lies inside the sealed key, which fills 16 to 271. blockRecord then computes the CRC
  // over the damaged bytes, so the CRC check passes and only the decryption fails. A wrong CRC
  // would merely have the block asked for again with FF EB.
  damaged[50] ^= 0x01;
  Feed(blockRecord(damaged, 1));
  EXPECT_EQ(ReadSome(plain, 4, 300), (Bytes{0xFF, 0xF1, 0xFF, 0xE3}));
  EXPECT_EQ(link->GetState(), CsktBase::kStateHandshake);
  // The first block was good and acknowledged, but the restart drops its unfinished transfer too.
  EXPECT_EQ(link->Incoming().GetCount(), 0);
}

// A host set to a DSS and Diffie-Hellman provider with single DES serves a
// device whose side is written here from the blob tables: the keys go both
// ways through the handshake, a block the device sealed arrives as its plain
// bytes, and a block the link's encryption makes opens with the device's pair.
TEST_F(KeysWire, DiffieHellmanAndDesAgainstADeviceWrittenFromTheTables) {
  link->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"6"}, {13, u"DES"}}).c_str());
  ASSERT_TRUE(link->AttachPeer());
  const Bytes e0 = ReadSome(plain, 1 << 16, 300);
  ASSERT_GT(e0.size(), 14u);
  EXPECT_EQ(Bytes(e0.end() - 10, e0.end()), (Bytes{0xFF, 0xE0, 0, 0, 0, 6, 0, 0, 0x66, 0x01}));
  Bytes blob;
  for (size_t i = 2; i + 10 < e0.size(); ++i) {
    blob.push_back(e0[i]);
    if (e0[i] == 0xFF) ++i;
  }
  // Long 444, the DSS blob, long 272, the Diffie-Hellman blob.
  ASSERT_EQ(blob.size(), 4u + 444u + 4u + 272u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{0, 0, 0x01, 0xBC}));
  EXPECT_EQ(Bytes(blob.begin() + 448, blob.begin() + 452), (Bytes{0, 0, 0x01, 0x10}));
  // The second blob starts at 4 + 444 + 4 = 452. Its 272 bytes are what the device needs to seal a
  // key for this host.
  const Bytes hostDh(blob.begin() + 452, blob.end());
  EXPECT_EQ(Bytes(hostDh.begin(), hostDh.begin() + 12), (Bytes{0x06, 0x02, 0, 0, 0x02, 0xAA, 0, 0, 0x00, 'D', 'H', '1'}));

  cryptpeer::DhPeer device;
  Bytes keys;
  Put32(keys, 444);
  const Bytes dss = device.DssBlob(), dh = device.DhBlob();
  keys.insert(keys.end(), dss.begin(), dss.end());
  Put32(keys, 272);
  keys.insert(keys.end(), dh.begin(), dh.end());
  link->FeedHandshake(Cat({{0xFF, 0xF1}, Escaped(keys), {0xFF, 0xE0}}));
  EXPECT_EQ(ReadAccept(plain), kAcceptRecords);
  ASSERT_TRUE(link->IsEncryptionOn());

  // The device's block: long n, its SIMPLEBLOB for the host, the bytes in DES.
  const Bytes text = {'l', 'o', 't', ' ', '7'};
  const Bytes key(8, 0x3C);
  // The session key travels sealed for the host's Diffie-Hellman key, and the same key encrypts
  // the text below. The link can only recover the text if it derives the same secret from the
  // device's blob it imported.
  const Bytes simple = cryptpeer::Seal(hostDh, 0x6601, key);
  ASSERT_FALSE(simple.empty());
  Bytes block;
  Put32(block, static_cast<DWORD>(simple.size()));
  block.insert(block.end(), simple.begin(), simple.end());
  const Bytes cipher = cryptpeer::Cbc(cryptpeer::Des(), key, text, true);
  block.insert(block.end(), cipher.begin(), cipher.end());
  Bytes r = Cat({{0xFF, 0xF1}, Escaped(block), {0xFF, 0xED}});
  Put32(r, CmCrc32(block.data(), block.size()));
  Put32(r, 2);
  r.insert(r.end(), {9, 0});
  Put32(r, 5);  // one block of five bytes
  Put32(r, 5);
  r.insert(r.end(), {0, 1, 0, 0});
  Feed(r);
  EXPECT_EQ(ReadSome(plain, 10, 300), (Bytes{0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0}));
  EXPECT_EQ(TakeReceived(*link), text);
}

// The link's own encryption of each provider and algorithm, opened by a
// device written from the tables, and the device's blocks opened by it.
TEST(CryptDiffieHellman, BlocksOfEveryDssProviderOpenOnBothSides) {
  struct Case {
    LONG type;
    const char16_t* name;
    const EVP_CIPHER* cipher;
    size_t keyBytes;
  } cases[] = {{6, u"DES", cryptpeer::Des(), 8}, {7, u"3DES", EVP_des_ede3_cbc(), 24}, {8, u"2DES", EVP_des_ede_cbc(), 16}};
  cryptpeer::DhPeer device;
  Bytes keys;
  const Bytes dss = device.DssBlob(), dh = device.DhBlob();
  Put32(keys, static_cast<DWORD>(dss.size()));
  keys.insert(keys.end(), dss.begin(), dss.end());
  Put32(keys, static_cast<DWORD>(dh.size()));
  keys.insert(keys.end(), dh.begin(), dh.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CioSktCrypt host;
    ASSERT_TRUE(host.Init(c.type, CioSktCrypt::AlgorithmByName(c.name)));
    EXPECT_EQ(host.GetBlockLength(), 8);
    ASSERT_TRUE(Import(host, keys));
    const Bytes text = Pattern(1000, 3);
    const BYTE* p = nullptr;
    LONG n = 0;
    ASSERT_TRUE(host.Encrypt(text.data(), static_cast<LONG>(text.size()), p, n));
    const Bytes block(p, p + n);
    const DWORD a = (DWORD(block[0]) << 24) | (DWORD(block[1]) << 16) | (DWORD(block[2]) << 8) | block[3];
    // The sealed part grows with the session key, rounded up to 8 bytes: 268 + 8 + 8 = 284 for
    // DES, 292 for 2DES and 300 for 3DES. The cipher text starts right after it, at 4 + a.
    ASSERT_EQ(a, 12u + 256u + (c.keyBytes + 7) / 8 * 8 + 8u);
    const Bytes key = device.Open(Bytes(block.begin() + 4, block.begin() + 4 + a));
    ASSERT_EQ(key.size(), c.keyBytes);
    EXPECT_EQ(cryptpeer::Cbc(c.cipher, key, Bytes(block.begin() + 4 + a, block.end()), false), text);
  }
}

TEST_F(KeysWire, KeysThatCannotBeMadeOrImportedAreRefusedWithFour) {
  // An unknown algorithm name: no keys, refusal 4 at once.
  link->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"Rot13"}}).c_str());
  EXPECT_FALSE(link->AttachPeer());
  EXPECT_EQ(ReadSome(plain, 5, 300), (Bytes{0xFF, 0xF1, 0xFF, 0xE1, 4}));
  EXPECT_EQ(link->GetState(), CsktBase::kStateRefusing);
}

TEST_F(KeysWire, DeviceKeysWhoseLengthsLieAreRefusedWithFour) {
  link->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"3"}, {13, u"3DES"}}).c_str());
  ASSERT_TRUE(link->AttachPeer());
  // Takes the link's own keys off the socket, so that the next read sees only the refusal.
  ReadSome(plain, 1 << 16, 300);
  Bytes lie;
  Put32(lie, 0x7FFFFFFF);
  lie.insert(lie.end(), 40, 0x06);
  link->FeedHandshake(Cat({{0xFF, 0xF1}, lie, {0xFF, 0xE0}}));
  EXPECT_EQ(ReadSome(plain, 5, 300), (Bytes{0xFF, 0xF1, 0xFF, 0xE1, 4}));
  EXPECT_FALSE(link->IsEncryptionOn());
}

// ---- Two links ----------------------------------------------------------------------



struct EncryptedPair : testing::TestWithParam<std::pair<const char16_t*, const char16_t*>> {
  Listener listener;
  EventWindow deviceOwner, serverOwner;
  std::unique_ptr<ClientLink> device;
  std::unique_ptr<SessionLink> server;
  void TearDown() override {
    device.reset();
    server.reset();
  }
};

TEST_P(EncryptedPair, ThreeMegabyteFileArrivesIntactWithEncryptionOn) {
  device = std::make_unique<ClientLink>(&deviceOwner.hwnd, listener.port);
  server = std::make_unique<SessionLink>(&serverOwner.hwnd);
  server->SetMode(CsktBase::kModeProtocol);
  server->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, GetParam().first}, {13, GetParam().second}}).c_str());
  device->SetState(CsktBase::kStateCreate);
  device->StartThread();
  SOCKET s = listener.Accept();
  ASSERT_NE(s, INVALID_SOCKET);
  server->Attach(s);
  server->StartThread();
  // AttachPeer must wait for the server's first event, which tells that the device's parameters
  // have arrived.
  ASSERT_TRUE(PumpUntil([&] { return !serverOwner.Events().empty(); }));
  ASSERT_TRUE(server->AttachPeer());
  ASSERT_TRUE(PumpUntil([&] { return server->IsPeerReady() && device->GetState() == CsktBase::kStateReady; }));
  EXPECT_TRUE(device->IsEncryptionOn());
  EXPECT_TRUE(server->IsEncryptionOn());

  // The odd 77 bytes leave the last block partly filled: 3145805 bytes make 196 blocks of 16000
  // and one of 9805, so 197 blocks must be stored.
  const Bytes content = Pattern(3 * 1024 * 1024 + 77, 5);
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\secret.bin", content));
  ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\secret.bin", false));
  const Bytes reply = Pattern(40000, 9);
  // Sent without waiting for the file, so encrypted blocks can travel both ways over the same pair
  // of keys.
  ASSERT_TRUE(server->Send(4, reply.data(), static_cast<LONG>(reply.size())));
  CstrBuf path;
  ASSERT_TRUE(PumpUntil([&] { return server->Incoming().PopReceivedFile(path); }, 120000));
  const Bytes received = ReadFile(path.GetBuffer());
  EXPECT_EQ(received.size(), content.size());
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print three megabytes of bytes.
  EXPECT_TRUE(received == content);
  EXPECT_EQ(server->GetBlocksStored(), static_cast<LONG>((content.size() - 1) / 16000 + 1));
  Bytes atDevice;
  // The reply spans several blocks and may be picked up in pieces, so they are appended until all
  // 40000 bytes are there.
  ASSERT_TRUE(PumpUntil([&] {
    Bytes b = TakeReceived(*device);
    atDevice.insert(atDevice.end(), b.begin(), b.end());
    return atDevice.size() >= reply.size();
  }));
  EXPECT_TRUE(atDevice == reply);
}

// Names go by position: the list must keep the order and number of the values below, or a test
// runs under another cipher's name or reads past the array.
std::string PairName(const testing::TestParamInfo<EncryptedPair::ParamType>& info) {
  static const char* const kNames[] = {"Aes256", "TripleDes", "RsaDes", "DssDes", "DssTripleDes", "DhSchannelDoubleDes"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Ciphers, EncryptedPair,
                         testing::Values(std::make_pair(u"4", u"AES256"), std::make_pair(u"3", u"3DES"),
                                         std::make_pair(u"1", u"DES"), std::make_pair(u"6", u"DES"),
                                         std::make_pair(u"7", u"3DES"), std::make_pair(u"8", u"2DES")),
                         PairName);

}  // namespace
