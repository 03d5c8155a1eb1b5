/*
 * Enciphers and deciphers short texts and byte strings with Twofish in 8-bit CFB mode through
 * Botan, and produces MD5 digests as hexadecimal. Every enciphering call goes through Crypt, which
 * derives a fresh key and initialisation vector from the key string each time, so no cipher state
 * is kept between calls. Texts pass through the code page conversions s_TextToAnsi and
 * s_AnsiToText on the way in and out. The four cipher entry points catch every standard exception
 * and hand back an empty value instead.
 */
#include "uShared.Crypto.h"

#include "uCodePage.h"
#include "uExceptions.h"

#include <QIODevice>

#include <botan/base64.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <botan/hex.h>

#include <memory>

namespace {

// SHA-1 yields 20 bytes, which fill the start of this 24-byte key; the last 4 bytes stay zero.
constexpr size_t TwofishKeyBytes = 24; // the SHA-1 digest rounded up to a Twofish key size
constexpr size_t MaxDigestBytes = 128;

// Runs the text through Twofish/CFB-8 keyed from the key string; the
// cipher's key material is cleared on every way out.
Botan::secure_vector<uint8_t> Crypt(const Botan::secure_vector<uint8_t>& data, const QString& key,
                                    Botan::Cipher_Dir direction) {
    const QByteArray keyBytes = s_TextToAnsi(key);
    Botan::secure_vector<uint8_t> cipherKey(TwofishKeyBytes, 0);
    {
        const auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
        sha1->update(reinterpret_cast<const uint8_t*>(keyBytes.constData()),
                     static_cast<size_t>(keyBytes.size()));
        const Botan::secure_vector<uint8_t> digest = sha1->final();
        std::copy(digest.begin(), digest.end(), cipherKey.begin());
    }

    const auto block = Botan::BlockCipher::create_or_throw("Twofish");
    const auto mode = Botan::Cipher_Mode::create_or_throw("Twofish/CFB(8)", direction);
    // Clears the key material of both cipher objects when the function leaves, also when a Botan
    // call throws part-way.
    struct Wipe {
        Botan::BlockCipher& block;
        Botan::Cipher_Mode& mode;
        ~Wipe() {
            block.clear();
            mode.clear();
        }
    } wipe{*block, *mode};

    block->set_key(cipherKey);
    Botan::secure_vector<uint8_t> iv(block->block_size(), 0);
    // The initialisation vector is the zero block enciphered by the bare block cipher under the
    // same key. It therefore depends only on the key string, so the same key string and data
    // always give the same cipher text.
    block->encrypt(iv);

    mode->set_key(cipherKey);
    mode->start(iv);
    Botan::secure_vector<uint8_t> buffer = data;
    // CFB with 8-bit feedback needs no padding, so the output has exactly as many bytes as the
    // input.
    mode->finish(buffer);
    return buffer;
}

Botan::secure_vector<uint8_t> ToSecure(const QByteArray& bytes) {
    return Botan::secure_vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

QString EncryptBytes(const QByteArray& Data, const QString& Key) {
    try {
        // Any Botan failure, including an algorithm name the library cannot create, ends in the
        // empty text below.
        const Botan::secure_vector<uint8_t> enciphered = Crypt(ToSecure(Data), Key, Botan::ENCRYPTION);
        return QString::fromStdString(Botan::base64_encode(enciphered));
    } catch (const std::exception&) {
        return {};
    }
}

QByteArray DecryptBytes(const QString& Text, const QString& Key) {
    try {
        // Only whole groups of four: a cut-off text is damaged, not shorter.
        const QString compact = QString(Text).removeIf([](QChar ch) { return ch.isSpace(); });
        if (compact.size() % 4 != 0) {
            return {};
        }
        // Characters outside the Base64 alphabet make base64_decode throw; the handler below turns
        // that into an empty result.
        const Botan::secure_vector<uint8_t> enciphered = Botan::base64_decode(compact.toStdString());
        const Botan::secure_vector<uint8_t> plain = Crypt(enciphered, Key, Botan::DECRYPTION);
        return QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
    } catch (const std::exception&) {
        return {};
    }
}

QString EncryptText(const QString& Text, const QString& Key) {
    try {
        // Its own handler means a throwing code page conversion also gives an empty text rather
        // than an exception.
        return EncryptBytes(s_TextToAnsi(Text), Key);
    } catch (const std::exception&) {
        return {};
    }
}

QString DecryptText(const QString& Text, const QString& Key) {
    try {
        return s_AnsiToText(DecryptBytes(Text, Key));
    } catch (const std::exception&) {
        return {};
    }
}

QString s_HashToHex(Botan::HashFunction& Hash) {
    const size_t size = Hash.output_length();
    if (size > MaxDigestBytes) {
        throw Exception(QStringLiteral("hash size too big (%1, %2 bits)")
                            .arg(QString::fromStdString(Hash.name()))
                            .arg(size * 8));
    }
    // Lower-case digits, two per digest byte: an MD5 digest gives 32 characters.
    return QString::fromStdString(Botan::hex_encode(Hash.final(), false));
}

QString MD5Hex(const QString& Text) {
    const QByteArray bytes = s_TextToAnsi(Text);
    const auto md5 = Botan::HashFunction::create_or_throw("MD5");
    md5->update(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    return s_HashToHex(*md5);
}

QString MD5StreamHex(QIODevice* Stream) {
    if (!Stream) {
        return {};
    }
    const auto md5 = Botan::HashFunction::create_or_throw("MD5");
    // The loop stops after size() bytes or at the first read that returns 0 or -1, whichever comes
    // first. The digest then covers only what was actually read.
    qint64 left = Stream->size();
    char buffer[8192];
    while (left > 0) {
        const qint64 read = Stream->read(buffer, qMin<qint64>(left, sizeof buffer));
        if (read <= 0) {
            break;
        }
        md5->update(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(read));
        left -= read;
    }
    return s_HashToHex(*md5);
}
