/*
 * Checks verify_ed25519_signature with published vectors, freshly generated keys and hand-built
 * edge cases. OpenSSL serves as the independent signer: helpers turn hex into bytes, build or
 * generate a key, and sign a message. The tests then hand the signature as Base64 and the public
 * key as hex to the verifier. error_of reduces each result to text, "<ok>" or the full message, so
 * a test pins which check refused the input and not merely that it failed.
 */
#include "files/signature.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"

namespace vesnor::files {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The messages are compared as whole strings, so a change of wording in the verifier has to be
// repeated here. This one stands for input that was well formed but did not verify.
const std::string kInvalid = "Подпись манифеста НЕДЕЙСТВИТЕЛЬНА. Возможно, файлы были изменены.";
const std::string kBadPoint = "Некорректный публичный ключ: signature error: Cannot decompress Edwards point";
const std::string kBadHex = "Некорректный hex в публичном ключе";
const std::string kBadLength = "Некорректная подпись: signature error";

// Takes two digits per byte, so "af82" gives {0xaf, 0x82} and an empty string gives no bytes.
// Callers must pass an even number of hex digits: a lone last digit is dropped, and std::stoi
// throws on a pair that does not start with a number.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    // Written as i + 1 < size() because size() - 1 would wrap around for the empty message of TEST
    // 1.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string hex(const Bytes& b) { return base::text::hex_lower(b); }

// Comparing this text instead of a bool makes a failed expectation print the message that was
// actually returned.
std::string error_of(const base::Status& st) { return st.ok() ? std::string("<ok>") : st.error().message(); }

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The RFC's secret key is the 32-byte seed, not the scalar; OpenSSL derives the scalar and the
// public key from it. The holder is null when OpenSSL refuses the input, so callers check it
// first.
PkeyPtr key_from_seed(const Bytes& seed) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
}

PkeyPtr generate_key() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. If key
    // generation fails, raw stays null and the test is already marked as failed.
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
    return PkeyPtr(raw, &EVP_PKEY_free);
}

Bytes public_key(EVP_PKEY* key) {
    Bytes out(32);
    // On input len is the room in the buffer, on output the number of bytes written; a raw Ed25519
    // public key is 32 bytes.
    std::size_t len = out.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, out.data(), &len), 1);
    return out;
}

Bytes sign(EVP_PKEY* key, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument must be null, and the message goes in
    // whole with one EVP_DigestSign call instead of in pieces.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key), 1);
    Bytes sig(64);
    std::size_t len = sig.size();
    // data() of an empty vector may be null. A pointer to this byte with length 0 signs the empty
    // message without passing a null pointer.
    static const std::uint8_t empty = 0;
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, message.empty() ? &empty : message.data(), message.size()),
              1);
    EXPECT_EQ(len, 64u);
    return sig;
}

// All values are hex. public_key and signature must be in lower case, because they are compared as
// text with the output of hex(). secret is the seed that key_from_seed takes.
struct Vector {
    const char* name;
    const char* secret;
    const char* public_key;
    std::string message_hex;
    const char* signature;
};

// RFC 8032, section 7.1.
const std::vector<Vector>& rfc8032_vectors() {
    // Built on the first call and kept, so references into it stay valid for the whole run. The
    // order matters: other tests take TEST 1 as [0] and TEST 2 as [1], and the SHA(abc) check
    // expects its vector at the back.
    static const std::vector<Vector> vectors = {
        {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
         "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
         "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
         "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
         "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
         "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
         "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
         "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
         "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
         "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
         "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
         "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
         "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
         "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
         "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
         "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
         "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
         "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
         "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
         "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
         "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
         "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
         "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
         "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
         "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
         "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
         "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
         "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
         "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
         "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
         "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
         "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
         "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
         "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
         "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
         "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
         "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
        {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
         "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
    return vectors;
}

TEST(SignatureTest, Rfc8032VectorsVerify) {
    for (const auto& v : rfc8032_vectors()) {
        SCOPED_TRACE(v.name);
        const Bytes message = from_hex(v.message_hex);
        const Bytes signature = from_hex(v.signature);
        // The transcription is checked by reproducing the vector independently.
        auto key = key_from_seed(from_hex(v.secret));
        // Stops here on a null key, which the OpenSSL calls below could not use.
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(public_key(key.get())), v.public_key);
        // Ed25519 signing is deterministic, so the same seed and message must give exactly the
        // printed signature; a mistyped digit in any of the four values shows up here or one line
        // above.
        EXPECT_EQ(hex(sign(key.get(), message)), v.signature);

        EXPECT_EQ(error_of(verify_ed25519_signature(message, base::base64::encode(signature), v.public_key)), "<ok>");
        // Upper-case key digits and surrounding white space in the signature are accepted.
        EXPECT_EQ(error_of(verify_ed25519_signature(message, " \t" + base::base64::encode(signature) + "\r\n",
                                                    base::text::to_upper(v.public_key))),
                  "<ok>");
        // The same signature over another message is refused.
        Bytes other = message;
        // Appending a byte changes every message, including the empty one of TEST 1, which has no
        // bit that could be flipped.
        other.push_back(0);
        EXPECT_EQ(error_of(verify_ed25519_signature(other, base::base64::encode(signature), v.public_key)), kInvalid);
    }
    // SHA(abc) signs the SHA-512 of "abc".
    EXPECT_EQ(base::hash::sha512_hex("abc"), rfc8032_vectors().back().message_hex);
}

// Starts from one valid triple and flips each bit of the signature, the message and the key in
// turn. Every change has to be refused: 512 signature bits, 208 bits of the 26-byte message and
// 256 key bits.
TEST(SignatureTest, GeneratedKeysAndBitFlips) {
    auto key = generate_key();
    const std::string key_hex = hex(public_key(key.get()));
    const std::string text = "manifest_version\n1f0c0ffee";
    const Bytes message(text.begin(), text.end());
    const Bytes signature = sign(key.get(), message);
    // The unchanged triple must pass first, or the refusals below would prove nothing. The message
    // goes in as a string here and as bytes further down, so both argument types are used.
    ASSERT_EQ(error_of(verify_ed25519_signature(text, base::base64::encode(signature), key_hex)), "<ok>");

    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
        Bytes flipped = signature;
        // Bit 13, for example, is in byte 13 / 8 = 1 with mask 1 << 5 = 0x20. A flip in the first
        // 32 bytes alters R, one in the last 32 alters S; either way the answer must be kInvalid,
        // with no separate message for a malformed half.
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(error_of(verify_ed25519_signature(message, base::base64::encode(flipped), key_hex)), kInvalid)
            << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
        Bytes flipped = message;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(error_of(verify_ed25519_signature(flipped, base::base64::encode(signature), key_hex)), kInvalid)
            << "message bit " << bit;
    }
    const Bytes key_bytes = public_key(key.get());
    // The flipped key is written as hex again, so it is still 64 proper digits and passes the
    // length and digit checks. Only point decoding or the verification itself can refuse it.
    for (std::size_t bit = 0; bit < 256; ++bit) {
        Bytes flipped = key_bytes;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const std::string err = error_of(verify_ed25519_signature(message, base::base64::encode(signature), hex(flipped)));
        // Either no longer a curve point or simply the wrong key.
        ASSERT_TRUE(err == kInvalid || err == kBadPoint) << "key bit " << bit << ": " << err;
    }

    // A second key does not accept the first key's signature.
    auto other = generate_key();
    EXPECT_EQ(error_of(verify_ed25519_signature(message, base::base64::encode(signature), hex(public_key(other.get())))),
              kInvalid);
}

// Each row breaks one step of the verifier, and some rows break a later step too. The expected
// text then shows which check came first.
TEST(SignatureTest, ChecksRunInOrderAndTheFirstFailureDecides) {
    const auto& v = rfc8032_vectors()[1];  // TEST 2
    const Bytes message = from_hex(v.message_hex);
    const std::string good_key = v.public_key;
    const std::string good_sig = base::base64::encode(from_hex(v.signature));
    // '*' has code 42 and is outside the Base64 alphabet, so on its own this fails as symbol 42 at
    // offset 0.
    const std::string bad_sig = "***";

    std::string key_with_g = good_key;
    key_with_g[10] = 'g';
    // 64 bytes holding two-byte and three-byte characters.
    const std::string key_cyrillic = good_key.substr(0, 60) + "\xd0\xb0" + "ab";
    // As many digits are removed as bytes are put in, 2 + 62 here and 61 + 3 in the next key. Both
    // are 64 bytes long, get past the length check and must be refused by the digit check.
    const std::string key_cyrillic_first = "\xd0\xb0" + good_key.substr(2);
    const std::string key_three_byte = good_key.substr(0, 61) + "\xe2\x80\x94";
    // A lenient number parser would let this key and the next one through: std::stoi reads "+d" as
    // 13 and "0 " as 0. The verifier must look at each character.
    const std::string key_sign = "+" + good_key.substr(1);
    const std::string key_blank = good_key.substr(0, 63) + " ";
    // y = 2 has no x on the curve; y = 1 with the sign bit set would need x = -0;
    // y = p is not below the field prime.
    const std::string key_not_square = "02" + std::string(62, '0');
    // y is stored with its lowest byte first, and the top bit of the last byte is the sign of x.
    // So "01" at the start is y = 1 and "80" at the end sets only the sign.
    const std::string key_negative_zero = "01" + std::string(60, '0') + "80";
    const std::string key_y_is_p = "ed" + std::string(60, 'f') + "7f";

    const Bytes sig_bytes = from_hex(v.signature);
    std::string sig_newline_inside = good_sig;
    // White space is dropped around the signature but not within it, so the line feed, code 10, is
    // reported at the offset where it was inserted.
    sig_newline_inside.insert(44, "\n");
    const std::string sig_66_bytes = base::base64::encode(Bytes(66, 7));  // 88 symbols, no "="
    // 64 bytes become 21 full groups, 84 symbols, then two symbols for the last byte and "==", 88
    // in all. Cutting at 86 removes just the padding.
    const std::string sig_unpadded = good_sig.substr(0, 86);
    // 63 bytes fill 21 groups exactly and need no padding, so this decodes without error and only
    // the decoded length gives it away.
    const std::string sig_63_bytes = base::base64::encode(Bytes(sig_bytes.begin(), sig_bytes.end() - 1));

    // Filled by position, key first; the verifier takes the signature before the key.
    struct Case {
        std::string key, signature, expected;
    };
    // Groups 1 to 3 each open with a row that also has bad_sig, and the key error expected there
    // proves that the key is checked before the Base64. In the row ending in "A/==", '/' is code
    // 47 at offset 85 and carries bits that a single last byte cannot use. An empty or blank
    // signature decodes to zero bytes, so it is a length error and not a Base64 error.
    const Case cases[] = {
        // 1. key length, counted in bytes
        {good_key.substr(0, 63), bad_sig,
         "Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 63 символов"},
        {good_key + "0", good_sig,
         "Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 65 символов"},
        {"", good_sig, "Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 0 символов"},
        // 2. hex digits
        {key_with_g, bad_sig, kBadHex},
        {key_cyrillic, good_sig, kBadHex},
        {key_cyrillic_first, good_sig, kBadHex},
        {key_three_byte, good_sig, kBadHex},
        {key_sign, good_sig, kBadHex},
        {key_blank, good_sig, kBadHex},
        // 3. curve point
        {key_not_square, bad_sig, kBadPoint},
        {key_negative_zero, good_sig, kBadPoint},
        {key_y_is_p, good_sig, kBadPoint},
        // 4. Base64
        {good_key, sig_newline_inside, "Ошибка декодирования подписи (base64): Invalid symbol 10, offset 44."},
        {good_key, sig_unpadded, "Ошибка декодирования подписи (base64): Invalid padding"},
        {good_key, good_sig.substr(0, 85), "Ошибка декодирования подписи (base64): Invalid input length: 85"},
        {good_key, good_sig.substr(0, 84) + "A/==", "Ошибка декодирования подписи (base64): Invalid last symbol 47, offset 85."},
        {good_key, bad_sig, "Ошибка декодирования подписи (base64): Invalid symbol 42, offset 0."},
        // 5. decoded length
        {good_key, sig_66_bytes, kBadLength},
        {good_key, sig_63_bytes, kBadLength},
        {good_key, "", kBadLength},
        {good_key, " \n", kBadLength},
        // 6. verification
        {good_key, base::base64::encode(Bytes(64, 0)), kInvalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(verify_ed25519_signature(message, c.signature, c.key)), c.expected)
            << "key=" << c.key << " sig=" << c.signature;
    }
    // Guards the test data: with another length or with padding, the 66-byte row would no longer
    // look like a real signature from the outside.
    ASSERT_EQ(sig_66_bytes.size(), 88u);
    ASSERT_EQ(sig_66_bytes.find('='), std::string::npos);
}

// Adds L to the little-endian scalar S in place (S < L, so the sum fits 32 bytes).
void add_group_order(std::uint8_t* s) {
    // Lowest byte first, like s, so byte i has the same weight in both.
    static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. With s[0] = 0x20 the sum is 0x10d:
        // 0x0d is stored and 1 is carried on. Nothing is left to carry after the last byte, as the
        // sum stays below 2L.
        unsigned sum = s[i] + L[i] + carry;
        s[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
}

// B has order L, so [S + L]B equals [S]B and the altered signature still satisfies the equation.
// Only the rule S < L refuses it; without that rule one signature would have several valid
// encodings.
TEST(SignatureTest, ScalarNotBelowGroupOrderIsRefused) {
    auto key = generate_key();
    const std::string key_hex = hex(public_key(key.get()));
    const Bytes message = {'x'};
    Bytes signature = sign(key.get(), message);
    ASSERT_EQ(error_of(verify_ed25519_signature(message, base::base64::encode(signature), key_hex)), "<ok>");
    // S is the second half of the signature, after the 32 bytes of R.
    add_group_order(signature.data() + 32);
    EXPECT_EQ(error_of(verify_ed25519_signature(message, base::base64::encode(signature), key_hex)), kInvalid);
}

// Pins two properties of the verifier: keys of small order are accepted, and the equation is
// checked without the cofactor. Code that refused such keys would fail the first loop, and code
// that multiplied by the cofactor would leave refused at 0 in the second.
TEST(SignatureTest, SmallOrderKeyIsNotRefused) {
    // With the neutral element as key A, [S]B - [k]A = [S]B for every message,
    // so R = [S]B signs anything. [S]B is taken from a known key pair: its
    // public key is [a]B with a the clamped secret scalar, and S = a mod L.
    const auto& v = rfc8032_vectors()[0];
    const Bytes h = [&] {
        auto d = base::hash::sha512(from_hex(v.secret));
        return Bytes(d.begin(), d.end());
    }();
    std::array<std::uint8_t, 32> a{};
    std::copy(h.begin(), h.begin() + 32, a.begin());
    // The clamping of Ed25519: the three lowest bits are cleared, then the highest bit is cleared
    // and the one below it set. Without it, a would not be the scalar behind v.public_key.
    a[0] &= 248;
    a[31] &= 127;
    a[31] |= 64;

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> s(BN_lebin2bn(a.data(), 32, nullptr), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> order(nullptr, &BN_free);
    {
        // BN_hex2bn allocates the number itself when the pointer it is given is null, so it needs
        // a raw pointer; ownership passes to order right after.
        BIGNUM* l = nullptr;
        ASSERT_GT(BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed"), 0);
        order.reset(l);
    }
    // The clamped scalar has bit 254 set and is thus above L, so unreduced it would fail the S < L
    // check. Reducing it leaves the point [S]B unchanged.
    ASSERT_EQ(BN_nnmod(s.get(), s.get(), order.get(), ctx.get()), 1);
    Bytes signature = from_hex(v.public_key);  // R
    signature.resize(64);
    // Writes S lowest byte first and pads it with zeros to 32 bytes; the call returns that length,
    // or -1 if the number does not fit.
    ASSERT_EQ(BN_bn2lebinpad(s.get(), signature.data() + 32, 32), 32);

    const std::string identity = "01" + std::string(62, '0');
    for (std::string text : {"", "anything at all", "manifest_version\nabc"}) {
        EXPECT_EQ(error_of(verify_ed25519_signature(text, base::base64::encode(signature), identity)), "<ok>") << text;
    }
    // With the point T of order 2 (y = -1) as key, [S]B - [k]T equals [S]B exactly
    // when k is even: no cofactor is applied, so about half the messages pass.
    const std::string minus_one = "ec" + std::string(60, 'f') + "7f";
    // R, the key and the texts "0" to "15" are all fixed, so k and the two counts are the same on
    // every run. Both counts must be above zero, since either extreme would mean another equation.
    int passed = 0, refused = 0;
    for (int i = 0; i < 16; ++i) {
        const std::string err = error_of(verify_ed25519_signature(std::to_string(i), base::base64::encode(signature), minus_one));
        if (err == "<ok>") {
            ++passed;
        } else {
            // y = -1 is a proper curve point, so a refusal has to come from the verification and
            // never from decoding the key.
            EXPECT_EQ(err, kInvalid);
            ++refused;
        }
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(refused, 0);
}

// A message of zero bytes is valid input: its signature must verify even though the vector may
// have no buffer behind it.
TEST(SignatureTest, EmptyMessageWithMatchingSignature) {
    auto key = generate_key();
    const Bytes signature = sign(key.get(), {});
    EXPECT_EQ(error_of(verify_ed25519_signature(Bytes{}, base::base64::encode(signature), hex(public_key(key.get())))),
              "<ok>");
}

}  // namespace
}  // namespace vesnor::files
