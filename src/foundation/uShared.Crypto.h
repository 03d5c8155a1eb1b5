#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Botan {
class HashFunction;
}

// Short texts enciphered with Twofish under a key string, and MD5 digests as
// lower-case hexadecimal.  Texts become bytes in the program's code page
// (uCodePage).  The construction matches values already stored in users'
// files: the key is the SHA-1 digest of the key string (zero-padded to a
// 192-bit Twofish key), the initialisation vector the encipherment of a zero
// block, the mode CFB with 8-bit feedback and the result Base64 text.

// Never raises: any failure gives an empty text.
QString EncryptText(const QString& Text, const QString& Key);
// Never raises: text that is not Base64 gives an empty text; a wrong key
// gives a meaningless one.
QString DecryptText(const QString& Text, const QString& Key);
// The same over bytes, for texts the code page cannot hold.
QString EncryptBytes(const QByteArray& Data, const QString& Key);
QByteArray DecryptBytes(const QString& Text, const QString& Key);

// MD5 of the text's bytes in the program's code page.
QString MD5Hex(const QString& Text);
// MD5 of what is left of the stream from its current position (callers
// rewind first); empty for no stream.
QString MD5StreamHex(QIODevice* Stream);
// The final digest of a fed hash as lower-case hexadecimal; raises Exception
// for digests above 128 bytes.
QString s_HashToHex(Botan::HashFunction& Hash);
